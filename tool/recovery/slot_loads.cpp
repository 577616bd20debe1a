// The fixed memory slots from which indirect calls and jumps load their targets.
#include <array>
#include <deque>

#include "io/text.h"
#include "recovery/passes.h"

namespace qorn::recovery {
namespace {

struct SlotFact {
    std::uint32_t slot = 0;
    std::uint32_t ordinal = 0;
    bool operator==(const SlotFact&) const = default;
};

using SlotState = std::array<SlotFact, 8>;

} // namespace

void trace_slot_loads(AnalysisContext& context, bool second_mode) {
    RecoveredFunction& function = context.function;
    const Xbe& image = context.image;
    if (function.budget_exhausted) {
        return;
    }
    std::map<std::uint32_t, SlotState> states;
    const bool propagate = !has_unproven_branch(function);
    if (propagate && function.find(function.entry) != nullptr) {
        std::deque<std::uint32_t> worklist{function.entry};
        states[function.entry] = SlotState{};
        const std::uint64_t cap = 16 * std::uint64_t{function.instructions.size()};
        std::uint64_t taken = 0;
        const auto join = [&](std::uint32_t address, const SlotState& incoming) {
            if (function.find(address) == nullptr) {
                return;
            }
            const auto found = states.find(address);
            if (found == states.end()) {
                states.emplace(address, incoming);
                worklist.push_back(address);
                return;
            }
            bool cleared = false;
            for (int r = 0; r < 8; ++r) {
                if (!(found->second[r] == incoming[r]) && !(found->second[r] == SlotFact{})) {
                    found->second[r] = SlotFact{};
                    cleared = true;
                }
            }
            if (cleared) {
                worklist.push_back(address);
            }
        };
        while (!worklist.empty()) {
            if (taken == cap) {
                return; // the pass ends without any effect
            }
            ++taken;
            const std::uint32_t address = worklist.front();
            worklist.pop_front();
            const DecodedInstruction& instruction = *function.find(address);
            const SlotState in = states[address];
            SlotState out = in;
            for (int r = 0; r < 8; ++r) {
                if (writes_register(instruction, r)) {
                    out[r] = SlotFact{};
                }
            }
            if (instruction.mnemonic() == ZYDIS_MNEMONIC_MOV && is_register32(instruction.operands[0])) {
                const int reg = register_number(instruction.operands[0].reg.value);
                const ZydisDecodedOperand& source = instruction.operands[1];
                if (is_register32(source)) {
                    out[reg] = in[register_number(source.reg.value)];
                } else if (is_absolute_memory32(instruction, source, true)) {
                    const auto slot = static_cast<std::uint32_t>(source.mem.disp.value);
                    out[reg] = SlotFact{slot, kernel_ordinal_of_slot(image, slot).value_or(0)};
                }
            }
            const std::optional<std::uint32_t> target = direct_target(instruction);
            switch (instruction.category()) {
            case ZYDIS_CATEGORY_CALL: {
                std::uint32_t ordinal = instruction.kernel_ordinal.value_or(0);
                if (ordinal == 0 && is_register32(instruction.operands[0])) {
                    ordinal = out[register_number(instruction.operands[0].reg.value)].ordinal;
                }
                SlotState after{};
                for (int r = 0; r < 8; ++r) {
                    if (out[r] == SlotFact{}) {
                        continue;
                    }
                    if ((ordinal != 0 && callee_saved(r)) ||
                        call_preserves_register(image, context.knowledge, instruction, r)) {
                        after[r] = out[r];
                    }
                }
                join(instruction.end(), after);
                break;
            }
            case ZYDIS_CATEGORY_COND_BR:
                join(instruction.end(), out);
                if (target) {
                    join(*target, out);
                }
                break;
            case ZYDIS_CATEGORY_UNCOND_BR:
                if (target) {
                    join(*target, out);
                } else {
                    for (std::uint32_t jump_target : instruction.jump_targets) {
                        join(jump_target, out);
                    }
                }
                break;
            case ZYDIS_CATEGORY_INTERRUPT:
            case ZYDIS_CATEGORY_RET:
                break;
            default:
                if (instruction.mnemonic() != ZYDIS_MNEMONIC_INT3 && instruction.mnemonic() != ZYDIS_MNEMONIC_HLT) {
                    join(instruction.end(), out);
                }
                break;
            }
        }
    }

    for (auto& [address, site] : function.instructions) {
        const bool is_call = is_category(site, ZYDIS_CATEGORY_CALL);
        if ((!is_call && !is_category(site, ZYDIS_CATEGORY_UNCOND_BR)) || direct_target(site) || site.kernel_ordinal ||
            !site.jump_targets.empty() || site.instruction.operand_count_visible == 0) {
            continue;
        }
        const ZydisDecodedOperand& operand = site.operands[0];
        SlotFact fact;
        if (is_register32(operand)) {
            const auto state = states.find(address);
            if (!propagate || state == states.end()) {
                continue;
            }
            fact = state->second[register_number(operand.reg.value)];
        } else if (is_absolute_memory32(site, operand, true)) {
            fact.slot = static_cast<std::uint32_t>(operand.mem.disp.value);
        } else {
            continue;
        }
        if (fact.slot == 0 && fact.ordinal == 0) {
            continue;
        }
        if (fact.slot != 0) {
            site.source_slot = fact.slot;
        }
        if (!second_mode) {
            continue;
        }
        if (fact.ordinal != 0) {
            site.kernel_ordinal = fact.ordinal;
            function.edges.push_back(ControlEdge{address, is_call ? "kernel-call" : "kernel-jump", fact.ordinal});
            continue;
        }
        for (const CallbackSlotLiteral& row : context.knowledge.recovery.callback_slot_literals) {
            if (row.slot != fact.slot) {
                continue;
            }
            const std::uint32_t value = read_u32(image, row.literal_address);
            if (value == 0 || value == 0xFFFFFFFFu) {
                fail("Invalid callback slot target at " + hex32(row.literal_address));
            }
            find_code_section(image, value);
            site.jump_targets.push_back(value);
            function.static_callbacks.push_back(value);
            function.edges.push_back(ControlEdge{address, is_call ? "call" : "tail-call", value});
        }
        if (!site.jump_targets.empty()) {
            site.tail_dispatch = !is_call;
        }
    }
}

} // namespace qorn::recovery
