// The batch report "qorn-batch-v1": one JSON object on one line, written last.
#include <algorithm>

#include <fmt/format.h>

#include "batch/batch_state.h"
#include "io/binary_field.h"
#include "io/text.h"

namespace qorn::batch {
namespace {

// Stride of one table record in bytes; timing_events reads the name address at offset 4 and the
// entry at offset 12.
constexpr std::uint32_t frame_event_size = 24;
// Counts the closing zero, so the longest name has 31 characters.
constexpr std::uint32_t frame_event_name_bound = 32;

const char* flag(bool value)
{
    return value ? "true" : "false";
}

// Accepts whatever container yields 32-bit addresses, since callers pass vectors, sets and
// state.work. The container's order is the output order, and an empty one gives [].
template <typename Addresses>
std::string write_address_array(const Addresses& addresses)
{
    std::string out = "[";
    bool first = true;
    for (const std::uint32_t address : addresses) {
        if (!first)
            out += ',';
        first = false;
        out += quoted_address(address);
    }
    return out + "]";
}

// The strings must already be complete JSON values: they are joined as they stand, with no quoting
// or escaping.
std::string write_raw_array(const std::vector<std::string>& objects)
{
    std::string out = "[";
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (i != 0)
            out += ',';
        out += objects[i];
    }
    return out + "]";
}

// Translates a guest address to its place in the executable file and reads from there. The lookup
// also gets the count, so it is told the whole range and not just its first byte.
std::vector<std::uint8_t> read_guest(const Xbe& executable, std::uint32_t address, std::uint32_t count)
{
    return read_file_range(executable.file, xbe_section_for_address(executable, address, count), count);
}

// Decodes the frame event table from the executable. For record 2 the name address is read at byte
// 24 * 2 + 4 = 52 and the entry at 24 * 2 + 12 = 60. With no table or a count of 0 the result is
// an empty array.
std::string timing_events(const Xbe& executable, const BatchTables& tables)
{
    if (!tables.frame_event_table || tables.frame_event_count == 0)
        return "[]";
    const std::vector<std::uint8_t> table =
        read_guest(executable, *tables.frame_event_table, tables.frame_event_count * frame_event_size);
    std::string out = "[";
    for (std::uint32_t i = 0; i < tables.frame_event_count; ++i) {
        const std::uint32_t name_address = read_binary_u32(table, frame_event_size * i + 4);
        const std::uint32_t entry = read_binary_u32(table, frame_event_size * i + 12);
        // Reads the full bound whatever the name's length, so all 32 bytes from the name's address
        // must be readable.
        const std::vector<std::uint8_t> name = read_guest(executable, name_address, frame_event_name_bound);
        const auto end = std::find(name.begin(), name.end(), std::uint8_t{0});
        // Without a zero in the bound the name has no known end; the exception leaves the caller
        // without a report instead of with a cut name.
        if (end == name.end())
            throw std::runtime_error("Original frame event name exceeds its bound");
        if (i != 0)
            out += ',';
        out += "{\"name\":" + json_escape(std::string(name.begin(), end)) + ",\"entry\":" + quoted_address(entry) + "}";
    }
    return out + "]";
}

// An ordinal that is not among the imports yields an empty name, so the report still keeps an
// entry for it.
std::string kernel_name(const Xbe& executable, std::uint32_t ordinal)
{
    for (const XbeKernelImport& import : executable.kernel_imports)
        if (import.ordinal == ordinal)
            return std::string(import.name);
    return "";
}

// Describes the indirect sites still in state.sites, with the evidence about slots and pointers.
// Dormant sites are gone from there once reachability has closed, so unique_sites leaves them out.
std::string call_recovery(const BatchState& state)
{
    std::string out = fmt::format("{{\"unique_sites\":{}", state.sites.size());

    std::set<std::uint32_t> fault_sites;
    for (const auto& [entry, record] : state.functions)
        fault_sites.insert(record.fixed_zero_fault_sites.begin(), record.fixed_zero_fault_sites.end());
    out += ",\"fixed_zero_fault_sites\":" + write_address_array(fault_sites);

    std::map<std::string, std::vector<std::uint32_t>> by_pattern;
    std::set<std::uint32_t> known_slots;
    for (const auto& [address, site] : state.sites) {
        by_pattern[site.pattern].push_back(address);
        if (site.slot_known)
            known_slots.insert(site.source_slot);
    }
    // A map cannot be ordered by group size, so its groups go into a vector. The stable sort keeps
    // equal sizes in pattern order: "a" with 2 sites, "b" with 5 and "c" with 2 come out as "b",
    // "a", "c".
    std::vector<std::pair<std::string, std::vector<std::uint32_t>>> groups(by_pattern.begin(), by_pattern.end());
    std::stable_sort(groups.begin(), groups.end(),
                     [](const auto& left, const auto& right) { return left.second.size() > right.second.size(); });
    out += ",\"groups\":[";
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (i != 0)
            out += ',';
        out += "{\"pattern\":" + json_escape(groups[i].first) + fmt::format(",\"count\":{}", groups[i].second.size()) +
               ",\"sites\":" + write_address_array(groups[i].second) + "}";
    }

