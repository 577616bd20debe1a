// Which calls keep a register, and calls through a register whose every path loads a
// constant code address.
#include <algorithm>
#include <set>
#include <utility>

#include "io/text.h"
#include "recovery/passes.h"

namespace qorn::recovery {

bool callee_preserves_register(const Xbe& image, const TargetKnowledge& knowledge, std::uint32_t callee, int reg,
                               std::uint32_t call_site) {
    if (reg < 0 || reg > 7) {
        return false;
    }
    if (reg != 4) {
        try {
            if (read_executable_data(image, callee, 1)[0] == 0xC3) {
                return true;
            }
        } catch (const std::exception&) {
            // A callee without bytes in the file proves nothing.
        }
    }
    for (const RegisterPreservationProof& row : knowledge.recovery.register_preservation_proofs) {
        if (row.function == callee && (row.registers & (1u << reg)) != 0 &&
            (row.call_site == 0 || row.call_site == call_site)) {
            if (!executable_bytes_match(image, callee, row.pattern)) {
                fail("Callback register preservation differs at " + hex32(callee));
            }
            return true;
        }
    }
    return false;
}

bool call_preserves_register(const Xbe& image, const TargetKnowledge& knowledge, const DecodedInstruction& call,
                             int reg) {
    if (const std::optional<std::uint32_t> target = direct_target(call)) {
        return callee_preserves_register(image, knowledge, *target, reg, call.address);
    }
    if (call.jump_targets.empty()) {
        return false;
    }
    return std::all_of(call.jump_targets.begin(), call.jump_targets.end(), [&](std::uint32_t target) {
        return callee_preserves_register(image, knowledge, target, reg, call.address);
    });
}

RegisterLiterals resolve_register_literals(const Xbe& image, const TargetKnowledge& knowledge,
                                           const RecoveredFunction& function, std::uint32_t call,
                                           const ZydisDecodedOperand& operand) {
    RegisterLiterals answer;
    if (operand.type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
        answer.literals.push_back(static_cast<std::uint32_t>(operand.imm.value.u));
        return answer;
    }
    if (!is_register32(operand)) {
        answer.complete = false;
        return answer;
    }
    std::vector<std::pair<std::uint32_t, int>> stack;
    std::set<std::pair<std::uint32_t, int>> pushed;
    const auto push = [&](std::uint32_t address, int reg) {
        if (reg < 0 || pushed.size() >= 128 || address == function.entry) {
            answer.complete = false;
            return;
        }
        if (pushed.insert({address, reg}).second) {
            stack.emplace_back(address, reg);
        }
    };
    const auto visit = [&](const DecodedInstruction& previous, int reg) {
        if (is_category(previous, ZYDIS_CATEGORY_INTERRUPT) || is_category(previous, ZYDIS_CATEGORY_RET) ||
            previous.mnemonic() == ZYDIS_MNEMONIC_HLT) {
            answer.complete = false;
            return;
        }
        if (is_category(previous, ZYDIS_CATEGORY_CALL)) {
            if ((is_kernel_call(image, previous) && callee_saved(reg)) ||
                call_preserves_register(image, knowledge, previous, reg)) {
                push(previous.address, reg);
            } else {
                answer.complete = false;
            }
            return;
        }
        if (!writes_register(previous, reg)) {
            push(previous.address, reg);
            return;
        }
        const ZydisDecodedOperand& first = previous.operands[0];
        const ZydisDecodedOperand& second = previous.operands[1];
        if (!is_register32(first) || register_number(first.reg.value) != reg) {
            answer.complete = false;
            return;
        }
        switch (previous.mnemonic()) {
        case ZYDIS_MNEMONIC_LEA:
            if (second.mem.base == ZYDIS_REGISTER_NONE && second.mem.index == ZYDIS_REGISTER_NONE) {
                answer.literals.push_back(static_cast<std::uint32_t>(second.mem.disp.value));
                return;
            }
            break;
        case ZYDIS_MNEMONIC_XOR:
            if (is_register32(second) && register_number(second.reg.value) == reg) {
                answer.literals.push_back(0);
                return;
            }
            break;
        case ZYDIS_MNEMONIC_MOV:
            if (second.type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
                answer.literals.push_back(static_cast<std::uint32_t>(second.imm.value.u));
                return;
            }
            if (is_register32(second)) {
                push(previous.address, register_number(second.reg.value));
                return;
            }
            break;
        default:
            break;
        }
        answer.complete = false;
    };

    push(call, register_number(operand.reg.value));
    while (!stack.empty()) {
        const auto [address, reg] = stack.back();
        stack.pop_back();
        bool any = false;
        const DecodedInstruction* previous = function.predecessor(address);
        if (previous != nullptr && !is_category(*previous, ZYDIS_CATEGORY_INTERRUPT) &&
            !is_category(*previous, ZYDIS_CATEGORY_RET) && !is_category(*previous, ZYDIS_CATEGORY_UNCOND_BR)) {
            any = true;
            visit(*previous, reg);
        }
        for (const ControlEdge& edge : function.edges) {
            if (edge.to && *edge.to == address &&
                (edge.kind == "conditional" || edge.kind == "table-jump" || edge.kind == "jump")) {
                if (const DecodedInstruction* source = function.find(edge.from)) {
                    any = true;
                    visit(*source, reg);
                }
            }
        }
        if (!any) {
            answer.complete = false;
        }
    }
    return answer;
}

void resolve_register_calls(AnalysisContext& context) {
    RecoveredFunction& function = context.function;
    for (auto& [address, call] : function.instructions) {
        if (!is_category(call, ZYDIS_CATEGORY_CALL) || direct_target(call) || call.kernel_ordinal ||
            !call.jump_targets.empty() || call.instruction.operand_count_visible == 0 ||
            call.operands[0].type != ZYDIS_OPERAND_TYPE_REGISTER) {
            continue;
        }
        RegisterLiterals answer =
            resolve_register_literals(context.image, context.knowledge, function, address, call.operands[0]);
        if (!answer.complete || answer.literals.empty() ||
            std::find(answer.literals.begin(), answer.literals.end(), 0u) != answer.literals.end()) {
            continue;
        }
        try {
            for (std::uint32_t literal : answer.literals) {
                find_code_section(context.image, literal);
            }
        } catch (const std::exception&) {
            continue;
        }
        std::sort(answer.literals.begin(), answer.literals.end());
        answer.literals.erase(std::unique(answer.literals.begin(), answer.literals.end()), answer.literals.end());
        call.jump_targets = answer.literals;
        remove_untargeted_edges(function, address);
        for (std::uint32_t target : answer.literals) {
            function.edges.push_back(ControlEdge{address, "call", target});
            function.static_callbacks.push_back(target);
        }
    }
}

} // namespace qorn::recovery
