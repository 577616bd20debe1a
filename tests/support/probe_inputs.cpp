/*
 * Runs the probe's recipe interpreter and its snapshot reader on given bytes and judges what comes
 * back. The recipe check reuses one static probe, which restart brings back to a blank state
 * before each input, and then examines the JSON report. The snapshot check uses a new Memory each
 * time and compares the accepted regions with the file's size and the mappings. Both match error
 * texts against fixed lists, so a reworded or added message in the probe has to be entered here as
 * well, or inputs that reach it count as faults.
 */
#include "support/probe_inputs.h"

#include <initializer_list>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "checks/processor/cpu_probe.h"
#include "runtime/memory.h"
#include "support/parser_inputs.h"
#include "support/probe_fixture.h"
#include "support/temp_directory.h"

namespace qorn::test {
namespace {

[[noreturn]] void fault(const std::string& text) { throw ParserInputFault(text); }

bool starts_with_one_of(std::string_view message, std::initializer_list<std::string_view> prefixes)
{
    // substr cuts the message to the prefix's length, and a shorter message simply compares
    // unequal.
    for (std::string_view prefix : prefixes)
        if (message.substr(0, prefix.size()) == prefix)
            return true;
    return false;
}

bool ends_with_one_of(std::string_view message, std::initializer_list<std::string_view> suffixes)
{
    for (std::string_view suffix : suffixes)
        if (message.ends_with(suffix))
            return true;
    return false;
}

// One probe for every input of the process: building the 64 MiB state for each would cost
// more than the run.
struct RecipeRunner {
    // The probe gets an empty recipe file because the check passes each recipe's text straight to
    // run_recipe.
    RecipeRunner()
        : probe(*fixture.xbe, "-", fixture.recipe(""), fixture.knowledge, fixture.functions)
    {
    }

