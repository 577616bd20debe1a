// The guest kernels (checksum loop, copy and sort, recursive calls, x87 loop, jump-table
// switch, byte scan, memory copy, x87 and SSE float compares, and recursive and repeated calls
// of methods written in the game compiler's conventions) timed three ways in one run:
// translated and linked with the runtime, natively as an i386 process on this machine's
// processor, and as the same process under the i386 user-mode emulator. Each kernel's result must agree on all three; the end of
// the run prints the ratios translated/native and translated/emulated per kernel, each beside
// its target.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cpu.h"
#include "runtime/guest_ram.h"
#include "ratio_reporter.h"
#include "support/elf32_image.h"

extern "C" {
#include "guest/workload.h"
}

// Handed to `posix_spawn`, so that the driver process inherits this program's environment.
extern char** environ;

namespace {

using namespace qorn;

// Indexed by the kernel ids of workload.h, as are the two tables below; an entry out of order
// would label or judge the wrong kernel. The names also form the benchmark names by which the
// ratios are looked up.
constexpr const char* kernel_names[kernel_count] = {
    "checksum", "copy_sort", "recursive",   "x87_loop",    "switch",         "scan",
    "copy",     "x87_compare", "sse_compare", "recursive_frame", "calls"};
constexpr const char* kernel_symbols[kernel_count] = {
    "kernel_checksum",    "kernel_copy_sort",   "kernel_recursive",       "kernel_floating",
    "kernel_switch",      "kernel_scan",        "kernel_copy",            "kernel_x87_compare",
    "kernel_sse_compare", "kernel_recursive_frame", "kernel_calls"};
// Translated at most this many times the native time: integer kernels and float compares 1.5,
// those that move memory (and the x87 loop, which keeps its stack in the guest's unit) and the
// call-heavy kernels 2.
constexpr double native_targets[kernel_count] = {1.5, 2.0, 2.0, 2.0, 1.5, 1.5, 2.0, 1.5, 1.5, 2.0, 2.0};
// And faster than the emulator on every kernel.
constexpr double emulated_target = 1.0;

// Guest memory of the translated runs: the linked kernels at their addresses, the inputs and
// outputs, and the stack.
constexpr std::uint32_t ram_size = 0x01000000;
// The areas must not overlap. The checksum bytes fill 0x00100000 to 0x00110000, and the sort words
// follow directly with 512 * 4 = 2048 bytes, ending at 0x00110800, below the scan text. Larger
// sizes in workload.h need these addresses checked again.
constexpr std::uint32_t input_address = 0x00100000;
constexpr std::uint32_t scan_address = 0x00120000;
constexpr std::uint32_t copy_source_address = 0x00140000;
constexpr std::uint32_t compare_address = 0x00160000;
constexpr std::uint32_t output_address = 0x00200000;
constexpr std::uint32_t copy_destination_address = 0x00240000;
constexpr std::uint32_t counter_address = 0x00280000;
constexpr std::uint32_t particle_start_address = 0x00281000;
constexpr std::uint32_t particles_address = 0x00282000;
// The stack grows down from here, towards the data areas.
constexpr std::uint32_t stack_top = 0x00F00000;
// Lies far outside the 16 MiB of guest memory, so it cannot be the address of a kernel; finding it
// in `eip` shows that the outermost call has returned.
constexpr std::uint32_t return_address = 0xFFFFFFF0;

// Wide enough for the kernel with the most output. Words a kernel does not use stay zero, so the
// comparison can cover all three for every kernel.
struct Result {
    std::uint32_t words[3] = {};
    bool operator==(const Result&) const = default;
};

std::string describe(const Result& result)
{
    return std::to_string(result.words[0]) + " " + std::to_string(result.words[1]) + " " +
           std::to_string(result.words[2]);
}

// Holds one guest machine for all translated runs. Memory and registers persist from one call to
// the next, so a run that depends on a starting value has to set it again.
class TranslatedKernels {
public:
    // Loads the sections first and writes the inputs over them, so the linked addresses have to
    // stay clear of the input areas. The inputs are written only here and serve every later run.
    TranslatedKernels() : image_(test::read_elf32_image(QORN_BENCH_GUEST))
    {
        for (const test::Elf32Section& section : image_.sections) {
            std::uint8_t* host = memory_.access(section.address, section.size);
            // A section can be larger in memory than its stored bytes; clearing it first leaves
            // the remainder zero.
            std::memset(host, 0, section.size);
            std::memcpy(host, section.bytes.data(), section.bytes.size());
        }
        workload_fill_bytes(memory_.access(input_address, workload_checksum_bytes), workload_checksum_bytes);
        // The words are made in a host vector and copied as bytes, because guest memory is reached
        // through a byte pointer.
        std::vector<unsigned> words(workload_sort_words);
        workload_fill_words(words.data(), workload_sort_words);
        std::memcpy(memory_.access(input_address + workload_checksum_bytes, 4 * words.size()), words.data(),
                    4 * words.size());
        workload_fill_text(memory_.access(scan_address, workload_scan_bytes), workload_scan_bytes);
        std::vector<unsigned> copy_words(workload_copy_words);
        workload_fill_words(copy_words.data(), workload_copy_words);
        std::memcpy(memory_.access(copy_source_address, 4 * copy_words.size()), copy_words.data(),
                    4 * copy_words.size());
        std::vector<unsigned> compare_values(workload_compare_values);
        workload_fill_floats(compare_values.data(), workload_compare_values);
        std::memcpy(memory_.access(compare_address, 4 * compare_values.size()), compare_values.data(),
                    4 * compare_values.size());
        // 128 particles of four words make 512 words, or 2048 bytes, which end at 0x00281800,
        // before the area at `particles_address`.
        std::vector<unsigned> particle_words(4 * workload_particles);
        workload_fill_particles(particle_words.data(), workload_particles);
        std::memcpy(memory_.access(particle_start_address, 4 * particle_words.size()), particle_words.data(),
                    4 * particle_words.size());
        // Resolves each kernel once, so that no timed call includes the search, and a kernel
        // absent from the batch stops the program before anything is measured.
        for (int kernel = 0; kernel < kernel_count; ++kernel) {
            const std::uint32_t entry = image_.symbol(kernel_symbols[kernel]);
            const CompiledFunction* row = find_compiled_function(compiled_batch, entry);
            if (row == nullptr)
                throw std::runtime_error(std::string("no translated function for ") + kernel_symbols[kernel]);
            rows_[kernel] = row;
        }
    }

