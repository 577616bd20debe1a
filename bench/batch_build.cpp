// What a translated batch costs to build, per translated function and per guest instruction:
// the source bytes the batch writes, the object bytes and the processor time of the host
// compiler with the flags of translated code, and the tool's time and peak memory to write
// the batch. Each batch is written by a tool run as a child process, as the build writes it:
// the benchmark's kernels and the pipeline fixture, and a generated program of a few thousand
// functions of the shapes of game code (bench/synthetic/main.cpp). The instruction and
// function counts are those of the batch's own report. A sharded batch is compiled in a
// sample of its shards, whose instructions the report tells apart by their entries. The end
// of the run prints the table.
//
//   build/bench/bench_batch_build [--functions=N] [--accessors] [--sample-shards=K]
//                                 [benchmark options]
//
// --functions sets the generated program's size (default 4000; 16000 for the programs of the
// batch's limits, which take minutes and gigabytes), --accessors makes it a class library's
// small members, --sample-shards the shards compiled of it (default 4).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "batch/batch_state.h"
#include "child_run.h"
#include "generator/kernels_batch.h"
#include "io/publish.h"
#include "support/temp_directory.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qorn::bench::ChildRun;
using qorn::bench::run_child;

struct Options {
    std::uint32_t functions = 4000;
    bool accessors = false;
    std::uint32_t sample_shards = 4;
};

enum class Program { kernels, pipeline, generated };

// One batch to measure: its program, the tool that writes it, the shards and how often each
// is measured.
struct Corpus {
    std::string name;
    Program program = Program::generated;
    std::string tool;
    std::uint32_t shards = 0;
    int batch_runs = 1;
    int compile_runs = 1;
};

struct Measured {
    std::string refusal; // the tool's error when it wrote nothing
    std::uint64_t functions = 0;
    std::uint64_t instructions = 0;
    std::uint64_t source_bytes = 0;
    double batch_seconds = 0; // the median of the runs, as the tool measures its command
    double peak_megabytes = 0;
    // What was compiled: the whole source, or the sample of shards.
    std::uint64_t compiled_functions = 0;
    std::uint64_t compiled_instructions = 0;
    std::uint64_t object_bytes = 0;
    double compile_seconds = 0; // processor time, the median of the runs for each file
    std::uint32_t compiled_files = 0;
};

// A corpus's working folder lives as long as the run, so that its compile finds its batch.
struct Workspace {
    qorn::test::TempDirectory directory;
    fs::path xbe;
    fs::path seeds;
    std::uint32_t function_limit = 65536;
    std::uint32_t instruction_limit = 8192;
    bool written = false;
    Measured measured;
};

