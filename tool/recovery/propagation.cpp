// Forward propagation of small value ranges of the eight general registers, to find the
// targets of indirect jumps through [register * 4 + table].
#include <algorithm>
#include <array>
#include <deque>

#include "recovery/passes.h"

namespace qorn::recovery {
namespace {

struct ValueRange {
    std::uint32_t low = 0;
    std::uint32_t count = 0; // 0 unknown, 1 constant
    bool known() const { return count != 0; }
    bool operator==(const ValueRange&) const = default;
};

ValueRange constant(std::uint32_t value) { return {value, 1}; }

ValueRange covering(std::vector<std::uint32_t> values) {
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    if (values.empty()) {
        return {};
    }
    if (values.size() == 1) {
        return constant(values[0]);
    }
    // The largest gap between neighbours, the wrap from the last back to the first included.
    std::size_t after_gap = 0; // index of the value that follows the gap
    std::uint32_t largest = values.front() - values.back();
    for (std::size_t i = 1; i < values.size(); ++i) {
        const std::uint32_t gap = values[i] - values[i - 1];
        if (gap > largest) {
            largest = gap;
            after_gap = i;
        }
    }
    const std::uint32_t start = values[after_gap];
    const std::uint32_t last = values[(after_gap + values.size() - 1) % values.size()];
    const std::uint64_t count = std::uint64_t{static_cast<std::uint32_t>(last - start)} + 1;
    if (count > 256) {
        return {};
    }
    return {start, static_cast<std::uint32_t>(count)};
}

std::vector<std::uint32_t> values_of(const ValueRange& range) {
    std::vector<std::uint32_t> values;
    values.reserve(range.count);
    for (std::uint32_t i = 0; i < range.count; ++i) {
        values.push_back(range.low + i);
    }
    return values;
}

ValueRange unite(const ValueRange& a, const ValueRange& b) {
    if (!a.known() || !b.known()) {
        return {};
    }
    if (a == b) {
        return a;
    }
    std::vector<std::uint32_t> values = values_of(a);
    const std::vector<std::uint32_t> more = values_of(b);
    values.insert(values.end(), more.begin(), more.end());
    return covering(std::move(values));
}

ValueRange span_range(std::uint64_t low, std::uint64_t high) {
    if (high < low || high - low + 1 > 256) {
        return {};
    }
    return {static_cast<std::uint32_t>(low), static_cast<std::uint32_t>(high - low + 1)};
}

struct RegisterState {
    std::array<ValueRange, 8> ranges{};
    std::array<std::uint32_t, 8> nonzero_masks{};
    ValueRange stack_top;
    int compared_register = -1;
    std::uint32_t compared_value = 0;
    bool compared_by_sub = false;
    bool compared_by_test = false;
    bool operator==(const RegisterState&) const = default;
};

class Propagation {
public:
    Propagation(const Xbe& image, const TargetKnowledge& knowledge, const RecoveredFunction& function,
                const std::set<std::uint32_t>& zero_sites)
        : image_(image), knowledge_(knowledge), function_(function), zero_sites_(zero_sites) {}

    bool run(std::set<std::uint32_t>* decided) {
        states_.clear();
        if (function_.find(function_.entry) == nullptr) {
            return true;
        }
        states_[function_.entry] = RegisterState{};
        worklist_.push_back(function_.entry);
        const std::uint64_t cap = 32 * std::uint64_t{function_.instructions.size()};
        std::uint64_t taken = 0;
        while (!worklist_.empty()) {
            if (taken == cap) {
                return false;
            }
            ++taken;
            const std::uint32_t address = worklist_.front();
            worklist_.pop_front();
            const DecodedInstruction& instruction = *function_.find(address);
            if (instruction.fault_target || instruction.zero_guard) {
                continue;
            }
            const RegisterState in = states_[address];
            step(instruction, in, decided);
        }
        return true;
    }

    const std::map<std::uint32_t, RegisterState>& states() const { return states_; }

private:
    void join(std::uint32_t address, const RegisterState& incoming) {
        if (function_.find(address) == nullptr) {
            return;
        }
        const auto found = states_.find(address);
        if (found == states_.end()) {
            states_.emplace(address, incoming);
            worklist_.push_back(address);
            return;
        }
        RegisterState& state = found->second;
        RegisterState merged = state;
        for (int r = 0; r < 8; ++r) {
            merged.ranges[r] = unite(state.ranges[r], incoming.ranges[r]);
            if (state.nonzero_masks[r] != incoming.nonzero_masks[r]) {
                merged.nonzero_masks[r] = 0;
            }
        }
        merged.stack_top = unite(state.stack_top, incoming.stack_top);
        if (state.compared_register != incoming.compared_register ||
            state.compared_value != incoming.compared_value) {
            merged.compared_register = -1;
        }
        merged.compared_by_sub = state.compared_by_sub && incoming.compared_by_sub;
        merged.compared_by_test = state.compared_by_test && incoming.compared_by_test;
        if (!(merged == state)) {
            state = merged;
            worklist_.push_back(address);
        }
    }