    // Passes each kernel its arguments and gathers its result from `eax`, from guest memory or
    // from both. The choice of words has to match what the driver prints for the same kernel, or
    // the comparison fails.
    Result run(int kernel)
    {
        Result result;
        switch (kernel) {
        case kernel_checksum_id:
            result.words[0] = call(kernel, {input_address, workload_checksum_bytes});
            break;
        case kernel_copy_sort_id:
            result.words[0] = call(kernel, {output_address, input_address + workload_checksum_bytes, workload_sort_words});
            break;
        case kernel_recursive_id:
            result.words[0] = call(kernel, {workload_recursive_depth});
            break;
        case kernel_switch_id:
            result.words[0] = call(kernel, {input_address, workload_switch_ops});
            break;
        case kernel_scan_id:
            result.words[0] = call(kernel, {scan_address, workload_scan_bytes});
            break;
        case kernel_copy_id:
            result.words[0] = call(kernel, {copy_destination_address, copy_source_address, workload_copy_words});
            // Samples the middle of the copied block as well as the return value: word 8192, at
            // 0x00240000 + 0x8000 = 0x00248000.
            result.words[1] = memory_.load<std::uint32_t>(copy_destination_address + 4 * (workload_copy_words / 2));
            break;
        // Both compare kernels take the same arguments and leave three words at the output
        // address; their return value is not used.
        case kernel_x87_compare_id:
        case kernel_sse_compare_id:
            call(kernel, {output_address, compare_address, workload_compare_values});
            for (unsigned i = 0; i < 3; ++i)
                result.words[i] = memory_.load<std::uint32_t>(output_address + 4 * i);
            break;
        case kernel_recursive_frame_id:
            // Guest memory outlives the call, so without this the count of the previous run would
            // be the starting value of this one.
            memory_.store<std::uint32_t>(counter_address, 0);
            result.words[0] = call(kernel, {counter_address, workload_frame_depth});
            result.words[1] = memory_.load<std::uint32_t>(counter_address);
            break;
        case kernel_calls_id:
            result.words[0] =
                call(kernel, {particles_address, particle_start_address, workload_particles, workload_particle_steps});
            // The second word of the middle particle: 16 bytes each, so particle 64 starts at
            // offset 1024 and the word is at 0x00282404.
            result.words[1] = memory_.load<std::uint32_t>(particles_address + 16 * (workload_particles / 2) + 4);
            break;
        // Takes the x87 loop, the one id without a case of its own. Its first two output words are
        // compared as raw bits; the double at offset 8 is converted to an integer to fit the third
        // word.
        default: {
            call(kernel, {output_address, workload_floating_terms});
            result.words[0] = memory_.load<std::uint32_t>(output_address);
            result.words[1] = memory_.load<std::uint32_t>(output_address + 4);
            double count;
            std::memcpy(&count, memory_.access(output_address + 8, 8), 8);
            result.words[2] = static_cast<std::uint32_t>(count);
            break;
        }
        }
        return result;
    }

private:
    // Builds the stack frame of a call by hand: the return address at `esp`, then the arguments
    // upwards in order. With two arguments `esp` is 0x00F00000 - 12 = 0x00EFFFF4, and the
    // arguments are at 0x00EFFFF8 and 0x00EFFFFC.
    std::uint32_t call(int kernel, std::initializer_list<std::uint32_t> arguments)
    {
        std::uint32_t esp_value = stack_top - 4 * (1 + static_cast<std::uint32_t>(arguments.size()));
        // Set before the loop below, which moves `esp_value` on as its write position. Starting
        // from `stack_top` on each call also means that nothing is left over from the stack of the
        // last one.
        cpu_.registers[esp] = esp_value;
        memory_.store<std::uint32_t>(esp_value, return_address);
        for (const std::uint32_t argument : arguments)
            memory_.store<std::uint32_t>(esp_value += 4, argument);
        cpu_.eip = rows_[kernel]->address;
        rows_[kernel]->function(cpu_, memory_);
        // The translated function can come back to the host with `eip` elsewhere; its result would
        // then be meaningless, so this is an error.
        if (cpu_.eip != return_address)
            throw std::runtime_error(std::string(kernel_names[kernel]) + " did not return to its caller");
        return cpu_.registers[eax];
    }

