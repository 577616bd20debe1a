// The recipe of the processor probe: one command per line, words separated by white space,
// every operand an unsigned 32-bit number, every limit enforced before its command acts.
#include <array>
#include <bit>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "checks/processor/cpu_probe.h"
#include "checks/processor/original_routines.h"
#include "io/decimal_text.h"
#include "io/digest.h"
#include "io/file_reader.h"
#include "io/text.h"
#include "recovery/decoder.h"
#include "runtime/exceptions.h"

namespace qorn::checks {
namespace {

// Runs a text recipe against an emulated processor, its memory and the frame timing.
// interpret_recipe cuts the text into lines and counts them, run_line picks a handler from the
// first word, and a Words cursor hands that handler its operands from left to right. What one line
// sets in ProbeState, or in the global frame_step, carries over to the lines after it. Reads,
// loads and calls add JSON records to the state and draw on running totals kept there. A failure
// is thrown and ends the recipe at that line.
constexpr std::uint32_t line_limit = 8192;
constexpr std::uint32_t call_budget_limit = 1'000'000;
// Bounds the sum of the budgets asked for, not the work done: 16,777,216 admits sixteen calls of
// 1,000,000 and refuses a seventeenth.
constexpr std::uint64_t budget_total_limit = 0x1000000;
constexpr std::uint32_t call_limit = 4096;
constexpr std::size_t argument_limit = 32;
constexpr std::uint32_t read_limit = 4096;
constexpr std::uint32_t read_total_limit = 0x100000;
constexpr std::uint64_t load_limit = 0x100000;
constexpr std::uint64_t load_total_limit = 0x800000;

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// The '\r' lets a recipe with CRLF line ends parse like one with LF, because interpret_recipe cuts
// at '\n' and leaves the '\r' on the line.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The words of one line, taken one at a time.
class Words {
public:
    explicit Words(std::string_view line) : line_(line) {}

    // The view points into the recipe text and is never empty, which run_line relies on when it
    // looks at the first character.
    std::optional<std::string_view> next()
    {
        skip_space();
        if (at_ == line_.size())
            return std::nullopt;
        const std::size_t start = at_;
        while (at_ < line_.size() && !is_space(line_[at_]))
            ++at_;
        return line_.substr(start, at_ - start);
    }

    // A double-quoted text (a backslash takes the next character as it is) or a plain word.
    std::optional<std::string> next_path()
    {
        skip_space();
        if (at_ == line_.size())
            return std::nullopt;
        // skip_space has just stopped on a character, so next() has a word to return and the
        // dereference holds.
        if (line_[at_] != '"')
            return std::string(*next());
        std::string text;
        for (std::size_t i = at_ + 1; i < line_.size(); ++i) {
            if (line_[i] == '"') {
                // Resumes right after the closing quote, so text glued to it counts as a further
                // word, which finish() rejects.
                at_ = i + 1;
                return text;
            }
            // Stepping over the backslash adds the next character unexamined, so an escaped quote
            // does not end the text. A quoted Windows path needs its backslashes doubled: "C:\new"
            // yields C:new, while the same path as a plain word keeps its backslash.
            if (line_[i] == '\\' && i + 1 < line_.size())
                ++i;
            text += line_[i];
        }
        // Without a closing quote at_ still stands on the opening one, and load_asset reports the
        // path as missing.
        return std::nullopt;
    }

    std::uint32_t read_probe_operand()
    {
        const std::optional<std::string_view> word = next();
        if (!word)
            fail("Missing CPU probe operand");
        return parse_probe_word(*word);
    }

    // run_line calls this after the command has acted, so a surplus word stops the recipe but does
    // not undo the command.
    void finish()
    {
        if (next())
            fail("Unexpected CPU probe operand");
    }

private:
    void skip_space()
    {
        while (at_ < line_.size() && is_space(line_[at_]))
            ++at_;
    }

