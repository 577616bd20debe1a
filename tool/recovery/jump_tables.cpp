// Switch dispatch recognised from its shape: a bounds check, optionally a byte table, and an
// indirect jump through a table of code addresses.
#include <algorithm>

#include "io/binary_field.h"
#include "recovery/passes.h"

namespace qorn::recovery {
namespace {

// Lists what the backward search may step over: instructions that move or convert data without
// transferring control. Logical ones are included, but the search checks flags separately, so a
// not can be passed while an and stops it.
bool is_neutral(const DecodedInstruction& instruction) {
    switch (instruction.mnemonic()) {
    case ZYDIS_MNEMONIC_LEA:
    case ZYDIS_MNEMONIC_MOV:
    case ZYDIS_MNEMONIC_PUSH:
        return true;
    default:
        break;
    }
    switch (instruction.category()) {
    case ZYDIS_CATEGORY_CONVERT:
    case ZYDIS_CATEGORY_DATAXFER:
    case ZYDIS_CATEGORY_LOGICAL:
    case ZYDIS_CATEGORY_MISC:
    case ZYDIS_CATEGORY_NOP:
    case ZYDIS_CATEGORY_SSE:
        return true;
    default:
        return false;
    }
}

// The instruction that writes `reg` (or stops the search) at or before `start`.
const DecodedInstruction* find_register_writer(std::uint32_t& steps, const RecoveredFunction& function,
                                               const DecodedInstruction* start, int reg) {
    // The result is only where the search stopped: a writer, a flag change, a non-neutral
    // instruction, or whatever stands nine instructions back. Callers must therefore check what
    // they got. Null means that the predecessors ran out. The step counter adds up over successive
    // calls and counts only instructions passed over.
    const DecodedInstruction* current = start;
    for (int back = 0; current != nullptr; ++back) {
        if (!is_neutral(*current) || modifies_flags(*current) || writes_register(*current, reg) || back == 8) {
            return current;
        }
        ++steps;
        current = function.predecessor(current->address);
    }
    return nullptr;
}

} // namespace

// Matches the dispatch backwards from the jump: an optional movzx from a byte table, the range
// branch, then the cmp that sets the limit. Nothing is stored in the context or the jump until
// every shape check has passed, so a false result leaves both unchanged.
bool recognise_jump_table(AnalysisContext& context, DecodedInstruction& jump) {
    const RecoveredFunction& function = context.function;
    const ZydisDecodedOperand& table = jump.operands[0];
    // The one accepted form is a jump through a 32-bit DS operand with a scaled index of 4 and no
    // base, such as jmp [eax*4+table].
    if (jump.instruction.operand_count_visible == 0 || table.type != ZYDIS_OPERAND_TYPE_MEMORY || table.size != 32 ||
        table.mem.segment != ZYDIS_REGISTER_DS || table.mem.base != ZYDIS_REGISTER_NONE ||
        table.mem.index == ZYDIS_REGISTER_NONE || table.mem.scale != 4) {
        return false;
    }
    const int index = register_number(table.mem.index);
    const auto table_address = static_cast<std::uint32_t>(table.mem.disp.value);
    std::uint32_t steps = 0;
    // In a one-level switch this stops at the range branch itself; in a two-level one it stops at
    // the movzx that loads the index.
    const DecodedInstruction* writer = find_register_writer(steps, function, function.predecessor(jump.address), index);
    if (writer == nullptr) {
        return false;
    }

    bool two_level = false;
    int bound = index;
    std::uint32_t byte_table = 0;
    const DecodedInstruction* check = writer;
    const ZydisDecodedOperand& byte_source = writer->operands[1];
    if (writer->mnemonic() == ZYDIS_MNEMONIC_MOVZX && writer->operands[0].type == ZYDIS_OPERAND_TYPE_REGISTER &&
        register_number(writer->operands[0].reg.value) == index && byte_source.type == ZYDIS_OPERAND_TYPE_MEMORY &&
        byte_source.size == 8 && byte_source.mem.base != ZYDIS_REGISTER_NONE &&
        byte_source.mem.index == ZYDIS_REGISTER_NONE &&
        (byte_source.mem.segment == ZYDIS_REGISTER_SS || byte_source.mem.segment == ZYDIS_REGISTER_DS) &&
        byte_source.mem.disp.has_displacement) {
        // The bounds check now concerns the register that indexes the byte table, so the search
        // goes on above the movzx with that register.
        two_level = true;
        bound = register_number(byte_source.mem.base);
        byte_table = static_cast<std::uint32_t>(byte_source.mem.disp.value);
        check = find_register_writer(steps, function, function.predecessor(writer->address), bound);
    }
    // Register 4 is esp. A push counts as neutral yet moves esp, so esp is accepted only if
    // nothing was stepped over.
    if ((steps != 0 && bound == 4) || bound < 0 || check == nullptr) {
        return false;
    }
    // Only the unsigned branches ja and jae qualify. A signed one would let a negative index
    // through to the table.
    const bool above = check->mnemonic() == ZYDIS_MNEMONIC_JNBE;
    if (!above && check->mnemonic() != ZYDIS_MNEMONIC_JNB) {
        return false;
    }
    // The search halts at any change of flags, so a cmp found here is the one that the branch
    // tests.
    const DecodedInstruction* compare = find_register_writer(steps, function, function.predecessor(check->address), bound);
    if (compare == nullptr || compare->mnemonic() != ZYDIS_MNEMONIC_CMP || !is_register32(compare->operands[0]) ||
        compare->operands[1].type != ZYDIS_OPERAND_TYPE_IMMEDIATE) {
        return false;
    }
    const int compared = register_number(compare->operands[0].reg.value);
    std::uint32_t bias = 0;
    std::uint32_t guard = compare->address;
    // The compare may test a shifted copy of the index. For lea ecx, [eax-5] and cmp ecx, 3 the
    // bias is -5 in 32-bit arithmetic, and eax runs from 5 to 8 when ja falls through.
    if (compared != bound) {
        if (!two_level) {
            return false;
        }
        const DecodedInstruction* lea = function.predecessor(compare->address);
        if (lea == nullptr || lea->mnemonic() != ZYDIS_MNEMONIC_LEA || lea->instruction.address_width != 32 ||
            !is_register32(lea->operands[0]) || register_number(lea->operands[0].reg.value) != compared ||
            register_number(lea->operands[1].mem.base) != bound || lea->operands[1].mem.index != ZYDIS_REGISTER_NONE) {
            return false;
        }
        bias = static_cast<std::uint32_t>(lea->operands[1].mem.disp.value);
        guard = lea->address;
    }
    // Held in 64 bits so that a limit of 0xFFFFFFFF plus one does not wrap to zero. After cmp eax,
    // 5 a ja leaves 6 indexes and a jae leaves 5; a jae against 0 leaves none and is rejected.
    const std::uint64_t limit = static_cast<std::uint32_t>(compare->operands[1].imm.value.u);
    const std::uint64_t indexes = above ? limit + 1 : limit;
    if (indexes < 1 || indexes > (two_level ? 65536u : 256u)) {
        return false;
    }
    // An entry after the guard and no later than the jump would let a caller reach the jump
    // without the check.
    if (guard < function.entry && jump.address >= function.entry) {
        return false;
    }
    std::uint32_t entries = static_cast<std::uint32_t>(indexes);
    // Subtracting the bias gives the first byte really used: a displacement of 0x401000 with bias
    // -5 starts at 0x401005. The largest byte sets the size of the address table, so bytes 0, 2,
    // 1, 2 mean three entries, and no byte can ask for more than 256.
    if (two_level) {
        const std::vector<std::uint8_t> bytes =
            read_executable_data(context.image, byte_table - bias, static_cast<std::uint32_t>(indexes));
        entries = std::uint32_t{*std::max_element(bytes.begin(), bytes.end())} + 1;
    }
    const std::vector<std::uint8_t> words = read_executable_data(context.image, table_address, 4 * entries);
    for (std::size_t offset = 0; offset < words.size(); offset += 4) {
        // Cases that share a target are kept as repeats, so the list stays in table order with one
        // target and one edge per entry.
        const std::uint32_t target = read_binary_u32(words, offset);
        context.queue_address(target);
        jump.jump_targets.push_back(target);
        context.function.edges.push_back(ControlEdge{jump.address, "table-jump", target});
    }
    context.jump_tables[jump.address] = RecognisedJumpTable{guard, check->address, entries};
    return true;
}

// Recognition tests only the function's entry against the guard. This pass looks at the recorded
// edges for one that lands past the guard and at or before the jump, bypassing the check. Tables
// without such an edge are left as they are.
void recheck_jump_table_guards(AnalysisContext& context) {
    RecoveredFunction& function = context.function;
    std::set<std::uint32_t> exposed;
    for (const auto& [jump, table] : context.jump_tables) {
        for (const ControlEdge& edge : function.edges) {
            if (edge.to && (edge.kind == "conditional" || edge.kind == "table-jump" || edge.kind == "jump") &&
                *edge.to > table.guard && *edge.to <= jump) {
                exposed.insert(jump);
                break;
            }
        }
    }
    if (exposed.empty()) {
        return;
    }
    const auto derived = propagate_register_values(context.image, context.knowledge, function, exposed, {}, nullptr,
                                                   nullptr);
    for (std::uint32_t jump : exposed) {
        DecodedInstruction* instruction = function.find(jump);
        if (instruction == nullptr) {
            continue;
        }
        const auto found = derived.find(jump);
        // An exposed table survives only if value propagation has a result for the jump and each
        // derived target is both decoded and already listed. Listed targets that propagation did
        // not derive are kept.
        const bool keeps = found != derived.end() &&
                           std::all_of(found->second.begin(), found->second.end(), [&](std::uint32_t target) {
                               return function.find(target) != nullptr &&
                                      std::find(instruction->jump_targets.begin(), instruction->jump_targets.end(),
                                                target) != instruction->jump_targets.end();
                           });
        // Without its targets the jump counts as unresolved again. Only the list is cleared; the
        // edges recorded during recognition are not touched here.
        if (!keeps) {
            instruction->jump_targets.clear();
        }
    }
}

} // namespace qorn::recovery
