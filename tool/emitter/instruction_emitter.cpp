// The frame of one instruction: prefix checks, label, comment, checkpoint, site patches, the
// family lowering and the closing jump to the next instruction.
#include <stdexcept>

#include "emitter/flow.h"
#include "emitter/lowering.h"

namespace qorn::emitter {

namespace {

constexpr std::uint64_t repeat_prefixes = ZYDIS_ATTRIB_HAS_REP | ZYDIS_ATTRIB_HAS_REPE | ZYDIS_ATTRIB_HAS_REPNE;

// Refuses prefixes that the lowerings do not handle, so that none is silently dropped from the
// emitted text. It runs before anything is written for the instruction.
void check_prefixes(const DecodedInstruction& instruction)
{
    const auto& decoded = instruction.instruction;
    const ZydisMnemonic m = decoded.mnemonic;
    if (decoded.address_width != 32) {
        throw std::runtime_error("Instruction prefixes need an implementation");
    }
    if ((decoded.attributes & ZYDIS_ATTRIB_HAS_LOCK) != 0 && m != ZYDIS_MNEMONIC_CMPXCHG && m != ZYDIS_MNEMONIC_XADD
        && m != ZYDIS_MNEMONIC_XCHG) {
        throw std::runtime_error("Instruction prefixes need an implementation");
    }
    const bool string = is_string_instruction(instruction);
    if ((decoded.attributes & repeat_prefixes) != 0 && !string) {
        throw std::runtime_error("Instruction prefixes need an implementation");
    }
    if (string && (decoded.attributes & (ZYDIS_ATTRIB_HAS_SEGMENT_FS | ZYDIS_ATTRIB_HAS_SEGMENT_GS)) != 0) {
        throw std::runtime_error("Instruction prefixes need an implementation");
    }
}

bool is_x87(const DecodedInstruction& instruction)
{
    const auto& decoded = instruction.instruction;
    // The opcode range counts in the default map alone, since the same byte after 0F is an MMX or
    // SSE instruction. FWAIT lies outside the range and is named separately.
    return (decoded.opcode_map == ZYDIS_OPCODE_MAP_DEFAULT && decoded.opcode >= 0xD8 && decoded.opcode <= 0xDF)
        || decoded.mnemonic == ZYDIS_MNEMONIC_FWAIT;
}

// The lowering of the mnemonic; false when control never falls through.
bool lower(const Lowering& lowering)
{
    const ZydisMnemonic m = lowering.mnemonic();
    if (m == ZYDIS_MNEMONIC_NOP) {
        return true;
    }
    if (is_control_transfer(m)) {
        return lower_control_transfer(lowering);
    }
    // The name MOVSD belongs both to the string move and to the SSE2 scalar double move. The check
    // stands before the family tests so that the SSE2 form cannot be lowered as a string move;
    // CMPSD below is the same case.
    if (m == ZYDIS_MNEMONIC_MOVSD && !is_string_instruction(lowering.instruction)) {
        throw std::runtime_error("SIMD move needs its own lowering");
    }
    if (m == ZYDIS_MNEMONIC_CMPSD && !is_string_instruction(lowering.instruction)) {
        throw std::runtime_error("SIMD compare needs its own lowering");
    }
    if (is_system(lowering.instruction)) {
        return lower_system(lowering);
    }
    if (is_integer(m)) {
        return lower_integer(lowering);
    }
    if (is_mmx(m)) {
        return lower_mmx(lowering);
    }
    if (is_sse(m)) {
        return lower_sse(lowering);
    }
    switch (lowering.instruction.category()) {
    case ZYDIS_CATEGORY_COND_BR:
        return lower_conditional_branch(lowering);
    case ZYDIS_CATEGORY_CMOV:
    case ZYDIS_CATEGORY_SETCC:
        return lower_integer(lowering);
    default:
        break;
    }
    if (is_x87(lowering.instruction)) {
        EmitterState& state = lowering.state;
        const std::uint32_t address = lowering.address();
        // A follower keeps its own block, but its work was done by the helper called at the head
        // of the run. Emitting it again would execute it twice, so the block just passes control
        // on.
        if (state.x87_followers.contains(address)) {
            return true; // the helper of its run executed it
        }
        if (const auto run = state.x87_runs.find(address); run != state.x87_runs.end()) {
            emit_x87_run(state, run->second);
            return true;
        }
        x87_instruction(state, lowering.instruction);
        return true;
    }
    throw std::runtime_error("Instruction has no native lowering yet");
}

bool identifier_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

} // namespace

// Scans emitted text for the register locals and records each use, so that text from patches and
// spans counts like text from the lowerings. In `esp=esp+4` the first `esp` is recorded as written
// and the second as read.
void record_named_registers(EmitterState& state, std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        if (!identifier_character(text[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && identifier_character(text[end])) {
            ++end;
        }
        const std::string_view word = text.substr(at, end - at);
        // Members and qualified names ("cpu.flags", "qorn::esp") are not the locals.
        const bool qualified = (at >= 1 && (text[at - 1] == '.' || text[at - 1] == '>'))
            || (at >= 2 && text.substr(at - 2, 2) == "::");
        for (std::uint32_t n = 0; n < 8 && !qualified; ++n) {
            if (word != register_name(n)) {
                continue;
            }
            std::size_t next = end;
            while (next < text.size() && text[next] == ' ') {
                ++next;
            }
            const std::string_view after = text.substr(next, 2);
            // `==` is a comparison and so counts as a read, although it starts with `=`. A
            // compound assignment or an increment is recorded as a write.
            const bool assigned = (after.size() >= 1 && after[0] == '=' && after != "==")
                || after == "+=" || after == "-=" || after == "|=" || after == "&=" || after == "^="
                || after == "++" || after == "--" || (at >= 2 && (text.substr(at - 2, 2) == "++" || text.substr(at - 2, 2) == "--"));
            if (assigned) {
                state.write_register(n);
            } else {
                state.read_register(n);
            }
        }
        if (word == "flags" && !qualified) {
            state.mark_flags();
        }
        at = end;
    }
}

bool is_string_instruction(const DecodedInstruction& instruction)
{
    switch (instruction.mnemonic()) {
    case ZYDIS_MNEMONIC_MOVSD:
    case ZYDIS_MNEMONIC_CMPSD:
        return instruction.category() == ZYDIS_CATEGORY_STRINGOP;
    case ZYDIS_MNEMONIC_MOVSB:
    case ZYDIS_MNEMONIC_MOVSW:
    case ZYDIS_MNEMONIC_STOSB:
    case ZYDIS_MNEMONIC_STOSW:
    case ZYDIS_MNEMONIC_STOSD:
    case ZYDIS_MNEMONIC_CMPSB:
    case ZYDIS_MNEMONIC_CMPSW:
    case ZYDIS_MNEMONIC_SCASB:
    case ZYDIS_MNEMONIC_SCASW:
    case ZYDIS_MNEMONIC_SCASD:
        return true;
    default:
        return false;
    }
}

std::string Lowering::value(unsigned index) const
{
    return rewrite(PatchPoint::operand, read_operand(state, op(index)), index);
}

// The patch sees the value before the store is written, so what it puts in `text` is what reaches
// the destination.
void Lowering::store(const ZydisDecodedOperand& destination, std::string text) const
{
    write_operand(state, destination, rewrite(PatchPoint::stored_value, std::move(text)));
}

std::string Lowering::rewrite(PatchPoint point, std::string text, unsigned index) const
{
    const std::string original = text;
    state.patches->rewrite(state, instruction, point, index, text);
    // The patch edits `text` in place. Its registers are scanned again just when it changed
    // something, because a patch may name registers that the instruction itself does not use.
    if (text != original) {
        record_named_registers(state, text);
    }
    return text;
}

static std::logic_error no_loop_entry()
{
    return std::logic_error("A loop's window spans have no edge into its head to open on");
}

static void emit_span_starts(EmitterState& state, const std::vector<SpanPlan::Start>& starts)
{
    for (const SpanPlan::Start& start : starts) {
        record_named_registers(state, start.address);
        // Without a turn count, the span is one window of `extent` at `address`. With one, the
        // span is opened for a stepped access from the stride and the number of turns, and it also
        // takes the `span_N_start` local.
        if (start.turns.empty()) {
            state.body << "    span_" << start.span << " = memory.window_span(" << start.address << ","
                       << start.extent << ");\n";
            continue;
        }
        record_named_registers(state, start.turns);
        state.body << "    span_" << start.span << " = memory.stepped_span(span_" << start.span << "_start,"
                   << start.address << "," << start.stride << "," << start.turns << "," << start.extent << ");\n";
    }
}

static bool insert_patch(EmitterState& state, const DecodedInstruction& instruction, PatchPoint point)
{
    // The body's length before the patch marks where its text begins, so the scan covers just what
    // the patch added. The result tells whether the patch replaced the instruction.
    const auto before = static_cast<std::size_t>(state.body.tellp());
    const bool replaced = state.patches->insert(state, instruction, point);
    record_named_registers(state, state.body.view().substr(before));
    return replaced;
}

void Lowering::insert(PatchPoint point) const
{
    insert_patch(state, instruction, point);
}

void emit_instruction(EmitterState& state, const DecodedInstruction& instruction, std::string_view prefix,
                      bool checked)
{
    // A missing patch set is replaced by the shared empty one and kept in the state, so the code
    // after this can dereference the pointer.
    if (state.patches == nullptr) {
        state.patches = &no_site_patches();
    }
    check_prefixes(instruction);
    const bool fast = state.in_fast_path();
    state.address = instruction.address;
    if (state.flow != nullptr) {
        const auto found = state.flow->live_out.find(instruction.address);
        // An instruction absent from the flow result is taken to have all status flags live, which
        // keeps its flag updates. Without a flow result, `state.live` stays as the caller set it.
        state.live = found != state.flow->live_out.end() ? found->second : status_flags;
    }
    // The reader of a fused pair stands inside its setter's block, where the setter's operands
    // are in scope; nothing but the setter falls into it.
    const bool reader = state.fused.has_value();
    state.fusing = !fast && state.fused_setters.contains(instruction.address);
    if (!fast) {
        state.body << label_text(instruction.address) << ": ";
    }
    state.body << "{ // " << instruction.text << "\n";
    state.body << prefix;
    // With a countdown of 3, the third pass reaches zero. `commit()` has to come before the
    // checkpoint call, which works on the `cpu` record, and the countdown is then taken afresh
    // from that record.
    if (state.checkpoint_sites.contains(instruction.address)) {
        state.body << "    if(--countdown == 0) { commit(); qorn::loop_checkpoint(cpu," << hex_literal(instruction.address)
                   << "); countdown = qorn::take_countdown(cpu); }\n";
    }
    // A loop's spans open on the edge into its head, which is this instruction's fall-through.
    const std::vector<SpanPlan::Start>* loop_entry = nullptr;
    if (state.spans != nullptr) {
        if (const auto found = state.spans->entries.find(instruction.address); found != state.spans->entries.end()) {
            loop_entry = &found->second;
        }
    }
    // A replacing patch has to end the block itself, since this return skips the closing brace and
    // the jump. It would also skip the opening of a loop's spans, hence the error when this
    // instruction leads into a loop.
    if (insert_patch(state, instruction, PatchPoint::instruction)) {
        if (loop_entry != nullptr) {
            throw no_loop_entry();
        }
        return;
    }
    if (state.spans != nullptr && !fast) {
        if (const auto starts = state.spans->starts.find(instruction.address); starts != state.spans->starts.end()) {
            emit_span_starts(state, starts->second);
        }
    }
    const Lowering lowering{state, instruction, checked};
    const bool falls_through = lower(lowering);
    lowering.insert(PatchPoint::after_lowering);
    // A fused setter returns with its block still open and without a jump, so that the reader's
    // text lands inside it and can see locals such as `fp_flags`. The reader later closes both
    // blocks.
    if (state.fusing) {
        if (loop_entry != nullptr) {
            throw no_loop_entry();
        }
        state.fusing = false;
        if (!state.fused) {
            throw std::logic_error("A fused flag setter wrote no flag update");
        }
        return;
    }
    if (reader && state.flow != nullptr) {
        // The fused flags live in a local that ends with the block. Whatever the next instruction
        // still needs of them is therefore written out on the fall-through edge, before the braces
        // close.
        const std::string update = fused_edge_update(state, state.flow->live_before(instruction.end()));
        if (!update.empty()) {
            state.body << "    " << update << "\n";
        }
    }
    state.fused.reset();
    if (loop_entry != nullptr && (!falls_through || fast)) {
        throw no_loop_entry();
    }
    if (falls_through && !fast) {
        // The spans open right before the jump into the loop's head, not at the head itself, so
        // the loop's back edge does not open them again on each turn.
        if (loop_entry != nullptr) {
            emit_span_starts(state, *loop_entry);
        }
        state.body << "    goto " << label_text(instruction.end()) << ";\n";
    }
    state.body << (reader ? "}\n}\n" : "}\n");
}

const SitePatches& no_site_patches()
{
    // One object serves every caller and lasts until the program ends, so the pointer that
    // `emit_instruction` stores in the state does not dangle.
    static const SitePatches none;
    return none;
}

} // namespace qorn::emitter