    out += "],\"sites\":[";
    bool first = true;
    for (const auto& [address, site] : state.sites) {
        if (!first)
            out += ',';
        first = false;
        out += "{\"instruction\":" + site.instruction + ",\"pattern\":" + json_escape(site.pattern) +
               ",\"owners\":" + write_address_array(site.owners);
        // The key is absent, not zero, when the slot is unknown, so a reader can tell the cases
        // apart.
        if (site.slot_known)
            out += ",\"source_slot\":" + quoted_address(site.source_slot);
        out += ",\"nearby_instructions\":" + write_raw_array(site.nearby_instructions) + "}";
    }

    // Shared writer for the three evidence maps: value_key names the field that carries
    // evidence.value, bytes adds evidence.bytes, and keep filters before the comma is written, so
    // skipped entries leave no stray separator.
    auto evidence_array = [](const std::map<std::uint32_t, Evidence>& map, const char* value_key, bool bytes,
                             auto keep) {
        std::string text = "[";
        bool first_entry = true;
        for (const auto& [address, evidence] : map) {
            if (!keep(evidence))
                continue;
            if (!first_entry)
                text += ',';
            first_entry = false;
            text += "{\"instruction\":" + evidence.instruction + ",\"" + value_key + "\":" + quoted_address(evidence.value);
            if (bytes)
                text += fmt::format(",\"bytes\":{}", evidence.bytes);
            text += ",\"owners\":" + write_address_array(evidence.owners) + "}";
        }
        return text + "]";
    };
    auto every = [](const Evidence&) { return true; };
    out += "],\"object_pointer_stores\":" + evidence_array(state.object_pointer_stores, "value", false, every);
    out += ",\"absolute_slot_writes\":" + evidence_array(state.absolute_slot_writes, "address", true, every);
    out += ",\"nearby_address_uses\":" +
           evidence_array(state.address_uses, "value", false, [&](const Evidence& evidence) {
               // Only the nearest known slot at or above the value needs a look, as later ones lie
               // farther off. For slot 0x2000 the values 0x1F81 to 0x2000 pass, while 0x1F80
               // reaches only 0x1FFF and is dropped. The 64-bit sum keeps values near 0xFFFFFFFF
               // from wrapping to a small number.
               const auto slot = known_slots.lower_bound(evidence.value);
               return slot != known_slots.end() && static_cast<std::uint64_t>(*slot) <= evidence.value + 127ull;
           });

    // Turns the per-function call lists round into callers per callee. Functions that were not
    // compiled add no callers, and a callee may appear here without a record of its own.
    std::map<std::uint32_t, std::set<std::uint32_t>> callers;
    for (const auto& [entry, record] : state.functions)
        if (record.compiled)
            for (const std::uint32_t callee : record.calls)
                callers[callee].insert(entry);
    out += ",\"direct_callers\":[";
    first = true;
    for (const auto& [callee, set] : callers) {
        if (!first)
            out += ',';
        first = false;
        out += "{\"entry\":" + quoted_address(callee) + ",\"callers\":" + write_address_array(set) + "}";
    }
    return out + "]}";
}