Options options;
std::map<std::string, std::unique_ptr<Workspace>> workspaces;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string read_text(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The inputs of each corpus, written into its workspace.
void prepare(const Corpus& corpus, Workspace& space)
{
    if (corpus.program == Program::kernels) {
        const qorn::test::Elf32Image image = qorn::test::read_elf32_image(QORN_BENCH_GUEST);
        space.xbe = space.directory / "kernels.xbe";
        qorn::publish_output_file(space.xbe, qorn::bench::linked_executable(image, "kernel_checksum").build().bytes,
                                  true);
        std::string seeds;
        for (const std::uint32_t entry : qorn::bench::kernel_entries(image))
            seeds += fmt::format("0x{:08X}\n", entry);
        space.seeds = space.directory / "kernels.txt";
        qorn::publish_output_text(space.seeds, seeds, true);
        space.function_limit = qorn::bench::kernel_function_limit;
        space.instruction_limit = qorn::bench::kernel_instruction_limit;
    } else if (corpus.program == Program::pipeline) {
        // With the limits of the build's own batch of the fixture, which its report names.
        const json built = json::parse(read_text(QORN_BENCH_PIPELINE_REPORT));
        space.xbe = QORN_BENCH_PIPELINE_XBE;
        space.seeds = QORN_BENCH_PIPELINE_SEEDS;
        space.function_limit = built.at("function_limit").get<std::uint32_t>();
        space.instruction_limit = built.at("instruction_limit_per_function").get<std::uint32_t>();
    } else {
        std::vector<std::string> arguments{QORN_BENCH_PROGRAM_GENERATOR};
        if (options.accessors)
            arguments.push_back("--accessors");
        arguments.push_back(std::to_string(options.functions));
        arguments.push_back((space.directory / "program").string());
        if (run_child(arguments, space.directory / "generator.log").exit_code != 0)
            throw std::runtime_error("the program generator failed: " + read_text(space.directory / "generator.log"));
        space.xbe = space.directory / "program" / "program.xbe";
        space.seeds = space.directory / "program" / "seeds.txt";
    }
}

// One run of the batch command; the outputs replace those of the run before.
ChildRun write_batch(const Corpus& corpus, Workspace& space)
{
    std::vector<std::string> arguments{corpus.tool,
                                       "batch",
                                       space.xbe.string(),
                                       space.seeds.string(),
                                       std::to_string(space.function_limit),
                                       std::to_string(space.instruction_limit),
                                       (space.directory / "batch.cpp").string(),
                                       "--replace",
                                       "--allow-partial",
                                       "--report",
                                       (space.directory / "report.json").string()};
    if (corpus.shards != 0) {
        arguments.push_back("--shards");
        arguments.push_back(std::to_string(corpus.shards));
    }
    return run_child(arguments, space.directory / "batch.log");
}

// The shards compiled of a sharded batch: spread evenly over it.
std::set<std::uint32_t> sample_of(const Corpus& corpus)
{
    const std::uint32_t count = std::min(options.sample_shards, corpus.shards);
    std::set<std::uint32_t> sample;
    for (std::uint32_t index = 0; index < count; ++index)
        sample.insert(index * corpus.shards / count);
    return sample;
}

// The report of a large batch holds every function's analyses; only the counts are kept.
json read_counts(const fs::path& path)
{
    const auto keep = [](int depth, json::parse_event_t event, json& parsed) {
        if (event != json::parse_event_t::key)
            return true;
        const auto& key = parsed.get_ref<const std::string&>();
        if (depth == 1)
            return key == "translated_functions" || key == "instructions_compiled" || key == "source_bytes" ||
                   key == "functions";
        if (depth == 3) // an object of "functions"
            return key == "entry" || key == "instruction_count" || key == "compiled" || key == "native_platform_api";
        return true;
    };
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot read " + path.string());
    return json::parse(file, keep);
}

void read_report(const Corpus& corpus, Workspace& space)
{
    const json report = read_counts(space.directory / "report.json");
    Measured& m = space.measured;
    m.functions = report.at("translated_functions").get<std::uint64_t>();
    m.instructions = report.at("instructions_compiled").get<std::uint64_t>();
    m.source_bytes = report.at("source_bytes").get<std::uint64_t>();
    if (corpus.shards == 0) {
        m.compiled_functions = m.functions;
        m.compiled_instructions = m.instructions;
        return;
    }
    // The translated functions of the sample's shards.
    const std::set<std::uint32_t> sample = sample_of(corpus);
    m.compiled_functions = 0;
    m.compiled_instructions = 0;
    for (const json& function : report.at("functions")) {
        if (!function.at("compiled").get<bool>() || function.contains("native_platform_api"))
            continue;
        const auto entry = static_cast<std::uint32_t>(std::stoul(function.at("entry").get<std::string>(), nullptr, 16));
        if (sample.count(qorn::batch::shard_of(entry, corpus.shards)) != 0) {
            ++m.compiled_functions;
            m.compiled_instructions += function.at("instruction_count").get<std::uint64_t>();
        }
    }
}

std::vector<fs::path> compiled_files(const Corpus& corpus, const Workspace& space)
{
    if (corpus.shards == 0)
        return {space.directory / "batch.cpp"};
    std::vector<fs::path> files;
    for (const std::uint32_t shard : sample_of(corpus))
        files.push_back(space.directory / ("batch.cpp" + qorn::batch::shard_file_suffix(shard)));
    return files;
}

// Compiles `source` into `object` as the build compiles translated code.
ChildRun compile(const fs::path& source, const fs::path& object, const Workspace& space)
{
    std::vector<std::string> arguments{QORN_BENCH_COMPILER, "-std=c++20", "-O2", "-DNDEBUG", "-I" QORN_BENCH_INCLUDE};
    std::istringstream flags(QORN_BENCH_BATCH_FLAGS);
    for (std::string flag; flags >> flag;)
        arguments.push_back(flag);
    arguments.insert(arguments.end(), {"-c", source.string(), "-o", object.string()});
    const ChildRun run = run_child(arguments, space.directory / "compile.log");
    if (run.exit_code != 0)
        throw std::runtime_error("the compiler failed on " + source.string() + ": " +
                                 read_text(space.directory / "compile.log"));
    return run;
}

Workspace& workspace_of(const Corpus& corpus)
{
    std::unique_ptr<Workspace>& space = workspaces[corpus.name];
    if (!space) {
        space = std::make_unique<Workspace>();
        prepare(corpus, *space);
    }
    return *space;
}

void batch_benchmark(benchmark::State& state, const Corpus& corpus)
{
    try {
        Workspace& space = workspace_of(corpus);
        std::vector<double> times;
        std::vector<double> peaks;
        for (auto _ : state) {
            const ChildRun run = write_batch(corpus, space);
            // The tool's one line: the summary with the command's own time, or the error.
            const std::string printed = read_text(space.directory / "batch.log");
            const json line = json::parse(printed, nullptr, false);
            const double seconds = line.is_object() && line.contains("elapsed_ms") ? line.at("elapsed_ms").get<double>() / 1000.0
                                                               : run.wall_seconds;
            times.push_back(seconds);
            peaks.push_back(run.peak_megabytes);
            state.SetIterationTime(seconds);
            if (run.exit_code != 0)
                space.measured.refusal =
                    line.is_object() ? line.value("error", printed) : "exit code " + std::to_string(run.exit_code) +
                                                                          ": " + printed;
        }
        Measured& m = space.measured;
        m.batch_seconds = median(times);
        m.peak_megabytes = *std::max_element(peaks.begin(), peaks.end());
        state.counters["peak_MB"] = m.peak_megabytes;
        if (!m.refusal.empty()) {
            state.SkipWithError(("the batch was refused: " + m.refusal).c_str());
            return;
        }
        read_report(corpus, space);
        space.written = true;
        state.counters["functions"] = static_cast<double>(m.functions);
        state.counters["instructions"] = static_cast<double>(m.instructions);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

void compile_benchmark(benchmark::State& state, const Corpus& corpus)
{
    try {
        Workspace& space = workspace_of(corpus);
        if (!space.written)
            throw std::runtime_error("no batch was written to compile");
        Measured& m = space.measured;
        const std::vector<fs::path> files = compiled_files(corpus, space);
        std::vector<std::vector<double>> times(files.size());
        for (auto _ : state) {
            double seconds = 0;
            m.object_bytes = 0;
            for (std::size_t index = 0; index < files.size(); ++index) {
                const fs::path object = space.directory / "batch.o";
                const ChildRun run = compile(files[index], object, space);
                times[index].push_back(run.processor_seconds);
                seconds += run.processor_seconds;
                m.object_bytes += fs::file_size(object);
            }
            state.SetIterationTime(seconds);
        }
        m.compile_seconds = 0;
        for (const std::vector<double>& file : times)
            m.compile_seconds += median(file);
        m.compiled_files = static_cast<std::uint32_t>(files.size());
        state.counters["files"] = static_cast<double>(files.size());
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

// The options of this program, taken out of the arguments before the benchmark library reads
// the rest.
void take_options(int& argc, char** argv)
{
    int kept = 1;
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        const auto number = [&](const char* prefix, std::uint32_t& value, std::uint32_t low, std::uint32_t high) {
            if (argument.rfind(prefix, 0) != 0)
                return false;
            try {
                value = static_cast<std::uint32_t>(std::stoul(argument.substr(std::string(prefix).size())));
            } catch (const std::exception&) {
                value = 0;
            }
            if (value < low || value > high)
                throw std::invalid_argument(fmt::format("{}N takes {} to {}", prefix, low, high));
            return true;
        };
        if (argument == "--accessors")
            options.accessors = true;
        else if (!number("--functions=", options.functions, 1, 65535) &&
                 !number("--sample-shards=", options.sample_shards, 1, 512))
            argv[kept++] = argv[index];
    }
    argc = kept;
}

std::string per(double value, std::uint64_t count, const char* format)
{
    return count == 0 ? "-" : fmt::format(fmt::runtime(format), value / static_cast<double>(count));
}

void print_table(const std::vector<Corpus>& corpora)
{
    std::printf("\n%-24s %9s %12s %10s | %8s %8s | %8s %8s %9s | %9s %8s %9s | %8s %9s %8s %8s\n", "batch",
                "functions", "instructions", "source MB", "source", "", "object", "", "compiled", "compile",
                "", "", "batch", "", "", "peak");
    std::printf("%-24s %9s %12s %10s | %8s %8s | %8s %8s %9s | %9s %8s %9s | %8s %9s %8s %8s\n", "", "", "", "",
                "B/instr", "B/fn", "B/instr", "B/fn", "", "ms/instr", "ms/fn", "s", "s", "us/instr", "ms/fn", "MB");
    for (const Corpus& corpus : corpora) {
        const auto found = workspaces.find(corpus.name);
        if (found == workspaces.end())
            continue;
        const Measured& m = found->second->measured;
        if (!m.refusal.empty()) {
            std::printf("%-24s refused after %.1f s at a peak of %.0f MB: %s\n", corpus.name.c_str(),
                        m.batch_seconds, m.peak_megabytes, m.refusal.c_str());
            continue;
        }
        if (m.functions == 0)
            continue;
        const bool compiled = m.compiled_files != 0;
        const std::string files = !compiled            ? "-"
                                  : corpus.shards == 0 ? "all"
                                                       : fmt::format("{}/{} shards", m.compiled_files, corpus.shards);
        const auto source = static_cast<double>(m.source_bytes);
        const auto object = static_cast<double>(m.object_bytes);
        const double compile_ms = 1000.0 * m.compile_seconds;
        const std::string none = "-";
        std::printf("%-24s %9llu %12llu %10.1f | %8s %8s | %8s %8s %9s | %9s %8s %9s | %8.2f %9s %8s %8.0f\n",
                    corpus.name.c_str(), static_cast<unsigned long long>(m.functions),
                    static_cast<unsigned long long>(m.instructions), source / 1e6,
                    per(source, m.instructions, "{:.1f}").c_str(), per(source, m.functions, "{:.0f}").c_str(),
                    (compiled ? per(object, m.compiled_instructions, "{:.1f}") : none).c_str(),
                    (compiled ? per(object, m.compiled_functions, "{:.0f}") : none).c_str(), files.c_str(),
                    (compiled ? per(compile_ms, m.compiled_instructions, "{:.3f}") : none).c_str(),
                    (compiled ? per(compile_ms, m.compiled_functions, "{:.1f}") : none).c_str(),
                    (compiled ? fmt::format("{:.1f}", m.compile_seconds) : none).c_str(), m.batch_seconds,
                    per(1e6 * m.batch_seconds, m.instructions, "{:.2f}").c_str(),
                    per(1e3 * m.batch_seconds, m.functions, "{:.2f}").c_str(), m.peak_megabytes);
    }
    std::printf("source: every file the batch writes; object and compile: of the files compiled, the processor "
                "time of the host compiler; batch: the tool's time to write the batch and its peak resident "
                "memory\n");
}

} // namespace

int main(int argc, char** argv)
{
    // The tools' session logs go to a folder of this run, not to the user's.
    const qorn::test::TempDirectory run_folder;
    setenv("XDG_STATE_HOME", run_folder.path().c_str(), 1);
    try {
        take_options(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_batch_build: %s\n", error.what());
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const std::string generated = fmt::format("generated_{}{}", options.functions, options.accessors ? "_accessors" : "");
    const std::vector<Corpus> corpora = {
        {"kernels", Program::kernels, QORN_BENCH_BATCH_TOOL, 0, 5, 3},
        {"pipeline", Program::pipeline, QORN_BENCH_PIPELINE_TOOL, 0, 5, 3},
        // About 32 functions a shard.
        {generated, Program::generated, QORN_BENCH_BATCH_TOOL, std::clamp((options.functions + 31) / 32, 1u, 512u),
         1, 1},
    };
    for (const Corpus& corpus : corpora) {
        benchmark::RegisterBenchmark(("batch/" + corpus.name).c_str(), batch_benchmark, corpus)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(corpus.batch_runs);
        benchmark::RegisterBenchmark(("compile/" + corpus.name).c_str(), compile_benchmark, corpus)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(corpus.compile_runs);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_table(corpora);
    workspaces.clear();
    return 0;
}
