// The frame of one instruction: prefix checks, label, comment, checkpoint, site patches, the
// family lowering and the closing jump to the next instruction.
#include <stdexcept>

#include "emitter/lowering.h"

namespace qorn::emitter {

namespace {

constexpr std::uint64_t repeat_prefixes = ZYDIS_ATTRIB_HAS_REP | ZYDIS_ATTRIB_HAS_REPE | ZYDIS_ATTRIB_HAS_REPNE;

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
        emit_x87_helper(lowering.state, lowering.instruction);
        return true;
    }
    throw std::runtime_error("Instruction has no native lowering yet");
}

} // namespace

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
    return rewrite(PatchPoint::operand, emit_operand_value(state, op(index)), index);
}

void Lowering::store(const ZydisDecodedOperand& destination, std::string text) const
{
    emit_operand_store(state, destination, rewrite(PatchPoint::stored_value, std::move(text)));
}

std::string Lowering::rewrite(PatchPoint point, std::string text, unsigned index) const
{
    state.patches->rewrite(state, instruction, point, index, text);
    return text;
}

void Lowering::insert(PatchPoint point) const
{
    state.patches->insert(state, instruction, point);
}

void emit_instruction(EmitterState& state, const DecodedInstruction& instruction, std::string_view prefix,
                      bool checked)
{
    if (state.patches == nullptr) {
        state.patches = &no_site_patches();
    }
    check_prefixes(instruction);
    const bool fast = state.in_fast_path();
    if (!fast) {
        state.body << format_label(instruction.address) << ": ";
    }
    state.body << "{ // " << instruction.text << "\n";
    state.body << prefix;
    if (state.checkpoint_sites.contains(instruction.address)) {
        state.body << "    if(qorn::checkpoint_due(cpu)) { commit(); qorn::checkpoint(cpu,"
                   << format_literal(instruction.address) << "); }\n";
    }
    if (state.patches->insert(state, instruction, PatchPoint::instruction)) {
        return;
    }
    const Lowering lowering{state, instruction, checked};
    const bool falls_through = lower(lowering);
    lowering.insert(PatchPoint::after_lowering);
    if (falls_through && !fast) {
        state.body << "    goto " << format_label(instruction.end()) << ";\n";
    }
    state.body << "}\n";
}

const SitePatches& no_site_patches()
{
    static const SitePatches none;
    return none;
}

} // namespace qorn::emitter
