// Flag effects, successors, flag liveness and the callee facts of recovered functions. The
// successors follow the translation's own transfers (Part of the control transfer lowering):
// a call falls through, a tail call or an indirect jump leaves the function, a jump table goes
// to each of its labels.
#include "emitter/flow.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <map>
#include <set>

#include "emitter/hand_written.h"
#include "emitter/lowering.h"

namespace qorn::emitter {

namespace {

constexpr std::uint32_t cf = 0x001, pf = 0x004, af = 0x010, zf = 0x040, sf = 0x080, of = 0x800;

bool has_repeat(const DecodedInstruction& instruction)
{
    return (instruction.instruction.attributes & (ZYDIS_ATTRIB_HAS_REP | ZYDIS_ATTRIB_HAS_REPE | ZYDIS_ATTRIB_HAS_REPNE))
        != 0;
}

// The count of a shift or rotate when it is an immediate, masked as the guest masks it.
std::optional<std::uint32_t> immediate_count(const DecodedInstruction& instruction, unsigned index)
{
    if (instruction.instruction.operand_count_visible <= index) {
        return std::nullopt;
    }
    const ZydisDecodedOperand& count = instruction.operands[index];
    if (count.type != ZYDIS_OPERAND_TYPE_IMMEDIATE) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(count.imm.value.u) & 31U;
}

// Flags of a shift, rotate or double shift: with a count in a register nothing is replaced for
// sure (a count of 0 changes nothing); OF only for a count of 1.
std::uint32_t shift_writes(const DecodedInstruction& instruction, unsigned count_index, std::uint32_t flags)
{
    const std::optional<std::uint32_t> count = immediate_count(instruction, count_index);
    if (!count || *count == 0) {
        return 0;
    }
    return *count == 1 ? flags | of : flags;
}

bool is_conditional_reader(const DecodedInstruction& instruction)
{
    const ZydisInstructionCategory category = instruction.category();
    return category == ZYDIS_CATEGORY_COND_BR || category == ZYDIS_CATEGORY_CMOV || category == ZYDIS_CATEGORY_SETCC;
}

std::uint32_t callee_flags(const CalleeLookup& callees, std::uint32_t target)
{
    const CalleeFacts* facts = callees ? callees(target) : nullptr;
    return facts != nullptr ? facts->flags_read : status_flags;
}

bool known(const CalleeLookup& callees, std::uint32_t target)
{
    return callees && callees(target) != nullptr;
}

// The flags that the verified targets of a table read, all of them when one is unknown.
std::uint32_t table_flags(const CalleeLookup& callees, const std::vector<std::uint32_t>& targets)
{
    std::uint32_t flags = 0;
    for (const std::uint32_t target : targets) {
        flags |= callee_flags(callees, target);
    }
    return flags;
}

bool table_known(const CalleeLookup& callees, const std::vector<std::uint32_t>& targets)
{
    return std::all_of(targets.begin(), targets.end(), [&](std::uint32_t t) { return known(callees, t); });
}

} // namespace

std::uint32_t condition_flags(std::string_view mnemonic)
{
    std::string_view rest = condition_suffix(mnemonic);
    if (rest == "ecxz") {
        return 0;
    }
    if (rest.size() >= 2 && rest.front() == 'n') {
        rest.remove_prefix(1);
    }
    if (rest == "o") return of;
    if (rest == "b") return cf;
    if (rest == "z") return zf;
    if (rest == "be") return cf | zf;
    if (rest == "s") return sf;
    if (rest == "p") return pf;
    if (rest == "l") return sf | of;
    if (rest == "le") return zf | sf | of;
    // What the emitter refuses keeps everything.
    return status_flags;
}

FlagEffect flag_effect(const DecodedInstruction& instruction, std::uint32_t entry, const SitePatches& patches,
                       const CalleeLookup& callees)
{
    if (patches.site_labels(entry, instruction)) {
        return {status_flags, 0};
    }
    // The logic instructions leave AF undefined: whatever it holds after them is the guest's.
    const std::uint32_t logic = cf | pf | af | zf | sf | of;
    switch (instruction.mnemonic()) {
    case ZYDIS_MNEMONIC_ADD: case ZYDIS_MNEMONIC_SUB: case ZYDIS_MNEMONIC_CMP: case ZYDIS_MNEMONIC_NEG:
    case ZYDIS_MNEMONIC_XADD: case ZYDIS_MNEMONIC_CMPXCHG: case ZYDIS_MNEMONIC_POPF: case ZYDIS_MNEMONIC_POPFD:
    case ZYDIS_MNEMONIC_COMISS: case ZYDIS_MNEMONIC_UCOMISS: case ZYDIS_MNEMONIC_FCOMI: case ZYDIS_MNEMONIC_FCOMIP:
    case ZYDIS_MNEMONIC_FUCOMI: case ZYDIS_MNEMONIC_FUCOMIP:
        return {0, status_flags};
    case ZYDIS_MNEMONIC_ADC: case ZYDIS_MNEMONIC_SBB:
        return {cf, status_flags};
    case ZYDIS_MNEMONIC_AND: case ZYDIS_MNEMONIC_OR: case ZYDIS_MNEMONIC_XOR: case ZYDIS_MNEMONIC_TEST:
        return {0, logic};
    case ZYDIS_MNEMONIC_INC: case ZYDIS_MNEMONIC_DEC:
        return {0, status_flags & ~cf};
    case ZYDIS_MNEMONIC_MUL: case ZYDIS_MNEMONIC_IMUL:
        return {0, cf | of};
    case ZYDIS_MNEMONIC_SHL: case ZYDIS_MNEMONIC_SHR: case ZYDIS_MNEMONIC_SAR:
        return {0, shift_writes(instruction, 1, cf | pf | zf | sf)};
    case ZYDIS_MNEMONIC_SHLD: case ZYDIS_MNEMONIC_SHRD:
        return {0, shift_writes(instruction, 2, cf | pf | zf | sf)};
    case ZYDIS_MNEMONIC_ROL: case ZYDIS_MNEMONIC_ROR:
        return {0, shift_writes(instruction, 1, cf)};
    case ZYDIS_MNEMONIC_RCL: case ZYDIS_MNEMONIC_RCR:
        return {cf, shift_writes(instruction, 1, cf)};
    case ZYDIS_MNEMONIC_BSF:
        return {0, zf};
    case ZYDIS_MNEMONIC_LAHF:
        return {cf | pf | af | zf | sf, 0};
    case ZYDIS_MNEMONIC_SAHF:
        return {0, cf | pf | af | zf | sf};
    case ZYDIS_MNEMONIC_PUSHF: case ZYDIS_MNEMONIC_PUSHFD:
        return {status_flags, 0};
    // Every instruction that can raise a guest trap leaves its flags where a handler can read
    // them, as do the native services.
    case ZYDIS_MNEMONIC_DIV: case ZYDIS_MNEMONIC_IDIV: case ZYDIS_MNEMONIC_INT: case ZYDIS_MNEMONIC_INT3:
    case ZYDIS_MNEMONIC_IN: case ZYDIS_MNEMONIC_OUT: case ZYDIS_MNEMONIC_WBINVD:
        return {status_flags, 0};
    case ZYDIS_MNEMONIC_CMPSB: case ZYDIS_MNEMONIC_CMPSW: case ZYDIS_MNEMONIC_CMPSD: case ZYDIS_MNEMONIC_SCASB:
    case ZYDIS_MNEMONIC_SCASW: case ZYDIS_MNEMONIC_SCASD:
        if (!is_string_instruction(instruction)) {
            return {};
        }
        // A repeated compare with a count of 0 changes nothing.
        return {0, has_repeat(instruction) ? 0U : status_flags};
    case ZYDIS_MNEMONIC_CALL: {
        if (instruction.kernel_ordinal) {
            return {status_flags, 0};
        }
        if (const auto target = recovery::direct_target(instruction)) {
            return known(callees, *target) ? FlagEffect{callee_flags(callees, *target), status_flags}
                                           : FlagEffect{status_flags, 0};
        }
        if (instruction.zero_guard || instruction.fault_target) {
            return {};
        }
        if (instruction.jump_targets.empty() || !table_known(callees, instruction.jump_targets)) {
            return {status_flags, 0};
        }
        return {table_flags(callees, instruction.jump_targets), status_flags};
    }
    default:
        break;
    }
    if (is_conditional_reader(instruction)) {
        return {condition_flags(mnemonic_text(instruction)), 0};
    }
    return {};
}

Successors successors_of(const DecodedInstruction& instruction, const CalleeLookup& callees)
{
    Successors out;
    const ZydisMnemonic m = instruction.mnemonic();
    switch (m) {
    case ZYDIS_MNEMONIC_RET:
        out.leaving = status_flags;
        return out;
    case ZYDIS_MNEMONIC_INT:
    case ZYDIS_MNEMONIC_INT3:
        out.leaving = status_flags;
        return out;
    case ZYDIS_MNEMONIC_JMP: {
        const ZydisDecodedOperand& operand = instruction.operands[0];
        if (operand.type == ZYDIS_OPERAND_TYPE_POINTER) {
            out.targets.push_back(operand.ptr.offset);
        } else if (instruction.kernel_ordinal) {
            out.leaving = status_flags;
        } else if (instruction.zero_guard || instruction.fault_target) {
            // The run ends with the refusal.
        } else if (instruction.tail_dispatch) {
            out.leaving = table_flags(callees, instruction.jump_targets);
        } else if (!instruction.jump_targets.empty()) {
            out.targets = instruction.jump_targets;
        } else if (instruction.tail_target) {
            out.leaving = callee_flags(callees, *instruction.tail_target);
        } else if (const auto target = recovery::direct_target(instruction)) {
            out.targets.push_back(*target);
        } else {
            out.leaving = status_flags;
        }
        return out;
    }
    default:
        break;
    }
    out.falls_through = true;
    if (instruction.category() == ZYDIS_CATEGORY_COND_BR) {
        if (instruction.tail_target) {
            out.taken_leaving = callee_flags(callees, *instruction.tail_target);
            out.leaving = out.taken_leaving;
        } else if (const auto target = recovery::direct_target(instruction)) {
            out.targets.push_back(*target);
        }
    }
    return out;
}

std::uint32_t FlagFlow::live_before(std::uint32_t address) const
{
    const auto found = live_in.find(address);
    return found != live_in.end() ? found->second : status_flags;
}

FlagFlow flag_flow(const RecoveredFunction& function, const TargetKnowledge& knowledge, const SitePatches& patches,
                   const CalleeLookup& callees, std::uint32_t returned)
{
    FlagFlow flow;
    std::vector<LivenessNode> nodes;
    nodes.reserve(function.instructions.size());
    flow.joined.insert(function.entry);
    for (const auto& [address, instruction] : function.instructions) {
        const FlagEffect effect = flag_effect(instruction, function.entry, patches, callees);
        LivenessNode node{address, instruction.end(), successors_of(instruction, callees), effect.reads,
                          effect.writes, 0};
        node.leaving = instruction.mnemonic() == ZYDIS_MNEMONIC_RET ? returned : node.next.leaving;
        flow.joined.insert(node.next.targets.begin(), node.next.targets.end());
        if (const auto labels = patches.site_labels(function.entry, instruction)) {
            flow.joined.insert(labels->begin(), labels->end());
            flow.joined.insert(instruction.end());
        }
        nodes.push_back(std::move(node));
    }
    for (const CheckedSimdBlock& block : knowledge.emitter.checked_simd_blocks) {
        if (block.entry == function.entry) {
            flow.joined.insert(block.end);
        }
    }
    // A successor outside the function reads every flag.
    Liveness liveness = backward_liveness(nodes, status_flags);
    flow.live_in = std::move(liveness.live_in);
    flow.live_out = std::move(liveness.live_out);
    return flow;
}

Liveness backward_liveness(const std::vector<LivenessNode>& nodes, std::uint32_t outside)
{
    Liveness liveness;
    for (const LivenessNode& node : nodes) {
        liveness.live_in[node.address] = 0;
    }
    const auto before = [&](std::uint32_t address) {
        const auto found = liveness.live_in.find(address);
        return found != liveness.live_in.end() ? found->second : outside;
    };
    for (bool changed = true; changed;) {
        changed = false;
        for (auto node = nodes.rbegin(); node != nodes.rend(); ++node) {
            std::uint32_t out = node->leaving;
            if (node->next.falls_through) {
                out |= before(node->end);
            }
            for (const std::uint32_t target : node->next.targets) {
                out |= before(target);
            }
            liveness.live_out[node->address] = out;
            const std::uint32_t in = node->reads | (out & ~node->kills);
            std::uint32_t& stored = liveness.live_in[node->address];
            if (stored != in) {
                stored = in;
                changed = true;
            }
        }
    }
    return liveness;
}

namespace {

constexpr std::uint8_t all_registers = 0xFF;

// Bit n for the enclosing 32-bit general register n of `reg`; 0 for any other register.
std::uint8_t register_bit(ZydisRegister reg)
{
    const ZydisRegister enclosing = ZydisRegisterGetLargestEnclosing(ZYDIS_MACHINE_MODE_LEGACY_32, reg);
    if (enclosing < ZYDIS_REGISTER_EAX || enclosing > ZYDIS_REGISTER_EDI) {
        return 0;
    }
    return static_cast<std::uint8_t>(1U << (enclosing - ZYDIS_REGISTER_EAX));
}

struct RegisterEffect {
    std::uint8_t reads = 0;   // values observed
    std::uint8_t kills = 0;   // replaced whole on every path
    std::uint8_t changes = 0; // possibly changed
};

RegisterEffect register_effect(const DecodedInstruction& instruction, std::uint32_t entry, const SitePatches& patches,
                               const CalleeLookup& callees)
{
    if (patches.site_labels(entry, instruction)) {
        return {all_registers, 0, all_registers};
    }
    RegisterEffect effect;
    for (unsigned i = 0; i < instruction.instruction.operand_count; ++i) {
        const ZydisDecodedOperand& operand = instruction.operands[i];
        if (operand.type == ZYDIS_OPERAND_TYPE_MEMORY) {
            effect.reads |= register_bit(operand.mem.base) | register_bit(operand.mem.index);
            continue;
        }
        if (operand.type != ZYDIS_OPERAND_TYPE_REGISTER) {
            continue;
        }
        const std::uint8_t bit = register_bit(operand.reg.value);
        if ((operand.actions & ZYDIS_OPERAND_ACTION_MASK_READ) != 0) {
            effect.reads |= bit;
        }
        if ((operand.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE) != 0) {
            effect.changes |= bit;
            const bool whole = operand.size == 32 && (operand.actions & ZYDIS_OPERAND_ACTION_CONDWRITE) == 0;
            if (whole) {
                effect.kills |= bit;
            } else {
                effect.reads |= bit;
            }
        }
    }
    const auto unknown = [&] {
        effect.reads = all_registers;
        effect.changes = all_registers;
    };
    const auto callee = [&](std::uint32_t target) {
        const CalleeFacts* facts = callees ? callees(target) : nullptr;
        if (facts == nullptr) {
            unknown();
            return;
        }
        effect.reads |= facts->registers_read;
        effect.changes |= facts->registers_written;
    };
    switch (instruction.mnemonic()) {
    case ZYDIS_MNEMONIC_CALL:
        if (instruction.kernel_ordinal) {
            unknown();
        } else if (const auto target = recovery::direct_target(instruction)) {
            callee(*target);
        } else if (instruction.zero_guard || instruction.fault_target) {
            // The run ends with the refusal.
        } else if (instruction.jump_targets.empty()) {
            unknown();
        } else {
            for (const std::uint32_t t : instruction.jump_targets) {
                callee(t);
            }
        }
        break;
    case ZYDIS_MNEMONIC_JMP:
        if (instruction.kernel_ordinal || (instruction.operands[0].type != ZYDIS_OPERAND_TYPE_POINTER
                                           && !instruction.zero_guard && !instruction.fault_target
                                           && !instruction.tail_dispatch && instruction.jump_targets.empty()
                                           && !instruction.tail_target && !recovery::direct_target(instruction))) {
            unknown();
        } else if (instruction.tail_dispatch) {
            for (const std::uint32_t t : instruction.jump_targets) {
                callee(t);
            }
        } else if (instruction.tail_target) {
            callee(*instruction.tail_target);
        }
        break;
    case ZYDIS_MNEMONIC_INT: case ZYDIS_MNEMONIC_INT3: case ZYDIS_MNEMONIC_DIV: case ZYDIS_MNEMONIC_IDIV:
    case ZYDIS_MNEMONIC_IN: case ZYDIS_MNEMONIC_OUT: case ZYDIS_MNEMONIC_WBINVD:
        // A trap report and the native services read the whole record.
        effect.reads = all_registers;
        break;
    default:
        if (instruction.category() == ZYDIS_CATEGORY_COND_BR && instruction.tail_target) {
            callee(*instruction.tail_target);
        }
        break;
    }
    return effect;
}

} // namespace

namespace {

// Functions whose text is not (only) the translation of their instructions.
bool written_by_hand(const RecoveredFunction& function, const TargetKnowledge& knowledge)
{
    const EmitterTables& tables = knowledge.emitter;
    if (recovery::find_native_platform_api(knowledge, function.entry) != nullptr || tables.dispatcher == function.entry
        || presentation_hook_at_entry(tables, function.entry) || !body_name_suffix(tables, function.entry).empty()) {
        return true;
    }
    try {
        std::string ignored;
        return sprite_search_text(function, tables) || !hand_written_declarations(function, tables).empty()
            || !prologue_lines(function, tables).empty() || !site_locals(function, tables).empty()
            || !wrapper_definitions(function, tables, ignored).empty();
    } catch (const std::exception&) {
        return true;
    }
}

} // namespace

namespace {

// What the stack holds where control passes an instruction, as far as the returns' facts need
// it: the bytes pushed since the entry, the depth at which ebp was set to the stack pointer,
// the register whose entry value each register still holds, and the 4-byte slots that hold an
// entry value.
struct StackState {
    bool reached = false;
    std::optional<std::int64_t> depth = 0;
    std::optional<std::int64_t> frame;
    std::array<std::int8_t, 8> holds{0, 1, 2, 3, 4, 5, 6, 7};
    std::map<std::int64_t, std::int8_t> slots;
    bool operator==(const StackState&) const = default;
};

StackState joined(const StackState& a, const StackState& b)
{
    if (!a.reached) {
        return b;
    }
    StackState out = a;
    if (out.depth != b.depth) out.depth.reset();
    if (out.frame != b.frame) out.frame.reset();
    for (unsigned n = 0; n < 8; ++n) {
        if (out.holds[n] != b.holds[n]) out.holds[n] = -1;
    }
    std::erase_if(out.slots, [&](const auto& slot) {
        const auto other = b.slots.find(slot.first);
        return other == b.slots.end() || other->second != slot.second;
    });
    return out;
}

int register_index(ZydisRegister reg)
{
    const std::uint8_t bit = register_bit(reg);
    return bit == 0 ? -1 : std::countr_zero(bit);
}

struct StackFacts {
    std::uint8_t kept = 0;
    std::uint32_t released = 0;
};

// The registers that every return gives back with their entry values, and the bytes that every
// return releases. A saved register counts as given back only while no address inside the
// function's own frame leaves the stack and frame pointers: a callee writes into its caller's
// frame only through an address that it was given, and into the arguments it was passed.
StackFacts stack_facts(const RecoveredFunction& function, const SitePatches& patches, const CalleeLookup& callees)
{
    constexpr int esp_index = 4, ebp_index = 5;
    std::map<std::uint32_t, StackState> before;
    before[function.entry].reached = true;
    bool failed = false;
    bool escaped = false;
    std::optional<std::uint32_t> released;
    bool released_known = true;
    std::uint8_t kept = 0xFF;
    std::set<std::uint32_t> work{function.entry};
    const auto forget_below = [](StackState& state) {
        if (state.depth) {
            const std::int64_t depth = *state.depth;
            std::erase_if(state.slots, [depth](const auto& slot) { return slot.first > depth; });
        } else {
            state.slots.clear();
        }
    };
    const auto is_frame_register = [](const StackState& state, int index) {
        return index == esp_index || (index == ebp_index && state.frame);
    };
    while (!work.empty() && !failed) {
        const std::uint32_t address = *work.begin();
        work.erase(work.begin());
        const DecodedInstruction* instruction = function.find(address);
        if (instruction == nullptr || patches.site_labels(function.entry, *instruction)) {
            failed = true;
            break;
        }
        StackState state = before[address];
        const ZydisMnemonic m = instruction->mnemonic();
        const auto& operands = instruction->operands;
        const unsigned visible = instruction->instruction.operand_count_visible;
        const int first = visible > 0 && operands[0].type == ZYDIS_OPERAND_TYPE_REGISTER
            ? register_index(operands[0].reg.value) : -1;
        const int second = visible > 1 && operands[1].type == ZYDIS_OPERAND_TYPE_REGISTER
            ? register_index(operands[1].reg.value) : -1;
        const bool whole_first = first >= 0 && operands[0].size == 32;
        // Stores into the frame's own slots replace what they held (the stack operands of pushes,
        // pops and calls are not visible; their slots are followed below).
        for (unsigned i = 0; i < visible; ++i) {
            const ZydisDecodedOperand& operand = operands[i];
            if (operand.type != ZYDIS_OPERAND_TYPE_MEMORY || (operand.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE) == 0
                || operand.mem.type != ZYDIS_MEMOP_TYPE_MEM) {
                continue;
            }
            const int base = register_index(operand.mem.base);
            if (!is_frame_register(state, base)) {
                continue;
            }
            const std::optional<std::int64_t> at = base == esp_index ? state.depth : state.frame;
            if (!at || operand.mem.index != ZYDIS_REGISTER_NONE || m == ZYDIS_MNEMONIC_POP) {
                state.slots.clear();
                continue;
            }
            const std::int64_t slot = *at - (operand.mem.disp.has_displacement ? operand.mem.disp.value : 0);
            const std::int64_t size = operand.size / 8;
            std::erase_if(state.slots, [&](const auto& held) { return held.first > slot - size && held.first < slot + 4; });
        }
        // An address inside the frame that another register or the guest's memory receives.
        if (m == ZYDIS_MNEMONIC_LEA && visible > 1 && is_frame_register(state, register_index(operands[1].mem.base))
            && !(first == ebp_index && register_index(operands[1].mem.base) == esp_index)) {
            escaped = true;
        }
        bool handled = true;
        switch (m) {
        case ZYDIS_MNEMONIC_PUSH: case ZYDIS_MNEMONIC_PUSHF: case ZYDIS_MNEMONIC_PUSHFD: {
            if (instruction->instruction.operand_width != 32) {
                failed = true;
                break;
            }
            std::int8_t held = -1;
            if (m == ZYDIS_MNEMONIC_PUSH && first >= 0) {
                if (is_frame_register(state, first)) {
                    escaped = true;
                }
                held = state.holds[first];
            }
            if (state.depth) {
                *state.depth += 4;
                state.slots[*state.depth] = held;
                if (held < 0) state.slots.erase(*state.depth);
            }
            break;
        }
        case ZYDIS_MNEMONIC_POP: case ZYDIS_MNEMONIC_POPF: case ZYDIS_MNEMONIC_POPFD: {
            if (instruction->instruction.operand_width != 32 || first == esp_index) {
                failed = true;
                break;
            }
            std::int8_t held = -1;
            if (state.depth) {
                const auto slot = state.slots.find(*state.depth);
                held = slot != state.slots.end() ? slot->second : std::int8_t{-1};
                *state.depth -= 4;
            }
            if (m == ZYDIS_MNEMONIC_POP && first >= 0) {
                state.holds[first] = held;
                if (first == ebp_index) state.frame.reset();
            }
            forget_below(state);
            break;
        }
        case ZYDIS_MNEMONIC_LEAVE: {
            state.depth = state.frame;
            std::int8_t held = -1;
            if (state.depth) {
                const auto slot = state.slots.find(*state.depth);
                held = slot != state.slots.end() ? slot->second : std::int8_t{-1};
                *state.depth -= 4;
            }
            state.holds[ebp_index] = held;
            state.frame.reset();
            forget_below(state);
            break;
        }
        case ZYDIS_MNEMONIC_MOV:
            if (whole_first && second >= 0 && operands[1].size == 32) {
                if (first == ebp_index && second == esp_index) {
                    state.frame = state.depth;
                    state.holds[ebp_index] = -1;
                } else if (first == esp_index && second == ebp_index && state.frame) {
                    state.depth = state.frame;
                    forget_below(state);
                } else if (first == esp_index) {
                    failed = true;
                } else {
                    if (is_frame_register(state, second)) {
                        escaped = true;
                    }
                    state.holds[first] = state.holds[second];
                    if (first == ebp_index) state.frame.reset();
                }
            } else {
                handled = false;
            }
            break;
        case ZYDIS_MNEMONIC_ADD: case ZYDIS_MNEMONIC_SUB:
            if (first == esp_index && visible > 1 && operands[1].type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
                if (state.depth) {
                    const auto amount = static_cast<std::int64_t>(static_cast<std::int32_t>(operands[1].imm.value.u));
                    *state.depth += m == ZYDIS_MNEMONIC_ADD ? -amount : amount;
                }
                forget_below(state);
            } else {
                handled = false;
            }
            break;
        case ZYDIS_MNEMONIC_CALL: {
            const std::optional<std::uint32_t> target = recovery::direct_target(*instruction);
            const CalleeFacts* facts = target && !instruction->kernel_ordinal && callees ? callees(*target) : nullptr;
            if (facts == nullptr) {
                state.holds.fill(-1);
                state.depth.reset();
                state.frame.reset();
                state.slots.clear();
                break;
            }
            for (unsigned n = 0; n < 8; ++n) {
                if ((facts->registers_written & ~facts->registers_kept & (1U << n)) != 0) state.holds[n] = -1;
            }
            if (state.depth && facts->stack_released != 0) {
                *state.depth += 4 - static_cast<std::int64_t>(facts->stack_released);
            } else {
                state.depth.reset();
            }
            if ((facts->registers_written & ~facts->registers_kept & (1U << ebp_index)) != 0) state.frame.reset();
            forget_below(state);
            break;
        }
        case ZYDIS_MNEMONIC_RET: {
            const std::uint32_t popped = 4
                + (visible > 0 && operands[0].type == ZYDIS_OPERAND_TYPE_IMMEDIATE
                       ? static_cast<std::uint32_t>(operands[0].imm.value.u & 0xFFFFU) : 0U);
            if (state.depth != 0 || (released && *released != popped)) {
                released_known = false;
            }
            released = popped;
            for (unsigned n = 0; n < 8; ++n) {
                if (state.holds[n] != static_cast<std::int8_t>(n)) kept &= static_cast<std::uint8_t>(~(1U << n));
            }
            continue; // control leaves
        }
        case ZYDIS_MNEMONIC_INT: case ZYDIS_MNEMONIC_INT3:
            continue; // the trap ends the run
        case ZYDIS_MNEMONIC_ENTER: case ZYDIS_MNEMONIC_PUSHAD: case ZYDIS_MNEMONIC_POPAD: case ZYDIS_MNEMONIC_XCHG:
            if (m != ZYDIS_MNEMONIC_XCHG || first == esp_index || second == esp_index) {
                failed = true;
                break;
            }
            handled = false;
            break;
        default:
            handled = false;
            break;
        }
        if (failed) {
            break;
        }
        if (!handled) {
            const RegisterEffect effect = register_effect(*instruction, function.entry, patches, callees);
            for (unsigned i = 0; i < visible; ++i) {
                if (operands[i].type == ZYDIS_OPERAND_TYPE_REGISTER && (operands[i].actions & ZYDIS_OPERAND_ACTION_MASK_READ)
                    && is_frame_register(state, register_index(operands[i].reg.value))
                    && (i > 0 || (operands[0].actions & ZYDIS_OPERAND_ACTION_MASK_WRITE) == 0 || first != esp_index)) {
                    escaped = true;
                }
            }
            for (unsigned n = 0; n < 8; ++n) {
                if ((effect.changes & (1U << n)) != 0) state.holds[n] = -1;
            }
            if ((effect.changes & (1U << esp_index)) != 0) {
                state.depth.reset();
                state.slots.clear();
            }
            if ((effect.changes & (1U << ebp_index)) != 0) state.frame.reset();
        }
        const Successors next = successors_of(*instruction, callees);
        if (next.leaving != 0 || (m == ZYDIS_MNEMONIC_JMP && next.targets.empty())
            || (instruction->category() == ZYDIS_CATEGORY_COND_BR && instruction->tail_target)) {
            failed = true; // leaves other than by a return
            break;
        }
        std::vector<std::uint32_t> targets = next.targets;
        if (next.falls_through) {
            targets.push_back(instruction->end());
        }
        state.reached = true;
        for (const std::uint32_t target : targets) {
            StackState& stored = before[target];
            const StackState merged = joined(stored, state);
            if (!(merged == stored)) {
                stored = merged;
                work.insert(target);
            }
        }
    }
    StackFacts facts;
    if (failed) {
        return facts;
    }
    facts.kept = escaped ? 0 : static_cast<std::uint8_t>(kept & ~(1U << esp_index));
    facts.released = released && released_known ? *released : 0;
    return facts;
}

} // namespace

CalleeFacts assumed_facts(const RecoveredFunction& function)
{
    CalleeFacts facts{0, 0, 0, 0xFF, 0};
    for (const auto& [address, instruction] : function.instructions) {
        if (instruction.mnemonic() == ZYDIS_MNEMONIC_RET) {
            facts.stack_released = 4
                + (instruction.instruction.operand_count_visible > 0
                       ? static_cast<std::uint32_t>(instruction.operands[0].imm.value.u & 0xFFFFU) : 0U);
            break;
        }
    }
    return facts;
}

std::set<std::uint32_t> loop_checkpoint_sites(const RecoveredFunction& function, const EmitterTables& tables,
                                              const SitePatches& patches, const CalleeLookup& callees)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> backward; // (from, to)
    for (const recovery::ControlEdge& edge : function.edges) {
        if ((edge.kind == "conditional" || edge.kind == "table-jump" || edge.kind == "jump") && edge.to
            && *edge.to <= edge.from) {
            backward.emplace_back(edge.from, *edge.to);
        }
    }
    // A counted inner loop: its head is reached backwards only from one conditional branch at
    // `from`, which repeats while a register that the instruction before it counts down by one
    // stays above zero (jnz, jns or jg after dec or sub 1); nothing else in the loop's range of
    // addresses changes that register, transfers backwards or holds a patch; and another loop
    // holds the whole range. A cycle through the head that passes no other head stays in the
    // range and counts the register down once per turn, so it ends within 2^32 turns, and the
    // enclosing loop's head, whose checkpoint stays, comes round between its runs.
    const auto counted_inner = [&](std::uint32_t from, std::uint32_t head) {
        const DecodedInstruction* branch = function.find(from);
        if (branch == nullptr || from == head) {
            return false;
        }
        const ZydisMnemonic repeat = branch->mnemonic();
        if (repeat != ZYDIS_MNEMONIC_JNZ && repeat != ZYDIS_MNEMONIC_JNS && repeat != ZYDIS_MNEMONIC_JNLE) {
            return false;
        }
        const DecodedInstruction* counter = function.predecessor(from);
        if (counter == nullptr || counter->address < head) {
            return false;
        }
        const ZydisDecodedOperand& counted = counter->operands[0];
        const bool down_by_one = counter->mnemonic() == ZYDIS_MNEMONIC_DEC
            || (counter->mnemonic() == ZYDIS_MNEMONIC_SUB && counter->operands[1].type == ZYDIS_OPERAND_TYPE_IMMEDIATE
                && counter->operands[1].imm.value.u == 1);
        if (!down_by_one || counted.type != ZYDIS_OPERAND_TYPE_REGISTER || counted.size != 32
            || register_bit(counted.reg.value) == 0) {
            return false;
        }
        const std::uint8_t bit = register_bit(counted.reg.value);
        for (auto it = function.instructions.lower_bound(head); it != function.instructions.end() && it->first <= from;
             ++it) {
            const DecodedInstruction& instruction = it->second;
            if (in_checked_simd_block(tables, function.entry, instruction.address) || patches.site_labels(function.entry, instruction)
                || (instruction.address != counter->address
                    && (register_effect(instruction, function.entry, patches, callees).changes & bit) != 0)) {
                return false;
            }
        }
        bool enclosed = false;
        for (const auto& [other_from, other_to] : backward) {
            if (other_from == from && other_to == head) {
                continue;
            }
            if ((other_from >= head && other_from <= from) || (other_to >= head && other_to <= from)) {
                return false;
            }
            enclosed = enclosed || (other_to < head && other_from > from);
        }
        return enclosed;
    };
    std::map<std::uint32_t, std::vector<std::uint32_t>> sources;
    for (const auto& [from, to] : backward) {
        sources[to].push_back(from);
    }
    std::set<std::uint32_t> sites;
    for (const auto& [head, from] : sources) {
        if (from.size() != 1 || !counted_inner(from.front(), head)) {
            sites.insert(head);
        }
    }
    return sites;
}