    ValueRange movzx_range(const DecodedInstruction& instruction, const RegisterState& in) const {
        const ZydisDecodedOperand& source = instruction.operands[1];
        if (source.type != ZYDIS_OPERAND_TYPE_MEMORY || instruction.instruction.address_width != 32 ||
            (source.mem.segment != ZYDIS_REGISTER_SS && source.mem.segment != ZYDIS_REGISTER_DS)) {
            return {0, 256};
        }
        int base = -1;
        if (source.mem.base != ZYDIS_REGISTER_NONE && source.mem.index == ZYDIS_REGISTER_NONE) {
            base = register_number(source.mem.base);
        } else if (source.mem.base == ZYDIS_REGISTER_NONE && source.mem.index != ZYDIS_REGISTER_NONE &&
                   source.mem.scale == 1) {
            base = register_number(source.mem.index);
        }
        if (base < 0 || !in.ranges[base].known()) {
            return {0, 256};
        }
        const ValueRange& range = in.ranges[base];
        const std::uint32_t first = range.low + static_cast<std::uint32_t>(source.mem.disp.value);
        if (std::uint64_t{first} + range.count > 0x100000000ull) {
            return {0, 256};
        }
        for (const XbeSection& section : image_.sections) {
            if ((section.flags & 1u) == 0 && first >= section.virtual_address &&
                std::uint64_t{first - section.virtual_address} + range.count <= initialised_size(section)) {
                try {
                    const std::vector<std::uint8_t> bytes = read_executable_data(image_, first, range.count);
                    return covering(std::vector<std::uint32_t>(bytes.begin(), bytes.end()));
                } catch (const std::exception&) {
                    return {0, 256};
                }
            }
        }
        return {0, 256};
    }

