// MMX instructions through helper procedures, and SSE instructions as host vector
// expressions over the guest XMM registers and guest memory.
#include <fmt/format.h>

#include <optional>
#include <stdexcept>

#include "emitter/lowering.h"
#include "runtime/thunk_text.h"

namespace qorn::emitter {

namespace {

bool is_mmx_register(const ZydisDecodedOperand& operand)
{
    return operand.type == ZYDIS_OPERAND_TYPE_REGISTER && operand.reg.value >= ZYDIS_REGISTER_MM0
        && operand.reg.value <= ZYDIS_REGISTER_MM7;
}

bool is_general_register(const ZydisDecodedOperand& operand)
{
    return operand.type == ZYDIS_OPERAND_TYPE_REGISTER && operand.reg.value >= ZYDIS_REGISTER_EAX
        && operand.reg.value <= ZYDIS_REGISTER_EDI;
}

void record_thunk(EmitterState& state, const ThunkForm& form)
{
    add_helper(state, thunk_name(form), thunk_procedure(form), thunk_declaration(form));
    state.uses_helpers = true;
}

bool lower_mmx_result(const Lowering& l)
{
    const ZydisDecodedOperand& source = l.op(1);
    if (!is_mmx_register(source)) {
        throw std::runtime_error("Expected an MMX source register");
    }
    const bool extract = l.mnemonic() == ZYDIS_MNEMONIC_PEXTRW;
    const auto immediate = static_cast<std::uint8_t>(extract ? l.op(2).imm.value.u : 0U);
    const ThunkForm form = mmx_result_thunk(static_cast<std::uint8_t>(l.instruction.instruction.opcode),
                                            static_cast<std::uint8_t>(source.reg.value - ZYDIS_REGISTER_MM0), immediate);
    record_thunk(l.state, form);
    write_operand(l.state, l.op(0), thunk_name(form) + "()");
    return true;
}

std::string xmm_pointer(unsigned n)
{
    return fmt::format("cpu.floating.xmm[{}].data()", n);
}

} // namespace

bool is_mmx(ZydisMnemonic m)
{
    switch (m) {
    case ZYDIS_MNEMONIC_EMMS: case ZYDIS_MNEMONIC_MOVD: case ZYDIS_MNEMONIC_MOVQ: case ZYDIS_MNEMONIC_MOVNTQ:
    case ZYDIS_MNEMONIC_CVTPS2PI: case ZYDIS_MNEMONIC_PACKSSDW: case ZYDIS_MNEMONIC_PACKUSWB:
    case ZYDIS_MNEMONIC_PADDW: case ZYDIS_MNEMONIC_PADDUSW: case ZYDIS_MNEMONIC_PAND: case ZYDIS_MNEMONIC_PANDN:
    case ZYDIS_MNEMONIC_PAVGB: case ZYDIS_MNEMONIC_PAVGW: case ZYDIS_MNEMONIC_PCMPEQB: case ZYDIS_MNEMONIC_PCMPEQW:
    case ZYDIS_MNEMONIC_PEXTRW: case ZYDIS_MNEMONIC_PMOVMSKB: case ZYDIS_MNEMONIC_PMULLW: case ZYDIS_MNEMONIC_POR:
    case ZYDIS_MNEMONIC_PSHUFW: case ZYDIS_MNEMONIC_PSLLQ: case ZYDIS_MNEMONIC_PSLLW: case ZYDIS_MNEMONIC_PSRAW:
    case ZYDIS_MNEMONIC_PSRLQ: case ZYDIS_MNEMONIC_PSRLW: case ZYDIS_MNEMONIC_PUNPCKHBW:
    case ZYDIS_MNEMONIC_PUNPCKHDQ: case ZYDIS_MNEMONIC_PUNPCKHWD: case ZYDIS_MNEMONIC_PUNPCKLBW:
    case ZYDIS_MNEMONIC_PUNPCKLDQ: case ZYDIS_MNEMONIC_PUNPCKLWD: case ZYDIS_MNEMONIC_PXOR:
        return true;
    default:
        return false;
    }
}

bool lower_mmx(const Lowering& l)
{
    EmitterState& state = l.state;
    const ZydisMnemonic m = l.mnemonic();
    if (m == ZYDIS_MNEMONIC_PEXTRW || m == ZYDIS_MNEMONIC_PMOVMSKB) {
        return lower_mmx_result(l);
    }
    const ZydisDecodedOperand* general = nullptr;
    unsigned general_index = 0;
    const ZydisDecodedOperand* memory_operand = nullptr;
    std::optional<std::uint8_t> immediate;
    std::string argument;
    for (unsigned i = 0; i < l.visible(); ++i) {
        const ZydisDecodedOperand& operand = l.op(i);
        if (m == ZYDIS_MNEMONIC_MOVD && is_general_register(operand)) {
            general = &operand;
            general_index = i;
        } else if (operand.type == ZYDIS_OPERAND_TYPE_MEMORY) {
            memory_operand = &operand;
        } else if (operand.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && operand.size == 8) {
            immediate = static_cast<std::uint8_t>(operand.imm.value.u);
        } else if (m == ZYDIS_MNEMONIC_CVTPS2PI && i == 1 && operand.type == ZYDIS_OPERAND_TYPE_REGISTER) {
            argument = xmm_pointer(xmm_index(operand.reg.value));
        } else if (!is_mmx_register(operand)) {
            throw std::runtime_error("Expected an MMX register or memory operand");
        }
    }
    const bool narrow = m == ZYDIS_MNEMONIC_PUNPCKLBW || m == ZYDIS_MNEMONIC_PUNPCKLWD
        || m == ZYDIS_MNEMONIC_PUNPCKLDQ || m == ZYDIS_MNEMONIC_MOVD;
    const unsigned width = narrow ? 4 : 8;
    if (memory_operand != nullptr) {
        if (memory_operand->size != width * 8) {
            throw std::runtime_error("Unexpected MMX memory width");
        }
        argument = fmt::format("memory.access({},{},{})", address_text(state, *memory_operand), width, fault_site(state));
    }
    if (general != nullptr) {
        state.body << "    std::uint32_t mmx_word="
                   << (general_index == 0 ? std::string("0U") : read_operand(state, *general)) << ";\n";
        argument = "&mmx_word";
    }
    state.uses_helpers = true;
    const auto& modrm = l.instruction.instruction.raw.modrm;
    const ThunkForm form = m == ZYDIS_MNEMONIC_EMMS
        ? emms_thunk()
        : mmx_thunk(static_cast<std::uint8_t>(l.instruction.instruction.opcode), modrm.reg, modrm.rm, !argument.empty(),
                    immediate);
    record_thunk(state, form);
    state.body << "    " << thunk_name(form) << "(" << argument << ");\n";
    if (general != nullptr && general_index == 0) {
        write_operand(state, *general, "mmx_word");
    }
    return true;
}

bool is_sse(ZydisMnemonic m)
{
    switch (m) {
    case ZYDIS_MNEMONIC_ADDPS: case ZYDIS_MNEMONIC_ADDSS: case ZYDIS_MNEMONIC_SUBPS: case ZYDIS_MNEMONIC_SUBSS:
    case ZYDIS_MNEMONIC_MULPS: case ZYDIS_MNEMONIC_MULSS: case ZYDIS_MNEMONIC_DIVPS: case ZYDIS_MNEMONIC_DIVSS:
    case ZYDIS_MNEMONIC_MINPS: case ZYDIS_MNEMONIC_MINSS: case ZYDIS_MNEMONIC_MAXPS: case ZYDIS_MNEMONIC_MAXSS:
    case ZYDIS_MNEMONIC_SQRTPS: case ZYDIS_MNEMONIC_SQRTSS: case ZYDIS_MNEMONIC_RCPPS: case ZYDIS_MNEMONIC_RCPSS:
    case ZYDIS_MNEMONIC_RSQRTPS: case ZYDIS_MNEMONIC_RSQRTSS: case ZYDIS_MNEMONIC_ANDPS: case ZYDIS_MNEMONIC_ANDNPS:
    case ZYDIS_MNEMONIC_ORPS: case ZYDIS_MNEMONIC_XORPS: case ZYDIS_MNEMONIC_CMPPS: case ZYDIS_MNEMONIC_CMPSS:
    case ZYDIS_MNEMONIC_COMISS: case ZYDIS_MNEMONIC_UCOMISS: case ZYDIS_MNEMONIC_CVTSI2SS:
    case ZYDIS_MNEMONIC_CVTSS2SI: case ZYDIS_MNEMONIC_CVTTSS2SI: case ZYDIS_MNEMONIC_MOVAPS:
    case ZYDIS_MNEMONIC_MOVUPS: case ZYDIS_MNEMONIC_MOVSS: case ZYDIS_MNEMONIC_MOVHPS: case ZYDIS_MNEMONIC_MOVLPS:
    case ZYDIS_MNEMONIC_MOVHLPS: case ZYDIS_MNEMONIC_MOVLHPS: case ZYDIS_MNEMONIC_MOVNTPS:
    case ZYDIS_MNEMONIC_SHUFPS: case ZYDIS_MNEMONIC_UNPCKHPS: case ZYDIS_MNEMONIC_UNPCKLPS:
    case ZYDIS_MNEMONIC_LDMXCSR: case ZYDIS_MNEMONIC_STMXCSR: case ZYDIS_MNEMONIC_SFENCE:
    case ZYDIS_MNEMONIC_PREFETCHNTA: case ZYDIS_MNEMONIC_PREFETCHT0: case ZYDIS_MNEMONIC_PREFETCHT1:
    case ZYDIS_MNEMONIC_PREFETCHT2:
        return true;
    default:
        return false;
    }
}

namespace {

bool lower_sse_arithmetic(const Lowering& l, const std::string& mnemonic)
{
    EmitterState& state = l.state;
    state.uses_helpers = true;
    const bool scalar = is_scalar_single(mnemonic);
    const std::string suffix = split_suffix(mnemonic);
    const std::string name = l.mnemonic() == ZYDIS_MNEMONIC_ANDNPS ? "_mm_andnot_ps" : "_mm_" + suffix;
    const bool unary = starts_with(suffix, "sqrt_") || starts_with(suffix, "rsqrt_") || starts_with(suffix, "rcp_");
    std::string expression = unary
        ? name + "(" + simd_source(state, l.op(1), scalar) + ")"
        : name + "(" + simd_source(state, l.op(0), false) + "," + simd_source(state, l.op(1), scalar)
            + ")";
    expression = l.rewrite(PatchPoint::vector_value, expression);
    if (scalar && unary) {
        expression = "_mm_move_ss(" + simd_source(state, l.op(0), false) + "," + expression + ")";
    }
    if (l.checked) {
        const std::string destination = simd_source(state, l.op(0), false);
        const std::string source = simd_source(state, l.op(1), scalar);
        const std::string plain = "_mm_" + suffix + "(" + destination + "," + source + ")";
        if (expression != plain) {
            throw std::runtime_error("Checked SIMD arithmetic has a custom lowering");
        }
        state.body << "#if (defined(__clang__) || defined(__GNUC__)) && (defined(__x86_64__) || defined(_M_X64))\n"
                   << "    auto result = " << destination << ";\n"
                   << "    const auto source = " << source << ";\n"
                   << "    __asm__ volatile(\"" << mnemonic
                   << " {%1,%0|%0,%1}\" : \"+x\"(result) : \"x\"(source));\n"
                   << "#else\n    const auto result = " << expression << ";\n#endif\n";
        expression = "result";
    }
    simd_store(state, l.op(0), expression, false);
    return true;
}

bool lower_sse_move(const Lowering& l)
{
    EmitterState& state = l.state;
    state.uses_helpers = true;
    const ZydisMnemonic m = l.mnemonic();
    const bool scalar = m == ZYDIS_MNEMONIC_MOVSS;
    if (m == ZYDIS_MNEMONIC_MOVAPS && !state.in_fast_path()) {
        for (unsigned i = 0; i < 2; ++i) {
            if (l.op(i).type == ZYDIS_OPERAND_TYPE_MEMORY) {
                state.body << "    if(" << address_text(state, l.op(i)) << "&15U) { " << fault_record(state)
                           << "throw std::runtime_error(\"Unaligned guest MOVAPS\"); }\n";
            }
        }
    }
    std::string value = l.rewrite(PatchPoint::vector_value, simd_source(state, l.op(1), scalar));
    if (scalar && l.op(0).type == ZYDIS_OPERAND_TYPE_REGISTER && l.op(1).type == ZYDIS_OPERAND_TYPE_REGISTER) {
        value = "_mm_move_ss(" + simd_source(state, l.op(0), false) + "," + value + ")";
    }
    simd_store(state, l.op(0), value, scalar);
    return true;
}

bool lower_half_move(const Lowering& l)
{
    EmitterState& state = l.state;
    state.uses_helpers = true;
    const bool high = l.mnemonic() == ZYDIS_MNEMONIC_MOVHPS;
    const bool to_memory = l.op(0).type == ZYDIS_OPERAND_TYPE_MEMORY;
    const ZydisDecodedOperand& memory_operand = to_memory ? l.op(0) : l.op(1);
    const ZydisDecodedOperand& reg = to_memory ? l.op(1) : l.op(0);
    if (reg.type != ZYDIS_OPERAND_TYPE_REGISTER || memory_operand.type != ZYDIS_OPERAND_TYPE_MEMORY) {
        throw std::runtime_error("Expected SIMD register or memory");
    }
    if (!state.in_fast_path()) {
        const std::string register_pointer = xmm_pointer(xmm_index(reg.reg.value)) + (high ? "+2" : "+0");
        const std::string memory_pointer = "memory.access(" + address_text(state, memory_operand) + ",8,"
            + fault_site(state) + ")";
        state.body << "    std::memcpy(" << (to_memory ? memory_pointer : register_pointer) << ","
                   << (to_memory ? register_pointer : memory_pointer) << ",8);\n";
        return true;
    }
    const std::string name = checked_text(state, memory_operand, 8);
    const std::string vector = simd_source(state, reg, false);
    if (to_memory) {
        state.body << "    std::memcpy(" << name << ","
                   << (high ? "reinterpret_cast<const std::byte*>(&" + vector + ")+8" : "&" + vector) << ",8);\n";
        return true;
    }
    state.body << "    auto value = " << vector << ";\n    std::memcpy("
               << (high ? "reinterpret_cast<std::byte*>(&value)+8" : "&value") << "," << name << ",8);\n";
    simd_store(state, reg, "value", false);
    return true;
}

std::string_view shuffle_name(ZydisMnemonic m)
{
    switch (m) {
    case ZYDIS_MNEMONIC_MOVHLPS: return "movehl_ps";
    case ZYDIS_MNEMONIC_MOVLHPS: return "movelh_ps";
    case ZYDIS_MNEMONIC_SHUFPS: return "shuffle_ps";
    case ZYDIS_MNEMONIC_UNPCKHPS: return "unpackhi_ps";
    default: return "unpacklo_ps";
    }
}

} // namespace

bool lower_sse(const Lowering& l)
{
    EmitterState& state = l.state;
    auto& body = state.body;
    const ZydisMnemonic m = l.mnemonic();
    const std::string mnemonic = mnemonic_text(l.instruction);
    switch (m) {
    case ZYDIS_MNEMONIC_MOVAPS:
    case ZYDIS_MNEMONIC_MOVUPS:
    case ZYDIS_MNEMONIC_MOVSS:
        return lower_sse_move(l);
    case ZYDIS_MNEMONIC_MOVHLPS:
    case ZYDIS_MNEMONIC_MOVLHPS:
    case ZYDIS_MNEMONIC_SHUFPS:
    case ZYDIS_MNEMONIC_UNPCKHPS:
    case ZYDIS_MNEMONIC_UNPCKLPS: {
        state.uses_helpers = true;
        std::string expression = "_mm_" + std::string(shuffle_name(m)) + "(" + simd_source(state, l.op(0), false)
            + "," + simd_source(state, l.op(1), false);
        if (m == ZYDIS_MNEMONIC_SHUFPS) {
            expression += "," + read_operand(state, l.op(2));
        }
        expression += ")";
        simd_store(state, l.op(0), expression, false);
        return true;
    }
    case ZYDIS_MNEMONIC_MOVHPS:
    case ZYDIS_MNEMONIC_MOVLPS:
        return lower_half_move(l);
    case ZYDIS_MNEMONIC_MOVNTPS:
        state.uses_helpers = true;
        body << "    qorn::stream_vector(memory," << address_text(state, l.op(0)) << ","
             << simd_source(state, l.op(1), false) << "," << fault_site(state) << ");\n";
        return true;
    case ZYDIS_MNEMONIC_CVTSI2SS: {
        state.uses_helpers = true;
        const std::string expression = "_mm_cvtsi32_ss(" + simd_source(state, l.op(0), false)
            + ",std::bit_cast<std::int32_t>(" + read_operand(state, l.op(1)) + "))";
        simd_store(state, l.op(0), expression, false);
        return true;
    }
    case ZYDIS_MNEMONIC_CVTSS2SI:
    case ZYDIS_MNEMONIC_CVTTSS2SI:
        state.uses_helpers = true;
        write_operand(state, l.op(0),
                      std::string("static_cast<std::uint32_t>(")
                               + (m == ZYDIS_MNEMONIC_CVTSS2SI ? "_mm_cvt_ss2si(" : "_mm_cvtt_ss2si(")
                               + simd_source(state, l.op(1), true) + "))");
        return true;
    case ZYDIS_MNEMONIC_COMISS:
    case ZYDIS_MNEMONIC_UCOMISS:
        flag_compare(state, l.instruction);
        return true;
    case ZYDIS_MNEMONIC_CMPPS:
    case ZYDIS_MNEMONIC_CMPSS:
        predicate_compare(state, l.instruction);
        return true;
    case ZYDIS_MNEMONIC_LDMXCSR:
        state.uses_helpers = true;
        body << "    const auto control=" << read_operand(state, l.op(0)) << ";\n"
             << "    if(control&~0xFFFFU) { " << fault_record(state)
             << "throw std::runtime_error(\"Guest MXCSR has reserved bits set\"); }\n"
             << "    cpu.floating.mxcsr=control;\n    _mm_setcsr(control);\n";
        return true;
    case ZYDIS_MNEMONIC_STMXCSR:
        state.uses_helpers = true;
        write_operand(state, l.op(0), "_mm_getcsr()");
        return true;
    case ZYDIS_MNEMONIC_SFENCE:
        body << "    _mm_sfence();\n";
        return true;
    case ZYDIS_MNEMONIC_PREFETCHNTA:
    case ZYDIS_MNEMONIC_PREFETCHT0:
    case ZYDIS_MNEMONIC_PREFETCHT1:
    case ZYDIS_MNEMONIC_PREFETCHT2: {
        const char* hint = m == ZYDIS_MNEMONIC_PREFETCHNTA ? "_MM_HINT_NTA"
            : m == ZYDIS_MNEMONIC_PREFETCHT0             ? "_MM_HINT_T0"
            : m == ZYDIS_MNEMONIC_PREFETCHT1             ? "_MM_HINT_T1"
                                                         : "_MM_HINT_T2";
        body << "    memory.prefetch<" << hint << ">(" << address_text(state, l.op(0)) << ");\n";
        return true;
    }
    default:
        return lower_sse_arithmetic(l, mnemonic);
    }
}

} // namespace qorn::emitter