std::optional<std::uint32_t> direct_entry_taken(const DecodedInstruction& instruction, std::uint32_t entry,
                                                const SitePatches& patches, const CalleeLookup& callees,
                                                const FlagFlow& flow)
{
    if (instruction.mnemonic() != ZYDIS_MNEMONIC_CALL || instruction.kernel_ordinal || !callees
        || patches.site_labels(entry, instruction)) {
        return std::nullopt;
    }
    const std::optional<std::uint32_t> target = recovery::direct_target(instruction);
    const CalleeFacts* facts = target ? callees(*target) : nullptr;
    if (facts == nullptr || !facts->direct_entry || flow.live_out.at(instruction.address) != 0) {
        return std::nullopt;
    }
    return target;
}

std::set<std::uint32_t> direct_entries_taken(const RecoveredFunction& function, const TargetKnowledge& knowledge,
                                             const SitePatches& patches, const CalleeLookup& callees,
                                             std::uint32_t returned)
{
    std::set<std::uint32_t> taken;
    if (written_by_hand(function, knowledge)) {
        return taken;
    }
    const FlagFlow flow = flag_flow(function, knowledge, patches, callees, returned);
    for (const auto& [address, instruction] : function.instructions) {
        if (const std::optional<std::uint32_t> target =
                direct_entry_taken(instruction, function.entry, patches, callees, flow)) {
            taken.insert(*target);
        }
    }
    return taken;
}

