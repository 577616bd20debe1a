// The fixed rules for what the host cannot decide: flags the guest leaves undefined, counts at
// and beyond the width, the divide error, and POPF's privilege rules.
#include <cstdint>

#include <gtest/gtest.h>

#include "runtime/flags.h"

namespace qorn {
namespace {

constexpr std::uint32_t cf = 0x001, pf = 0x004, af = 0x010, zf = 0x040, sf = 0x080, of = 0x800;

TEST(FlagRules, AdditionAndSubtractionEdges) {
    // The carry wraps the sum to zero.
    EXPECT_EQ(add_flags<32>(0, 0xFFFFFFFF, 0, 1), cf | pf | af | zf);
    // A borrow on top of the largest subtrahend always borrows.
    EXPECT_EQ(sub_flags<32>(0, 5, 0xFFFFFFFF, 1), cf | pf | af);
    EXPECT_EQ(sub_flags<8>(0, 0x80, 0x01), of | af);
    EXPECT_EQ(add_flags<16>(0, 0x7FFF, 1), of | sf | af | pf);
    // Operands above the width do not leak into the result.
    EXPECT_EQ(add_flags<8>(0, 0x1FF, 0x101), add_flags<8>(0, 0xFF, 0x01));
}

// Hides a value from the optimiser, so that the call takes the run-time path that translated
// code takes, not the one that folds constant operands.
std::uint32_t opaque(std::uint32_t value) {
    asm volatile("" : "+r"(value));
    return value;
}

// The same edges at run time and in constant evaluation, where the templates stay usable.
static_assert(add_flags<32>(0, 0xFFFFFFFF, 0, 1) == (cf | pf | af | zf));
static_assert(sub_flags<32>(0, 5, 0xFFFFFFFF, 1) == (cf | pf | af));
static_assert(logic_flags<16>(af | cf, 0x8000) == (af | sf | pf));

TEST(FlagRules, EdgesAtRunTime) {
    EXPECT_EQ(add_flags<32>(0, opaque(0xFFFFFFFF), opaque(0), opaque(1)), cf | pf | af | zf);
    EXPECT_EQ(add_flags<32>(0, opaque(0xFFFFFFFF), opaque(0), opaque(0x10)), cf | pf | af | zf);
    EXPECT_EQ(sub_flags<32>(0, opaque(5), opaque(0xFFFFFFFF), opaque(1)), cf | pf | af);
    EXPECT_EQ(sub_flags<8>(0, opaque(0x80), opaque(0x01)), of | af);
    EXPECT_EQ(add_flags<16>(0, opaque(0x7FFF), 1), of | sf | af | pf);
    EXPECT_EQ(add_flags<8>(0, opaque(0x1FF), opaque(0x101)), add_flags<8>(0, 0xFF, 0x01));
    EXPECT_EQ(sub_flags<16>(0, opaque(0x10000), opaque(0x10001)), sf | pf | af | cf);
    EXPECT_EQ(logic_flags<32>(af, opaque(0)), zf | pf | af);
    EXPECT_EQ(logic_flags<8>(cf | of | 0x202, opaque(0x180)), sf | 0x202);
    EXPECT_EQ(logic_flags<16>(0, opaque(0x10000)), zf | pf);
    // Constants that the host instruction takes as immediates, at the edges of 32 bits.
    EXPECT_EQ(sub_flags<32>(0, opaque(0), 0xFFFFFFFFU), cf | af);
    EXPECT_EQ(add_flags<32>(0, opaque(0x80000000), 0x80000000U), cf | zf | pf | of);
    EXPECT_EQ(sub_flags<32>(0, opaque(0x7FFFFFFF), 0x80000000U), cf | sf | pf | of);
    EXPECT_EQ(add_flags<32>(0, opaque(0xFFFFFFFF), 1U, opaque(1)), cf | af);
}

// Constant operands fold through the same chosen flags, also in constant evaluation.
static_assert(add_flags<32, cf>(0x8D4, 0xFFFFFFFF, 1) == (0x8D4 | cf));
static_assert(sub_flags<8, zf | sf>(0, 0x80, 0x80) == zf);
static_assert(logic_flags<16, sf>(cf | of, 0x8000) == (cf | of | sf));

TEST(FlagRules, SignedWordsOfEachWidth) {
    EXPECT_EQ(signed_word<8>(0x80), -128);
    EXPECT_EQ(signed_word<8>(0x17F), 127);
    EXPECT_EQ(signed_word<16>(0xFFFF), -1);
    EXPECT_EQ(signed_word<32>(0x80000000), INT32_MIN);
}

TEST(FlagRules, LogicKeepsTheAdjustFlag) {
    EXPECT_EQ(logic_flags<32>(af, 0), zf | pf | af);
    EXPECT_EQ(logic_flags<8>(cf | of | 0x202, 0x180), sf | 0x202);
}

TEST(FlagRules, ShiftCountsAtAndBeyondTheWidth) {
    struct Case {
        std::uint32_t flags, value, count;
        Shift kind;
        std::uint32_t result, result_flags;
    };
    const Case cases[] = {
        {0, 0x81, 1, Shift::left, 0x02, cf | of},
        {0, 0x81, 9, Shift::left, 0x00, zf | pf},
        {0, 0x81, 8, Shift::left, 0x00, cf | zf | pf},
        {0, 0x80, 8, Shift::arithmetic_right, 0xFF, cf | sf | pf},
        {0, 0x80, 31, Shift::arithmetic_right, 0xFF, cf | sf | pf},
        {0, 0x80, 9, Shift::right, 0x00, zf | pf},
        {0, 0x80, 1, Shift::arithmetic_right, 0xC0, sf | pf},
        // OF and AF are kept by multi-bit shifts.
        {of | af, 0x10, 2, Shift::right, 0x04, of | af},
        // The count is masked to five bits: 32 is no shift at all.
        {cf | of | af, 0x81, 32, Shift::left, 0x81, cf | of | af},
    };
    for (const Case& c : cases) {
        const auto result = shift<8>(c.flags, c.value, c.count, c.kind);
        EXPECT_EQ(result.value, c.result) << c.value << " by " << c.count;
        EXPECT_EQ(result.flags, c.result_flags) << c.value << " by " << c.count;
    }
    const auto wide = shift<32>(0x810, 0x12345678, 2, Shift::right);
    EXPECT_EQ(wide.value, 0x048D159EU);
    EXPECT_EQ(wide.flags & (of | af), of | af);
}

TEST(FlagRules, RotatesKeepOverflowBeyondOneStep) {
    EXPECT_EQ((rotate_left<8, false>(0x81, 2, of).flags), of);
    EXPECT_EQ((rotate_left<8, false>(0x81, 2, of).value), 0x06U);
    // A full turn of the through-carry rotation changes nothing.
    EXPECT_EQ((rotate_left<8, true>(0x81, 9, cf | of).value), 0x81U);
    EXPECT_EQ((rotate_left<8, true>(0x81, 9, cf | of).flags), cf | of);
    EXPECT_EQ((rotate_right<16, true>(0x0001, 1, 0).value), 0x0000U);
    EXPECT_EQ((rotate_right<16, true>(0x0001, 1, 0).flags), cf);
}

TEST(FlagRules, SixteenBitDoubleShiftBeyondTheWidth) {
    // The source runs out and the destination comes in again behind it.
    EXPECT_EQ((double_shift<16, false>(0x1234, 0xABCD, 17, 0).value), 0x579AU);
    EXPECT_EQ((double_shift<16, true>(0x1234, 0xABCD, 20, 0).value), 0x4ABCU);
    EXPECT_EQ((double_shift<16, true>(0x1234, 0xABCD, 32, of).flags), of);
}

TEST(FlagRules, MultiplyOverflowDecidesCarryAndOverflowOnly) {
    EXPECT_EQ((multiply<32, false>(0, 432, 9942054).flags), cf | of);
    EXPECT_EQ((multiply<32, false>(0x8D5 & ~(cf | of), 432, 9942053).flags), 0x8D5U & ~(cf | of));
    EXPECT_EQ((multiply<32, false>(0, 432, 9942054).value), 432ULL * 9942054ULL);
    // Signed: -1 * -128 fits in 16 bits but not in 8.
    const auto small = multiply<8, true>(0, 0xFF, 0x80);
    EXPECT_EQ(small.value, 0x0080U);
    EXPECT_EQ(small.flags, cf | of);
    EXPECT_EQ((multiply<16, true>(cf | of, 0xFFFF, 0x0002).value), 0xFFFFFFFEU);
    EXPECT_EQ((multiply<16, true>(cf | of, 0xFFFF, 0x0002).flags), 0U);
}

TEST(FlagRules, DivideErrorsAndSigns) {
    const std::uint64_t most_negative = 0xFFFFFFFF80000000ULL;
    EXPECT_FALSE((divide<32, true>(most_negative, 0xFFFFFFFF)));
    EXPECT_FALSE((divide<32, true>(0x8000000000000000ULL, 0xFFFFFFFF)));
    EXPECT_FALSE((divide<32, false>(1, 0)));
    EXPECT_FALSE((divide<8, false>(0x0100, 1)));
    EXPECT_FALSE((divide<16, true>(0x00008000, 1)));

    const auto seven_by_minus_two = divide<32, true>(7, 0xFFFFFFFE);
    ASSERT_TRUE(seven_by_minus_two);
    EXPECT_EQ(seven_by_minus_two->value, static_cast<std::uint32_t>(-3));
    EXPECT_EQ(seven_by_minus_two->remainder, 1U);
    const auto minus_seven_by_two = divide<32, true>(static_cast<std::uint64_t>(-7), 2);
    ASSERT_TRUE(minus_seven_by_two);
    EXPECT_EQ(minus_seven_by_two->value, static_cast<std::uint32_t>(-3));
    EXPECT_EQ(minus_seven_by_two->remainder, static_cast<std::uint32_t>(-1));
    // Results are N-bit values: AL and AH receive -3 and -1 of an 8-bit division.
    const auto bytes = divide<8, true>(0xFFF9, 2);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->value, 0xFDU);
    EXPECT_EQ(bytes->remainder, 0xFFU);
}

TEST(FlagRules, SignExtension) {
    EXPECT_EQ(sign_extend<8>(0x80), 0xFFFFFF80U);
    EXPECT_EQ(sign_extend<8>(0x17F), 0x7FU);
    EXPECT_EQ(sign_extend<16>(0x12348000), 0xFFFF8000U);
    EXPECT_EQ(sign_extend<32>(0x80000000), 0x80000000U);
}

TEST(FlagRules, PopFlagsFollowsPrivilege) {
    constexpr std::uint32_t interrupt = 0x200, iopl3 = 0x3000, resume = 0x10000, vm = 0x20000,
                            ac = 0x40000, vif = 0x80000, vip = 0x100000, id = 0x200000;
    struct Case {
        const char* what;
        std::uint32_t flags, value, width, privilege, expected;
    };
    const Case cases[] = {
        // Level 0, 32 bits: everything but RF, VM, VIF and VIP; RF is cleared.
        {"kernel 32", 0x202 | resume, 0xFFFFFFFF, 32, 0,
         0x202 | (0x7FD5 | ac | id)},
        {"kernel 32 keeps VM VIF VIP", 0x202 | vm | vif | vip, 0x2, 32, 0, 0x2 | vm | vif | vip},
        // 16 bits reach only the low word, whatever the level.
        {"kernel 16", 0x202 | ac | resume, 0x0000, 16, 0, 0x002 | ac | resume},
        {"kernel 16 sets IOPL", 0x202, iopl3 | 0x8D5, 16, 0, 0x002 | iopl3 | 0x8D5},
        // Above level 0 IOPL stays; IF stays while the level is above IOPL.
        {"user, IOPL 0", 0x202, iopl3 | 0xC5, 32, 3, 0x202 | 0xC5},
        {"user, IOPL 0 keeps IF", 0x202, 0x0, 32, 3, 0x202},
        {"user, IOPL 3", iopl3 | 0x002, interrupt | 0x1, 16, 3, iopl3 | 0x002 | interrupt | 0x1},
        // Bit 1 and the other reserved bits are never taken from the popped value.
        {"reserved", 0x202, 0xFFC08028 & ~0x2U, 32, 0, 0x002},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pop_flags(c.flags, c.value, c.width, c.privilege), c.expected) << c.what;
}

} // namespace
} // namespace qorn
