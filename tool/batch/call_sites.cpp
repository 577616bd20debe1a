// Indirect call and jump sites without a proven target, recorded for the report with where
// their target comes from, and the evidence of who fills pointer slots.
#include <iterator>
#include <set>

#include <Zydis/Zydis.h>

#include "batch/batch_state.h"
#include "io/text.h"
#include "recovery/commands.h"

namespace qorn::batch {
namespace {

using recovery::DecodedInstruction;
using recovery::RecoveredFunction;

constexpr std::size_t nearby_before = 16;
constexpr std::size_t nearby_after = 3;
constexpr int largest_trace = 64;

struct SlotOrigin {
    std::uint32_t slot = 0;
    bool known = false;
};

bool absolute_memory(const DecodedInstruction& instruction, const ZydisDecodedOperand& operand)
{
    return operand.type == ZYDIS_OPERAND_TYPE_MEMORY && instruction.instruction.address_width == 32 &&
           operand.mem.segment == ZYDIS_REGISTER_DS && operand.mem.base == ZYDIS_REGISTER_NONE &&
           operand.mem.index == ZYDIS_REGISTER_NONE;
}

SlotOrigin slot_origin(const RecoveredFunction& function, const FunctionRecord& record, const DecodedInstruction& site)
{
    if (!record.compiled)
        return {};
    if (site.source_slot)
        return {*site.source_slot, true};
    const ZydisDecodedOperand& operand = site.operands[0];
    if (site.instruction.operand_count > 0 && operand.size == 32 && absolute_memory(site, operand))
        return {static_cast<std::uint32_t>(operand.mem.disp.value), true};
    if (site.instruction.operand_count > 0 && operand.type == ZYDIS_OPERAND_TYPE_REGISTER)
        if (const std::optional<std::uint32_t> slot = recovery::trace_register_value(function, site.address, operand, true))
            return {*slot, true};
    return {};
}

std::string classify(const RecoveredFunction& function, const FunctionRecord& record, const CallSite& call_site,
                     const DecodedInstruction& site, const SlotOrigin& origin)
{
    if (call_site.mixed)
        return "mixed slot origins";
    if (!record.compiled)
        return "translation blocked";
    if (origin.known)
        return "slot " + hex32(origin.slot);
    const ZydisDecodedOperand& operand = site.operands[0];
    ZydisDecodedOperand memory{};
    bool loaded = false;
    if (site.instruction.operand_count > 0 && operand.type == ZYDIS_OPERAND_TYPE_REGISTER) {
        const std::optional<ZydisDecodedOperand> load = trace_register_load(function, site.address, operand.reg.value);
        if (!load)
            return "register";
        memory = *load;
        loaded = true;
    } else if (site.instruction.operand_count > 0 && operand.type == ZYDIS_OPERAND_TYPE_MEMORY) {
        memory = operand;
    } else {
        return "other";
    }
    const std::string offset = hex32(static_cast<std::uint32_t>(memory.mem.disp.value));
    const bool has_base = memory.mem.base != ZYDIS_REGISTER_NONE;
    const bool has_index = memory.mem.index != ZYDIS_REGISTER_NONE;
    if (!has_base)
        return (has_index ? "indexed table " : "slot ") + offset;
    if (has_index)
        return "indexed object field";
    if (loaded)
        return "loaded field +" + offset;
    const std::optional<ZydisDecodedOperand> object = trace_register_load(function, site.address, memory.mem.base);
    if (object && object->mem.base != ZYDIS_REGISTER_NONE && object->mem.index == ZYDIS_REGISTER_NONE &&
        object->mem.disp.value == 0)
        return "method +" + offset;
    return "object field +" + offset;
}

std::vector<std::string> nearby_instructions(const RecoveredFunction& function, std::uint32_t site)
{
    auto first = function.instructions.find(site);
    if (first == function.instructions.end())
        throw std::runtime_error("invalid map<K, T> key");
    for (std::size_t i = 0; i < nearby_before && first != function.instructions.begin(); ++i)
        --first;
    auto last = function.instructions.find(site);
    for (std::size_t i = 0; i <= nearby_after && last != function.instructions.end(); ++i)
        ++last;
    std::vector<std::string> texts;
    for (auto at = first; at != last; ++at)
        texts.push_back(recovery::write_instruction_json(at->second));
    return texts;
}

void add_evidence(std::map<std::uint32_t, Evidence>& map, const DecodedInstruction& instruction, std::uint32_t value,
                  std::uint32_t bytes, std::uint32_t owner)
{
    Evidence& evidence = map[instruction.address];
    evidence.value = value;
    evidence.bytes = bytes;
    evidence.instruction = recovery::write_instruction_json(instruction);
    evidence.owners.insert(owner);
}

bool in_data_section(const Xbe& executable, std::uint32_t value)
{
    for (const XbeSection& section : executable.sections)
        if ((section.name == ".rdata" || section.name == ".data") && value >= section.virtual_address &&
            static_cast<std::uint64_t>(value) + 4 <= static_cast<std::uint64_t>(section.virtual_address) + section.raw_size)
            return true;
    return false;
}

} // namespace

std::optional<ZydisDecodedOperand> trace_register_load(const RecoveredFunction& function, std::uint32_t address,
                                                       ZydisRegister reg)
{
    std::set<std::uint32_t> labels;
    for (const recovery::ControlEdge& edge : function.edges)
        if (edge.to && (edge.kind == "jump" || edge.kind == "table-jump" || edge.kind == "conditional"))
            labels.insert(*edge.to);
    ZydisRegister traced = enclosing_register(reg);
    for (int step = 0; step < largest_trace; ++step) {
        if (labels.contains(address))
            return std::nullopt;
        auto at = function.instructions.lower_bound(address);
        if (at == function.instructions.begin())
            return std::nullopt;
        const DecodedInstruction& previous = std::prev(at)->second;
        const ZydisInstructionCategory category = previous.category();
        if (previous.end() != address || category == ZYDIS_CATEGORY_CALL || category == ZYDIS_CATEGORY_RET ||
            category == ZYDIS_CATEGORY_UNCOND_BR)
            return std::nullopt;
        bool writes = false;
        for (std::size_t i = 0; i < previous.instruction.operand_count; ++i) {
            const ZydisDecodedOperand& operand = previous.operands[i];
            if (operand.type == ZYDIS_OPERAND_TYPE_REGISTER && recovery::operand_written(operand) &&
                enclosing_register(operand.reg.value) == traced)
                writes = true;
        }
        address = previous.address;
        if (!writes)
            continue;
        const ZydisDecodedOperand& target = previous.operands[0];
        const ZydisDecodedOperand& source = previous.operands[1];
        if (previous.mnemonic() != ZYDIS_MNEMONIC_MOV || previous.instruction.operand_count < 2 ||
            target.type != ZYDIS_OPERAND_TYPE_REGISTER || target.size != 32 ||
            enclosing_register(target.reg.value) != traced || source.size != 32)
            return std::nullopt;
        if (source.type == ZYDIS_OPERAND_TYPE_REGISTER) {
            traced = enclosing_register(source.reg.value);
            continue;
        }
        if (source.type == ZYDIS_OPERAND_TYPE_MEMORY && previous.instruction.address_width == 32 &&
            source.mem.segment == ZYDIS_REGISTER_DS)
            return source;
        return std::nullopt;
    }
    return std::nullopt;
}

void record_call_sites(BatchState& state, const RecoveredFunction& function, const FunctionRecord& record)
{
    for (const std::uint32_t address : record.unresolved_indirect_sites) {
        const DecodedInstruction& site = instruction_at(function, address);
        CallSite& call_site = state.sites[address];
        const SlotOrigin origin = slot_origin(function, record, site);
        if (!call_site.owners.empty()) {
            const bool disagree = (call_site.slot_known && origin.known && call_site.source_slot != origin.slot) ||
                                  (call_site.slot_known != origin.known);
            if (disagree) {
                call_site.slot_known = false;
                call_site.mixed = true;
            }
        } else {
            call_site.source_slot = origin.slot;
            call_site.slot_known = origin.known;
        }
        call_site.owners.insert(function.entry);
        if (call_site.mixed)
            call_site.pattern = "mixed slot origins";
        const std::uint64_t size = function.instructions.size();
        if (size >= call_site.context_size)
            continue;
        call_site.context_size = size;
        call_site.pattern = classify(function, record, call_site, site, origin);
        call_site.instruction = recovery::write_instruction_json(site);
        call_site.nearby_instructions = nearby_instructions(function, address);
    }
}

void record_address_evidence(BatchState& state, const RecoveredFunction& function)
{
    const Xbe& executable = state.executable;
    for (const auto& [address, instruction] : function.instructions) {
        for (std::size_t i = 0; i < instruction.instruction.operand_count_visible; ++i) {
            const ZydisDecodedOperand& operand = instruction.operands[i];
            std::optional<std::uint32_t> candidate;
            if (operand.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && !operand.imm.is_relative)
                candidate = static_cast<std::uint32_t>(operand.imm.value.u);
            else if (instruction.mnemonic() == ZYDIS_MNEMONIC_LEA && operand.type == ZYDIS_OPERAND_TYPE_MEMORY &&
                     instruction.instruction.address_width == 32 && operand.mem.base == ZYDIS_REGISTER_NONE &&
                     operand.mem.index == ZYDIS_REGISTER_NONE)
                candidate = static_cast<std::uint32_t>(operand.mem.disp.value);
            if (candidate && in_image(executable, *candidate))
                add_evidence(state.address_uses, instruction, *candidate, 0, function.entry);
        }
        for (std::size_t i = 0; i < instruction.instruction.operand_count; ++i) {
            const ZydisDecodedOperand& operand = instruction.operands[i];
            if (recovery::operand_written(operand) && absolute_memory(instruction, operand) &&
                in_image(executable, static_cast<std::uint32_t>(operand.mem.disp.value)))
                add_evidence(state.absolute_slot_writes, instruction, static_cast<std::uint32_t>(operand.mem.disp.value),
                             (operand.size + 7) / 8, function.entry);
        }
        if (instruction.mnemonic() == ZYDIS_MNEMONIC_MOV && instruction.instruction.operand_count >= 2) {
            const ZydisDecodedOperand& target = instruction.operands[0];
            const ZydisDecodedOperand& source = instruction.operands[1];
            if (target.type == ZYDIS_OPERAND_TYPE_MEMORY && target.size == 32 && target.mem.base != ZYDIS_REGISTER_NONE &&
                target.mem.index == ZYDIS_REGISTER_NONE && target.mem.disp.value == 0 &&
                source.type == ZYDIS_OPERAND_TYPE_IMMEDIATE &&
                in_data_section(executable, static_cast<std::uint32_t>(source.imm.value.u)))
                add_evidence(state.object_pointer_stores, instruction, static_cast<std::uint32_t>(source.imm.value.u), 0,
                             function.entry);
        }
    }
}

} // namespace qorn::batch
