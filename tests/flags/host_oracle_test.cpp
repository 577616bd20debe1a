// Every defined flag of the templates against the host processor running the same instruction.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "flags/host_oracle.h"
#include "runtime/flags.h"

namespace qorn::test {
namespace {

// These are bit positions of the x86 flags register: CF is bit 0, PF bit 2, AF bit 4, ZF bit 6, SF
// bit 7 and OF bit 11. Since CF is bit 0, a word masked with cf is already the number 0 or 1.
constexpr std::uint32_t cf = 0x001, pf = 0x004, af = 0x010, zf = 0x040, sf = 0x080, of = 0x800;
// The six add up to 0x8D5, and foreign_bits below is the exact complement, 0xFFFFF72A. A flag
// added here has to leave that constant too.
constexpr std::uint32_t all_six = cf | pf | af | zf | sf | of;

// The seeds crowd around the places where carry, sign and overflow flip at 8, 16 and 32 bits, such
// as 0x7F/0x80, 0x7FFF/0x8000 and 0x7FFFFFFF/0x80000000, with a few mixed patterns for parity.
constexpr std::uint32_t operand_seeds[] = {
    0, 1, 2, 3, 0x0F, 0x10, 0x40, 0x7E, 0x7F, 0x80, 0x81, 0xFE, 0xFF, 0x100, 0x3FFF, 0x7FFF, 0x8000,
    0x8001, 0xFFFF, 0x10000, 0x12345678, 0x3FFFFFFF, 0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFE,
    0xFFFFFFFF, 0xA5A5A5A5, 0x5A5A5A5A, 0xDEADBEEF};

// Incoming flags: none, all six, and mixed sets, so that kept and carried-in bits show.
constexpr std::uint32_t incoming_flags[] = {0, all_six, cf | af, zf | sf | of | pf};

// The processor keeps only the low five bits of a shift count, so 32 acts as 0, 33 as 1, and both
// 63 and 255 as 31. The values 8, 9, 16 and 17 lie at and just past the narrow widths; 9 and 17
// are also the full turns of an 8-bit and a 16-bit rotate through carry.
constexpr std::uint8_t counts[] = {0, 1, 2, 3, 4, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 63, 255};

// Cuts the seeds down to the width and drops the repeats this creates. At 8 bits 0x100, 0x8000 and
// 0x10000 all become 0, and the 30 seeds shrink to 17 values. This matters because the callers
// nest these lists two or three deep.
template <unsigned N>
std::vector<std::uint32_t> operands() {
    std::vector<std::uint32_t> values;
    for (const std::uint32_t seed : operand_seeds) values.push_back(seed & width_mask<N>);
    // std::unique removes only neighbouring duplicates, so the values must be sorted first.
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

// Collects disagreements so that one failure names the first few cases, not thousands.
struct Disagreements {
    // Counts every disagreement, including those whose text is no longer kept, so a test passes
    // only when this is still 0.
    int count = 0;
    std::string first;

    // Only bits set in the mask are compared; callers leave out flags the instruction does not
    // define. The message prints both words unmasked, so bits outside the printed mask may differ
    // there without being part of the failure.
    void check(std::uint32_t ours, std::uint32_t host, std::uint32_t mask, const std::string& what) {
        if ((ours & mask) == (host & mask)) return;
        // The count is raised after the comparison, so the first eight disagreements add text and
        // later ones are only counted.
        if (count++ < 8) first += fmt::format("{}: ours 0x{:X}, host 0x{:X} (mask 0x{:X})\n", what, ours, host, mask);
    }
};

// A template may change only the bits it owns; everything else passes through.
constexpr std::uint32_t foreign_bits = 0xFFFFF72AU;

// Every incoming flags word with every pair of operands of the width.
template <unsigned N, class Check>
void for_each_case(Check check) {
    // At 8 bits this makes 4 * 17 * 17 = 1156 calls. The operands reach the check already cut to N
    // bits.
    for (const std::uint32_t in : incoming_flags)
        for (const std::uint32_t a : operands<N>())
            for (const std::uint32_t b : operands<N>()) check(in, a, b);
}

// Runs each sum and difference four ways: with and without a carry in, through the general
// templates and through the portable ones. The plain add and sub also run with CF set in the
// incoming word, which shows that they do not pick it up as a carry.
template <unsigned N>
void check_add_and_sub(Disagreements& report) {
    for_each_case<N>([&](std::uint32_t in, std::uint32_t a, std::uint32_t b) {
        const auto what = [&](const char* op) { return fmt::format("{}{} f={:X} a={:X} b={:X}", op, N, in, a, b); };
        // The templates take the carry as a separate number, while the host's adc and sbb find it
        // in the CF bit of the incoming word. Both come from the same word, so the two sides see
        // the same carry.
        const std::uint32_t carry = in & cf;
        report.check(add_flags<N>(in, a, b), host_add<N>(in, a, b).flags, all_six, what("add"));
        report.check(add_flags<N>(in, a, b, carry), host_adc<N>(in, a, b).flags, all_six, what("adc"));
        report.check(sub_flags<N>(in, a, b), host_sub<N>(in, a, b).flags, all_six, what("sub"));
        report.check(sub_flags<N>(in, a, b, carry), host_sbb<N>(in, a, b).flags, all_six, what("sbb"));
        // All foreign bits go in set and are compared with the input itself, so no host
        // instruction is needed: a template that cleared one of them would differ here.
        report.check(add_flags<N>(in | foreign_bits, a, b, carry), in | foreign_bits, foreign_bits, what("add keeps"));
        report.check(sub_flags<N>(in | foreign_bits, a, b, carry), in | foreign_bits, foreign_bits, what("sub keeps"));
        // The portable forms, which constant operands and constant evaluation take.
        using namespace flags_detail;
        // A zero carry turns the portable form into the plain instruction, so it is held against
        // host_add although CF may be set in the incoming word.
        report.check(portable_add_flags<N>(in, a, b, 0), host_add<N>(in, a, b).flags, all_six, what("portable add"));
        report.check(portable_add_flags<N>(in, a, b, carry), host_adc<N>(in, a, b).flags, all_six, what("portable adc"));
        report.check(portable_sub_flags<N>(in, a, b, 0), host_sub<N>(in, a, b).flags, all_six, what("portable sub"));
        report.check(portable_sub_flags<N>(in, a, b, carry), host_sbb<N>(in, a, b).flags, all_six, what("portable sbb"));
        report.check(portable_add_flags<N>(in | foreign_bits, a, b, carry), in | foreign_bits, foreign_bits,
                     what("portable add keeps"));
        report.check(portable_sub_flags<N>(in | foreign_bits, a, b, carry), in | foreign_bits, foreign_bits,
                     what("portable sub keeps"));
    });
}

// One report serves all three widths, so the eight kept messages are shared between them; the
// number after the operation's name tells which width failed.
TEST(FlagsAgainstHost, AdditionAndSubtractionAtEveryWidth) {
    Disagreements report;
    check_add_and_sub<8>(report);
    check_add_and_sub<16>(report);
    check_add_and_sub<32>(report);
    EXPECT_EQ(report.count, 0) << report.first;
}

// The flags a later instruction can read, as translated code asks for them: each on its own,
// the pairs and triples that conditions read, and all but the carry that INC and DEC keep.
// Exactly those bits come from the host's instruction; every other bit passes through.
template <unsigned N, std::uint32_t Live>
void check_chosen_flags(Disagreements& report) {
    // Live is part of the template's type, so one instantiation covers one choice of flags and
    // runs it over all the cases.
    for_each_case<N>([&](std::uint32_t in, std::uint32_t a, std::uint32_t b) {
        const auto what = [&](const char* op) {
            return fmt::format("{}{} live={:X} f={:X} a={:X} b={:X}", op, N, Live, in, a, b);
        };
        const std::uint32_t carry = in & cf;
        // Foreign bits are set here as well, so one comparison of the whole word covers both the
        // live flags and everything that has to pass through. The host still runs with the plain
        // incoming word, because only its live bits are used.
        const std::uint32_t outside = in | foreign_bits;
        // Builds the whole expected word. For 0xFF + 1 at 8 bits with no incoming flags the host
        // gives 0x55 (CF, PF, AF and ZF); with only CF live the result must be 0xFFFFF72A | 1 =
        // 0xFFFFF72B, and the other three flags stay clear.
        const auto expect = [&](std::uint32_t host) { return (outside & ~Live) | (host & Live); };
        report.check(add_flags<N, Live>(outside, a, b), expect(host_add<N>(in, a, b).flags), 0xFFFFFFFF, what("add"));
        report.check(add_flags<N, Live>(outside, a, b, carry), expect(host_adc<N>(in, a, b).flags), 0xFFFFFFFF,
                     what("adc"));
        report.check(sub_flags<N, Live>(outside, a, b), expect(host_sub<N>(in, a, b).flags), 0xFFFFFFFF, what("sub"));
        report.check(sub_flags<N, Live>(outside, a, b, carry), expect(host_sbb<N>(in, a, b).flags), 0xFFFFFFFF,
                     what("sbb"));
        // AF is no logic flag: it keeps its value whether it is asked for or not.
        const std::uint32_t logic = (expect(host_xor<N>(in, a, b).flags) & ~af) | (outside & af);
        report.check(logic_flags<N, Live>(outside, a ^ b), logic, 0xFFFFFFFF, what("xor"));
    });
}

// Each set is spelled out as its own instantiation because Live must be a compile-time constant.
// Of the combined sets, CF with ZF serves the unsigned below-or-equal condition, and ZF, SF and OF
// together serve the signed less-or-equal one.
template <unsigned N>
void check_chosen_flags_at(Disagreements& report) {
    check_chosen_flags<N, cf>(report);
    check_chosen_flags<N, pf>(report);
    check_chosen_flags<N, af>(report);
    check_chosen_flags<N, zf>(report);
    check_chosen_flags<N, sf>(report);
    check_chosen_flags<N, of>(report);
    check_chosen_flags<N, cf | zf>(report);
    check_chosen_flags<N, zf | sf | of>(report);
    check_chosen_flags<N, cf | zf | sf>(report);
    // INC and DEC leave CF alone, so they need the other five flags with the incoming carry
    // untouched.
    check_chosen_flags<N, all_six & ~cf>(report);
}

TEST(FlagsAgainstHost, OnlyTheChosenFlagsAreComputed) {
    Disagreements report;
    check_chosen_flags_at<8>(report);
    check_chosen_flags_at<16>(report);
    check_chosen_flags_at<32>(report);
    EXPECT_EQ(report.count, 0) << report.first;
}

template <unsigned N>
void check_logic(Disagreements& report) {
    // AF is undefined after a logical operation; the template keeps it.
    constexpr std::uint32_t defined = cf | pf | zf | sf | of;
    // The logic template receives the finished result, not the operands: PF, ZF and SF follow from
    // the result alone, and CF and OF are cleared by the processor whatever the operands were.
    for_each_case<N>([&](std::uint32_t in, std::uint32_t a, std::uint32_t b) {
        const auto what = [&](const char* op) { return fmt::format("{}{} f={:X} a={:X} b={:X}", op, N, in, a, b); };
        report.check(logic_flags<N>(in, a & b), host_and<N>(in, a, b).flags, defined, what("and"));
        report.check(logic_flags<N>(in, a | b), host_or<N>(in, a, b).flags, defined, what("or"));
        report.check(logic_flags<N>(in, a ^ b), host_xor<N>(in, a, b).flags, defined, what("xor"));
        // AF joins the mask here because the template must hand it on. Two of the four incoming
        // words have it set and two have it clear, so both a forced 0 and a forced 1 would show.
        report.check(logic_flags<N>(in | foreign_bits, a ^ b), in | foreign_bits, foreign_bits | af, what("xor keeps"));
        report.check(flags_detail::portable_logic_flags<N>(in, a | b), host_or<N>(in, a, b).flags, defined,
                     what("portable or"));
        report.check(flags_detail::portable_logic_flags<N>(in | foreign_bits, a ^ b), in | foreign_bits,
                     foreign_bits | af, what("portable xor keeps"));
    });
}

TEST(FlagsAgainstHost, LogicAtEveryWidth) {
    Disagreements report;
    check_logic<8>(report);
    check_logic<16>(report);
    check_logic<32>(report);
    EXPECT_EQ(report.count, 0) << report.first;
}

// Holds the three shifts against the host, over all counts in the list. The value is compared in
// full for each count, also past the width, where an 8-bit shl by 9 must give 0; only the flags
// need a mask that depends on the count.
template <unsigned N>
void check_shifts(Disagreements& report) {
    struct Kind {
        const char* name;
        Shift kind;
        HostOutcome (*host)(std::uint32_t, std::uint32_t, std::uint8_t);
    };
    // Each row ties a template selector to the host instruction it must match. A wrong pairing
    // here would look like a fault in the template.
    const Kind kinds[] = {{"shl", Shift::left, host_shl<N>},
                          {"shr", Shift::right, host_shr<N>},
                          {"sar", Shift::arithmetic_right, host_sar<N>}};
    for (const Kind& kind : kinds)
        for (const std::uint32_t in : incoming_flags)
            for (const std::uint32_t v : operands<N>())
                for (const std::uint8_t count : counts) {
                    // The masked count serves only to choose which flags to compare. Both sides
                    // receive the raw count, so the template has to do this masking itself.
                    const std::uint32_t k = count & 31U;
                    const auto ours = shift<N>(in, v, count, kind.kind);
                    const auto host = kind.host(in, v, count);
                    const auto what = fmt::format("{}{} f={:X} v={:X} count={}", kind.name, N, in, v, count);
                    report.check(ours.value, host.value, 0xFFFFFFFF, what + " value");
                    // The guest defines CF only while the count is below the width, OF only
                    // for a count of 1, and never AF.
                    std::uint32_t defined = k == 0 ? all_six : pf | zf | sf;
                    // At 8 bits, a count of 33 becomes 1 and compares CF, PF, ZF, SF and OF; a
                    // count of 8 compares only PF, ZF and SF; a count of 32 becomes 0, where the
                    // processor leaves all flags as they were and even AF must agree.
                    if (k != 0 && k < N) defined |= cf;
                    if (k == 1) defined |= of;
                    report.check(ours.flags, host.flags, defined, what);
                    report.check(shift<N>(in | foreign_bits, v, count, kind.kind).flags, in | foreign_bits,
                                 foreign_bits | af, what + " keeps");
                }
}

TEST(FlagsAgainstHost, ShiftsAtEveryWidth) {
    Disagreements report;
    check_shifts<8>(report);
    check_shifts<16>(report);
    check_shifts<32>(report);
    EXPECT_EQ(report.count, 0) << report.first;
}

template <unsigned N>
void check_rotates(Disagreements& report) {
    using Ours = ShiftResult (*)(std::uint32_t, std::uint32_t, std::uint32_t);
    // The two function types order their arguments differently: the templates take value, count,
    // flags, and the host wrappers flags, value, count. All three are plain integers, so a swap
    // would still compile.
    struct Kind {
        const char* name;
        Ours ours;
        HostOutcome (*host)(std::uint32_t, std::uint32_t, std::uint8_t);
    };
    // The second template argument selects the rotate through carry, in which CF acts as one more
    // bit of the value. An 8-bit rcl thus turns nine bits, and a count of 9 brings back both the
    // value and CF.
    const Kind kinds[] = {{"rol", rotate_left<N, false>, host_rol<N>},
                          {"ror", rotate_right<N, false>, host_ror<N>},
                          {"rcl", rotate_left<N, true>, host_rcl<N>},
                          {"rcr", rotate_right<N, true>, host_rcr<N>}};
    for (const Kind& kind : kinds)
        for (const std::uint32_t in : incoming_flags)
            for (const std::uint32_t v : operands<N>())
                for (const std::uint8_t count : counts) {
                    const std::uint32_t k = count & 31U;
                    const auto ours = kind.ours(v, count, in);
                    const auto host = kind.host(in, v, count);
                    const auto what = fmt::format("{}{} f={:X} v={:X} count={}", kind.name, N, in, v, count);
                    report.check(ours.value, host.value, 0xFFFFFFFF, what + " value");
                    // A rotate touches only CF and OF, and OF only for a count of 1.
                    report.check(ours.flags, host.flags, k == 1 ? all_six : all_six & ~of, what);
                    // AF needs no place in this mask, unlike in the shifts: rotates leave it
                    // defined and unchanged, so the comparison with the host above already covers
                    // it.
                    report.check(kind.ours(v, count, in | foreign_bits).flags, in | foreign_bits, foreign_bits,
                                 what + " keeps");
                }
}

TEST(FlagsAgainstHost, RotatesAtEveryWidth) {
    Disagreements report;
    check_rotates<8>(report);
    check_rotates<16>(report);
    check_rotates<32>(report);
    EXPECT_EQ(report.count, 0) << report.first;
}

template <unsigned N>
void check_double_shifts(Disagreements& report) {
    for (const std::uint32_t in : incoming_flags)
        for (const std::uint32_t d : operands<N>())
            for (const std::uint32_t s : operands<N>())
                for (const std::uint8_t count : counts) {
                    // Only the 16-bit run can get past the width, since the masked count is at
                    // most 31. There the counts 17, 24, 31, 63 and 255 are skipped, while 16
                    // itself is still compared.
                    const std::uint32_t k = count & 31U;
                    // Above the width the guest defines neither the value nor the flags.
                    if (k > N) continue;
                    std::uint32_t defined = k == 0 ? all_six : cf | pf | zf | sf;
                    // OF is defined for a shift by one alone; AF is compared only when the masked
                    // count is 0 and the flags stay as they were.
                    if (k == 1) defined |= of;
                    const auto what = [&](const char* op) {
                        return fmt::format("{}{} f={:X} d={:X} s={:X} count={}", op, N, in, d, s, count);
                    };
                    const auto left = double_shift<N, false>(d, s, count, in);
                    const auto host_left = host_shld<N>(in, d, s, count);
                    report.check(left.value, host_left.value, 0xFFFFFFFF, what("shld") + " value");
                    report.check(left.flags, host_left.flags, defined, what("shld"));
                    const auto right = double_shift<N, true>(d, s, count, in);
                    const auto host_right = host_shrd<N>(in, d, s, count);
                    report.check(right.value, host_right.value, 0xFFFFFFFF, what("shrd") + " value");
                    report.check(right.flags, host_right.flags, defined, what("shrd"));
                    report.check(double_shift<N, true>(d, s, count, in | foreign_bits).flags, in | foreign_bits,
                                 foreign_bits | af, what("shrd") + " keeps");
                }
}

// The processor has no 8-bit form of shld and shrd, so there is no host result for that width.
TEST(FlagsAgainstHost, DoubleShiftsAt16And32Bits) {
    Disagreements report;
    check_double_shifts<16>(report);
    check_double_shifts<32>(report);
    EXPECT_EQ(report.count, 0) << report.first;
}

template <unsigned N>
void check_multiply(Disagreements& report) {
    for (const std::uint32_t in : incoming_flags)
        for (const std::uint32_t a : operands<N>())
            for (const std::uint32_t b : operands<N>()) {
                const auto what = [&](const char* op) { return fmt::format("{}{} a={:X} b={:X}", op, N, a, b); };
                const auto mul = multiply<N, false>(in, a, b);
                const auto host_unsigned = host_mul<N>(in, a, b);
                // The product is 64 bits wide and check() compares 32, so it goes in as two
                // halves. For 0xFFFFFFFF times itself at 32 bits, mul gives low 1 and high
                // 0xFFFFFFFE, but imul, multiplying -1 by -1, gives low 1 and high 0.
                report.check(static_cast<std::uint32_t>(mul.value), static_cast<std::uint32_t>(host_unsigned.value),
                             0xFFFFFFFF, what("mul") + " low");
                report.check(static_cast<std::uint32_t>(mul.value >> 32),
                             static_cast<std::uint32_t>(host_unsigned.value >> 32), 0xFFFFFFFF, what("mul") + " high");
                // A multiplication defines only CF and OF, which tell whether the product needs
                // its upper half.
                report.check(mul.flags, host_unsigned.flags, cf | of, what("mul"));
                const auto imul = multiply<N, true>(in, a, b);
                const auto host_signed = host_imul<N>(in, a, b);
                report.check(static_cast<std::uint32_t>(imul.value), static_cast<std::uint32_t>(host_signed.value),
                             0xFFFFFFFF, what("imul") + " low");
                report.check(static_cast<std::uint32_t>(imul.value >> 32),
                             static_cast<std::uint32_t>(host_signed.value >> 32), 0xFFFFFFFF, what("imul") + " high");
                report.check(imul.flags, host_signed.flags, cf | of, what("imul"));
                // The template passes on all bits but CF and OF, including PF, AF, ZF and SF,
                // which the processor leaves undefined; they are therefore compared with the input
                // and not with the host.
                report.check(imul.flags, in, ~(cf | of), what("imul keeps"));
            }
}

TEST(FlagsAgainstHost, MultiplyAtEveryWidth) {
    Disagreements report;
    check_multiply<8>(report);
    check_multiply<16>(report);
    check_multiply<32>(report);
    EXPECT_EQ(report.count, 0) << report.first;
}

// Works out in 128 bits whether the quotient fits, expects an empty result from the template
// exactly when it does not, and runs the host instruction only for quotients that fit, because the
// others would raise a divide fault and end the test run.
template <unsigned N>
void check_divide(Disagreements& report) {
    for (const std::uint32_t high : operands<N>())
        for (const std::uint32_t low : operands<N>())
            for (const std::uint32_t divisor : operands<N>()) {
                // The dividend is twice as wide as the divisor: at 8 bits, high 1 and low 2 make
                // 0x102.
                const std::uint64_t dividend = (std::uint64_t{high} << N) | low;
                const auto what = [&](const char* op) {
                    return fmt::format("{}{} {:X}:{:X} / {:X}", op, N, high, low, divisor);
                };
                // Whether the host would fault, decided in 128 bits, where nothing overflows.
                const __int128 limit = __int128{1} << N;
                const unsigned __int128 wide_unsigned = dividend;
                // The zero test must come first, as it keeps the division from running. At 8 bits
                // 0x102 / 2 = 129 fits, but 0x100 / 1 = 256 does not.
                const bool unsigned_fits = divisor != 0 && wide_unsigned / divisor < static_cast<unsigned __int128>(limit);
                const auto div = divide<N, false>(dividend, divisor);
                report.check(div.has_value(), unsigned_fits, 1, what("div") + " fits");
                // If the template wrongly returned nothing, the line above has already reported
                // it; testing div again keeps the empty result from being read.
                if (unsigned_fits && div) {
                    const auto host = host_div<N>(dividend, divisor);
                    report.check(div->value, host.value, 0xFFFFFFFF, what("div") + " quotient");
                    report.check(div->remainder, host.remainder, 0xFFFFFFFF, what("div") + " remainder");
                }

                // Moves the dividend's top bit up to bit 63 and shifts back arithmetically to
                // extend the sign. At 8 bits the distance is 48 and 0xFF80 becomes -128; at 32
                // bits it is 0.
                const __int128 signed_dividend =
                    static_cast<std::int64_t>(dividend << (64 - 2 * N)) >> (64 - 2 * N);
                const __int128 signed_divisor = static_cast<std::int64_t>(std::uint64_t{divisor} << (64 - N)) >> (64 - N);
                // A signed quotient must lie from -128 to 127 at 8 bits. 0xFF80 / 0xFF is -128 /
                // -1 = 128 and does not fit. At 32 bits the lowest dividend over -1 gives 2^63,
                // which only the 128-bit type can hold.
                const bool signed_fits = signed_divisor != 0 && signed_dividend / signed_divisor >= -(limit / 2) &&
                                         signed_dividend / signed_divisor < limit / 2;
                const auto idiv = divide<N, true>(dividend, divisor);
                report.check(idiv.has_value(), signed_fits, 1, what("idiv") + " fits");
                if (signed_fits && idiv) {
                    const auto host = host_idiv<N>(dividend, divisor);
                    report.check(idiv->value, host.value, 0xFFFFFFFF, what("idiv") + " quotient");
                    report.check(idiv->remainder, host.remainder, 0xFFFFFFFF, what("idiv") + " remainder");
                }
            }
}

TEST(FlagsAgainstHost, DivideAtEveryWidth) {
    Disagreements report;
    check_divide<8>(report);
    check_divide<16>(report);
    check_divide<32>(report);
    EXPECT_EQ(report.count, 0) << report.first;
}

} // namespace
} // namespace qorn::test