    // Must stay declared before probe: members are built in declaration order and destroyed in
    // reverse, so the fixture exists before the probe that is made from it and outlives it.
    ProbeFixture fixture;
    checks::CpuProbe probe;
};

// Without this, counts would add up over the inputs of a process, and an input could hit a limit
// because of the ones before it. The counters are cleared after the reset command, which wipes
// whatever running that command left in them.
void restart(checks::ProbeState& state)
{
    checks::interpret_recipe(state, "reset");
    state.line = state.calls = state.loaded_bytes = state.read_bytes = state.record_count = 0;
    state.budget_total = 0;
    state.records.clear();
    state.error.clear();
    state.trap = "null";
}

// Lowest byte first, whatever the host's byte order: 0x1000 becomes 00 10 00 00.
void append_word(std::vector<std::uint8_t>& bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

} // namespace

std::string check_probe_recipe_input(std::span<const std::uint8_t> bytes, const std::filesystem::path& file)
{
    // Built on the first call and shared by later ones, so two calls must not run at the same
    // time.
    static RecipeRunner runner;
    write_file(file, bytes);
    // The seed recipe loads this file by its relative name, which recipe_directory below makes
    // resolvable.
    write_file(file.parent_path() / "asset.bin", std::string_view("\x10\x20\x30\x40", 4));
    checks::ProbeState& state = runner.probe.state();
    restart(state);
    state.recipe_directory = file.parent_path();
    const std::string text(bytes.begin(), bytes.end());
    const std::string report = checks::run_recipe(state, text);
    nlohmann::ordered_json parsed;
    try {
        parsed = nlohmann::ordered_json::parse(report);
    } catch (const nlohmann::json::exception&) {
        fault("the report is no JSON object: " + report);
    }
    // The object test comes first because the key lookups need an object. ordered_json keeps the
    // order of the text, so begin() is the report's first key. Looking up a missing key adds a
    // null, which fails its type test, so an absent field and one of the wrong type end in the
    // same fault.
    if (!parsed.is_object() || parsed.begin().key() != "format" || parsed["format"] != "qorn-cpu-probe-v1"
        || !parsed["passed"].is_boolean() || !parsed["records"].is_array() || !parsed["error"].is_string())
        fault("the report lacks its fields: " + report);
    for (const nlohmann::ordered_json& record : parsed["records"])
        if (record.contains("load") && record["load"].get<std::string>().find('\0') != std::string::npos)
            fault("an asset loaded by a name that the host reads only up to its NUL: " + report);
    if (parsed["passed"].get<bool>())
        return "";
    const std::string error = parsed["error"].get<std::string>();
    // Prefixes serve messages that end in varying text, such as the offending word; suffixes serve
    // those that begin with it. Matching either list is enough.
    if (!starts_with_one_of(error, {"CPU probe command limit exceeded", "Missing CPU probe operand",
                                    "Invalid CPU probe word: ", "Unexpected CPU probe operand",
                                    "Unknown CPU probe command: ", "Unknown CPU probe register",
                                    "Invalid CPU probe XMM index", "Invalid CPU probe timestep",
                                    "CPU probe read limit exceeded", "Missing CPU probe asset path",
                                    "CPU probe asset load limit exceeded", "Cannot open ",
                                    "CPU probe execution limit exceeded", "CPU probe argument limit exceeded",
                                    "CPU probe breakpoint is zero", "Address is not executable code: ",
                                    "CPU probe routine missed its requested return or breakpoint",
                                    "Guest memory access at ", "Native boundary at ", "Guest exception "}) &&
        !ends_with_one_of(error, {" is not UTF-8 text, so it cannot name a file",
                                  " holds a NUL byte, so it cannot name a file", " is a folder, not a file",
                                  " is not a regular file"}))
        fault("unexpected failure: " + error);
    return error;
}

std::vector<std::uint8_t> seed_probe_recipe()
{
    // The call targets are the fixture's probe_add, with arguments 2 and 3, and probe_passes,
    // stopped at probe_passed_site. They are written out as numbers, so moving those routines
    // means editing this text too.
    const std::string_view text = "# every command once\n"
                                  "reg eax 0x10\n"
                                  "xmm 3 1 2 3 4\n"
                                  "step 0x3F000000 0x3E800000 1\n"
                                  "write32 0x00100000 0xAABBCCDD\n"
                                  "read 0x00100000 4\n"
                                  "load 0x00200000 \"asset.bin\"\n"
                                  "call 0x00011000 100 0x00F00000 2 3\n"
                                  "call-until 0x00011020 0x00011030 100 0x00F00000\n"
                                  "reset\n"
                                  "read 0x80200000 2\n";
    return {text.begin(), text.end()};
}

std::string check_virtual_snapshot_input(std::span<const std::uint8_t> bytes, const std::filesystem::path& file)
{
    write_file(file, bytes);
    Memory memory(0, std::span<std::uint8_t>());
    checks::VirtualSnapshot snapshot;
    try {
        checks::read_virtual_snapshot(file, memory, snapshot);
    } catch (const std::exception& error) {
        // Every std::exception lands here, so one thrown by the library rather than the reader
        // becomes a fault unless its text happens to match.
        if (!starts_with_one_of(error.what(), {"Virtual snapshot exceeds its physical-memory bound",
                                               "Invalid virtual snapshot header", "Truncated binary field",
                                               "Invalid virtual snapshot range", "Trailing virtual snapshot bytes",
                                               "Read outside file: ", "Dynamic guest mappings overlap"}))
            fault(std::string("unexpected refusal: ") + error.what());
        return error.what();
    }
    // Starts with the 8 bytes of the signature and the 8 of the closing pair of zero words. Each
    // region adds its two header words and its contents: the seed gives 16 + (8 + 4096) + (8 +
    // 8192) = 12320, its exact length.
    std::uint64_t total = 16;
    for (const checks::VirtualRegion& region : snapshot.regions) {
        const std::uint64_t size = region.working.size();
        // size has 64 bits, so the sum cannot wrap round to a small address. A region may end
        // exactly at 0x7FFF0000.
        if (region.address < 0x4000000 || size == 0 || size % 4096 != 0 || region.address + size > 0x7FFF0000)
            fault("an accepted region leaves its bounds");
        // Compares pointers, not contents: the mapping must lead to the region's own working
        // buffer, and an equal copy would not do.
        if (memory.try_access(region.address, size) != region.working.data())
            fault("an accepted region is not mapped at its address");
        total += 8 + size;
    }
    if (total != bytes.size())
        fault("the accepted regions do not add up to the file");
    return "";
}

std::vector<std::uint8_t> seed_virtual_snapshot()
{
    std::vector<std::uint8_t> bytes = {'Q', 'O', 'R', 'N', 'V', 'M', '1', '\n'};
    // The first region is a single page at the lowest address the check accepts; the second covers
    // two pages.
    for (const auto& [address, size] : {std::pair{0x04000000U, 0x1000U}, std::pair{0x10002000U, 0x2000U}}) {
        append_word(bytes, address);
        append_word(bytes, size);
        bytes.insert(bytes.end(), size, 0x5A);
    }
    // A zero address and a zero size close the list of regions.
    append_word(bytes, 0);
    append_word(bytes, 0);
    return bytes;
}

} // namespace qorn::test
