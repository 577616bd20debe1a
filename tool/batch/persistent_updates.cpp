// Read-modify-write updates of memory: a value loaded from memory, changed by an arithmetic
// instruction and stored back to the same operand within one straight-line run of code.
#include <algorithm>
#include <map>
#include <set>

#include <Zydis/Zydis.h>
#include <fmt/format.h>

#include "batch/batch_state.h"
#include "io/text.h"
#include "recovery/commands.h"

namespace qorn::batch {
namespace {

using recovery::DecodedInstruction;

// A load that a register's current value comes from: the operand it was read through, the address
// of the loading instruction, and the latest arithmetic instruction applied since, with 0 for none
// yet. A synthetic record has no known load; its operand stays empty and its load is 0.
struct LoadRecord {
    ZydisDecodedOperand operand{};
    std::uint32_t load = 0;
    std::uint32_t operation = 0;
    bool synthetic = false;
};

using LoadList = std::vector<LoadRecord>;
// Lists grow when an instruction reads several tracked sources: add eax, eax doubles the list for
// eax, so 1 becomes 2, 4, 8 and then 16, which is above the bound and is dropped whole.
constexpr std::size_t largest_tracked_list = 8;

bool is_operation(ZydisMnemonic mnemonic)
{
    switch (mnemonic) {
    case ZYDIS_MNEMONIC_ADD: case ZYDIS_MNEMONIC_ADDPS: case ZYDIS_MNEMONIC_ADDSS: case ZYDIS_MNEMONIC_DEC:
    case ZYDIS_MNEMONIC_DIVPS: case ZYDIS_MNEMONIC_DIVSS: case ZYDIS_MNEMONIC_IMUL: case ZYDIS_MNEMONIC_INC:
    case ZYDIS_MNEMONIC_MULPS: case ZYDIS_MNEMONIC_MULSS: case ZYDIS_MNEMONIC_NEG: case ZYDIS_MNEMONIC_SAR:
    case ZYDIS_MNEMONIC_SHL: case ZYDIS_MNEMONIC_SHR: case ZYDIS_MNEMONIC_SUB: case ZYDIS_MNEMONIC_SUBPS:
    case ZYDIS_MNEMONIC_SUBSS:
        return true;
    default:
        return false;
    }
}

// Copies and conversions hand load records on unchanged, so a value converted between integer and
// float on its way to the store still pairs with its load.
bool is_move(ZydisMnemonic mnemonic)
{
    switch (mnemonic) {
    case ZYDIS_MNEMONIC_MOV: case ZYDIS_MNEMONIC_MOVAPS: case ZYDIS_MNEMONIC_MOVSS: case ZYDIS_MNEMONIC_MOVSX:
    case ZYDIS_MNEMONIC_MOVUPS: case ZYDIS_MNEMONIC_MOVZX: case ZYDIS_MNEMONIC_CVTSD2SS:
    case ZYDIS_MNEMONIC_CVTSI2SS: case ZYDIS_MNEMONIC_CVTSS2SD: case ZYDIS_MNEMONIC_CVTSS2SI:
    case ZYDIS_MNEMONIC_CVTTSS2SI:
        return true;
    default:
        return false;
    }
}

// Data memory: segment ds, not based on esp.
bool tracked_memory(const ZydisDecodedOperand& operand)
{
    return operand.type == ZYDIS_OPERAND_TYPE_MEMORY && operand.mem.segment == ZYDIS_REGISTER_DS &&
           operand.mem.base != ZYDIS_REGISTER_ESP;
}

std::int64_t displacement(const ZydisDecodedOperand& operand)
{
    return operand.mem.disp.has_displacement ? operand.mem.disp.value : 0;
}

// Compares how the two addresses are written, not their run-time values: a dword load from [ecx+8]
// matches a dword store to [ecx+8], but not a byte store there, nor the same place reached through
// edx.
bool same_memory(const ZydisDecodedOperand& left, const ZydisDecodedOperand& right)
{
    return left.size == right.size && left.mem.base == right.mem.base && left.mem.index == right.mem.index &&
           left.mem.scale == right.mem.scale && displacement(left) == displacement(right);
}

bool uses_register(const LoadRecord& record, ZydisRegister reg)
{
    if (record.synthetic)
        return false;
    return (record.operand.mem.base != ZYDIS_REGISTER_NONE && enclosing_register(record.operand.mem.base) == reg) ||
           (record.operand.mem.index != ZYDIS_REGISTER_NONE && enclosing_register(record.operand.mem.index) == reg);
}

} // namespace

// Walks the instructions once, keeping for each register the loads behind its value. With mov eax,
// [ecx+8] at 0x100, add eax, 1 at 0x103 and mov [ecx+8], eax at 0x106, the add stamps operation
// 0x103 on the record and the store then reports load 0x100 and adds the pair 0x106, 0x103.
void find_persistent_updates(const recovery::RecoveredFunction& function, FunctionRecord& record)
{
    // A branch may arrive with other register contents, so tracking starts afresh at its target.
    std::set<std::uint32_t> labels;
    for (const recovery::ControlEdge& edge : function.edges)
        if (edge.to && edge.kind != "call" && edge.kind != "tail-call")
            labels.insert(*edge.to);

    std::map<ZydisRegister, LoadList> registers;
    std::uint32_t expected = 0;
    for (const auto& [address, instruction] : function.instructions) {
        if (address != expected || labels.contains(address))
            registers.clear();
        expected = address + instruction.length();
        const ZydisInstructionCategory category = instruction.category();
        if (category == ZYDIS_CATEGORY_CALL || category == ZYDIS_CATEGORY_COND_BR || category == ZYDIS_CATEGORY_RET ||
            category == ZYDIS_CATEGORY_UNCOND_BR) {
            registers.clear();
            continue;
        }

        const ZydisMnemonic mnemonic = instruction.mnemonic();
        const bool operation = is_operation(mnemonic);
        const std::size_t visible = instruction.instruction.operand_count_visible;
        LoadList list;
        if (operation || is_move(mnemonic)) {
            for (std::size_t i = 0; i < visible; ++i) {
                const ZydisDecodedOperand& operand = instruction.operands[i];
                if (!operand_read(operand))
                    continue;
                if (tracked_memory(operand)) {
                    // An arithmetic instruction with a memory destination, such as add [ecx], 1,
                    // is load and operation at once, and its own write below completes the update.
                    list.push_back({operand, address, operation ? address : 0, false});
                } else if (operand.type == ZYDIS_OPERAND_TYPE_REGISTER) {
                    const auto held = registers.find(enclosing_register(operand.reg.value));
                    if (held == registers.end())
                        continue;
                    // Records are copied because the source register keeps its own history; a
                    // later operation replaces an earlier one, so only the last is reported.
                    for (LoadRecord copy : held->second) {
                        if (operation)
                            copy.operation = address;
                        list.push_back(copy);
                    }
                }
            }
        }
        if (list.size() > largest_tracked_list)
            list.clear();
        // A counter whose load is out of sight, for example in a register set before the last
        // call, still counts as an update when it is stored.
        if (list.empty() && (mnemonic == ZYDIS_MNEMONIC_INC || mnemonic == ZYDIS_MNEMONIC_DEC))
            list.push_back({ZydisDecodedOperand{}, 0, address, true});

        for (std::size_t i = 0; i < visible; ++i) {
            const ZydisDecodedOperand& operand = instruction.operands[i];
            if (!recovery::operand_written(operand))
                continue;
            if (tracked_memory(operand)) {
                if (list.empty())
                    continue;
                // A value stored back without arithmetic has operation 0 and is no update. A
                // synthetic record matches whichever tracked operand is written.
                const auto match = std::find_if(list.begin(), list.end(), [&](const LoadRecord& candidate) {
                    return candidate.operation != 0 && (candidate.synthetic || same_memory(candidate.operand, operand));
                });
                if (match == list.end())
                    continue;
                record.persistent_updates.push_back(
                    open_object(recovery::write_instruction_json(instruction)) +
                    fmt::format(",\"load\":{},\"operation\":{},\"operation_text\":{},\"base\":\"{}\",\"offset\":{},"
                                "\"width_bytes\":{}}}",
                                quoted_address(match->load), quoted_address(match->operation),
                                json_escape(instruction_at(function, match->operation).text),
                                register_name(operand.mem.base), displacement(operand), operand.size / 8));
                record.update_pairs.push_back({address, match->operation});
            } else if (operand.type == ZYDIS_OPERAND_TYPE_REGISTER) {
                const ZydisRegister written = enclosing_register(operand.reg.value);
                // Held records addressed through the written register would now name another
                // place, so they go before a later store could match them by form.
                for (auto& [reg, held] : registers)
                    std::erase_if(held, [&](const LoadRecord& candidate) { return uses_register(candidate, written); });
                // An instruction that is neither move nor arithmetic leaves the list empty, except
                // for inc and dec, and so forgets the register's old history.
                registers[written] = list;
            }
        }
    }
}

} // namespace qorn::batch
