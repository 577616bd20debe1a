// Integer arithmetic, logic, multiplication, division, shifts, rotates, moves, conditional
// sets and moves, and the flag transfers.
#include <fmt/format.h>

#include <stdexcept>

#include "emitter/lowering.h"

namespace qorn::emitter {

namespace {

// Turns one decoded integer instruction into C++ statements appended to state.body. lower_integer
// writes the short forms itself and hands two-operand arithmetic, multiplication, division and
// shifts to their own functions. Most lowerings first bind operands or a helper's result to named
// locals such as a, b, value or product, then write the flag update, then the store, since the
// later text refers to those names and the store may overwrite an operand. state.live decides
// whether some flag lines are written at all, and these constants are the x86 flag bits it is
// tested against.
constexpr std::uint32_t cf = 0x001, pf = 0x004, zf = 0x040, sf = 0x080, of = 0x800;

// Subtraction is the fallback: SUB, CMP, SBB and DEC reach the default. A new mnemonic that adds
// has to be listed here, or its flags would be worked out as those of a subtraction.
FlagUpdate::Kind flag_kind(ZydisMnemonic m)
{
    switch (m) {
    case ZYDIS_MNEMONIC_ADD:
    case ZYDIS_MNEMONIC_ADC:
    case ZYDIS_MNEMONIC_INC:
        return FlagUpdate::Kind::add;
    default:
        return FlagUpdate::Kind::sub;
    }
}

// The flags line of a result record (`product` or `result`) for the flags it may replace, left
// out where none of them is live.
void emit_result_flags(EmitterState& state, std::uint32_t replaced, const char* line)
{
    // Set even when the line below is left out, because the helper call that the caller has just
    // written takes the old flags as an argument.
    state.flags_read = true;
    if ((state.live & replaced) != 0) {
        state.flags_written = true;
        state.body << line;
    }
}

// Binding a and b first lets the flag update and the stored expression both see the operands as
// they were before the destination changes. CMP and TEST take the same path as SUB and AND but
// skip the store.
bool lower_two_operand(const Lowering& l)
{
    EmitterState& state = l.state;
    auto& body = state.body;
    const ZydisMnemonic m = l.mnemonic();
    const unsigned width = l.op(0).size;
    body << "    const std::uint32_t a = " << l.value(0) << ";\n";
    body << "    const std::uint32_t b = " << l.value(1) << ";\n";
    switch (m) {
    case ZYDIS_MNEMONIC_ADD:
    case ZYDIS_MNEMONIC_SUB:
    case ZYDIS_MNEMONIC_CMP:
        emit_flag_update(state, {.kind = flag_kind(m), .width = width});
        if (m == ZYDIS_MNEMONIC_ADD) {
            l.store(l.op(0), "a + b");
        } else if (m == ZYDIS_MNEMONIC_SUB) {
            l.store(l.op(0), "a - b");
        }
        return true;
    case ZYDIS_MNEMONIC_ADC:
    case ZYDIS_MNEMONIC_SBB:
        // Called for its check alone: it throws for a width other than 8, 16 or 32.
        width_type(width);
        state.mark_flags();
        // The carry is copied before the flag update can replace it, since the store below still
        // needs the old one. CF is bit 0, so the masked value can be added as it is: a = 5 and b =
        // 3 with carry set give 9 for ADC and 1 for SBB.
        body << "    const auto input_carry = flags & qorn::carry;\n";
        emit_flag_update(state, {.kind = flag_kind(m), .width = width, .carry_in = "input_carry"});
        l.store(l.op(0), m == ZYDIS_MNEMONIC_ADC ? "a + b + input_carry" : "a - b - input_carry");
        return true;
    default: {
        // AND and TEST share the last alternative, so a mnemonic newly routed here would silently
        // become an AND.
        const char symbol = m == ZYDIS_MNEMONIC_OR ? '|' : m == ZYDIS_MNEMONIC_XOR ? '^' : '&';
        body << "    const auto value = a " << symbol << " b;\n";
        emit_flag_update(state, {.kind = FlagUpdate::Kind::logic, .width = width, .logic_operator = symbol});
        if (m != ZYDIS_MNEMONIC_TEST) {
            l.store(l.op(0), "value");
        }
        return true;
    }
    }
}

// A width other than 8 or 16 is taken as 32, so the callers check the width with width_type first.
ZydisRegister accumulator(unsigned width)
{
    return width == 8 ? ZYDIS_REGISTER_AL : width == 16 ? ZYDIS_REGISTER_AX : ZYDIS_REGISTER_EAX;
}

// There is no 8-bit case because byte multiplication and division keep both halves in AX; the
// callers branch on width 8 before asking for this register.
ZydisRegister data_register(unsigned width)
{
    return width == 16 ? ZYDIS_REGISTER_DX : ZYDIS_REGISTER_EDX;
}

// The visible operand count selects the form. One operand multiplies the accumulator and yields a
// double-width product, two multiply the destination by the source, and three multiply the second
// by the third and write the first.
bool lower_multiply(const Lowering& l)
{
    EmitterState& state = l.state;
    const unsigned width = l.op(0).size;
    width_type(width);
    std::string a;
    std::string b;
    if (l.visible() == 1) {
        a = register_text(state, accumulator(width));
        b = l.value(0);
    } else if (l.visible() == 2) {
        a = l.value(0);
        b = l.value(1);
    } else {
        a = l.value(1);
        b = l.value(2);
    }
    // The product of two or three operands keeps only its low half; where its flags are dead
    // that half is the host's own multiplication, whatever the signs.
    if (l.visible() >= 2 && (state.live & (cf | of)) == 0) {
        // The cast keeps the multiplication unsigned, where wrapping is defined. For example
        // 0xFFFFFFFF * 2 gives 0xFFFFFFFE, which is also -1 * 2 in 32 bits.
        l.store(l.op(0), "std::uint32_t(" + a + ") * " + b);
        return true;
    }
    state.body << "    const auto product = qorn::multiply<" << width << ", "
               << (l.mnemonic() == ZYDIS_MNEMONIC_IMUL ? "true" : "false") << ">(flags, " << a << ", " << b
               << ");\n";
    emit_result_flags(state, cf | of, "    flags = product.flags;\n");
    const std::string low = "static_cast<std::uint32_t>(product.value)";
    if (l.visible() == 1) {
        if (width == 8) {
            // A byte product fills AX as a whole, so AH receives the high half without a second
            // store.
            emit_register_store(state, ZYDIS_REGISTER_AX, low);
        } else {
            // The product sits in a local of the generated code, so writing the accumulator does
            // not disturb the high half. A 16-bit MUL of 0x8000 by 4 gives 0x20000, which leaves 0
            // in AX and 2 in DX.
            emit_register_store(state, accumulator(width), low);
            emit_register_store(state, data_register(width),
                                fmt::format("static_cast<std::uint32_t>(product.value >> {})", width));
        }
    } else {
        l.store(l.op(0), low);
    }
    return true;
}

// The dividend is twice the operand width: AX for bytes, otherwise the data register above the
// accumulator. The quotient and remainder are stored only after the trap test, so a failing
// division leaves those registers as they were.
bool lower_divide(const Lowering& l)
{
    EmitterState& state = l.state;
    const unsigned width = l.op(0).size;
    width_type(width);
    // The trap path written below calls commit().
    state.needs_commit = true;
    std::string dividend;
    if (width == 8) {
        dividend = register_text(state, ZYDIS_REGISTER_AX);
    } else {
        const std::string high = register_text(state, data_register(width));
        // The high half is widened before the shift, because shifting a 32-bit value by 32 is
        // undefined in C++. EDX = 1 and EAX = 5 form 0x100000005.
        dividend = fmt::format("(std::uint64_t({}) << {}) | {}", high, width, register_text(state, accumulator(width)));
    }
    state.body << "    const auto quotient = qorn::divide<" << width << ", "
               << (l.mnemonic() == ZYDIS_MNEMONIC_IDIV ? "true" : "false") << ">(" << dividend << ", " << l.value(0)
               << ");\n";
    // An empty quotient becomes trap 0, the x86 divide error. eip is set to the address of the
    // division itself, not of the instruction after it.
    state.body << "    if (!quotient) { commit(); cpu.eip=" << hex_literal(l.address())
               << "; throw qorn::GuestTrap(0,cpu.eip,cpu.eip); }\n";
    if (width == 8) {
        emit_register_store(state, ZYDIS_REGISTER_AL, "quotient->value");
        emit_register_store(state, ZYDIS_REGISTER_AH, "quotient->remainder");
    } else {
        emit_register_store(state, accumulator(width), "quotient->value");
        emit_register_store(state, data_register(width), "quotient->remainder");
    }
    return true;
}

// Each form calls a helper that takes the old flags as well as the value and count. x86 needs them
// because a count of zero leaves the flags alone, and RCL and RCR rotate through the carry. The
// shared store at the end relies on each branch naming its local result.
bool lower_shift(const Lowering& l)
{
    EmitterState& state = l.state;
    const ZydisMnemonic m = l.mnemonic();
    const unsigned width = l.op(0).size;
    width_type(width);
    switch (m) {
    case ZYDIS_MNEMONIC_SHL:
    case ZYDIS_MNEMONIC_SHR:
    case ZYDIS_MNEMONIC_SAR: {
        const char* kind = m == ZYDIS_MNEMONIC_SHL ? "left" : m == ZYDIS_MNEMONIC_SHR ? "right" : "arithmetic_right";
        const std::string value = l.value(0);
        state.body << "    const auto result = qorn::shift<" << width << ">(flags, " << value << ", " << l.value(1)
                   << ", qorn::Shift::" << kind << ");\n";
        emit_result_flags(state, cf | pf | zf | sf | of, "    flags = result.flags;\n");
        break;
    }
    case ZYDIS_MNEMONIC_SHLD:
    case ZYDIS_MNEMONIC_SHRD: {
        if (width != 16 && width != 32) {
            throw std::runtime_error("Invalid double shift width");
        }
        const std::string destination = l.value(0);
        const std::string source = l.value(1);
        state.body << "    const auto result=qorn::double_shift<" << width << ","
                   << (m == ZYDIS_MNEMONIC_SHRD ? "true" : "false") << ">(" << destination << "," << source << ","
                   << l.value(2) << ",flags);\n";
        emit_result_flags(state, cf | pf | zf | sf | of, "    flags=result.flags;\n");
        break;
    }
    default: {
        // ROL, ROR, RCL and RCR arrive here; the second template argument tells whether the carry
        // takes part in the rotation.
        const bool left = m == ZYDIS_MNEMONIC_ROL || m == ZYDIS_MNEMONIC_RCL;
        const bool through = m == ZYDIS_MNEMONIC_RCL || m == ZYDIS_MNEMONIC_RCR;
        const std::string value = l.value(0);
        state.body << "    const auto result=qorn::rotate_" << (left ? "left" : "right") << "<" << width << ","
                   << (through ? "true" : "false") << ">(" << value << "," << l.value(1) << ",flags);\n";
        // Rotates change CF and OF but not PF, ZF or SF, so the mask is narrower than for shifts
        // and a reader of ZF alone does not bring this line in.
        emit_result_flags(state, cf | of, "    flags=result.flags;\n");
        break;
    }
    }
    l.store(l.op(0), "result.value");
    return true;
}

} // namespace

// Conditional moves are not listed, although lower_integer handles them by category, so a false
// result does not mean that lower_integer cannot lower the instruction.
bool is_integer(ZydisMnemonic m)
{
    switch (m) {
    case ZYDIS_MNEMONIC_ADD: case ZYDIS_MNEMONIC_ADC: case ZYDIS_MNEMONIC_SUB: case ZYDIS_MNEMONIC_SBB:
    case ZYDIS_MNEMONIC_CMP: case ZYDIS_MNEMONIC_AND: case ZYDIS_MNEMONIC_OR: case ZYDIS_MNEMONIC_XOR:
    case ZYDIS_MNEMONIC_TEST: case ZYDIS_MNEMONIC_INC: case ZYDIS_MNEMONIC_DEC: case ZYDIS_MNEMONIC_NEG:
    case ZYDIS_MNEMONIC_NOT: case ZYDIS_MNEMONIC_MUL: case ZYDIS_MNEMONIC_IMUL: case ZYDIS_MNEMONIC_DIV:
    case ZYDIS_MNEMONIC_IDIV: case ZYDIS_MNEMONIC_SHL: case ZYDIS_MNEMONIC_SHR: case ZYDIS_MNEMONIC_SAR:
    case ZYDIS_MNEMONIC_ROL: case ZYDIS_MNEMONIC_ROR: case ZYDIS_MNEMONIC_RCL: case ZYDIS_MNEMONIC_RCR:
    case ZYDIS_MNEMONIC_SHLD: case ZYDIS_MNEMONIC_SHRD: case ZYDIS_MNEMONIC_MOV: case ZYDIS_MNEMONIC_MOVZX:
    case ZYDIS_MNEMONIC_MOVSX: case ZYDIS_MNEMONIC_LEA: case ZYDIS_MNEMONIC_CWDE: case ZYDIS_MNEMONIC_CDQ:
    case ZYDIS_MNEMONIC_XLAT: case ZYDIS_MNEMONIC_BSF: case ZYDIS_MNEMONIC_LAHF: case ZYDIS_MNEMONIC_SAHF:
    case ZYDIS_MNEMONIC_SETB: case ZYDIS_MNEMONIC_SETBE: case ZYDIS_MNEMONIC_SETL: case ZYDIS_MNEMONIC_SETLE:
    case ZYDIS_MNEMONIC_SETNB: case ZYDIS_MNEMONIC_SETNBE: case ZYDIS_MNEMONIC_SETNL: case ZYDIS_MNEMONIC_SETNLE:
    case ZYDIS_MNEMONIC_SETNZ: case ZYDIS_MNEMONIC_SETZ:
        return true;
    default:
        return false;
    }
}

// Each path that does not throw returns true, since control falls through to the next instruction;
// a failing division leaves by an exception in the generated code instead. Mnemonics without a
// case are taken as a conditional move or a conditional set.
bool lower_integer(const Lowering& l)
{
    EmitterState& state = l.state;
    auto& body = state.body;
    const ZydisMnemonic m = l.mnemonic();
    switch (m) {
    case ZYDIS_MNEMONIC_ADD: case ZYDIS_MNEMONIC_ADC: case ZYDIS_MNEMONIC_SUB: case ZYDIS_MNEMONIC_SBB:
    case ZYDIS_MNEMONIC_CMP: case ZYDIS_MNEMONIC_AND: case ZYDIS_MNEMONIC_OR: case ZYDIS_MNEMONIC_XOR:
    case ZYDIS_MNEMONIC_TEST:
        return lower_two_operand(l);
    case ZYDIS_MNEMONIC_INC:
    case ZYDIS_MNEMONIC_DEC: {
        const unsigned width = l.op(0).size;
        width_type(width);
        body << "    const auto a = " << l.value(0) << ";\n";
        // No local b exists here, so the constant is named as the right operand. INC and DEC leave
        // CF untouched on x86, hence keeps_carry.
        emit_flag_update(state, {.kind = flag_kind(m), .width = width, .right = "1U", .keeps_carry = true});
        l.store(l.op(0), m == ZYDIS_MNEMONIC_INC ? "a + 1U" : "a - 1U");
        return true;
    }
    case ZYDIS_MNEMONIC_NEG:
    case ZYDIS_MNEMONIC_NOT:
        body << "    const auto a = " << l.value(0) << ";\n";
        if (m == ZYDIS_MNEMONIC_NEG) {
            // The flags are those of 0 - a, so both operands are named explicitly. NOT changes no
            // flags and has no update.
            emit_flag_update(state, {.kind = FlagUpdate::Kind::sub, .width = l.op(0).size, .left = "0U", .right = "a"});
            l.store(l.op(0), "0U - a");
        } else {
            l.store(l.op(0), "~a");
        }
        return true;
    case ZYDIS_MNEMONIC_MUL:
    case ZYDIS_MNEMONIC_IMUL:
        return lower_multiply(l);
    case ZYDIS_MNEMONIC_DIV:
    case ZYDIS_MNEMONIC_IDIV:
        return lower_divide(l);
    case ZYDIS_MNEMONIC_SHL: case ZYDIS_MNEMONIC_SHR: case ZYDIS_MNEMONIC_SAR: case ZYDIS_MNEMONIC_ROL:
    case ZYDIS_MNEMONIC_ROR: case ZYDIS_MNEMONIC_RCL: case ZYDIS_MNEMONIC_RCR: case ZYDIS_MNEMONIC_SHLD:
    case ZYDIS_MNEMONIC_SHRD:
        return lower_shift(l);
    case ZYDIS_MNEMONIC_MOV:
    case ZYDIS_MNEMONIC_MOVZX:
        // MOVZX needs no step of its own: register texts are masked to their width and loads use
        // unsigned types, so the value is already zero-extended.
        body << "    const auto value = " << l.value(1) << ";\n";
        l.store(l.op(0), "value");
        return true;
    case ZYDIS_MNEMONIC_MOVSX: {
        const unsigned width = l.op(1).size;
        // The width is that of the source operand, because its top bit is the one to be copied
        // upwards.
        body << "    const auto value = qorn::sign_extend<" << width << ">(" << l.value(1) << ");\n";
        width_type(width);
        l.store(l.op(0), "value");
        return true;
    }
    case ZYDIS_MNEMONIC_LEA:
        // The last argument asks for the bare address: nothing is loaded and no segment base is
        // added.
        body << "    const auto value = " << address_text(state, l.op(1), true) << ";\n";
        l.store(l.op(0), "value");
        return true;
    case ZYDIS_MNEMONIC_CWDE:
        state.write_register(0);
        body << "    eax = qorn::sign_extend<16>(eax);\n";
        return true;
    case ZYDIS_MNEMONIC_CDQ:
        state.read_register(0);
        state.write_register(2);
        // The shift leaves the sign bit as 0 or 1, and the unsigned subtraction spreads it: EAX =
        // 0x80000000 gives 0xFFFFFFFF, EAX = 5 gives 0.
        body << "    edx = 0U - (eax >> 31);\n";
        return true;
    case ZYDIS_MNEMONIC_BSF:
        body << "    const std::uint32_t value=" << l.value(1) << ";\n";
        if ((state.live & zf) != 0) {
            state.mark_flags();
            body << "    flags=(flags&~qorn::zero)|(value?0U:qorn::zero);\n";
        }
        // A zero source leaves the destination as it was; without the test countr_zero would store
        // 32. A source of 0x28 stores 3.
        body << "    if(value) {\n";
        l.store(l.op(0), "static_cast<std::uint32_t>(std::countr_zero(value))");
        body << "    }\n";
        return true;
    case ZYDIS_MNEMONIC_LAHF:
        state.flags_read = true;
        // 0xD5 keeps bits 0, 2, 4, 6 and 7, which are CF, PF, AF, ZF and SF. Bit 1 of the x86
        // flags always reads as one, hence the 2.
        emit_register_store(state, ZYDIS_REGISTER_AH, "(flags&0xD5U)|2U");
        return true;
    case ZYDIS_MNEMONIC_SAHF:
        if (state.fusing) {
            // Its reader tests the bits of AH.
            body << "    const std::uint32_t a = (" << register_text(state, ZYDIS_REGISTER_EAX) << ">>8)&0xD5U;\n";
            emit_flag_update(state, {.kind = FlagUpdate::Kind::bits});
            return true;
        }
        state.mark_flags();
        // OF lies outside the mask and survives. With AH = 0x45 the instruction sets CF, PF and ZF
        // and clears AF and SF.
        body << "    flags=(flags&~0xD5U)|((" << register_text(state, ZYDIS_REGISTER_EAX) << ">>8)&0xD5U);\n";
        return true;
    case ZYDIS_MNEMONIC_XLAT:
        state.read_register(3);
        state.write_register(0);
        // AL is both index and destination. The cast wraps the sum to 32 bits, and the upper 24
        // bits of EAX are kept.
        body << "    eax=(eax&0xFFFFFF00U)|memory.load<std::uint8_t>(std::uint32_t(ebx+(eax&0xFFU))," << fault_site(state)
             << ");\n";
        return true;
    default:
        break;
    }
    const std::string mnemonic = mnemonic_text(l.instruction);
    if (l.instruction.category() == ZYDIS_CATEGORY_CMOV) {
        // The source is read outside the generated if, as x86 reads a memory source even when the
        // condition is false. Moving it inside would lose the fault of a bad address.
        const std::string value = l.value(1);
        body << "    const auto value = " << value << ";\n    if (" << condition_text(state, mnemonic) << ") {\n";
        l.store(l.op(0), "value");
        body << "    }\n";
        return true;
    }
    // SETcc remains. The parentheses around the condition are needed, as some condition texts are
    // bare & or || expressions.
    body << "    const std::uint32_t value = (" << condition_text(state, mnemonic) << ") ? 1U : 0U;\n";
    l.store(l.op(0), "value");
    return true;
}

} // namespace qorn::emitter