namespace {

// A function with patch sites or checked SIMD blocks has one entry only.
bool takes_direct_entry(const RecoveredFunction& function, const TargetKnowledge& knowledge,
                        const SitePatches& patches)
{
    for (const CheckedSimdBlock& block : knowledge.emitter.checked_simd_blocks) {
        if (block.entry == function.entry) {
            return false;
        }
    }
    for (const auto& [address, instruction] : function.instructions) {
        if (patches.site_labels(function.entry, instruction)) {
            return false;
        }
    }
    return true;
}

// Flags left out at the returns save about a nanosecond per call: a quarter of a small
// function's call, little of a larger one's, while a second instance of the body costs a
// compile of the whole function. Only a function of at most this many instructions keeps one
// for its flags alone.
constexpr std::size_t small_function = 32;

// Whether the function written for returns that leave no flag to their callers is worth a
// second instance of its body: it computes other flags, because some instruction that writes
// flags, a call among them, then writes fewer of them, and either the function is small or a
// call then takes its callee's direct entry instead of the table's, which saves moving every
// register through the record. Otherwise the function has one body, which computes them.
bool direct_flags_differ(const RecoveredFunction& function, const TargetKnowledge& knowledge,
                         const SitePatches& patches, const CalleeLookup& callees, const FlagFlow& flow)
{
    const FlagFlow flagless = flag_flow(function, knowledge, patches, callees, 0);
    bool fewer = false;
    for (const auto& [address, instruction] : function.instructions) {
        const std::uint32_t before = flow.live_out.at(address);
        const std::uint32_t after = flagless.live_out.at(address);
        if (instruction.mnemonic() == ZYDIS_MNEMONIC_CALL) {
            // A call differs where it takes its callee's direct entry instead.
            if (direct_entry_taken(instruction, function.entry, patches, callees, flagless)
                && !direct_entry_taken(instruction, function.entry, patches, callees, flow)) {
                return true;
            }
        } else if (const std::uint32_t writes = flag_effect(instruction, function.entry, patches, callees).writes;
                   (before & writes) != (after & writes)) {
            fewer = true;
        }
    }
    return fewer && function.instructions.size() <= small_function;
}

} // namespace

