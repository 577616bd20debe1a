// Backward trace of a register over straight-line code that no jump enters.
#include "recovery/passes.h"

namespace qorn::recovery {
namespace {

bool jump_lands_on(const RecoveredFunction& function, std::uint32_t address) {
    for (const ControlEdge& edge : function.edges) {
        if (edge.to && *edge.to == address &&
            (edge.kind == "jump" || edge.kind == "table-jump" || edge.kind == "conditional")) {
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<std::uint32_t> trace_register_value(const RecoveredFunction& function, std::uint32_t address,
                                                  const ZydisDecodedOperand& operand, bool load_slot) {
    if (operand.type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
        if (load_slot) {
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(operand.imm.value.u);
    }
    if (!is_register32(operand)) {
        return std::nullopt;
    }
    int reg = register_number(operand.reg.value);
    std::uint32_t at = address;
    for (int steps = 0;; ++steps) {
        if (jump_lands_on(function, at)) {
            return std::nullopt;
        }
        const DecodedInstruction* previous = function.predecessor(at);
        if (previous == nullptr) {
            return std::nullopt;
        }
        const ZydisInstructionCategory category = previous->category();
        if (category == ZYDIS_CATEGORY_CALL || category == ZYDIS_CATEGORY_RET || category == ZYDIS_CATEGORY_UNCOND_BR ||
            (category == ZYDIS_CATEGORY_COND_BR && !load_slot)) {
            return std::nullopt;
        }
        if (writes_register(*previous, reg)) {
            const ZydisDecodedOperand& destination = previous->operands[0];
            if (!is_register32(destination) || register_number(destination.reg.value) != reg) {
                return std::nullopt;
            }
            const ZydisDecodedOperand& source = previous->operands[1];
            switch (previous->mnemonic()) {
            case ZYDIS_MNEMONIC_MOV:
                if (source.type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
                    if (load_slot) {
                        return std::nullopt;
                    }
                    return static_cast<std::uint32_t>(source.imm.value.u);
                }
                if (source.type == ZYDIS_OPERAND_TYPE_MEMORY) {
                    if (!load_slot || source.size != 32 || source.mem.base != ZYDIS_REGISTER_NONE ||
                        source.mem.index != ZYDIS_REGISTER_NONE || source.mem.segment != ZYDIS_REGISTER_DS) {
                        return std::nullopt;
                    }
                    return static_cast<std::uint32_t>(source.mem.disp.value);
                }
                if (is_register32(source)) {
                    reg = register_number(source.reg.value);
                    break;
                }
                return std::nullopt;
            case ZYDIS_MNEMONIC_LEA:
                if (source.mem.base != ZYDIS_REGISTER_NONE || load_slot ||
                    source.mem.index != ZYDIS_REGISTER_NONE) {
                    return std::nullopt;
                }
                return static_cast<std::uint32_t>(source.mem.disp.value);
            case ZYDIS_MNEMONIC_XOR:
                if (is_register32(source) && register_number(source.reg.value) == reg && !load_slot) {
                    return 0u;
                }
                return std::nullopt;
            default:
                return std::nullopt;
            }
        }
        at = previous->address;
        if (steps == 63) {
            return std::nullopt;
        }
    }
}

} // namespace qorn::recovery
