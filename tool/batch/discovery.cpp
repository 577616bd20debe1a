// Whole-program discovery: the breadth-first work list of functions, the facts taken from
// each analysis, and the completion of each function's record after its body is emitted.
#include <algorithm>
#include <array>
#include <set>
#include <stdexcept>

#include <Zydis/Zydis.h>
#include <fmt/format.h>

#include "batch/batch_state.h"
#include "emitter/flow.h"
#include "io/text.h"
#include "recovery/commands.h"

namespace qorn::batch {
namespace {

using recovery::DecodedInstruction;
using recovery::RecoveredFunction;

void sort_unique(std::vector<std::uint32_t>& values)
{
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
}

// The word a pointer slot holds in the executable as stored, when it is code; any failure
// to read it means no initial value.
std::optional<std::uint32_t> slot_initial_code(const Xbe& executable, std::uint32_t slot)
{
    try {
        const std::uint64_t offset = xbe_section_for_address(executable, slot, 4);
        const std::vector<std::uint8_t> bytes = read_file_range(executable.file, offset, 4);
        const std::uint32_t word = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                                   static_cast<std::uint32_t>(bytes[2]) << 16 |
                                   static_cast<std::uint32_t>(bytes[3]) << 24;
        if (word == 0)
            return std::nullopt;
        for (const XbeSection& section : executable.sections)
            if ((section.flags & xbe_section_executable) != 0 && word >= section.virtual_address &&
                word - section.virtual_address < std::min(section.raw_size, section.virtual_size))
                return word;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

bool is_direct_transfer(const DecodedInstruction& instruction)
{
    for (std::size_t i = 0; i < instruction.instruction.operand_count_visible; ++i) {
        const ZydisDecodedOperand& operand = instruction.operands[i];
        if (operand.type == ZYDIS_OPERAND_TYPE_POINTER)
            return true;
        if (operand.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && operand.imm.is_relative) {
            ZyanU64 target = 0;
            if (ZYAN_SUCCESS(ZydisCalcAbsoluteAddress(&instruction.instruction, &operand, instruction.address, &target)))
                return true;
        }
    }
    return false;
}

bool has_rep_prefix(const DecodedInstruction& instruction)
{
    return (instruction.instruction.attributes &
            (ZYDIS_ATTRIB_HAS_REP | ZYDIS_ATTRIB_HAS_REPE | ZYDIS_ATTRIB_HAS_REPNE)) != 0;
}

std::int64_t displacement(const ZydisDecodedOperand& operand)
{
    return operand.mem.disp.has_displacement ? operand.mem.disp.value : 0;
}

void scan_memory_writes(const DecodedInstruction& instruction, const Xbe& executable, FunctionRecord& record)
{
    if (instruction.instruction.address_width != 32)
        return;
    for (std::size_t i = 0; i < instruction.instruction.operand_count; ++i) {
        const ZydisDecodedOperand& operand = instruction.operands[i];
        if (operand.type != ZYDIS_OPERAND_TYPE_MEMORY || !recovery::operand_written(operand))
            continue;
        const std::uint32_t width = (operand.size + 7) / 8;
        const std::int64_t offset = displacement(operand);
        if (operand.mem.base != ZYDIS_REGISTER_NONE && operand.mem.base != ZYDIS_REGISTER_ESP && offset >= -8192 &&
            offset <= 8192)
            record.field_writes.push_back(
                open_object(recovery::write_instruction_json(instruction)) +
                fmt::format(",\"base\":\"{}\",\"segment\":\"{}\",\"offset\":{},\"width_bytes\":{},\"repeated\":{},"
                            "\"indexed\":{}}}",
                            register_name(operand.mem.base), register_name(operand.mem.segment), offset, width,
                            has_rep_prefix(instruction), operand.mem.index != ZYDIS_REGISTER_NONE));
        const auto table = static_cast<std::uint32_t>(operand.mem.disp.value);
        if (operand.mem.segment == ZYDIS_REGISTER_DS &&
            (operand.mem.base != ZYDIS_REGISTER_NONE || operand.mem.index != ZYDIS_REGISTER_NONE) &&
            operand.mem.disp.has_displacement && in_image(executable, table))
            record.indexed_writes.push_back(
                open_object(recovery::write_instruction_json(instruction)) +
                fmt::format(",\"table_base\":\"{}\",\"base\":\"{}\",\"index\":\"{}\",\"scale\":{},\"width_bytes\":{}}}",
                            hex32(table), register_name(operand.mem.base), register_name(operand.mem.index),
                            operand.mem.scale, width));
    }
}

} // namespace

void enqueue_address(BatchState& state, std::uint32_t address)
{
    if (state.seen.insert(address).second)
        state.work.push_back(address);
}

void gather_function_facts(const RecoveredFunction& function, const Xbe& executable, FunctionRecord& record)
{
    for (const recovery::ControlEdge& edge : function.edges) {
        if (edge.kind.starts_with("kernel-") && edge.to)
            record.kernel_ordinals.push_back(*edge.to);
        if ((edge.kind == "call" || edge.kind == "jump") && !edge.to)
            record.unresolved_indirect_sites.push_back(edge.from);
        if ((edge.kind == "tail-call" || edge.kind == "conditional" || edge.kind == "table-jump") && !edge.to)
            record.other_unresolved_transfers = true;
    }
    sort_unique(record.kernel_ordinals);

    for (const auto& [address, instruction] : function.instructions) {
        const ZydisMnemonic mnemonic = instruction.mnemonic();
        if (mnemonic == ZYDIS_MNEMONIC_RDTSC)
            record.timestamp_counter = true;
        if (mnemonic == ZYDIS_MNEMONIC_INT || mnemonic == ZYDIS_MNEMONIC_INT3)
            record.exception_dispatch = true;
        if (instruction.fault_target) {
            record.fixed_zero_fault_sites.push_back(address);
            record.exception_dispatch = true;
        }
        if (!instruction.fault_literals.empty())
            record.exception_dispatch = true;
        if (std::find(record.unresolved_indirect_sites.begin(), record.unresolved_indirect_sites.end(), address) !=
            record.unresolved_indirect_sites.end())
            record.unresolved_instructions.push_back(recovery::write_instruction_json(instruction));
        const ZydisInstructionCategory category = instruction.category();
        if (!is_direct_transfer(instruction) &&
            (category == ZYDIS_CATEGORY_CALL || category == ZYDIS_CATEGORY_UNCOND_BR) &&
            (instruction.kernel_ordinal || instruction.tail_target || instruction.zero_guard ||
             instruction.fault_target || !instruction.jump_targets.empty()))
            record.resolved_indirect_instructions.push_back(recovery::write_instruction_json(instruction));
        scan_memory_writes(instruction, executable, record);
    }
}

void complete_function_record(BatchState& state, const RecoveredFunction& function, EmittedFunction emitted,
                              FunctionRecord& record)
{
    const bool native = !emitted.native_platform_api.empty();
    if (!native) {
        find_persistent_updates(function, record);
        walk_non_logic_frames(function, emitted, state.knowledge.batch, record);
    }
    record_timing_sites(function, emitted, record);

    record.body = std::move(emitted.body);
    record.declarations = std::move(emitted.declarations);
    record.helper_procedures = std::move(emitted.helper_procedures);
    record.floating_point = emitted.floating_point;
    record.native_platform_api = std::move(emitted.native_platform_api);
    record.issues = std::move(emitted.issues);

    if (native) {
        record.unresolved_control_flow = false;
        record.timestamp_counter = false;
        record.exception_dispatch = false;
        record.calls.clear();
        record.kernel_ordinals.clear();
        record.unresolved_indirect_sites.clear();
        record.fixed_zero_fault_sites.clear();
        record.unresolved_instructions.clear();
        record.resolved_indirect_instructions.clear();
        record.indexed_writes.clear();
        record.field_writes.clear();
    }

    for (const EmitterIssue& issue : record.issues)
        ++state.unsupported_instructions[mnemonic_name(instruction_at(function, issue.address))];

    if (record.budget_exhausted) {
        record.compiled = false;
        record.closed = false;
    } else {
        record.compiled = record.issues.empty();
        record.closed = record.issues.empty() && !record.unresolved_control_flow;
    }

    if (!native) {
        record_call_sites(state, function, record);
        record_address_evidence(state, function);
    }
}

namespace {

// The functions to translate, each group of mutually recursive ones together, callees before
// their callers (Tarjan's order of strongly connected components).
std::vector<std::vector<std::uint32_t>> callee_first_groups(const BatchState& state,
                                                            const std::vector<std::uint32_t>& order)
{
    struct Node {
        int index = -1;
        int low = 0;
        bool on_stack = false;
    };
    std::map<std::uint32_t, Node> nodes;
    for (const std::uint32_t address : order)
        nodes[address];
    std::vector<std::vector<std::uint32_t>> groups;
    std::vector<std::uint32_t> stack;
    int next = 0;
    // Iterative, so that a deep call chain cannot exhaust the host stack.
    struct Frame {
        std::uint32_t address;
        std::size_t edge;
    };
    for (const std::uint32_t root : order) {
        if (nodes[root].index >= 0)
            continue;
        std::vector<Frame> frames{{root, 0}};
        nodes[root] = {next, next, true};
        ++next;
        stack.push_back(root);
        while (!frames.empty()) {
            Frame& frame = frames.back();
            const std::vector<std::uint32_t>& calls = state.functions.at(frame.address).calls;
            if (frame.edge < calls.size()) {
                const std::uint32_t callee = calls[frame.edge++];
                const auto found = nodes.find(callee);
                if (found == nodes.end())
                    continue;
                if (found->second.index < 0) {
                    found->second = {next, next, true};
                    ++next;
                    stack.push_back(callee);
                    frames.push_back({callee, 0});
                } else if (found->second.on_stack) {
                    nodes[frame.address].low = std::min(nodes[frame.address].low, found->second.index);
                }
                continue;
            }
            const std::uint32_t done = frame.address;
            frames.pop_back();
            if (!frames.empty())
                nodes[frames.back().address].low = std::min(nodes[frames.back().address].low, nodes[done].low);
            if (nodes[done].low == nodes[done].index) {
                std::vector<std::uint32_t> group;
                std::uint32_t member = 0;
                do {
                    member = stack.back();
                    stack.pop_back();
                    nodes[member].on_stack = false;
                    group.push_back(member);
                } while (member != done);
                groups.push_back(std::move(group));
            }
        }
    }
    return groups;
}

// What the callers of each function may know of it, where the emitter tells: a group of mutually
// recursive functions starts from knowing nothing read or changed, every register given back
// and the stack released as its returns say, and moves from there to its fixed point. A function
// keeps its direct entry only where a call of some function takes it.
std::map<std::uint32_t, emitter::CalleeFacts> gather_callee_facts(BatchState& state,
                                                                 const std::vector<std::uint32_t>& order,
                                                                 const std::map<std::uint32_t, RecoveredFunction>& analysed,
                                                                 const BodyEmitter& emitter)
{
    std::map<std::uint32_t, emitter::CalleeFacts> known;
    std::map<std::uint32_t, std::set<std::uint32_t>> taken_by_table_entry;
    std::map<std::uint32_t, std::set<std::uint32_t>> taken_by_direct_entry;
    const emitter::CalleeLookup lookup = [&known](std::uint32_t address) -> const emitter::CalleeFacts* {
        const auto found = known.find(address);
        return found != known.end() ? &found->second : nullptr;
    };
    for (const std::vector<std::uint32_t>& group : callee_first_groups(state, order)) {
        std::vector<std::pair<std::uint32_t, const RecoveredFunction*>> members;
        for (const std::uint32_t address : group)
            members.emplace_back(address, &analysed.at(address));
        for (const auto& [address, function] : members)
            known[address] = emitter::assumed_facts(*function);
        bool told = true;
        for (bool changed = true; changed && told;) {
            changed = false;
            for (const auto& [address, function] : members) {
                std::optional<emitter::CalleeFacts> facts;
                try {
                    facts = emitter.facts(*function, lookup);
                } catch (const std::exception& error) {
                    // Like a failed analysis, this ends the pass of that function only.
                    FunctionRecord& record = state.functions.at(address);
                    record.error = error.what();
                    record.closed = false;
                }
                if (!facts) {
                    told = false;
                    break;
                }
                if (*facts != known[address]) {
                    known[address] = *facts;
                    changed = true;
                }
            }
        }
        if (!told) {
            for (const auto& [address, function] : members)
                known.erase(address);
            continue;
        }
        for (const auto& [address, function] : members) {
            try {
                // A direct entry of one body is the table's entry's body and takes what it takes.
                taken_by_table_entry[address] = emitter.takes(*function, lookup, emitter::status_flags);
                if (known[address].direct_flags_differ)
                    taken_by_direct_entry[address] = emitter.takes(*function, lookup, 0);
            } catch (const std::exception&) {
                // The emission reports it.
            }
        }
    }
    // The direct entries that the table's entries take, and those that they take in turn; the
    // others are not written.
    std::set<std::uint32_t> taken;
    std::vector<std::uint32_t> pending;
    for (const auto& [address, targets] : taken_by_table_entry)
        pending.insert(pending.end(), targets.begin(), targets.end());
    while (!pending.empty()) {
        const std::uint32_t address = pending.back();
        pending.pop_back();
        if (!taken.insert(address).second)
            continue;
        if (const auto found = taken_by_direct_entry.find(address); found != taken_by_direct_entry.end())
            pending.insert(pending.end(), found->second.begin(), found->second.end());
    }
    for (auto& [address, facts] : known)
        if (!taken.contains(address))
            facts.direct_entry = facts.direct_flags_differ = false;
    return known;
}

} // namespace

void discover_functions(BatchState& state, std::uint32_t function_limit, std::uint32_t instruction_limit,
                        const BodyEmitter& emitter)
{
    recovery::InstructionDecoder& decoder = state.decoder;
    const std::vector<FixedCallee>& fixed_callees = state.knowledge.batch.fixed_callees;
    // Every function is analysed first, and only once; its body is written from that analysis
    // once the facts of its callees are known, in the order of discovery. So the total counts
    // every instruction that the batch decodes.
    std::vector<std::uint32_t> order;
    std::map<std::uint32_t, RecoveredFunction> analysed;
    while (!state.work.empty()) {
        if (state.functions_recorded >= function_limit || state.total_instructions > total_instruction_limit - 1)
            break;
        const std::uint32_t address = state.work.front();
        state.work.pop_front();

        FunctionRecord record;
        // Everything decoded in the pass counts, also when the analysis fails half-way.
        const std::uint64_t decoded_before = recovery::instructions_decoded();
        try {
            const std::uint32_t budget = std::min(instruction_limit, total_instruction_limit - state.total_instructions);
            RecoveredFunction function =
                recovery::analyse_function(state.executable, address, budget, decoder, state.knowledge);
            record.budget_exhausted = function.budget_exhausted;
            record.unresolved_control_flow = function.unresolved_control_flow;

            record.static_callback_targets = function.static_callbacks;
            for (const std::uint32_t target : function.static_callbacks)
                enqueue_address(state, target);
            record.indirect_pointer_slots = function.indirect_pointer_slots;
            for (const auto& [slot, value] : function.callback_installations)
                record.callback_installations.push_back({slot, value});

            for (const auto& [slot, value] : function.callback_installations) {
                state.slot_values[slot].insert(value);
                if (state.read_slots.contains(slot))
                    enqueue_address(state, value);
            }
            for (const std::uint32_t slot : function.indirect_pointer_slots) {
                if (state.read_slots.insert(slot).second)
                    if (const std::optional<std::uint32_t> initial = slot_initial_code(state.executable, slot))
                        enqueue_address(state, *initial);
                if (const auto values = state.slot_values.find(slot); values != state.slot_values.end())
                    for (const std::uint32_t value : values->second)
                        enqueue_address(state, value);
            }

            for (const recovery::ControlEdge& edge : function.edges) {
                if ((edge.kind == "call" || edge.kind == "tail-call") && edge.to) {
                    record.calls.push_back(*edge.to);
                    record.call_edges.push_back({edge.from, *edge.to});
                    enqueue_address(state, *edge.to);
                }
            }
            for (const FixedCallee& fixed : fixed_callees) {
                if (fixed.function == address) {
                    record.calls.push_back(fixed.callee);
                    enqueue_address(state, fixed.callee);
                }
            }

            gather_function_facts(function, state.executable, record);
            sort_unique(record.calls);
            order.push_back(address);
            analysed.emplace(address, std::move(function));
        } catch (const std::exception& error) {
            record.error = error.what();
            record.closed = false;
        }

        const std::uint64_t decoded = recovery::instructions_decoded() - decoded_before;
        record.instruction_count = decoded;
        state.functions.insert_or_assign(address, std::move(record));
        ++state.functions_recorded;
        state.total_instructions += static_cast<std::uint32_t>(decoded);
    }

    const std::map<std::uint32_t, emitter::CalleeFacts> facts = gather_callee_facts(state, order, analysed, emitter);
    const emitter::CalleeLookup lookup = [&facts](std::uint32_t address) -> const emitter::CalleeFacts* {
        const auto found = facts.find(address);
        return found != facts.end() ? &found->second : nullptr;
    };
    for (const std::uint32_t address : order) {
        FunctionRecord& record = state.functions.at(address);
        // Written or not, the function's analysis is released with this pass.
        const auto analysis = analysed.extract(address);
        const RecoveredFunction& function = analysis.mapped();
        if (!record.error.empty())
            continue; // its callee facts failed
        if (const emitter::CalleeFacts* own = lookup(address); own != nullptr && own->direct_entry)
            record.direct_refusal = emitter::refusing_direct_entry(address, *own);
        try {
            complete_function_record(state, function, emitter(function, lookup), record);
            state.source_total += record.declarations.size() + record.body.size();
        } catch (const std::exception& error) {
            record.error = error.what();
            record.closed = false;
        }
        if (state.source_total > generated_source_limit)
            throw std::runtime_error("Generated batch exceeds the 256 MiB source limit");
    }
}

} // namespace qorn::batch