CalleeFacts function_facts(const RecoveredFunction& function, const TargetKnowledge& knowledge,
                           const SitePatches& patches, const CalleeLookup& callees)
{
    CalleeFacts facts;
    if (written_by_hand(function, knowledge)) {
        return facts;
    }
    const FlagFlow flow = flag_flow(function, knowledge, patches, callees);
    facts.flags_read = flow.live_before(function.entry);
    facts.direct_entry = takes_direct_entry(function, knowledge, patches);
    facts.direct_flags_differ = facts.direct_entry && direct_flags_differ(function, knowledge, patches, callees, flow);

    std::vector<LivenessNode> nodes;
    std::uint8_t changes = 0;
    for (const auto& [address, instruction] : function.instructions) {
        const RegisterEffect effect = register_effect(instruction, function.entry, patches, callees);
        changes |= effect.changes;
        nodes.push_back({address, instruction.end(), successors_of(instruction, callees), effect.reads, effect.kills, 0});
    }
    const Liveness liveness = backward_liveness(nodes, all_registers);
    const auto entry = liveness.live_in.find(function.entry);
    facts.registers_read =
        static_cast<std::uint8_t>(entry != liveness.live_in.end() ? entry->second : all_registers);
    facts.registers_written = changes;
    const StackFacts stack = stack_facts(function, patches, callees);
    facts.registers_kept = static_cast<std::uint8_t>(stack.kept & changes);
    facts.stack_released = stack.released;
    return facts;
}

} // namespace qorn::emitter