    void transfer(const DecodedInstruction& instruction, const RegisterState& in, RegisterState& out) const {
        const ZydisDecodedInstruction& decoded = instruction.instruction;
        bool writes_memory = false;
        for (std::size_t i = 0; i < decoded.operand_count; ++i) {
            const ZydisDecodedOperand& operand = instruction.operands[i];
            if (operand.type == ZYDIS_OPERAND_TYPE_MEMORY && operand.mem.type == ZYDIS_MEMOP_TYPE_MEM &&
                operand_written(operand)) {
                writes_memory = true;
            }
        }
        if (writes_memory || writes_register(instruction, 4)) {
            out.stack_top = {};
        }
        const ZydisDecodedOperand& first = instruction.operands[0];
        const ZydisDecodedOperand& second = instruction.operands[1];
        if (instruction.mnemonic() == ZYDIS_MNEMONIC_PUSH && decoded.operand_width == 32) {
            if (is_register32(first)) {
                out.stack_top = in.ranges[register_number(first.reg.value)];
            } else if (first.type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
                out.stack_top = constant(static_cast<std::uint32_t>(first.imm.value.u));
            }
        }
        if (modifies_flags(instruction)) {
            out.compared_register = -1;
        }
        for (int r = 0; r < 8; ++r) {
            if (writes_register(instruction, r)) {
                out.ranges[r] = {};
                out.nonzero_masks[r] = 0;
                if (out.compared_register == r) {
                    out.compared_register = -1;
                }
            }
        }
        if (decoded.operand_count_visible == 0 || !is_register32(first)) {
            return;
        }
        const int reg = register_number(first.reg.value);
        const bool second_register = decoded.operand_count_visible > 1 && is_register32(second);
        const int source = second_register ? register_number(second.reg.value) : -1;
        const bool second_immediate = decoded.operand_count_visible > 1 && second.type == ZYDIS_OPERAND_TYPE_IMMEDIATE;
        const auto immediate = static_cast<std::uint32_t>(second.imm.value.u);
        if (operand_written(first)) {
            const ValueRange& old = in.ranges[reg];
            ValueRange& result = out.ranges[reg];
            switch (instruction.mnemonic()) {
            case ZYDIS_MNEMONIC_MOV:
                if (zero_sites_.contains(instruction.address)) {
                    result = constant(0);
                } else if (second_register) {
                    result = in.ranges[source];
                    out.nonzero_masks[reg] = in.nonzero_masks[source];
                } else if (second_immediate) {
                    result = constant(immediate);
                }
                break;
            case ZYDIS_MNEMONIC_POP:
                result = in.stack_top;
                break;
            case ZYDIS_MNEMONIC_XOR:
            case ZYDIS_MNEMONIC_SUB:
                if (second_register && source == reg) {
                    result = constant(0);
                } else if (instruction.mnemonic() == ZYDIS_MNEMONIC_SUB && second_immediate && old.known()) {
                    result = {old.low - immediate, old.count};
                }
                break;
            case ZYDIS_MNEMONIC_AND:
                if (second_immediate && immediate < 256) {
                    const std::uint32_t mask = in.nonzero_masks[reg];
                    const bool keeps = mask != 0 && (mask & ~immediate) == 0;
                    const std::uint32_t low = keeps ? 1 : 0;
                    result = span_range(low, immediate);
                    out.nonzero_masks[reg] = keeps ? mask : 0;
                } else if (second_register) {
                    std::optional<std::uint32_t> largest;
                    for (const ValueRange& range : {old, in.ranges[source]}) {
                        const std::uint64_t top = std::uint64_t{range.low} + range.count - 1;
                        if (range.known() && top <= 256) {
                            largest = largest ? std::min<std::uint32_t>(*largest, top) : top;
                        }
                    }
                    if (largest) {
                        result = span_range(0, *largest);
                    }
                }
                break;
            case ZYDIS_MNEMONIC_MOVZX:
                if (second.size == 8) {
                    result = movzx_range(instruction, in);
                }
                break;
            case ZYDIS_MNEMONIC_ADD:
                if (second_immediate && old.known()) {
                    result = {old.low + immediate, old.count};
                }
                break;
            case ZYDIS_MNEMONIC_NEG:
                if (old.known()) {
                    result = {1 - old.count - old.low, old.count};
                }
                break;
            case ZYDIS_MNEMONIC_SHR:
            case ZYDIS_MNEMONIC_SHL:
                if (second_immediate && old.known() &&
                    (instruction.mnemonic() == ZYDIS_MNEMONIC_SHR || !zero_sites_.empty())) {
                    std::vector<std::uint32_t> shifted;
                    const std::uint32_t amount = immediate & 31;
                    for (std::uint32_t value : values_of(old)) {
                        shifted.push_back(instruction.mnemonic() == ZYDIS_MNEMONIC_SHR ? value >> amount
                                                                                         : value << amount);
                    }
                    result = covering(std::move(shifted));
                }
                break;
            default:
                break;
            }
        }
        const bool compare = instruction.mnemonic() == ZYDIS_MNEMONIC_CMP || instruction.mnemonic() == ZYDIS_MNEMONIC_SUB;
        if (compare && (second_immediate || (second_register && in.ranges[source].count == 1))) {
            out.compared_register = reg;
            out.compared_value = second_immediate ? immediate : in.ranges[source].low;
            out.compared_by_sub = instruction.mnemonic() == ZYDIS_MNEMONIC_SUB;
            out.compared_by_test = false;
        } else if (instruction.mnemonic() == ZYDIS_MNEMONIC_TEST &&
                   (second_immediate || (second_register && source == reg))) {
            out.compared_register = reg;
            out.compared_value = second_immediate ? immediate : 0xFFFFFFFFu;
            out.compared_by_sub = false;
            out.compared_by_test = true;
        }
    }