    std::string_view line_;
    std::size_t at_ = 0;
};

void set_register(ProbeState& state, Words& words)
{
    const std::optional<std::string_view> name = words.next();
    if (!name)
        fail("Missing CPU probe operand");
    // The position of a name is its index in cpu.registers, in the x86 encoding order, where ebx
    // comes fourth. Sorting the names would write the wrong registers.
    static constexpr std::array<std::string_view, 8> general = {"eax", "ecx", "edx", "ebx",
                                                                "esp", "ebp", "esi", "edi"};
    Cpu& cpu = state.cpu;
    for (std::size_t i = 0; i < general.size(); ++i) {
        if (*name == general[i]) {
            cpu.registers[i] = words.read_probe_operand();
            return;
        }
    }
    if (*name == "flags") {
        cpu.flags = words.read_probe_operand();
    } else if (*name == "fs_base") {
        cpu.fs_base = words.read_probe_operand();
    } else if (*name == "gs_base") {
        cpu.gs_base = words.read_probe_operand();
    } else if (*name == "mxcsr") {
        const std::uint32_t value = words.read_probe_operand();
        // The upper 16 bits of MXCSR are reserved on x86, so a value that sets one of them is
        // refused.
        if (value > 0xFFFF)
            fail("Unknown CPU probe register");
        cpu.floating.mxcsr = value;
    } else if (*name == "ultrawide" || *name == "unlimited_render_distance") {
        const std::uint32_t value = words.read_probe_operand();
        if (value > 1)
            fail("Unknown CPU probe register");
        (*name == "ultrawide" ? cpu.ultrawide : cpu.unlimited_render_distance) = value != 0;
    } else {
        fail("Unknown CPU probe register");
    }
}

void set_xmm(ProbeState& state, Words& words)
{
    const std::uint32_t index = words.read_probe_operand();
    if (index >= 8)
        fail("Invalid CPU probe XMM index");
    // Lanes take raw 32-bit patterns and are stored as they are read; a bad operand throws with
    // the earlier lanes already changed.
    for (std::uint32_t& lane : state.cpu.floating.xmm[index])
        lane = words.read_probe_operand();
}

void set_step(Words& words)
{
    // The operands are the bits of a float, not a decimal fraction: 0x3F800000 stands for 1.0.
    const float delta = std::bit_cast<float>(words.read_probe_operand());
    const float phase = std::bit_cast<float>(words.read_probe_operand());
    const std::uint32_t logic = words.read_probe_operand();
    // The ranges are stated positively and then negated, so a NaN, for which comparisons are
    // false, is rejected too.
    if (!(std::isfinite(delta) && delta > 0.0f && delta <= 2.0f) || !(std::isfinite(phase) && phase >= 0.0f && phase < 1.0f)
        || logic > 1)
        fail("Invalid CPU probe timestep");
    // Must come before phase is overwritten below, or the previous phase would equal the new one.
    frame_step.previous_phase = frame_step.phase;
    frame_step.delta = delta;
    frame_step.phase = phase;
    frame_step.logic = logic != 0;
    frame_step.interval = delta;
    frame_step.capture_presentation = false;
    if (logic != 0)
        ++logic_frames;
}

void read_memory(ProbeState& state, Words& words)
{
    const std::uint32_t address = words.read_probe_operand();
    const std::uint32_t length = words.read_probe_operand();
    // Both limits are tested before the total grows and before memory is touched. The total is
    // then charged even if the access itself fails.
    if (length > read_limit || state.read_bytes + length > read_total_limit)
        fail("CPU probe read limit exceeded");
    state.read_bytes += length;
    const std::uint8_t* bytes = state.memory->access(address, length);
    state.append_record(fmt::format("{{\"line\":{},\"address\":{},\"bytes\":{}}}", state.line,
                                    json_escape(hex32(address)),
                                    json_escape(format_hex_bytes({bytes, length}))));
}

void load_asset(ProbeState& state, Words& words)
{
    const std::uint32_t address = words.read_probe_operand();
    const std::optional<std::string> text = words.next_path();
    if (!text)
        fail("Missing CPU probe asset path");
    std::filesystem::path path = utf8_to_path(*text);
    // Relative paths start at the recipe's directory, so the result does not depend on where the
    // probe was started.
    if (path.is_relative())
        path = state.recipe_directory / path;
    // Only a regular file: a pipe or a device would hold the probe, or read without end.
    const FileReader asset = open_regular_file_reader(path);
    if (asset.size == 0 || asset.size > load_limit || state.loaded_bytes + asset.size > load_total_limit)
        fail("CPU probe asset load limit exceeded");
    // Lossless, since load_limit has already held the size to 0x100000 bytes.
    const auto size = static_cast<std::uint32_t>(asset.size);
    read_file_into(asset, 0, {state.memory->access(address, size), size});
    state.loaded_bytes += size;
    state.append_record(fmt::format("{{\"line\":{},\"load\":{},\"address\":{},\"size\":{},\"sha256\":{}}}", state.line,
                                    json_escape(path_to_utf8(path)), json_escape(hex32(address)), size,
                                    json_escape(hash_file_prefix(&asset, 0, asset.size, false, {}))));
}

void call_routine(ProbeState& state, Words& words, bool until)
{
    const std::uint32_t entry = words.read_probe_operand();
    // Zero means that no breakpoint is set, both here and in the catch below; that is why
    // call-until refuses it as an operand.
    const std::uint32_t breakpoint = until ? words.read_probe_operand() : 0;
    const std::uint32_t budget = words.read_probe_operand();
    const std::uint32_t stack = words.read_probe_operand();
    if (until) {
        if (breakpoint == 0)
            fail("CPU probe breakpoint is zero");
        // The section found is dropped; the lookup matters here just for throwing, which stops the
        // call before the totals are charged.
        recovery::find_code_section(state.xbe, breakpoint);
    }
    if (budget < 1 || budget > call_budget_limit || state.budget_total + budget > budget_total_limit
        || state.calls >= call_limit)
        fail("CPU probe execution limit exceeded");
    // The full budget is charged before the entry and arguments are looked at, so a call that
    // fails later has still used its share.
    state.budget_total += budget;
    ++state.calls;
    recovery::find_code_section(state.xbe, entry);

    std::vector<std::uint32_t> arguments;
    // The remaining words are all arguments, so a call has no surplus words and run_line skips
    // finish() for it.
    while (const std::optional<std::string_view> word = words.next()) {
        if (arguments.size() == argument_limit)
            fail("CPU probe argument limit exceeded");
        arguments.push_back(parse_probe_word(*word));
    }
    Memory& memory = *state.memory;
    Cpu& cpu = state.cpu;
    // Lays out the stack as an x86 call leaves it: the return address at esp and the arguments
    // above it. With stack 0x1000, the first argument is at 0x1004 and the thirty-second at
    // 0x1080.
    cpu.registers[esp] = stack;
    memory.store<std::uint32_t>(stack, routine_return_address);
    for (std::size_t i = 0; i < arguments.size(); ++i)
        memory.store<std::uint32_t>(stack + 4 + 4 * static_cast<std::uint32_t>(i), arguments[i]);

    state.diagnostics = ExecutionDiagnostics{};
    state.diagnostics.budget = budget;
    state.diagnostics.breakpoint = breakpoint;
    // One hit is awaited; the catch below accepts the stop once this count has reached zero.
    state.diagnostics.breakpoint_count = 1;
    bool returned = true;
    {
        const DiagnosticsScope scope(cpu, state.diagnostics);
        try {
            invoke_native(cpu, memory, entry, state.functions);
        } catch (const NativeBoundary& stop) {
            // NativeBoundary is the expected end of a call-until if it carries the requested
            // address and the count was used up. Any other one is a real failure and goes on to
            // the caller.
            if (breakpoint == 0 || stop.address != breakpoint || state.diagnostics.breakpoint_count != 0)
                throw;
            returned = false;
        }
    }
    // A plain call must end at the planted return address. A call-until that returns has missed
    // its breakpoint, so it fails wherever it ended.
    if (returned && (breakpoint != 0 || cpu.eip != routine_return_address))
        fail("CPU probe routine missed its requested return or breakpoint");
    state.append_record(fmt::format(
        "{{\"line\":{},\"entry\":{},\"checkpoints\":{},\"returned\":{},\"breakpoint\":{},\"registers\":[{}],\"flags\":{}}}",
        state.line, json_escape(hex32(entry)), state.diagnostics.checkpoints, returned,
        json_escape(hex32(breakpoint)), register_list(cpu), json_escape(hex32(cpu.flags))));
}

void reset(ProbeState& state)
{
    // Memory is restored by copying into the existing buffers, so pointers to them stay valid. A
    // working buffer must be at least as long as its baseline.
    std::copy(state.baseline.data(), state.baseline.data() + state.baseline.size(), state.working.data());
    for (VirtualRegion& region : state.snapshot.regions)
        std::copy(region.baseline.begin(), region.baseline.end(), region.working.begin());
    state.reset_processor();
    reset_frame_pacing();
}

void run_line(ProbeState& state, std::string_view line)
{
    Words words(line);
    const std::optional<std::string_view> command = words.next();
    // A '#' starts a comment just at the first word; after operands it is read as one more word
    // and fails.
    if (!command || command->front() == '#')
        return;
    if (*command == "call" || *command == "call-until")
        return call_routine(state, words, *command == "call-until");
    if (*command == "reg")
        set_register(state, words);
    else if (*command == "xmm")
        set_xmm(state, words);
    else if (*command == "step")
        set_step(words);
    else if (*command == "write32") {
        const std::uint32_t address = words.read_probe_operand();
        const std::uint32_t value = words.read_probe_operand();
        state.memory->store<std::uint32_t>(address, value);
    } else if (*command == "read")
        read_memory(state, words);
    else if (*command == "load")
        load_asset(state, words);
    else if (*command == "reset")
        reset(state);
    else
        throw std::runtime_error("Unknown CPU probe command: " + std::string(*command));
    words.finish();
}

} // namespace

std::uint32_t parse_probe_word(std::string_view word)
{
    std::uint32_t value = 0;
    if (!read_unsigned32_text(word, value))
        throw std::runtime_error("Invalid CPU probe word: " + std::string(word));
    return value;
}

void interpret_recipe(ProbeState& state, std::string_view recipe)
{
    std::size_t at = 0;
    while (at < recipe.size()) {
        // Without a final '\n' find gives npos, which min turns into the end of the text. A final
        // '\n' does not add an empty line.
        const std::size_t end = std::min(recipe.find('\n', at), recipe.size());
        const std::string_view line = recipe.substr(at, end - at);
        at = end + 1;
        if (state.line == line_limit) {
            state.failed_line = state.line + 1;
            state.failed_calls = state.calls;
            state.failed_loaded_bytes = state.loaded_bytes;
            fail("CPU probe command limit exceeded");
        }
        ++state.line;
        // Noted before the line runs, so after a throw these fields tell which line failed and
        // what the totals were before it. After a success they merely describe the last line.
        state.failed_line = state.line;
        state.failed_calls = state.calls;
        state.failed_loaded_bytes = state.loaded_bytes;
        run_line(state, line);
    }
}

} // namespace qorn::checks
