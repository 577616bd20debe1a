// The native runner's process and records: the call records written to a file that becomes
// its standard input, its results read back from the file that was its standard output.
#include "support/native_oracle.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_directory.h"

extern char** environ;

namespace qorn::test {
namespace {

constexpr std::uint32_t tag(const char (&text)[5])
{
    return std::uint32_t(std::uint8_t(text[0])) | std::uint32_t(std::uint8_t(text[1])) << 8
        | std::uint32_t(std::uint8_t(text[2])) << 16 | std::uint32_t(std::uint8_t(text[3])) << 24;
}

struct Writer {
    std::vector<std::uint8_t> out;
    void word(std::uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    void bytes(const std::vector<std::uint8_t>& data)
    {
        out.insert(out.end(), data.begin(), data.end());
        out.resize(out.size() + ((4 - data.size() % 4) % 4));
    }
    void put(std::uint32_t address, const std::vector<std::uint8_t>& data)
    {
        word(tag("PUTB"));
        word(address);
        word(static_cast<std::uint32_t>(data.size()));
        bytes(data);
    }
};

struct Reader {
    const std::vector<std::uint8_t>& in;
    std::size_t at = 0;
    std::uint32_t word()
    {
        if (at + 4 > in.size())
            throw std::runtime_error("native runner output ends in the middle of a result");
        std::uint32_t value;
        std::memcpy(&value, in.data() + at, 4);
        at += 4;
        return value;
    }
    void bytes(void* to, std::size_t size)
    {
        if (at + size > in.size())
            throw std::runtime_error("native runner output ends in the middle of a result");
        std::memcpy(to, in.data() + at, size);
        at += size;
    }
};

struct Outcome {
    int status = 0;
    std::vector<std::uint8_t> output;
    std::string errors;
};

Outcome run_process(const std::filesystem::path& program, const std::vector<std::uint8_t>& input)
{
    TempDirectory folder;
    const auto in_path = folder / "calls.bin";
    const auto out_path = folder / "results.bin";
    const auto error_path = folder / "errors.txt";
    write_file(in_path, input);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string path = program.string();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    Outcome outcome;
    if (spawned != 0) {
        outcome.status = -1;
        outcome.errors = fmt::format("cannot start {}: {}", path, std::strerror(spawned));
        return outcome;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            throw std::runtime_error("waiting for the native runner failed");
    }
    outcome.status = status;
    if (std::filesystem::exists(out_path))
        outcome.output = read_file(out_path);
    if (std::filesystem::exists(error_path)) {
        const auto text = read_file(error_path);
        outcome.errors.assign(text.begin(), text.end());
    }
    return outcome;
}

std::string describe(const Outcome& outcome)
{
    if (outcome.status == -1)
        return outcome.errors;
    if (WIFSIGNALED(outcome.status))
        return fmt::format("native runner ended by signal {} {}", WTERMSIG(outcome.status), outcome.errors);
    return fmt::format("native runner exit code {}: {}", WEXITSTATUS(outcome.status), outcome.errors);
}

bool succeeded(const Outcome& outcome)
{
    return outcome.status != -1 && WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0;
}

void map_regions(Writer& w, const Elf32Image& image)
{
    const std::uint32_t page = Memory::page_size;
    std::vector<PipelineRegion> pages;
    for (const Elf32Section& section : image.sections) {
        const std::uint32_t start = section.address & ~(page - 1);
        const std::uint32_t end = (section.address + section.size + page - 1) & ~(page - 1);
        if (!pages.empty() && start <= pages.back().address + pages.back().size) {
            const std::uint32_t back_end = std::max(end, pages.back().address + pages.back().size);
            pages.back().size = back_end - pages.back().address;
        } else {
            pages.push_back({start, end - start});
        }
    }
    pages.push_back({pipeline_scratch, pipeline_scratch_size});
    pages.push_back({pipeline_stack, pipeline_stack_size});
    for (const PipelineRegion& region : pages) {
        w.word(tag("MAPR"));
        w.word(region.address);
        w.word(region.size);
    }
    for (const Elf32Section& section : image.sections)
        if (!section.bytes.empty())
            w.put(section.address, section.bytes);
    for (const PipelineImport& import : pipeline_imports(image)) {
        w.word(tag("KSLT"));
        w.word(import.slot);
        w.word(import.argument_bytes);
    }
}

void write_call(Writer& w, const PipelineCall& call)
{
    for (const PipelineBytes& bytes : call.memory)
        w.put(bytes.address, bytes.bytes);
    w.word(tag("KRES"));
    w.word(static_cast<std::uint32_t>(call.kernel_results.size()));
    for (std::uint32_t value : call.kernel_results)
        w.word(value);
    w.word(tag("CALL"));
    w.word(call.entry);
    w.word(call.return_address);
    for (std::uint32_t r : call.registers)
        w.word(r);
    w.word(call.flags);
    w.word(call.control);
    w.word(call.mxcsr);
    for (const auto& x : call.xmm)
        for (std::uint32_t word : x)
            w.word(word);
    w.word(static_cast<std::uint32_t>(call.report.size()));
    for (const PipelineRegion& region : call.report) {
        w.word(region.address);
        w.word(region.size);
    }
}

NativeResult read_result(Reader& r, const PipelineCall& call)
{
    if (r.word() != tag("RSLT"))
        throw std::runtime_error("native runner output: a result does not start with its tag");
    NativeResult result;
    result.call = call;
    if (r.word() != call.entry)
        throw std::runtime_error("native runner output: results out of order at " + call.function);
    result.trapped = r.word() != 0;
    result.vector = r.word();
    result.eip = r.word();
    result.kernel_calls = r.word();
    for (std::uint32_t& reg : result.registers)
        reg = r.word();
    result.flags = r.word();
    r.bytes(result.floating_image.data(), result.floating_image.size());
    result.mxcsr = r.word();
    for (auto& x : result.xmm)
        for (std::uint32_t& word : x)
            word = r.word();
    const std::uint32_t count = r.word();
    if (count != call.report.size())
        throw std::runtime_error("native runner output: wrong number of memory regions");
    for (std::uint32_t i = 0; i < count; ++i) {
        NativeMemory memory;
        memory.region.address = r.word();
        memory.region.size = r.word();
        memory.bytes.resize(memory.region.size);
        r.bytes(memory.bytes.data(), memory.bytes.size());
        r.at += (4 - memory.region.size % 4) % 4;
        result.memory.push_back(std::move(memory));
    }
    return result;
}

constexpr const char* register_names[8] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};

std::uint16_t u16_at(const std::uint8_t* image, std::size_t offset)
{
    std::uint16_t value;
    std::memcpy(&value, image + offset, 2);
    return value;
}

std::string hex_bytes(const std::uint8_t* bytes, std::size_t size)
{
    std::string out;
    for (std::size_t i = 0; i < size; ++i)
        out += fmt::format("{:02X}", bytes[size - 1 - i]);
    return out;
}

} // namespace

bool native_i386_available(const std::filesystem::path& runner, std::string& why)
{
    if (!std::filesystem::exists(runner)) {
        why = "the native runner was not built: " + runner.string();
        return false;
    }
    Writer w;
    w.word(tag("QUIT"));
    const Outcome outcome = run_process(runner, w.out);
    if (succeeded(outcome))
        return true;
    why = "this machine does not run i386 programs (" + describe(outcome) + ")";
    return false;
}

std::vector<NativeResult> run_native(const std::filesystem::path& runner, const Elf32Image& image,
                                     const std::vector<PipelineCall>& calls)
{
    Writer w;
    map_regions(w, image);
    for (const PipelineCall& call : calls)
        write_call(w, call);
    w.word(tag("QUIT"));
    const Outcome outcome = run_process(runner, w.out);
    if (!succeeded(outcome))
        throw std::runtime_error(describe(outcome));
    Reader r{outcome.output};
    std::vector<NativeResult> results;
    for (const PipelineCall& call : calls)
        results.push_back(read_result(r, call));
    if (r.at != outcome.output.size())
        throw std::runtime_error("native runner output: bytes after the last result");
    return results;
}

testing::AssertionResult compare_with_native(const NativeResult& result, const Cpu& cpu,
                                             const Memory& memory, const GuestTrap* trap)
{
    std::string differences;
    const auto differ = [&](std::string text) { differences += "\n  " + text; };

    if (result.trapped != (trap != nullptr)) {
        differ(result.trapped ? fmt::format("native code trapped (vector {} at 0x{:08X}); translated code did not",
                                            result.vector, result.trap_address())
                              : fmt::format("translated code trapped (vector {} at 0x{:08X}); native code returned",
                                            trap->vector, trap->address));
    } else if (trap != nullptr) {
        if (trap->vector != result.vector)
            differ(fmt::format("trap vector {} native, {} translated", result.vector, trap->vector));
        if (trap->address != result.trap_address())
            differ(fmt::format("trap address 0x{:08X} native, 0x{:08X} translated", result.trap_address(), trap->address));
    }
    if (cpu.eip != result.eip)
        differ(fmt::format("eip 0x{:08X} native, 0x{:08X} translated", result.eip, cpu.eip));
    for (std::size_t i = 0; i < 8; ++i) {
        if ((result.call.ignored_registers >> i & 1) == 0 && cpu.registers[i] != result.registers[i])
            differ(fmt::format("{} 0x{:08X} native, 0x{:08X} translated", register_names[i], result.registers[i],
                               cpu.registers[i]));
    }
    const std::uint32_t mask = result.call.flags_mask;
    if ((cpu.flags & mask) != (result.flags & mask))
        differ(fmt::format("flags 0x{:03X} native, 0x{:03X} translated (compared 0x{:03X})", result.flags & mask,
                           cpu.flags & mask, mask));

    if (result.call.floating) {
        const std::uint8_t* native = result.floating_image.data();
        const std::uint8_t* translated = cpu.floating.image;
        static constexpr std::pair<const char*, std::size_t> words[] = {
            {"x87 control word", 0}, {"x87 status word", 4}, {"x87 tag word", 8}};
        for (const auto& [name, offset] : words) {
            if (u16_at(native, offset) != u16_at(translated, offset))
                differ(fmt::format("{} 0x{:04X} native, 0x{:04X} translated", name, u16_at(native, offset),
                                   u16_at(translated, offset)));
        }
        for (std::size_t i = 0; i < 8; ++i) {
            const std::size_t at = 28 + 10 * i;
            if (std::memcmp(native + at, translated + at, 10) != 0)
                differ(fmt::format("R{} {} native, {} translated", i, hex_bytes(native + at, 10),
                                   hex_bytes(translated + at, 10)));
        }
        if (cpu.floating.mxcsr != result.mxcsr)
            differ(fmt::format("mxcsr 0x{:08X} native, 0x{:08X} translated", result.mxcsr, cpu.floating.mxcsr));
        for (std::size_t i = 0; i < 8; ++i) {
            if (cpu.floating.xmm[i] != result.xmm[i]) {
                const auto& n = result.xmm[i];
                const auto& t = cpu.floating.xmm[i];
                differ(fmt::format("xmm{} {:08X}{:08X}{:08X}{:08X} native, {:08X}{:08X}{:08X}{:08X} translated", i,
                                   n[3], n[2], n[1], n[0], t[3], t[2], t[1], t[0]));
            }
        }
    }

    for (const NativeMemory& region : result.memory) {
        const std::uint8_t* translated = memory.try_access(region.region.address, region.region.size);
        if (translated == nullptr) {
            differ(fmt::format("memory at 0x{:08X} ({} bytes) is not mapped for translated code",
                               region.region.address, region.region.size));
            continue;
        }
        int shown = 0;
        for (std::uint32_t i = 0; i < region.region.size; ++i) {
            if (translated[i] == region.bytes[i])
                continue;
            if (shown++ < 8)
                differ(fmt::format("byte at 0x{:08X}: 0x{:02X} native, 0x{:02X} translated", region.region.address + i,
                                   region.bytes[i], translated[i]));
        }
        if (shown > 8)
            differ(fmt::format("... {} differing bytes in 0x{:08X}+{}", shown, region.region.address,
                               region.region.size));
    }

    if (differences.empty())
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << result.name() << " differs from native execution:" << differences;
}

} // namespace qorn::test