// Writes out what close_game_reachability left in state. That function fills dormant_sites only
// for a closed program, so closed false goes with an empty list.
std::string game_reachability(const BatchState& state)
{
    const Reachability& reach = state.reachability;
    std::string out = std::string("{\"format\":\"qorn-game-reachability-v1\",\"closed\":") + flag(reach.closed);
    out += ",\"entry\":" + quoted_address(state.executable.entry_point);
    out += ",\"fixed_native_roots\":" + write_address_array(state.knowledge.batch.native_roots);
    out += ",\"tls_callbacks\":" +
           (state.executable.tls ? write_address_array(state.executable.tls->callbacks) : std::string("[]"));
    out += ",\"roots\":" + write_address_array(reach.roots);
    out += ",\"reachable_functions\":" + write_address_array(reach.reachable_functions);
    out += ",\"missing_entries\":" + write_address_array(reach.missing_entries);
    out += ",\"reachable_unresolved_sites\":" + write_address_array(reach.reachable_unresolved_sites);
    out += ",\"dormant_sites\":[";
    bool first = true;
    for (const auto& [address, site] : reach.dormant_sites) {
        if (!first)
            out += ',';
        first = false;
        out += "{\"instruction\":" + site.instruction + ",\"owners\":" + write_address_array(site.owners) + "}";
    }
    return out + "]}";
}

// Writes one function as a JSON object. error and native_platform_api are written only when set,
// so readers must treat these keys as optional; the other keys appear for each function, with
// empty arrays where nothing was found.
std::string function_object(const BatchState& state, std::uint32_t entry, const FunctionRecord& record)
{
    std::string out = "{\"entry\":" + quoted_address(entry);
    out += fmt::format(",\"instruction_count\":{},\"compiled\":{},\"closed\":{},\"floating_point\":{},"
                       "\"budget_exhausted\":{},\"unresolved_control_flow\":{}",
                       record.instruction_count, flag(record.compiled), flag(record.closed), flag(record.floating_point),
                       flag(record.budget_exhausted), flag(record.unresolved_control_flow));
    out += ",\"calls\":" + write_address_array(record.calls);
    out += ",\"call_edges\":[";
    for (std::size_t i = 0; i < record.call_edges.size(); ++i) {
        if (i != 0)
            out += ',';
        out += "{\"site\":" + quoted_address(record.call_edges[i].site) +
               ",\"target\":" + quoted_address(record.call_edges[i].target) + "}";
    }
    out += "],\"timing_entry\":" + json_escape(record.timing_entry);
    out += ",\"timing_sites\":" + write_raw_array(record.timing_sites);
    out += ",\"persistent_updates\":" + write_raw_array(record.persistent_updates);
    out += ",\"scene_calls\":" + write_address_array(record.scene_calls);
    out += ",\"scene_updates\":" + write_address_array(record.scene_updates);
    out += ",\"unresolved_indirect_sites\":" + write_address_array(record.unresolved_indirect_sites);
    out += ",\"diagnostic_only_indirect_sites\":" + write_address_array(record.diagnostic_only_indirect_sites);
    out += ",\"unresolved_instructions\":" + write_raw_array(record.unresolved_instructions);
    out += ",\"resolved_indirect_instructions\":" + write_raw_array(record.resolved_indirect_instructions);
    out += ",\"indexed_writes\":" + write_raw_array(record.indexed_writes);
    out += ",\"field_writes\":" + write_raw_array(record.field_writes);
    out += ",\"static_callback_targets\":" + write_address_array(record.static_callback_targets);
    out += ",\"indirect_pointer_slots\":" + write_address_array(record.indirect_pointer_slots);
    out += ",\"callback_installations\":[";
    for (std::size_t i = 0; i < record.callback_installations.size(); ++i) {
        if (i != 0)
            out += ',';
        out += "{\"slot\":" + quoted_address(record.callback_installations[i].slot) +
               ",\"target\":" + quoted_address(record.callback_installations[i].target) + "}";
    }
    out += "],\"kernel_ordinals\":[";
    for (std::size_t i = 0; i < record.kernel_ordinals.size(); ++i)
        out += (i != 0 ? "," : "") + std::to_string(record.kernel_ordinals[i]);
    out += fmt::format("],\"timestamp_counter\":{},\"exception_dispatch\":{}", flag(record.timestamp_counter),
                       flag(record.exception_dispatch));
    // Lists direct callees that have no record or are not closed. If a function calls 0x100, which
    // is closed, 0x200, which is not, and 0x300, which has no record, the result is 0x200 and
    // 0x300; what blocks 0x200 is found in its own object.
    std::vector<std::uint32_t> blocked;
    for (const std::uint32_t callee : record.calls) {
        const auto found = state.functions.find(callee);
        if (found == state.functions.end() || !found->second.closed)
            blocked.push_back(callee);
    }
    out += ",\"blocked_by\":" + write_address_array(blocked);
    out += ",\"issues\":[";
    for (std::size_t i = 0; i < record.issues.size(); ++i) {
        const EmitterIssue& issue = record.issues[i];
        if (i != 0)
            out += ',';
        out += "{\"address\":" + quoted_address(issue.address) + ",\"bytes\":" + json_escape(issue.bytes) +
               ",\"instruction\":" + json_escape(issue.instruction) + ",\"reason\":" + json_escape(issue.reason) + "}";
    }
    out += "]";
    if (!record.error.empty())
        out += ",\"error\":" + json_escape(record.error);
    if (!record.native_platform_api.empty())
        out += ",\"native_platform_api\":" + json_escape(record.native_platform_api);
    return out + "}";
}

} // namespace