    // Narrows the compared register for one direction of a conditional branch.
    void narrow(ZydisMnemonic branch, bool taken, RegisterState& state) const {
        const int reg = state.compared_register;
        if (reg < 0) {
            return;
        }
        const std::uint32_t b = state.compared_value;
        ValueRange& range = state.ranges[reg];
        if (state.compared_by_test) {
            if ((branch == ZYDIS_MNEMONIC_JNZ && taken) || (branch == ZYDIS_MNEMONIC_JZ && !taken)) {
                state.nonzero_masks[reg] = b;
            }
            return;
        }
        if (state.compared_by_sub) {
            const bool below = (branch == ZYDIS_MNEMONIC_JB && taken) || (branch == ZYDIS_MNEMONIC_JNB && !taken);
            if ((branch == ZYDIS_MNEMONIC_JB || branch == ZYDIS_MNEMONIC_JNB) && below && b <= 256 && b > 0) {
                range = {0u - b, b};
            }
            return;
        }
        // The condition that holds on this direction, as a test of one value.
        enum class Holds { equal, unequal, below, below_equal, above_equal, above };
        Holds holds;
        switch (branch) {
        case ZYDIS_MNEMONIC_JZ: holds = taken ? Holds::equal : Holds::unequal; break;
        case ZYDIS_MNEMONIC_JNZ: holds = taken ? Holds::unequal : Holds::equal; break;
        case ZYDIS_MNEMONIC_JB: holds = taken ? Holds::below : Holds::above_equal; break;
        case ZYDIS_MNEMONIC_JNB: holds = taken ? Holds::above_equal : Holds::below; break;
        case ZYDIS_MNEMONIC_JBE: holds = taken ? Holds::below_equal : Holds::above; break;
        case ZYDIS_MNEMONIC_JNBE: holds = taken ? Holds::above : Holds::below_equal; break;
        default: return;
        }
        if (range.known()) {
            std::vector<std::uint32_t> kept;
            for (std::uint32_t value : values_of(range)) {
                const bool ok = holds == Holds::equal         ? value == b
                                : holds == Holds::unequal     ? value != b
                                : holds == Holds::below       ? value < b
                                : holds == Holds::below_equal ? value <= b
                                : holds == Holds::above_equal ? value >= b
                                                              : value > b;
                if (ok) {
                    kept.push_back(value);
                }
            }
            range = covering(std::move(kept));
            return;
        }
        switch (holds) {
        case Holds::equal: range = constant(b); break;
        case Holds::below: range = b == 0 ? ValueRange{} : span_range(0, std::uint64_t{b} - 1); break;
        case Holds::below_equal: range = span_range(0, b); break;
        case Holds::above_equal: range = span_range(b, 0xFFFFFFFFu); break;
        case Holds::above: range = span_range(std::uint64_t{b} + 1, 0xFFFFFFFFu); break;
        case Holds::unequal: break;
        }
    }

    // The direction that a comparison with a known constant always takes.
    static std::optional<bool> decide(ZydisMnemonic branch, const RegisterState& state) {
        const int reg = state.compared_register;
        if (reg < 0 || state.ranges[reg].count != 1 || state.compared_by_sub) {
            return std::nullopt;
        }
        const std::uint32_t value = state.ranges[reg].low;
        const std::uint32_t b = state.compared_value;
        if (state.compared_by_test) {
            if ((value & b) != 0) {
                return std::nullopt;
            }
            switch (branch) {
            case ZYDIS_MNEMONIC_JZ:
            case ZYDIS_MNEMONIC_JLE: return true;
            case ZYDIS_MNEMONIC_JNZ:
            case ZYDIS_MNEMONIC_JNLE: return false;
            default: return std::nullopt;
            }
        }
        const auto sv = static_cast<std::int32_t>(value);
        const auto sb = static_cast<std::int32_t>(b);
        switch (branch) {
        case ZYDIS_MNEMONIC_JB: return value < b;
        case ZYDIS_MNEMONIC_JBE: return value <= b;
        case ZYDIS_MNEMONIC_JL: return sv < sb;
        case ZYDIS_MNEMONIC_JLE: return sv <= sb;
        case ZYDIS_MNEMONIC_JNB: return value >= b;
        case ZYDIS_MNEMONIC_JNBE: return value > b;
        case ZYDIS_MNEMONIC_JNL: return sv >= sb;
        case ZYDIS_MNEMONIC_JNLE: return sv > sb;
        case ZYDIS_MNEMONIC_JNZ: return value != b;
        case ZYDIS_MNEMONIC_JZ: return value == b;
        default: return std::nullopt;
        }
    }

    bool preserved_across(const DecodedInstruction& call, int reg) const {
        const bool kernel = call.kernel_ordinal || (call.source_slot && is_kernel_slot(image_, *call.source_slot));
        if (kernel && (reg == 3 || reg == 5 || reg == 6 || reg == 7)) {
            return true;
        }
        return call_preserves_register(image_, knowledge_, call, reg);
    }

