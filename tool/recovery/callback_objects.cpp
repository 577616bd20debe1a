// Fixed slots used by indirect transfers, code addresses stored into fixed slots, and the
// callback members of objects returned by known factory routines.
#include <algorithm>
#include <array>
#include <deque>

#include "io/text.h"
#include "recovery/passes.h"

namespace qorn::recovery {
namespace {

bool inside_image(const Xbe& image, std::uint32_t address) {
    return address >= image.base_address && address - image.base_address < image.image_size;
}

bool is_code(const Xbe& image, std::uint32_t address) {
    try {
        find_code_section(image, address);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

using FactoryState = std::array<std::uint32_t, 8>;

std::uint32_t callback_factory_index(const TargetKnowledge& knowledge, const DecodedInstruction& instruction) {
    if (!is_category(instruction, ZYDIS_CATEGORY_CALL)) {
        return 0;
    }
    const std::optional<std::uint32_t> target = direct_target(instruction);
    const auto& rows = knowledge.recovery.callback_object_factories;
    for (std::size_t i = 0; target && i < rows.size(); ++i) {
        if (rows[i].factory == *target) {
            return static_cast<std::uint32_t>(i + 1);
        }
    }
    return 0;
}

} // namespace

void record_pointer_slots(AnalysisContext& context) {
    RecoveredFunction& function = context.function;
    const Xbe& image = context.image;
    for (const auto& [address, instruction] : function.instructions) {
        if (instruction.instruction.operand_count_visible == 0) {
            continue;
        }
        const bool transfer =
            is_category(instruction, ZYDIS_CATEGORY_CALL) || is_category(instruction, ZYDIS_CATEGORY_UNCOND_BR);
        const ZydisDecodedOperand& first = instruction.operands[0];
        if (transfer && !instruction.kernel_ordinal && first.type == ZYDIS_OPERAND_TYPE_REGISTER) {
            const std::optional<std::uint32_t> slot = trace_register_value(function, address, first, true);
            if (slot && inside_image(image, *slot)) {
                function.indirect_pointer_slots.push_back(*slot);
            }
        }
        if (!is_absolute_memory32(instruction, first, false)) {
            continue;
        }
        const auto slot = static_cast<std::uint32_t>(first.mem.disp.value);
        if (!inside_image(image, slot)) {
            continue;
        }
        if (transfer && !instruction.kernel_ordinal) {
            function.indirect_pointer_slots.push_back(slot);
        } else if (instruction.mnemonic() == ZYDIS_MNEMONIC_MOV) {
            const std::optional<std::uint32_t> value =
                trace_register_value(function, address, instruction.operands[1], false);
            if (value && *value != 0 && is_code(image, *value)) {
                function.callback_installations.emplace_back(slot, *value);
            }
        }
    }
}

void prove_callback_object_factories(AnalysisContext& context) {
    RecoveredFunction& function = context.function;
    const Xbe& image = context.image;
    const TargetKnowledge& knowledge = context.knowledge;
    const auto& rows = knowledge.recovery.callback_object_factories;
    if (rows.empty()) {
        context.not_applicable("callback-object-factories");
        return;
    }
    bool found = false;
    for (const auto& [address, instruction] : function.instructions) {
        const std::uint32_t index = callback_factory_index(knowledge, instruction);
        if (index == 0) {
            continue;
        }
        const CallbackObjectFactory& row = rows[index - 1];
        if (row.member_offsets.size() > 4 || !executable_bytes_match(image, row.factory, row.entry_bytes)) {
            fail("Callback object factory differs at " + hex32(row.factory));
        }
        found = true;
    }
    if (!found || function.find(function.entry) == nullptr) {
        return;
    }

    std::map<std::uint32_t, FactoryState> states;
    std::deque<std::uint32_t> queue;
    const auto merge_factory_state = [&](std::uint32_t address, const FactoryState& state) {
        const auto stored = states.find(address);
        if (stored == states.end()) {
            states.emplace(address, state);
            queue.push_back(address);
            return;
        }
        bool changed = false;
        for (int r = 0; r < 8; ++r) {
            if (stored->second[r] != 0 && stored->second[r] != state[r]) {
                stored->second[r] = 0;
                changed = true;
            }
        }
        if (changed) {
            queue.push_back(address);
        }
    };
    merge_factory_state(function.entry, FactoryState{});
    const std::uint64_t limit = 16 * std::uint64_t{function.instructions.size()};
    std::uint64_t processed = 0;
    while (!queue.empty()) {
        if (++processed > limit) {
            return;
        }
        const std::uint32_t address = queue.front();
        queue.pop_front();
        const DecodedInstruction* instruction = function.find(address);
        if (instruction == nullptr) {
            continue;
        }
        const FactoryState before = states[address];
        FactoryState state = before;
        for (int r = 0; r < 8; ++r) {
            if (writes_register(*instruction, r)) {
                state[r] = 0;
            }
        }
        if (instruction->mnemonic() == ZYDIS_MNEMONIC_MOV && is_register32(instruction->operands[0]) &&
            is_register32(instruction->operands[1])) {
            state[register_number(instruction->operands[0].reg.value)] =
                before[register_number(instruction->operands[1].reg.value)];
        }
        const std::optional<std::uint32_t> target = direct_target(*instruction);
        switch (instruction->category()) {
        case ZYDIS_CATEGORY_CALL:
            for (int r = 0; r < 8; ++r) {
                if (state[r] != 0 && !call_preserves_register(image, knowledge, *instruction, r)) {
                    state[r] = 0;
                }
            }
            state[0] = callback_factory_index(knowledge, *instruction);
            merge_factory_state(instruction->end(), state);
            break;
        case ZYDIS_CATEGORY_COND_BR:
            merge_factory_state(instruction->end(), state);
            if (target) {
                merge_factory_state(*target, state);
            }
            break;
        case ZYDIS_CATEGORY_INTERRUPT:
        case ZYDIS_CATEGORY_RET:
            break;
        case ZYDIS_CATEGORY_UNCOND_BR:
            if (target) {
                merge_factory_state(*target, state);
            } else {
                for (std::uint32_t jump_target : instruction->jump_targets) {
                    merge_factory_state(jump_target, state);
                }
            }
            break;
        default:
            if (instruction->mnemonic() != ZYDIS_MNEMONIC_HLT && instruction->mnemonic() != ZYDIS_MNEMONIC_INT3) {
                merge_factory_state(instruction->end(), state);
            }
            break;
        }
    }

    for (const auto& [address, state] : states) {
        const DecodedInstruction* instruction = function.find(address);
        if (instruction == nullptr || instruction->mnemonic() != ZYDIS_MNEMONIC_MOV) {
            continue;
        }
        const ZydisDecodedOperand& member = instruction->operands[0];
        if (member.type != ZYDIS_OPERAND_TYPE_MEMORY || member.size != 32 || member.mem.segment != ZYDIS_REGISTER_DS ||
            member.mem.index != ZYDIS_REGISTER_NONE || register_number(member.mem.base) < 0) {
            continue;
        }
        const std::uint32_t index = state[register_number(member.mem.base)];
        if (index == 0 || member.mem.disp.value < 0) {
            continue;
        }
        const CallbackObjectFactory& row = rows[index - 1];
        const auto offset = static_cast<std::uint32_t>(member.mem.disp.value);
        if (std::find(row.member_offsets.begin(), row.member_offsets.end(), offset) == row.member_offsets.end()) {
            continue;
        }
        const RegisterLiterals literals =
            resolve_register_literals(image, knowledge, function, address, instruction->operands[1]);
        for (std::uint32_t value : literals.literals) {
            if (value != 0) {
                find_code_section(image, value);
                function.static_callbacks.push_back(value);
            }
        }
    }
}

} // namespace qorn::recovery
