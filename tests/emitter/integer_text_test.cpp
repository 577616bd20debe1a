// The text of integer instructions and of their operands.
#include <gtest/gtest.h>

#include "instruction_text.h"

namespace qorn::test {
namespace {

// An address is summed as displacement, base, scaled index and segment base, and the outer
// std::uint32_t wraps it to 32 bits. With displacement -4, ebx = 0x1000 and esi = 0, the sum
// 0xFFFFFFFC + 0x1000 gives 0x00000FFC. Loads and stores also carry the address of the instruction
// itself, here 0x00011000.
TEST(IntegerText, OperandForms)
{
    // The comparison is exact, spacing included, so a change in the emitter's formatting has to be
    // repeated here. Partial registers are masked and shifted: for mov ah, bh with ebx =
    // 0x12345678 and eax = 0xAABBCCDD, `value` is 0x56 and eax becomes 0xAABB56DD.
    expect_statements({
        // mov al, [esi+4]: a byte load, and a byte store that keeps the rest of eax
        {{0x8A, 0x46, 0x04},
         "    const auto value = memory.load<std::uint8_t>(std::uint32_t(0x00000004U + esi),fault,0x00011000U);\n"
         "    eax = (eax & 0xFFFFFF00U) | (((value) << 0) & 0x000000FFU);\n"},
        // mov eax, [0x0073F0EC]
        {{0xA1, 0xEC, 0xF0, 0x73, 0x00},
         "    const auto value = memory.load<std::uint32_t>(std::uint32_t(0x0073F0ECU),fault,0x00011000U);\n    eax = value;\n"},
        // mov eax, fs:[ebx+esi*4+0x10]
        {{0x64, 0x8B, 0x44, 0xB3, 0x10},
         "    const auto value = memory.load<std::uint32_t>(std::uint32_t(0x00000010U + ebx + esi * 4U + cpu.fs_base),fault,0x00011000U);\n"
         "    eax = value;\n"},
        // lea eax, fs:[ebx+esi*1-4]: no segment base, a negative displacement wraps
        {{0x64, 0x8D, 0x44, 0x33, 0xFC},
         "    const auto value = std::uint32_t(0xFFFFFFFCU + ebx + esi * 1U);\n    eax = value;\n"},
        // mov ah, bh
        {{0x88, 0xFC},
         "    const auto value = ((ebx >> 8) & 0x000000FFU);\n"
         "    eax = (eax & 0xFFFF00FFU) | (((value) << 8) & 0x0000FF00U);\n"},
        // mov word [gs:0], sp
        {{0x65, 0x66, 0x89, 0x25, 0, 0, 0, 0},
         "    const auto value = (esp & 0x0000FFFFU);\n"
         "    memory.store<std::uint16_t>(std::uint32_t(0x00000000U + cpu.gs_base), static_cast<std::uint16_t>(value),fault,0x00011000U);\n"},
    });
}

// Operands are copied before the flags and the destination change, because the destination is
// usually a source too. Carry input is likewise read before `flags` is overwritten: adc with al =
// 0xFF, bl = 0 and carry set sums to 0x100, and the mask stores 0 in al.
TEST(IntegerText, ArithmeticAndLogic)
{
    // Several rows pin what must stay untouched. cmp and test write flags but no register, not
    // writes no flags, and inc puts the old carry back: ecx = 0xFFFFFFFF wraps to 0 without
    // changing it. The cmp row also shows an 8-bit immediate, 0xFF, sign-extended to 0xFFFFFFFF.
    expect_statements({
        {{0x83, 0xC0, 0x10}, // add eax, 0x10
         "    const std::uint32_t a = eax;\n    const std::uint32_t b = 0x00000010U;\n"
         "    flags = qorn::add_flags<32>(flags, a, b);\n    eax = a + b;\n"},
        {{0x83, 0xF9, 0xFF}, // cmp ecx, -1
         "    const std::uint32_t a = ecx;\n    const std::uint32_t b = 0xFFFFFFFFU;\n"
         "    flags = qorn::sub_flags<32>(flags, a, b);\n"},
        {{0x85, 0xC0}, // test eax, eax
         "    const std::uint32_t a = eax;\n    const std::uint32_t b = eax;\n    const auto value = a & b;\n"
         "    flags = qorn::logic_flags<32>(flags, value);\n"},
        {{0x10, 0xD8}, // adc al, bl
         "    const std::uint32_t a = (eax & 0x000000FFU);\n    const std::uint32_t b = (ebx & 0x000000FFU);\n"
         "    const auto input_carry = flags & qorn::carry;\n    flags = qorn::add_flags<8>(flags, a, b, input_carry);\n"
         "    eax = (eax & 0xFFFFFF00U) | (((a + b + input_carry) << 0) & 0x000000FFU);\n"},
        {{0x1B, 0xC1}, // sbb eax, ecx
         "    const std::uint32_t a = eax;\n    const std::uint32_t b = ecx;\n"
         "    const auto input_carry = flags & qorn::carry;\n    flags = qorn::sub_flags<32>(flags, a, b, input_carry);\n"
         "    eax = a - b - input_carry;\n"},
        {{0x41}, // inc ecx
         "    const auto a = ecx;\n    flags = (qorn::add_flags<32>(flags, a, 1U) & ~qorn::carry) | (flags & qorn::carry);\n"
         "    ecx = a + 1U;\n"},
        {{0xF7, 0xD8}, // neg eax
         "    const auto a = eax;\n    flags = qorn::sub_flags<32>(flags, 0U, a);\n    eax = 0U - a;\n"},
        {{0xF7, 0xD0}, "    const auto a = eax;\n    eax = ~a;\n"}, // not eax
    });
}

// One-operand multiplies keep the whole product, in ax for bytes and in edx:eax for 32 bits, while
// the three-operand form keeps the low half only. With al = 0x80 and cl = 4, mul stores 0x0200 in
// ax.
TEST(IntegerText, MultiplyDivideAndShifts)
{
    // For divisions an empty quotient raises trap 0, the x86 divide error, with eip at the
    // dividing instruction; the check precedes the register writes, so eax and edx still hold the
    // dividend. With ax = 0x0107 and bl = 0x10, al receives 0x10 and ah the remainder 7. The sar
    // row passes all eight bits of cl, so a count of 32 or more reaches the shift helper
    // unreduced.
    expect_statements({
        {{0xF6, 0xE1}, // mul cl: the whole product into ax
         "    const auto product = qorn::multiply<8, false>(flags, (eax & 0x000000FFU), (ecx & 0x000000FFU));\n"
         "    flags = product.flags;\n"
         "    eax = (eax & 0xFFFF0000U) | (((static_cast<std::uint32_t>(product.value)) << 0) & 0x0000FFFFU);\n"},
        {{0xF7, 0xE9}, // imul ecx
         "    const auto product = qorn::multiply<32, true>(flags, eax, ecx);\n    flags = product.flags;\n"
         "    eax = static_cast<std::uint32_t>(product.value);\n"
         "    edx = static_cast<std::uint32_t>(product.value >> 32);\n"},
        {{0x6B, 0xC1, 0x05}, // imul eax, ecx, 5
         "    const auto product = qorn::multiply<32, true>(flags, ecx, 0x00000005U);\n    flags = product.flags;\n"
         "    eax = static_cast<std::uint32_t>(product.value);\n"},
        {{0xF6, 0xF3}, // div bl
         "    const auto quotient = qorn::divide<8, false>((eax & 0x0000FFFFU), (ebx & 0x000000FFU));\n"
         "    if (!quotient) { commit(); cpu.eip=0x00011000U; throw qorn::GuestTrap(0,cpu.eip,cpu.eip); }\n"
         "    eax = (eax & 0xFFFFFF00U) | (((quotient->value) << 0) & 0x000000FFU);\n"
         "    eax = (eax & 0xFFFF00FFU) | (((quotient->remainder) << 8) & 0x0000FF00U);\n"},
        {{0xF7, 0xF9}, // idiv ecx
         "    const auto quotient = qorn::divide<32, true>((std::uint64_t(edx) << 32) | eax, ecx);\n"
         "    if (!quotient) { commit(); cpu.eip=0x00011000U; throw qorn::GuestTrap(0,cpu.eip,cpu.eip); }\n"
         "    eax = quotient->value;\n    edx = quotient->remainder;\n"},
        {{0xD3, 0xF8}, // sar eax, cl
         "    const auto result = qorn::shift<32>(flags, eax, (ecx & 0x000000FFU), qorn::Shift::arithmetic_right);\n"
         "    flags = result.flags;\n    eax = result.value;\n"},
        {{0xD1, 0xE0}, // shl eax, 1
         "    const auto result = qorn::shift<32>(flags, eax, 0x00000001U, qorn::Shift::left);\n"
         "    flags = result.flags;\n    eax = result.value;\n"},
        {{0xD1, 0xD0}, // rcl eax, 1
         "    const auto result=qorn::rotate_left<32,true>(eax,0x00000001U,flags);\n    flags=result.flags;\n"
         "    eax = result.value;\n"},
        {{0x0F, 0xAC, 0xD0, 0x08}, // shrd eax, edx, 8
         "    const auto result=qorn::double_shift<32,true>(eax,edx,0x00000008U,flags);\n    flags=result.flags;\n"
         "    eax = result.value;\n"},
    });
}

// Order matters in the cmovl row: the load stands outside the condition, so a faulting address
// faults even when nothing is moved. In the bsf row a zero source sets the zero flag and leaves
// eax as it was.
TEST(IntegerText, MovesConditionsAndFlagTransfers)
{
    // Sign and overflow sit in bits 7 and 11, so the shifts line them up in bit 0. With both set,
    // flags = 0x880, the shifts give 0x11 and 1, their lowest bits agree, and setnle yields 1 as
    // long as zero is clear. The mask 0xD5 covers sign, zero, auxiliary carry, parity and carry;
    // sahf therefore leaves overflow alone, and lahf adds bit 1, which always reads as set.
    expect_statements({
        {{0x0F, 0xBF, 0xC1}, // movsx eax, cx
         "    const auto value = qorn::sign_extend<16>((ecx & 0x0000FFFFU));\n    eax = value;\n"},
        {{0x98}, "    eax = qorn::sign_extend<16>(eax);\n"},   // cwde
        {{0x99}, "    edx = 0U - (eax >> 31);\n"},            // cdq
        {{0x0F, 0xBC, 0xC1}, // bsf eax, ecx
         "    const std::uint32_t value=ecx;\n    flags=(flags&~qorn::zero)|(value?0U:qorn::zero);\n    if(value) {\n"
         "    eax = static_cast<std::uint32_t>(std::countr_zero(value));\n    }\n"},
        {{0x9F}, "    eax = (eax & 0xFFFF00FFU) | ((((flags&0xD5U)|2U) << 8) & 0x0000FF00U);\n"}, // lahf
        {{0x9E}, "    flags=(flags&~0xD5U)|((eax>>8)&0xD5U);\n"},                              // sahf
        {{0x0F, 0x9F, 0xC0}, // setnle al
         "    const std::uint32_t value = (!(flags & qorn::zero) && !(((flags >> 7) ^ (flags >> 11)) & 1U)) ? 1U : 0U;\n"
         "    eax = (eax & 0xFFFFFF00U) | (((value) << 0) & 0x000000FFU);\n"},
        {{0x0F, 0x91, 0xC0}, // seto is not in the mnemonic table: by its category
         "    const std::uint32_t value = ((flags & qorn::overflow) == 0) ? 1U : 0U;\n"
         "    eax = (eax & 0xFFFFFF00U) | (((value) << 0) & 0x000000FFU);\n"},
        {{0x0F, 0x4C, 0x06}, // cmovl eax, [esi]: the source is read before the test
         "    const auto value = memory.load<std::uint32_t>(std::uint32_t(0x00000000U + esi),fault,0x00011000U);\n"
         "    if (((flags >> 7) ^ (flags >> 11)) & 1U) {\n    eax = value;\n    }\n"},
        {{0xD7}, "    eax=(eax&0xFFFFFF00U)|memory.load<std::uint8_t>(std::uint32_t(ebx+(eax&0xFFU)),fault,0x00011000U);\n"}, // xlat
    });
}

// Registers are numbered as x86 encodes them: 0 is eax, 1 is ecx, 6 is esi. Writing al counts eax
// as used as well as written, since the other 24 bits are kept.
TEST(IntegerText, RegisterSetsFollowTheOperands)
{
    // One state serves all three instructions and its records accumulate. The flag-using test eax,
    // eax must therefore come last, or the checks that flags are still unread would fail.
    emitter::EmitterState state;
    lower(state, decode_bytes({0x8A, 0x46, 0x04})); // mov al, [esi+4]
    EXPECT_EQ(state.used_registers, (std::set<std::uint32_t>{0, 6}));
    EXPECT_EQ(state.written_registers, (std::set<std::uint32_t>{0}));
    EXPECT_FALSE(state.flags_read);
    lower(state, decode_bytes({0xE3, 0xFE})); // jecxz: ecx, no flags
    EXPECT_TRUE(state.used_registers.contains(1));
    EXPECT_FALSE(state.flags_read);
    lower(state, decode_bytes({0x85, 0xC0}));
    // test counts as reading the flags too, because its lowering passes the old `flags` to
    // logic_flags.
    EXPECT_TRUE(state.flags_read && state.flags_written);
}

TEST(IntegerText, ConditionsOfEveryFamilyShareTheirText)
{
    emitter::EmitterState state;
    // Unsigned "above" needs carry and zero both clear. The text has no outer parentheses, so code
    // placing it inside a larger expression has to add them.
    EXPECT_EQ(emitter::condition_text(state, "jnbe"), "(flags & (qorn::carry | qorn::zero)) == 0");
    EXPECT_EQ(emitter::condition_text(state, "cmovnbe"), emitter::condition_text(state, "setnbe"));
    // Signed "less" means sign and overflow differ: flags = 0x80 gives 1 ^ 0, which is true.
    EXPECT_EQ(emitter::condition_text(state, "jl"), "((flags >> 7) ^ (flags >> 11)) & 1U");
    // jcxz tests a register, not the flags, so it has no flag condition and must throw.
    EXPECT_THROW(emitter::condition_text(state, "jcxz"), std::runtime_error);
}

// Addresses and literals are padded to eight uppercase hex digits, which keeps labels and the
// jumps to them textually equal.
TEST(TextPrimitives, LiteralsWidthsAndNames)
{
    EXPECT_EQ(emitter::label_text(0x11000), "i_00011000");
    EXPECT_EQ(emitter::hex_literal(65535), "0x0000FFFFU");
    EXPECT_EQ(emitter::width_type(16), "std::uint16_t");
    // A 64-bit width is refused like the meaningless 0, so callers cannot use this helper for
    // wider operands.
    EXPECT_THROW(emitter::width_type(64), std::runtime_error);
    EXPECT_THROW(emitter::width_type(0), std::runtime_error);
    EXPECT_TRUE(emitter::is_scalar_single("mulss"));
    EXPECT_FALSE(emitter::is_scalar_single("mulps"));
    // A name shorter than the "ss" suffix must be handled without reading before its start.
    EXPECT_FALSE(emitter::is_scalar_single("s"));
    // Only the type suffix is split off, giving the spelling used in SSE intrinsic names such as
    // _mm_add_ps.
    EXPECT_EQ(emitter::split_suffix("addps"), "add_ps");
}

} // namespace
} // namespace qorn::test