    void step(const DecodedInstruction& instruction, const RegisterState& in, std::set<std::uint32_t>* decided) {
        RegisterState out = in;
        transfer(instruction, in, out);
        const std::uint32_t next = instruction.end();
        const std::optional<std::uint32_t> target = direct_target(instruction);
        switch (instruction.category()) {
        case ZYDIS_CATEGORY_CALL: {
            RegisterState fresh;
            for (int r = 0; r < 8; ++r) {
                if ((out.ranges[r].known() || out.nonzero_masks[r] != 0) && preserved_across(instruction, r)) {
                    fresh.ranges[r] = out.ranges[r];
                    fresh.nonzero_masks[r] = out.nonzero_masks[r];
                }
            }
            if (zero_sites_.contains(instruction.address)) {
                fresh.ranges[0] = constant(0);
            }
            join(next, fresh);
            return;
        }
        case ZYDIS_CATEGORY_INTERRUPT:
        case ZYDIS_CATEGORY_RET:
            return;
        case ZYDIS_CATEGORY_UNCOND_BR:
            if (target) {
                join(*target, out);
            } else {
                for (std::uint32_t jump_target : instruction.jump_targets) {
                    join(jump_target, out);
                }
            }
            return;
        case ZYDIS_CATEGORY_COND_BR: {
            std::optional<bool> direction;
            if (!zero_sites_.empty()) {
                direction = decide(instruction.mnemonic(), out);
                if (direction && decided != nullptr) {
                    decided->insert(instruction.address);
                }
            }
            if (direction != true) {
                RegisterState not_taken = out;
                narrow(instruction.mnemonic(), false, not_taken);
                join(next, not_taken);
            }
            if (target && direction != false) {
                RegisterState taken = out;
                narrow(instruction.mnemonic(), true, taken);
                join(*target, taken);
            }
            return;
        }
        default:
            if (instruction.mnemonic() == ZYDIS_MNEMONIC_INT3 || instruction.mnemonic() == ZYDIS_MNEMONIC_HLT) {
                return;
            }
            join(next, out);
            return;
        }
    }

    const Xbe& image_;
    const TargetKnowledge& knowledge_;
    const RecoveredFunction& function_;
    const std::set<std::uint32_t>& zero_sites_;
    std::map<std::uint32_t, RegisterState> states_;
    std::deque<std::uint32_t> worklist_;
};

} // namespace

std::map<std::uint32_t, std::vector<std::uint32_t>>
propagate_register_values(const Xbe& image, const TargetKnowledge& knowledge, const RecoveredFunction& function,
                          const std::set<std::uint32_t>& restrict, const std::set<std::uint32_t>& zero_sites,
                          std::set<std::uint32_t>* reached, std::set<std::uint32_t>* decided) {
    std::map<std::uint32_t, std::vector<std::uint32_t>> result;
    Propagation propagation(image, knowledge, function, zero_sites);
    if (!propagation.run(decided)) {
        if (decided != nullptr) {
            decided->clear();
        }
        return result;
    }
    const auto& states = propagation.states();
    if (reached != nullptr) {
        for (const auto& entry : states) {
            reached->insert(entry.first);
        }
        return result;
    }
    for (const auto& [address, instruction] : function.instructions) {
        if (!is_category(instruction, ZYDIS_CATEGORY_UNCOND_BR) || direct_target(instruction) ||
            instruction.kernel_ordinal || (!instruction.jump_targets.empty() && !restrict.contains(address))) {
            continue;
        }
        const auto state = states.find(address);
        const ZydisDecodedOperand& table = instruction.operands[0];
        if (state == states.end() || table.type != ZYDIS_OPERAND_TYPE_MEMORY || table.size != 32 ||
            table.mem.segment != ZYDIS_REGISTER_DS || table.mem.base != ZYDIS_REGISTER_NONE ||
            table.mem.index == ZYDIS_REGISTER_NONE || table.mem.scale != 4) {
            continue;
        }
        const int index = register_number(table.mem.index);
        if (index < 0 || !state->second.ranges[index].known()) {
            continue;
        }
        const ValueRange& range = state->second.ranges[index];
        std::vector<std::uint32_t> targets;
        bool valid = true;
        for (std::uint32_t i = 0; i < range.count && valid; ++i) {
            const std::uint32_t entry = static_cast<std::uint32_t>(table.mem.disp.value) + 4 * (range.low + i);
            try {
                const std::uint32_t target = read_u32(image, entry);
                find_code_section(image, target);
                targets.push_back(target);
            } catch (const std::exception&) {
                valid = false;
            }
        }
        if (valid) {
            result.emplace(address, std::move(targets));
        }
    }
    return result;
}

} // namespace qorn::recovery