namespace qorn::emitter {

namespace {

constexpr std::int64_t longest_span = 4096;

struct PlannedAccess {
    std::string key;  // the base, index, scale and segment that the span is keyed by
    std::string text; // the address text that the lowering writes
    std::int64_t offset = 0;
    unsigned size = 0;
    const ZydisDecodedOperand* operand = nullptr; // none for the stack pointer's own slot
};

struct OpenSpan {
    std::uint32_t start = 0;
    std::int64_t start_delta = 0; // the stack pointer's delta where the span opens
    std::int64_t low = 0;
    std::int64_t high = 0;
    const ZydisDecodedOperand* operand = nullptr;
    std::vector<std::pair<std::uint32_t, PlannedAccess>> accesses;
};

std::string access_key(const ZydisDecodedOperand& operand)
{
    return fmt::format("{}:{}:{}:{}", static_cast<int>(operand.mem.segment == ZYDIS_REGISTER_FS || operand.mem.segment == ZYDIS_REGISTER_GS ? operand.mem.segment : ZYDIS_REGISTER_NONE),
                       static_cast<int>(operand.mem.base), static_cast<int>(operand.mem.index), operand.mem.scale);
}

const std::string stack_key = "stack";

bool uses_register(const ZydisDecodedOperand& operand, std::uint8_t bits)
{
    return (register_bit(operand.mem.base) & bits) != 0 || (register_bit(operand.mem.index) & bits) != 0;
}

// The instructions whose lowerings read and write their memory operands through the operand
// texts, and so can take a span.
bool takes_operand_spans(const DecodedInstruction& instruction)
{
    const ZydisMnemonic m = instruction.mnemonic();
    if (m == ZYDIS_MNEMONIC_LEA || m == ZYDIS_MNEMONIC_XLAT) {
        return false;
    }
    const ZydisInstructionCategory category = instruction.category();
    // x87 memory operands: the lowering takes their host bytes once, through the span.
    const bool x87 = instruction.instruction.opcode_map == ZYDIS_OPCODE_MAP_DEFAULT && instruction.instruction.opcode >= 0xD8
        && instruction.instruction.opcode <= 0xDF;
    return is_integer(m) || category == ZYDIS_CATEGORY_CMOV || category == ZYDIS_CATEGORY_SETCC
        || m == ZYDIS_MNEMONIC_PUSH || m == ZYDIS_MNEMONIC_POP || x87;
}

// Control leaves the straight line after these, or registers come back from the processor
// record.
bool ends_straight_line(const DecodedInstruction& instruction)
{
    switch (instruction.mnemonic()) {
    case ZYDIS_MNEMONIC_CALL: case ZYDIS_MNEMONIC_JMP: case ZYDIS_MNEMONIC_RET: case ZYDIS_MNEMONIC_INT:
    case ZYDIS_MNEMONIC_INT3: case ZYDIS_MNEMONIC_IN: case ZYDIS_MNEMONIC_OUT: case ZYDIS_MNEMONIC_WBINVD:
    case ZYDIS_MNEMONIC_RDTSC: case ZYDIS_MNEMONIC_POPAD: case ZYDIS_MNEMONIC_LEAVE:
        return true;
    default:
        return is_string_instruction(instruction) || instruction.kernel_ordinal.has_value();
    }
}

// How the instruction moves the stack pointer, where the amount is known.
std::optional<std::int64_t> stack_move(const DecodedInstruction& instruction)
{
    const ZydisMnemonic m = instruction.mnemonic();
    const std::int64_t width = instruction.instruction.operand_width / 8;
    switch (m) {
    case ZYDIS_MNEMONIC_PUSH: case ZYDIS_MNEMONIC_PUSHF: case ZYDIS_MNEMONIC_PUSHFD:
        return -width;
    case ZYDIS_MNEMONIC_POP:
        if (instruction.operands[0].type == ZYDIS_OPERAND_TYPE_REGISTER
            && register_bit(instruction.operands[0].reg.value) == (1U << 4)) {
            return std::nullopt;
        }
        return width;
    case ZYDIS_MNEMONIC_POPF: case ZYDIS_MNEMONIC_POPFD:
        return width;
    case ZYDIS_MNEMONIC_ADD: case ZYDIS_MNEMONIC_SUB:
        if (instruction.operands[0].type == ZYDIS_OPERAND_TYPE_REGISTER
            && instruction.operands[0].reg.value == ZYDIS_REGISTER_ESP
            && instruction.operands[1].type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
            const auto amount = static_cast<std::int64_t>(static_cast<std::int32_t>(instruction.operands[1].imm.value.u));
            return m == ZYDIS_MNEMONIC_ADD ? amount : -amount;
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// The accesses that take spans, in the order the lowering makes them, with the stack pointer's
// delta within the instruction.
std::vector<std::pair<PlannedAccess, std::int64_t>> planned_accesses(const DecodedInstruction& instruction)
{
    std::vector<std::pair<PlannedAccess, std::int64_t>> out;
    const ZydisMnemonic m = instruction.mnemonic();
    const unsigned width = instruction.instruction.operand_width;
    const auto slot = [&](std::int64_t delta) {
        out.push_back({{stack_key, "esp", 0, width / 8, nullptr}, delta});
    };
    const auto operands = [&](std::int64_t delta) {
        for (unsigned i = 0; i < instruction.instruction.operand_count_visible; ++i) {
            const ZydisDecodedOperand& operand = instruction.operands[i];
            if (operand.type != ZYDIS_OPERAND_TYPE_MEMORY || operand.mem.type != ZYDIS_MEMOP_TYPE_MEM
                || (operand.size != 8 && operand.size != 16 && operand.size != 32)) {
                continue;
            }
            EmitterState scratch;
            const bool on_stack = operand.mem.base == ZYDIS_REGISTER_ESP && operand.mem.index == ZYDIS_REGISTER_NONE
                && operand.mem.segment != ZYDIS_REGISTER_FS && operand.mem.segment != ZYDIS_REGISTER_GS;
            PlannedAccess access{on_stack ? stack_key : access_key(operand),
                                 address_text(scratch, operand),
                                 operand.mem.disp.has_displacement ? operand.mem.disp.value : 0, operand.size / 8U,
                                 &operand};
            out.push_back({access, delta});
        }
    };
    if (m == ZYDIS_MNEMONIC_PUSH) {
        if (width == 16 || width == 32) {
            operands(0);
            slot(-static_cast<std::int64_t>(width / 8));
        }
    } else if (m == ZYDIS_MNEMONIC_POP) {
        if (width == 16 || width == 32) {
            slot(0);
            operands(width / 8);
        }
    } else if (m == ZYDIS_MNEMONIC_CALL) {
        if (width == 32 && !instruction.kernel_ordinal) {
            if (!recovery::direct_target(instruction)) {
                operands(0);
            }
            out.push_back({{stack_key, "esp", 0, 4, nullptr}, -4});
        }
    } else if (m == ZYDIS_MNEMONIC_RET) {
        if (width == 32) {
            out.push_back({{stack_key, "esp", 0, 4, nullptr}, 0});
        }
    } else if (takes_operand_spans(instruction)) {
        operands(0);
    }
    return out;
}

bool is_general_register(ZydisRegister reg)
{
    return reg >= ZYDIS_REGISTER_EAX && reg <= ZYDIS_REGISTER_EDI;
}

// The constant by which the instruction steps a whole general register: inc, dec, add or sub of
// an immediate, lea of the register plus a displacement.
std::optional<std::pair<int, std::int64_t>> register_step(const DecodedInstruction& instruction)
{
    const auto& operands = instruction.operands;
    if (instruction.instruction.operand_count_visible == 0 || operands[0].type != ZYDIS_OPERAND_TYPE_REGISTER
        || !is_general_register(operands[0].reg.value)) {
        return std::nullopt;
    }
    const int target = register_index(operands[0].reg.value);
    const bool immediate =
        instruction.instruction.operand_count_visible > 1 && operands[1].type == ZYDIS_OPERAND_TYPE_IMMEDIATE;
    const auto amount = [&] { return static_cast<std::int64_t>(static_cast<std::int32_t>(operands[1].imm.value.u)); };
    switch (instruction.mnemonic()) {
    case ZYDIS_MNEMONIC_INC:
        return std::pair{target, std::int64_t{1}};
    case ZYDIS_MNEMONIC_DEC:
        return std::pair{target, std::int64_t{-1}};
    case ZYDIS_MNEMONIC_ADD:
        return immediate ? std::optional{std::pair{target, amount()}} : std::nullopt;
    case ZYDIS_MNEMONIC_SUB:
        return immediate ? std::optional{std::pair{target, -amount()}} : std::nullopt;
    case ZYDIS_MNEMONIC_LEA: {
        const ZydisDecodedOperand& source = operands[1];
        if (source.mem.base != operands[0].reg.value || source.mem.index != ZYDIS_REGISTER_NONE
            || instruction.instruction.address_width != 32) {
            return std::nullopt;
        }
        return std::pair{target, source.mem.disp.has_displacement ? source.mem.disp.value : std::int64_t{0}};
    }
    default:
        return std::nullopt;
    }
}

// A loop's counter: the register that the instructions before the branch back to the head
// count down by a constant, and the text of a bound on the turns (each one a run from the head
// to that branch) that its entry value allows. Turns counted to 2^32 and more are only a bound
// where a span of so many turns cannot lie in the window.
struct LoopCounter {
    int counted = -1;
    std::uint32_t address = 0; // the instruction that counts it down
    std::string turns;
};

std::optional<LoopCounter> loop_counter(const RecoveredFunction& function, const DecodedInstruction& branch)
{
    const DecodedInstruction* before = function.predecessor(branch.address);
    if (before == nullptr) {
        return std::nullopt;
    }
    // An unsigned bound on the counter after it, when a compare stands between it and the branch.
    std::optional<std::uint64_t> bound;
    const DecodedInstruction* counter = before;
    if (before->mnemonic() == ZYDIS_MNEMONIC_CMP) {
        const auto& compared = before->operands;
        if (compared[0].type != ZYDIS_OPERAND_TYPE_REGISTER || !is_general_register(compared[0].reg.value)
            || compared[1].type != ZYDIS_OPERAND_TYPE_IMMEDIATE) {
            return std::nullopt;
        }
        bound = static_cast<std::uint32_t>(compared[1].imm.value.u);
        counter = function.predecessor(before->address);
        if (counter == nullptr || counter->instruction.operand_count_visible == 0
            || counter->operands[0].type != ZYDIS_OPERAND_TYPE_REGISTER
            || counter->operands[0].reg.value != compared[0].reg.value) {
            return std::nullopt;
        }
    }
    const std::optional<std::pair<int, std::int64_t>> step = register_step(*counter);
    if (!step || counter->mnemonic() == ZYDIS_MNEMONIC_LEA || step->second >= 0) {
        return std::nullopt;
    }
    const std::uint64_t down = static_cast<std::uint64_t>(-step->second);
    const std::string name(register_name(static_cast<std::uint32_t>(step->first)));
    LoopCounter out{step->first, counter->address, {}};
    const ZydisMnemonic repeat = branch.mnemonic();
    if (bound) {
        // Repeats while the counter stays at or above the bound: with a bound no smaller than the
        // step, the counter cannot pass below zero on the way.
        if (repeat != ZYDIS_MNEMONIC_JNB || *bound < down) {
            return std::nullopt;
        }
        out.turns = fmt::format("({0} >= {1}U ? std::uint64_t{{({0} - {1}U) / {2}U}} + 1U : {0} >= {2}U ? "
                                "std::uint64_t{{1}} : 0x100000000ULL)",
                                name, *bound, down);
        return out;
    }
    switch (repeat) {
    case ZYDIS_MNEMONIC_JNZ:
        out.turns = down == 1 ? fmt::format("({0} != 0U ? std::uint64_t{{{0}}} : 0x100000000ULL)", name)
                              : fmt::format("({0} != 0U && {0} % {1}U == 0U ? std::uint64_t{{{0} / {1}U}} : "
                                            "0x100000000ULL)",
                                            name, down);
        return out;
    case ZYDIS_MNEMONIC_JNS:
        if (down != 1) {
            return std::nullopt;
        }
        out.turns = fmt::format("({0} <= 0x80000000U ? std::uint64_t{{{0}}} + 1U : std::uint64_t{{1}})", name);
        return out;
    default:
        return std::nullopt;
    }
}

// The instructions that keep a loop's accesses checked one by one: calls and every other
// transfer out of translated code, patches, checked SIMD blocks, and what ends straight-line
// spans for reloading registers from the processor record.
bool keeps_loop_checks(const DecodedInstruction& instruction, const RecoveredFunction& function,
                       const TargetKnowledge& knowledge, const SitePatches& patches)
{
    if (in_checked_simd_block(knowledge.emitter, function.entry, instruction.address)
        || patches.site_labels(function.entry, instruction) || instruction.kernel_ordinal || instruction.tail_target) {
        return true;
    }
    switch (instruction.mnemonic()) {
    case ZYDIS_MNEMONIC_RET:
        return false;
    case ZYDIS_MNEMONIC_JMP: {
        const Successors next = successors_of(instruction, {});
        return next.targets.empty() || next.leaving != 0 || instruction.tail_dispatch;
    }
    default:
        return ends_straight_line(instruction);
    }
}

// The window spans of loops. A loop is the run of instructions from a head to the last branch
// back to it; it is planned only where nothing but the instruction before the head enters it,
// by falling through, so that the spans opened on that edge hold wherever control is inside.
// Outer loops go first, so that an access through registers that neither loop changes is
// checked where the outer loop is entered.
SpanPlan plan_loop_spans(const RecoveredFunction& function, const TargetKnowledge& knowledge,
                         const SitePatches& patches)
{
    SpanPlan plan;
    struct Edge {
        std::uint32_t from = 0;
        bool falls = false;
    };
    std::map<std::uint32_t, std::vector<Edge>> incoming;
    std::map<std::uint32_t, std::vector<std::uint32_t>> backward; // by head: the branches back to it
    // Entered from outside the instructions' own transfers.
    std::set<std::uint32_t> entered{function.entry};
    for (const auto& [address, instruction] : function.instructions) {
        const Successors next = successors_of(instruction, {});
        if (next.falls_through) {
            incoming[instruction.end()].push_back({address, true});
        }
        for (const std::uint32_t target : next.targets) {
            incoming[target].push_back({address, false});
            if (target <= address) {
                backward[target].push_back(address);
            }
        }
        if (const auto labels = patches.site_labels(function.entry, instruction)) {
            entered.insert(labels->begin(), labels->end());
            entered.insert(instruction.end());
        }
    }
    for (const CheckedSimdBlock& block : knowledge.emitter.checked_simd_blocks) {
        if (block.entry == function.entry) {
            entered.insert(block.end);
        }
    }

    struct Loop {
        std::uint32_t head = 0;
        std::uint32_t last = 0; // the last branch back to the head
        const DecodedInstruction* before = nullptr;
    };
    std::vector<Loop> loops;
    for (const auto& [head, sources] : backward) {
        const std::uint32_t last = *std::max_element(sources.begin(), sources.end());
        const DecodedInstruction* before = function.predecessor(head);
        if (before == nullptr || is_control_transfer(before->mnemonic()) || !successors_of(*before, {}).falls_through
            || keeps_loop_checks(*before, function, knowledge, patches)) {
            continue;
        }
        bool whole = function.find(head) != nullptr;
        std::uint32_t expected = head;
        for (auto it = function.instructions.lower_bound(head); whole && it != function.instructions.end()
             && it->first <= last;
             ++it) {
            const DecodedInstruction& instruction = it->second;
            whole = it->first == expected && !entered.contains(it->first)
                && !keeps_loop_checks(instruction, function, knowledge, patches);
            expected = instruction.end();
            if (const auto found = incoming.find(it->first); whole && found != incoming.end()) {
                for (const Edge& edge : found->second) {
                    const bool inside = edge.from >= head && edge.from <= last;
                    whole = whole && (inside || (it->first == head && edge.falls && edge.from == before->address));
                }
            }
        }
        if (whole) {
            loops.push_back({head, last, before});
        }
    }
    std::stable_sort(loops.begin(), loops.end(),
                     [](const Loop& a, const Loop& b) { return a.last - a.head > b.last - b.head; });

    for (const Loop& loop : loops) {
        const auto range_begin = function.instructions.lower_bound(loop.head);
        const auto range_end = function.instructions.upper_bound(loop.last);
        // Registers the loop changes, and for those that one instruction steps by a constant,
        // the instruction and the step.
        std::uint8_t changed = 0;
        std::array<int, 8> writers{};
        std::array<std::optional<std::pair<std::uint32_t, std::int64_t>>, 8> steps;
        bool single_back = backward.at(loop.head).size() == 1;
        for (auto it = range_begin; it != range_end; ++it) {
            const DecodedInstruction& instruction = it->second;
            const std::uint8_t changes = register_effect(instruction, function.entry, patches, {}).changes;
            changed |= changes;
            for (int n = 0; n < 8; ++n) {
                if ((changes & (1U << n)) != 0) {
                    ++writers[n];
                }
            }
            if (const auto step = register_step(instruction)) {
                steps[step->first] = std::pair{it->first, step->second};
            }
            for (const std::uint32_t target : successors_of(instruction, {}).targets) {
                if (target >= loop.head && target <= it->first && it->first != loop.last) {
                    single_back = false;
                }
            }
        }
        // A loop counted down: each turn runs from the head to the last branch, passing each
        // step that no branch inside the loop jumps over, exactly once.
        std::optional<LoopCounter> counter;
        const DecodedInstruction* branch = function.find(loop.last);
        if (single_back && branch->category() == ZYDIS_CATEGORY_COND_BR) {
            counter = loop_counter(function, *branch);
        }
        std::array<std::optional<std::int64_t>, 8> stepped;
        for (int n = 0; n < 8 && counter; ++n) {
            if (writers[n] != 1 || !steps[n]) {
                continue;
            }
            const std::uint32_t at = steps[n]->first;
            bool passed = true;
            for (auto it = range_begin; it != range_end && passed; ++it) {
                for (const std::uint32_t target : successors_of(it->second, {}).targets) {
                    passed = passed && !(it->first < at && target > at && target <= loop.last);
                }
            }
            if (passed) {
                stepped[n] = steps[n]->second;
            }
        }
        if (counter && !stepped[counter->counted]) {
            counter.reset();
            stepped.fill(std::nullopt);
        }

        struct Member {
            std::uint32_t at = 0;
            PlannedAccess access;
            std::int64_t offset = 0; // from the first turn's value of the registers
        };
        struct Group {
            std::int64_t stride = 0;
            bool moves = false;
            std::vector<Member> members;
        };
        std::map<std::string, Group> groups;
        for (auto it = range_begin; it != range_end; ++it) {
            for (const auto& [access, delta] : planned_accesses(it->second)) {
                const ZydisDecodedOperand* operand = access.operand;
                if (operand == nullptr || plan.uses.contains({it->first, access.text})
                    || (operand->mem.base == ZYDIS_REGISTER_NONE && operand->mem.index == ZYDIS_REGISTER_NONE)
                    || operand->mem.segment == ZYDIS_REGISTER_FS || operand->mem.segment == ZYDIS_REGISTER_GS
                    || it->second.instruction.address_width != 32) {
                    continue;
                }
                std::int64_t stride = 0;
                std::int64_t offset = access.offset;
                bool known = true;
                bool moves = false;
                const auto add = [&](ZydisRegister reg, std::int64_t scale) {
                    if (reg == ZYDIS_REGISTER_NONE) {
                        return;
                    }
                    const int n = register_index(reg);
                    if (!is_general_register(reg) || n < 0) {
                        known = false;
                    } else if ((changed & (1U << n)) == 0) {
                        return;
                    } else if (!stepped[n]) {
                        known = false;
                    } else {
                        moves = true;
                        stride += scale * *stepped[n];
                        if (it->first > steps[n]->first) {
                            offset += scale * *stepped[n];
                        }
                    }
                };
                add(operand->mem.base, 1);
                add(operand->mem.index, operand->mem.scale);
                if (!known) {
                    continue;
                }
                Group& group = groups[access.key];
                group.stride = stride;
                group.moves = group.moves || moves;
                group.members.push_back({it->first, access, offset});
            }
        }
        for (const auto& [key, group] : groups) {
            std::int64_t low = group.members.front().offset;
            std::int64_t high = low;
            for (const Member& member : group.members) {
                low = std::min(low, member.offset);
                high = std::max(high, member.offset + static_cast<std::int64_t>(member.access.size));
            }
            if (high - low > longest_span) {
                continue;
            }
            const unsigned number = plan.count++;
            ZydisDecodedOperand first = *group.members.front().access.operand;
            first.mem.disp.has_displacement = ZYAN_TRUE;
            first.mem.disp.value = low;
            EmitterState scratch;
            SpanPlan::Start start{number, address_text(scratch, first), static_cast<std::uint32_t>(high - low), {}, 0};
            const bool stepped_span = group.moves && group.stride != 0;
            if (stepped_span) {
                start.turns = counter->turns;
                start.stride = group.stride;
            }
            plan.entries[loop.before->address].push_back(start);
            for (const Member& member : group.members) {
                plan.uses[{member.at, member.access.text}] = {
                    number, static_cast<std::uint32_t>(member.offset - low), stepped_span};
            }
        }
    }
    return plan;
}

} // namespace

SpanPlan plan_window_spans(const RecoveredFunction& function, const TargetKnowledge& knowledge, const FlagFlow& flow,
                           const SitePatches& patches)
{
    SpanPlan plan;
    std::map<std::string, OpenSpan> open;
    std::int64_t stack_delta = 0;
    const auto close = [&](const std::string& key) {
        const auto found = open.find(key);
        if (found == open.end()) {
            return;
        }
        const OpenSpan& span = found->second;
        if (span.accesses.size() >= 2) {
            const unsigned number = plan.count++;
            std::string address;
            if (key == stack_key) {
                address = "std::uint32_t(" + hex_literal(static_cast<std::uint32_t>(span.low - span.start_delta)) + " + esp)";
            } else {
                ZydisDecodedOperand first = *span.operand;
                first.mem.disp.has_displacement = ZYAN_TRUE;
                first.mem.disp.value = span.low;
                EmitterState scratch;
                address = address_text(scratch, first);
            }
            plan.starts[span.start].push_back(
                {number, address, static_cast<std::uint32_t>(span.high - span.low), {}, 0});
            for (const auto& [at, access] : span.accesses) {
                plan.uses[{at, access.text}] = {number, static_cast<std::uint32_t>(access.offset - span.low), false};
            }
        }
        open.erase(found);
    };
    const auto close_all = [&] {
        while (!open.empty()) {
            close(open.begin()->first);
        }
        stack_delta = 0;
    };
    const auto close_using = [&](std::uint8_t bits) {
        std::vector<std::string> keys;
        for (const auto& [key, span] : open) {
            if (key != stack_key && span.operand != nullptr && uses_register(*span.operand, bits)) {
                keys.push_back(key);
            }
        }
        for (const std::string& key : keys) {
            close(key);
        }
    };
    // Constant addresses never change: those of the whole function are checked at its entry,
    // in spans of nearby addresses.
    const auto constant = [](const PlannedAccess& access) {
        const ZydisDecodedOperand* operand = access.operand;
        return operand != nullptr && operand->mem.base == ZYDIS_REGISTER_NONE && operand->mem.index == ZYDIS_REGISTER_NONE
            && operand->mem.segment != ZYDIS_REGISTER_FS && operand->mem.segment != ZYDIS_REGISTER_GS;
    };
    std::vector<std::pair<std::uint32_t, PlannedAccess>> constants;
    for (const auto& [address, instruction] : function.instructions) {
        if (in_checked_simd_block(knowledge.emitter, function.entry, address)
            || patches.site_labels(function.entry, instruction)) {
            continue;
        }
        for (auto& [access, delta] : planned_accesses(instruction)) {
            if (constant(access)) {
                access.offset = static_cast<std::uint32_t>(access.offset);
                constants.emplace_back(address, access);
            }
        }
    }
    std::sort(constants.begin(), constants.end(),
              [](const auto& x, const auto& y) { return x.second.offset < y.second.offset; });
    for (std::size_t first = 0; first < constants.size() && function.find(function.entry) != nullptr;) {
        std::size_t last = first + 1;
        std::int64_t high = constants[first].second.offset + constants[first].second.size;
        while (last < constants.size()
               && std::max(high, constants[last].second.offset + constants[last].second.size) - constants[first].second.offset
                   <= longest_span) {
            high = std::max(high, static_cast<std::int64_t>(constants[last].second.offset + constants[last].second.size));
            ++last;
        }
        OpenSpan span{function.entry, 0, constants[first].second.offset, high, constants[first].second.operand, {}};
        span.accesses.assign(constants.begin() + static_cast<std::ptrdiff_t>(first),
                             constants.begin() + static_cast<std::ptrdiff_t>(last));
        open.emplace("constant", std::move(span));
        close("constant");
        first = last;
    }

    const SpanPlan loops = plan_loop_spans(function, knowledge, patches);

    std::uint32_t expected = 0;
    for (const auto& [address, instruction] : function.instructions) {
        const bool apart = in_checked_simd_block(knowledge.emitter, function.entry, address)
            || patches.site_labels(function.entry, instruction);
        if (address != expected || flow.joined.contains(address) || apart) {
            close_all();
        }
        expected = instruction.end();
        if (apart) {
            expected = 0;
            continue;
        }
        for (auto [access, delta] : planned_accesses(instruction)) {
            if (constant(access) || loops.uses.contains({address, access.text})) {
                continue;
            }
            if (access.key == stack_key) {
                access.offset += stack_delta + delta;
            }
            auto found = open.find(access.key);
            if (found != open.end()
                && (std::max(found->second.high, access.offset + access.size) - std::min(found->second.low, access.offset)
                    > longest_span)) {
                close(access.key);
                found = open.end();
            }
            if (found == open.end()) {
                OpenSpan span{address, stack_delta, access.offset, access.offset + access.size, access.operand, {}};
                found = open.emplace(access.key, std::move(span)).first;
            }
            OpenSpan& span = found->second;
            span.low = std::min(span.low, access.offset);
            span.high = std::max(span.high, static_cast<std::int64_t>(access.offset + access.size));
            if (span.operand == nullptr) {
                span.operand = access.operand;
            }
            span.accesses.push_back({address, access});
        }
        // Registers that the instruction changes end the spans they address; the stack pointer's
        // known moves only shift its own.
        std::uint8_t written = 0;
        for (unsigned i = 0; i < instruction.instruction.operand_count; ++i) {
            const ZydisDecodedOperand& operand = instruction.operands[i];
            if (operand.type == ZYDIS_OPERAND_TYPE_REGISTER && (operand.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE) != 0) {
                written |= register_bit(operand.reg.value);
            }
        }
        close_using(written);
        if ((written & (1U << 4)) != 0) {
            if (const std::optional<std::int64_t> move = stack_move(instruction)) {
                stack_delta += *move;
            } else {
                close(stack_key);
                stack_delta = 0;
            }
        }
        if (ends_straight_line(instruction)) {
            close_all();
            expected = 0;
        }
    }
    close_all();
    // The loops' spans are numbered after the others.
    for (const auto& [before, starts] : loops.entries) {
        for (SpanPlan::Start start : starts) {
            start.span += plan.count;
            plan.entries[before].push_back(std::move(start));
        }
    }
    for (const auto& [at, use] : loops.uses) {
        plan.uses[at] = {use.span + plan.count, use.offset, use.stepped};
    }
    plan.count += loops.count;
    return plan;
}

} // namespace qorn::emitter