    test::Elf32Image image_;
    // Must stay declared before `memory_`, which is built from its span; members are initialized
    // in the order of declaration.
    GuestRam ram_ = GuestRam::allocate(ram_size);
    Memory memory_{0, ram_.span()};
    Cpu cpu_;
    const CompiledFunction* rows_[kernel_count] = {};
};

// Built on first use, which is inside the `try` block of `main`, so a failure to load the kernels
// is reported there instead of during static initialization.
TranslatedKernels& translated()
{
    static TranslatedKernels kernels;
    return kernels;
}

// The result of each kernel's translated run, which the other two ways must reproduce.
Result& expected(int kernel)
{
    // Filled by `main` before any benchmark runs; the benchmarks only read it.
    static Result results[kernel_count];
    return results[kernel];
}

// Totals over all calls of one driver process; the time of one call is `nanoseconds / calls`.
struct DriverRun {
    std::uint64_t calls = 0;
    std::uint64_t nanoseconds = 0;
    Result result;
};

// Runs the native driver (through `emulator` when one is given) and reads its one line.
DriverRun run_driver(const std::string& emulator, int kernel, int milliseconds)
{
    // With an emulator, that program is the one started and the driver becomes its first argument.
    std::vector<std::string> arguments;
    if (!emulator.empty())
        arguments.push_back(emulator);
    arguments.push_back(QORN_BENCH_DRIVER);
    arguments.push_back(std::to_string(kernel));
    arguments.push_back(std::to_string(milliseconds));
    // The pointers are taken only after the last `push_back`, since a growing vector moves its
    // strings and would leave earlier pointers dangling.
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        throw std::runtime_error("cannot create a pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe's write end, and its copy of the read end is
    // closed.
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    pid_t child = 0;
    // Does not search PATH, so `argv[0]` must be a usable path. The error number is the return
    // value, not `errno`, which is why `strerror` is given `spawned` below.
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Has to come before the reading: while this process held a write end open, `read` would never
    // report the end of the output.
    close(pipe_ends[1]);
    std::string output;
    if (spawned == 0) {
        char buffer[256];
        ssize_t got;
        // Drains the pipe before waiting for the child, which could otherwise block on a full pipe
        // and never exit.
        while ((got = read(pipe_ends[0], buffer, sizeof buffer)) > 0)
            output.append(buffer, static_cast<std::size_t>(got));
    }
    close(pipe_ends[0]);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + arguments[0] + ": " + std::strerror(spawned));
    int status = 0;
    waitpid(child, &status, 0);
    // Covers both a child ended by a signal and one that returned a failure code.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(arguments[0] + " failed");

    DriverRun run;
    std::istringstream line(output);
    // Expects five numbers: calls, nanoseconds and three result words. Zero calls is refused
    // because the caller divides by it.
    if (!(line >> run.calls >> run.nanoseconds >> run.result.words[0] >> run.result.words[1] >> run.result.words[2]) ||
        run.calls == 0)
        throw std::runtime_error("unreadable driver output: " + output);
    return run;
}

// Times the translated kernel inside this process. Exceptions become a skipped benchmark, so the
// remaining ones still run.
void translated_benchmark(benchmark::State& state, int kernel)
{
    try {
        TranslatedKernels& kernels = translated();
        Result result;
        for (auto _ : state) {
            result = kernels.run(kernel);
            benchmark::DoNotOptimize(result);
        }
        // Compared after the loop to keep the check out of the timing; it covers the last
        // iteration's result.
        if (!(result == expected(kernel)))
            state.SkipWithError(("translated result " + describe(result) + " differs").c_str());
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

// Each iteration is one driver process calling the kernel for about 200 ms; the iteration's
// time is the mean time of one call.
void process_benchmark(benchmark::State& state, int kernel, std::string emulator)
{
    // "-" stands for a missing emulator, while an empty string means running the driver directly.
    if (emulator == "-") {
        state.SkipWithError("the i386 emulator (qemu-i386) was not found at build time");
        return;
    }
    try {
        std::uint64_t calls = 0;
        for (auto _ : state) {
            const DriverRun run = run_driver(emulator, kernel, 200);
            if (!(run.result == expected(kernel))) {
                state.SkipWithError(("result " + describe(run.result) + " differs from the translated " +
                                     describe(expected(kernel)))
                                        .c_str());
                break;
            }
            calls += run.calls;
            // Uses the time the driver reports, so starting the process and the emulator is not
            // included. For example, 200,000,000 ns over 400 calls gives 0.0005 s.
            state.SetIterationTime(static_cast<double>(run.nanoseconds) / 1e9 / static_cast<double>(run.calls));
        }
        state.counters["calls"] = static_cast<double>(calls);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

} // namespace

// The order matters: expected results first, then registration and the runs, and the ratios last,
// once the reporter has seen the measurements.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Runs each kernel once before any timing, since every benchmark compares against these
    // results, the translated ones included.
    try {
        for (int kernel = 0; kernel < kernel_count; ++kernel)
            expected(kernel) = translated().run(kernel);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_guest_kernels: %s\n", error.what());
        return 1;
    }
    // An empty setting must not be passed on as it is, because `process_benchmark` would take it
    // for a native run.
    const std::string emulator = QORN_BENCH_EMULATOR[0] != 0 ? QORN_BENCH_EMULATOR : "-";
    for (int kernel = 0; kernel < kernel_count; ++kernel) {
        const std::string name = kernel_names[kernel];
        benchmark::RegisterBenchmark(("translated/" + name).c_str(), translated_benchmark, kernel)
            ->Unit(benchmark::kMicrosecond);
        // Manual time makes the library use the per-call time set by the benchmark. The iterations
        // are fixed at three because each one is a whole driver process; the translated run leaves
        // the count to the library.
        benchmark::RegisterBenchmark(("native/" + name).c_str(), process_benchmark, kernel, std::string())
            ->Unit(benchmark::kMicrosecond)
            ->UseManualTime()
            ->Iterations(3);
        benchmark::RegisterBenchmark(("emulated/" + name).c_str(), process_benchmark, kernel, emulator)
            ->Unit(benchmark::kMicrosecond)
            ->UseManualTime()
            ->Iterations(3);
    }
    qorn::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n%-16s %18s %8s %20s %8s\n", "kernel", "translated/native", "target", "translated/emulated",
                "target");
    // Looks the measurements up by the prefixes and names used at registration, so both places
    // have to change together.
    for (int kernel = 0; kernel < kernel_count; ++kernel) {
        const std::string name = kernel_names[kernel];
        const std::optional<double> native = reporter.ratio("translated/" + name, "native/" + name);
        const std::optional<double> emulated = reporter.ratio("translated/" + name, "emulated/" + name);
        std::printf("%-16s %18s %8s %20s %8s\n", name.c_str(), qorn::bench::shown(native).c_str(),
                    ("<=" + qorn::bench::shown(native_targets[kernel])).c_str(), qorn::bench::shown(emulated).c_str(),
                    ("<=" + qorn::bench::shown(emulated_target)).c_str());
    }
    // The targets are only printed for comparison: a ratio above its target does not change the
    // exit code.
    return 0;
}