// Assembles the whole report in memory from finished state, so it belongs after the last change to
// state, close_game_reachability included. An exception from reading the event table passes to the
// caller and no partial text is returned.
std::string write_batch_report(const BatchState& state, const BatchResult& result, const ReportInputs& inputs)
{
    // These functions are subtracted from result.functions_compiled below, so that total must
    // include them: 120 compiled with 15 native gives 105 translated.
    std::uint64_t native = 0;
    for (const auto& [entry, record] : state.functions)
        if (record.compiled && !record.native_platform_api.empty())
            ++native;

    std::string out = "{\"format\":\"qorn-batch-v1\",\"sha256\":" + json_escape(state.executable.sha256);
    out += ",\"seeds\":" + write_address_array(inputs.seeds);
    out += fmt::format(",\"complete\":{},\"function_limit\":{},\"instruction_limit_per_function\":{},"
                       "\"total_instruction_limit\":{},\"functions_discovered\":{},\"instructions_discovered\":{},"
                       "\"functions_compiled\":{},\"native_platform_functions\":{},\"translated_functions\":{},"
                       "\"closed_functions\":{},\"shard_count\":{},\"instructions_compiled\":{}",
                       flag(result.complete), inputs.function_limit, inputs.instruction_limit, total_instruction_limit,
                       result.functions_discovered, result.instructions_discovered, result.functions_compiled, native,
                       result.functions_compiled - native, state.closed_functions, inputs.shard_count,
                       state.compiled_instructions);
    // Functions still waiting when the batch stopped; a nonempty list also keeps reachability from
    // closing.
    out += ",\"pending_functions\":" + write_address_array(state.work);
    out += ",\"missing_direct_functions\":" + write_address_array(state.missing_direct_callees);
    out += ",\"unsupported_instructions\":{";
    bool first = true;
    // Mnemonics are keys here, not array elements, so each is escaped as a string and followed by
    // its count.
    for (const auto& [mnemonic, count] : state.unsupported_instructions) {
        if (!first)
            out += ',';
        first = false;
        out += json_escape(mnemonic) + fmt::format(":{}", count);
    }
    out += std::string("},\"runtime_requirements\":{\"timestamp_counter\":") + flag(state.timestamp_counter) +
           ",\"exception_dispatch\":" + flag(state.exception_dispatch) + ",\"kernel_ordinals\":[";
    first = true;
    for (const std::uint32_t ordinal : state.kernel_ordinals) {
        if (!first)
            out += ',';
        first = false;
        out += fmt::format("{{\"ordinal\":{},\"name\":", ordinal) + json_escape(kernel_name(state.executable, ordinal)) +
               "}";
    }
    // The first two closers end kernel_ordinals and runtime_requirements; call_recovery and the
    // keys after it belong to the top-level object.
    out += "]},\"call_recovery\":" + call_recovery(state);
    out += ",\"game_reachability\":" + game_reachability(state);
    out += ",\"timing_events\":" + timing_events(state.executable, state.knowledge.batch);
    out += ",\"functions\":[";
    first = true;
    for (const auto& [entry, record] : state.functions) {
        if (!first)
            out += ',';
        first = false;
        out += function_object(state, entry, record);
    }
    return out + "]}";
}

} // namespace qorn::batch
