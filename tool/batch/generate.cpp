// The generated sources of a batch: header, main source or shards, the guest function
// table and the helper assembly, from the finalised function map.
#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "batch/batch_state.h"

namespace qorn::batch {
namespace {

// Zero-padded to eight uppercase digits: 0x1A2B becomes guest_00001A2B. Declarations, stubs and
// table rows all build the name here, so they agree.
std::string guest_name(std::uint32_t address)
{
    return fmt::format("guest_{:08X}", address);
}

std::string entry_name(std::uint32_t address)
{
    return fmt::format("entry_{:08X}", address);
}

// The trailing newline matters in the single source, where texts are concatenated directly.
std::string declaration(const std::string& name)
{
    return "void " + name + "(Cpu&,Memory&);\n";
}

// Table rows for floating-point functions point at the wrapper that sets up a FloatingScope; the
// others point straight at the guest function.
std::string table_name(std::uint32_t address, const FunctionRecord& record)
{
    return record.floating_point ? entry_name(address) : guest_name(address);
}

// Adds the lines of `declarations` to those of one file, which declares each once.
void add_declarations(std::set<std::string_view>& file, std::string_view declarations)
{
    for (std::size_t at = 0; at < declarations.size();) {
        // A last line without a newline makes find return npos, and the clamp turns that into the
        // end of the text. For "a;\nb;" the cuts fall at 3 and 5.
        const std::size_t end = std::min(declarations.find('\n', at), declarations.size() - 1) + 1;
        // The set holds views into the caller's text, so the records must stay alive and unchanged
        // until joined() has copied the lines.
        file.insert(declarations.substr(at, end - at));
        at = end;
    }
}

// Lines come out in set order, whichever function contributed them first.
std::string joined(const std::set<std::string_view>& lines)
{
    std::string text;
    for (const std::string_view line : lines)
        text += line;
    return text;
}

} // namespace

// `shard_count` must not be zero. The result depends only on the arguments, so the declaration and
// body passes choose the same shard. For 0x00012340 and 16 shards: 9 ^ 0x1234 ^ 0 = 0x123D, which
// gives shard 13.
std::uint32_t shard_of(std::uint32_t address, std::uint32_t shard_count)
{
    return ((address >> 13) ^ (address >> 4) ^ (address >> 22)) % shard_count;
}

// Two digits is a minimum: 3 gives ".03.cpp" and 120 gives ".120.cpp".
std::string shard_file_suffix(std::uint32_t shard)
{
    return fmt::format(".{:02}.cpp", shard);
}

// Needs finalise_functions to have run first, since it relies on the settled floating-point flags,
// the missing callees and the compiled count.
void generate_sources(BatchState& state, std::uint32_t shard_count, BatchResult& result)
{
    const std::string& digest = state.executable.sha256;
    const std::string preamble = "// Generated from XBE SHA256 " + digest + "\n#include \"cpu.h\"\nnamespace qorn {\n";
    // A count of zero puts everything into the one main source.
    const bool sharded = shard_count != 0;

    std::string declarations;
    for (const auto& [address, record] : state.functions) {
        if (!record.compiled)
            continue;
        declarations += declaration(guest_name(address));
        if (record.floating_point)
            declarations += declaration(entry_name(address));
    }
    // These are exactly the callees the loop above passed over, so no guest name is declared
    // twice.
    for (const std::uint32_t callee : state.missing_direct_callees)
        declarations += declaration(guest_name(callee));
    result.header = "#pragma once\n#include \"cpu.h\"\nnamespace qorn {\n" + declarations + "}\n";

    std::string& source = result.source;
    source = preamble;
    std::vector<std::string> shards;
    if (sharded) {
        shards.assign(shard_count, preamble);
        std::vector<std::set<std::uint32_t>> callees(shard_count);
        std::vector<std::set<std::string_view>> called(shard_count);
        for (const auto& [address, record] : state.functions) {
            if (!record.compiled)
                continue;
            const std::uint32_t shard = shard_of(address, shard_count);
            // Each shard declares only what its own functions call. Missing callees are included;
            // their stubs are defined in the main source.
            callees[shard].insert(record.calls.begin(), record.calls.end());
            add_declarations(called[shard], record.declarations);
        }
        for (std::uint32_t shard = 0; shard < shard_count; ++shard) {
            for (const std::uint32_t callee : callees[shard])
                shards[shard] += declaration(guest_name(callee));
            shards[shard] += joined(called[shard]);
        }
    } else {
        std::set<std::string_view> called;
        for (const auto& [address, record] : state.functions)
            if (record.compiled)
                add_declarations(called, record.declarations);
        source += declarations + joined(called);
    }

    // The first text under a name is kept; names in byte order.
    std::map<std::string, std::string> helpers;
    for (const auto& [address, record] : state.functions) {
        if (!record.compiled)
            continue;
        std::string& text = sharded ? shards[shard_of(address, shard_count)] : source;
        text += record.body;
        // The wrapper's scope object lives for the whole guest call.
        if (record.floating_point)
            text += "void " + entry_name(address) + "(Cpu& cpu,Memory& memory) { FloatingScope scope(cpu.floating); " +
                    guest_name(address) + "(cpu,memory); }\n";
        for (const auto& [name, procedure] : record.helper_procedures)
            helpers.emplace(name, procedure);
        // Records with a native platform API are left out of this total, though they still get a
        // body and a table row.
        if (record.native_platform_api.empty())
            state.compiled_instructions += record.instruction_count;
    }

    for (const std::uint32_t callee : state.missing_direct_callees) {
        // The stub gives the declared name a definition, so the program links; reaching it stores
        // the callee's address in eip and throws.
        source += "void " + guest_name(callee) + "(Cpu& cpu,[[maybe_unused]] Memory& memory) { cpu.eip=" +
                  fmt::format("0x{:08X}U", callee) +
                  "; throw NativeBoundary(cpu.eip,\"direct callee was not compiled\"); }\n";
        // A callee that was recorded but not compiled also contributes its own refusal text.
        if (const auto found = state.functions.find(callee); found != state.functions.end())
            source += found->second.direct_refusal;
    }

    if (sharded) {
        for (std::string& shard : shards)
            shard += "}\n";
        result.shards = std::move(shards);
        for (const auto& [address, record] : state.functions)
            if (record.compiled)
                source += declaration(table_name(address, record));
    }

    // The array size comes from finalise_functions and must match the rows written below, so
    // `compiled` may not change in between. Doubled braces are fmt escapes: four print as two.
    source += fmt::format("namespace {{\nconst std::array<CompiledFunction, {}> functions{{{{\n", result.functions_compiled);
    for (const auto& [address, record] : state.functions)
        if (record.compiled)
            source += fmt::format("    {{0x{:08X}U, \"{}\", {}}},\n", address, digest, table_name(address, record));
    // Appended without fmt, so these braces appear as written. The last one closes the namespace
    // opened by the preamble.
    source += "}};\n}\nconst std::span<const CompiledFunction> compiled_batch{functions};\n}\n";

    result.assembly = "; Native instruction helpers generated from verified XBE " + digest +
                      "\noption casemap:none\n.code\n";
    for (const auto& [name, procedure] : helpers)
        result.assembly += procedure;
    result.assembly += "END\n";

    // Counts `result.shards`, as the local vector has been moved from. The outputs are already
    // filled in when the limit throws.
    std::uint64_t total = result.header.size() + result.source.size() + result.assembly.size();
    for (const std::string& shard : result.shards)
        total += shard.size();
    if (total > generated_source_limit)
        throw std::runtime_error("Generated batch exceeds the 256 MiB source limit");
}

} // namespace qorn::batch
