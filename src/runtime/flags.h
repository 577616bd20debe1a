#pragma once
// Results and EFLAGS of the guest's integer instructions at the operand widths 8, 16 and 32.
// Translated code keeps the guest flags in a local word and passes it through these after
// every instruction that changes flags. Operands arrive as 32-bit words holding the operand
// in their low N bits; results are N-bit values in 32-bit words.
//
// Where the guest processor leaves a flag undefined, the rule here is fixed: the adjust flag
// of shifts and logic keeps its value, the overflow flag of multi-bit shifts and rotates
// keeps its value, and the carry of a left shift by more than the width is 0.
#include <cstdint>
#include <optional>
#include <type_traits>

#include "runtime/flags_host.h"

namespace qorn {

namespace flags_detail {

// The masks of the processor record, repeated so that this header stands on its own.
inline constexpr std::uint32_t cf = 0x001;
inline constexpr std::uint32_t pf = 0x004;
inline constexpr std::uint32_t af = 0x010;
inline constexpr std::uint32_t zf = 0x040;
inline constexpr std::uint32_t sf = 0x080;
inline constexpr std::uint32_t of = 0x800;
inline constexpr std::uint32_t arithmetic = cf | pf | af | zf | sf | of;

template <unsigned N>
inline constexpr std::uint32_t mask = N == 32 ? 0xFFFFFFFFU : (1U << N) - 1U;

template <unsigned N>
constexpr void check_width() {
    static_assert(N == 8 || N == 16 || N == 32, "guest operands are 8, 16 or 32 bits wide");
}

template <unsigned N>
constexpr std::uint32_t top_bit(std::uint32_t value) {
    return (value >> (N - 1)) & 1U;
}

// ZF, SF and PF of an N-bit result. PF looks at the low byte only, whatever the width.
template <unsigned N>
[[gnu::always_inline]] constexpr std::uint32_t result_flags(std::uint32_t result) {
    result &= mask<N>;
    std::uint32_t flags = result == 0 ? zf : 0U;
    if (top_bit<N>(result) != 0) flags |= sf;
    if (!__builtin_parity(result & 0xFFU)) flags |= pf;
    return flags;
}

template <unsigned N>
constexpr std::int32_t signed_value(std::uint32_t value) {
    return static_cast<std::int32_t>(value << (32 - N)) >> (32 - N);
}

} // namespace flags_detail

// The low N bits of `value`, sign-extended to 32 bits (MOVSX, CWDE).
template <unsigned N>
[[gnu::always_inline]] constexpr std::uint32_t sign_extend(std::uint32_t value) {
    flags_detail::check_width<N>();
    return static_cast<std::uint32_t>(flags_detail::signed_value<N>(value));
}

namespace flags_detail {

// The portable forms of ADD/ADC, SUB/SBB and the logic flags, each flag of `Live` on its own,
// so that the flags nobody reads cost nothing. Constant evaluation, operands the compiler
// already knows and the cheap flags take these; the others take the host processor's own
// instruction.
template <unsigned N, std::uint32_t Live>
[[gnu::always_inline]] constexpr std::uint32_t result_bits(std::uint32_t result) {
    result &= mask<N>;
    std::uint32_t bits = 0;
    if constexpr ((Live & zf) != 0) bits |= result == 0 ? zf : 0U;
    if constexpr ((Live & sf) != 0) bits |= top_bit<N>(result) != 0 ? sf : 0U;
    if constexpr ((Live & pf) != 0) bits |= __builtin_parity(result & 0xFFU) ? 0U : pf;
    return bits;
}

template <unsigned N, std::uint32_t Live = arithmetic>
[[gnu::always_inline]] constexpr std::uint32_t portable_add_flags(std::uint32_t flags, std::uint32_t a, std::uint32_t b,
                                           std::uint32_t carry) {
    a &= mask<N>;
    b &= mask<N>;
    const std::uint64_t sum = std::uint64_t{a} + b + (carry != 0 ? 1U : 0U);
    const std::uint32_t r = static_cast<std::uint32_t>(sum) & mask<N>;
    std::uint32_t bits = result_bits<N, Live>(r);
    if constexpr ((Live & af) != 0) bits |= (a ^ b ^ r) & af;
    if constexpr ((Live & cf) != 0) {
        // Without an incoming carry the 32-bit carry is the wrap of the sum, which the host's
        // own addition gives.
        if (N == 32 && __builtin_constant_p(carry) && carry == 0)
            bits |= a + b < a ? cf : 0U;
        else
            bits |= (sum >> N) != 0 ? cf : 0U;
    }
    if constexpr ((Live & of) != 0) bits |= top_bit<N>((a ^ r) & ~(a ^ b)) != 0 ? of : 0U;
    return (flags & ~Live) | bits;
}

template <unsigned N, std::uint32_t Live = arithmetic>
[[gnu::always_inline]] constexpr std::uint32_t portable_sub_flags(std::uint32_t flags, std::uint32_t a, std::uint32_t b,
                                           std::uint32_t borrow) {
    a &= mask<N>;
    b &= mask<N>;
    const std::uint32_t taken = borrow != 0 ? 1U : 0U;
    const std::uint32_t r = (a - b - taken) & mask<N>;
    std::uint32_t bits = result_bits<N, Live>(r);
    if constexpr ((Live & af) != 0) bits |= (a ^ b ^ r) & af;
    if constexpr ((Live & cf) != 0) bits |= std::uint64_t{b} + taken > a ? cf : 0U;
    if constexpr ((Live & of) != 0) bits |= top_bit<N>((a ^ r) & (a ^ b)) != 0 ? of : 0U;
    return (flags & ~Live) | bits;
}

// CF and OF are cleared; AF is not a logic flag and keeps its value.
template <unsigned N, std::uint32_t Live = arithmetic>
[[gnu::always_inline]] constexpr std::uint32_t portable_logic_flags(std::uint32_t flags, std::uint32_t value) {
    return (flags & ~(Live & ~af)) | result_bits<N, Live>(value);
}

template <std::uint32_t Live>
constexpr void check_live() {
    static_assert((Live & ~arithmetic) == 0, "only CF, PF, AF, ZF, SF and OF are computed on demand");
}

// CF, ZF and SF alone are cheaper from plain comparisons, which the compiler can also merge
// with the branch that reads them; PF, AF and OF come cheapest from the host's instruction.
template <std::uint32_t Live>
constexpr bool portable_enough() {
    return (Live & (pf | af | of)) == 0;
}

// `flags` with the bits of `Live` taken from `computed`.
template <std::uint32_t Live>
[[gnu::always_inline]] constexpr std::uint32_t keep(std::uint32_t flags, std::uint32_t computed) {
    if constexpr (Live == arithmetic) {
        return computed;
    } else {
        return (flags & ~Live) | (computed & Live);
    }
}

#if QORN_HOST_FLAGS
template <unsigned N>
[[gnu::always_inline]] inline std::uint32_t host_add_flags(std::uint32_t flags, std::uint32_t a, std::uint32_t b,
                                                           std::uint32_t carry) {
    // Translated ADD passes no carry; only ADC needs the host's CF set first.
    const std::uint32_t bits = __builtin_constant_p(carry) && carry == 0 ? host_add_bits<N>(a, b, 0)
                                                                         : host_adc_bits<N>(a, b, carry);
    return (flags & ~arithmetic) | bits;
}

template <unsigned N>
[[gnu::always_inline]] inline std::uint32_t host_sub_flags(std::uint32_t flags, std::uint32_t a, std::uint32_t b,
                                                           std::uint32_t borrow) {
    const std::uint32_t bits = __builtin_constant_p(borrow) && borrow == 0 ? host_sub_bits<N>(a, b, 0)
                                                                           : host_sbb_bits<N>(a, b, borrow);
    return (flags & ~arithmetic) | bits;
}

template <unsigned N>
[[gnu::always_inline]] inline std::uint32_t host_logic_flags(std::uint32_t flags, std::uint32_t value) {
    return (flags & ~(cf | pf | zf | sf | of)) | host_result_bits<N>(value);
}
#endif

} // namespace flags_detail

// ADD, ADC (carry is the incoming CF), XADD, INC. `Live` names the flags that are replaced;
// the others keep their value in the word returned. Translated code passes only the flags that
// a later instruction can read, so that the work for the others is never done.
template <unsigned N, std::uint32_t Live = flags_detail::arithmetic>
[[gnu::always_inline]] constexpr std::uint32_t add_flags(std::uint32_t flags, std::uint32_t a, std::uint32_t b,
                                                         std::uint32_t carry = 0) {
    using namespace flags_detail;
    check_width<N>();
    check_live<Live>();
#if QORN_HOST_FLAGS
    if constexpr (!portable_enough<Live>()) {
        if (!std::is_constant_evaluated() &&
            !(__builtin_constant_p(a) && __builtin_constant_p(b) && __builtin_constant_p(carry)))
            return keep<Live>(flags, host_add_flags<N>(flags, a, b, carry));
    }
#endif
    return portable_add_flags<N, Live>(flags, a, b, carry);
}

// SUB, SBB (borrow is the incoming CF), CMP, NEG, CMPXCHG, the compare string forms, DEC.
template <unsigned N, std::uint32_t Live = flags_detail::arithmetic>
[[gnu::always_inline]] constexpr std::uint32_t sub_flags(std::uint32_t flags, std::uint32_t a, std::uint32_t b,
                                                         std::uint32_t borrow = 0) {
    using namespace flags_detail;
    check_width<N>();
    check_live<Live>();
#if QORN_HOST_FLAGS
    if constexpr (!portable_enough<Live>()) {
        if (!std::is_constant_evaluated() &&
            !(__builtin_constant_p(a) && __builtin_constant_p(b) && __builtin_constant_p(borrow)))
            return keep<Live>(flags, host_sub_flags<N>(flags, a, b, borrow));
    }
#endif
    return portable_sub_flags<N, Live>(flags, a, b, borrow);
}

// AND, OR, XOR, TEST with their result.
template <unsigned N, std::uint32_t Live = flags_detail::arithmetic>
[[gnu::always_inline]] constexpr std::uint32_t logic_flags(std::uint32_t flags, std::uint32_t value) {
    using namespace flags_detail;
    check_width<N>();
    check_live<Live>();
#if QORN_HOST_FLAGS
    if constexpr ((Live & pf) != 0) {
        if (!std::is_constant_evaluated() && !__builtin_constant_p(value))
            return keep<Live>(flags, host_logic_flags<N>(flags, value));
    }
#endif
    return portable_logic_flags<N, Live>(flags, value);
}

// The low N bits of `value` as a signed number: the operand of a signed comparison that
// translated code makes in place of a flag test.
template <unsigned N>
[[gnu::always_inline]] constexpr std::int32_t signed_word(std::uint32_t value) {
    flags_detail::check_width<N>();
    return flags_detail::signed_value<N>(value);
}

enum class Shift : std::uint8_t { left, right, arithmetic_right };

// The value and flags after a shift, rotate or double shift. Laid out so that the pair
// travels as one 64-bit word: the value in the low half, the flags in the high half.
struct ShiftResult {
    std::uint32_t value;
    std::uint32_t flags;
};
static_assert(sizeof(ShiftResult) == 8);

// SHL/SAL, SHR, SAR. The count is masked to five bits at every width, as the guest does.
template <unsigned N>
[[gnu::always_inline]] constexpr ShiftResult shift(std::uint32_t flags, std::uint32_t value, std::uint32_t count, Shift kind) {
    using namespace flags_detail;
    check_width<N>();
    const std::uint32_t k = count & 31U;
    const std::uint32_t v = value & mask<N>;
    if (k == 0) return {v, flags};
    std::uint32_t r = 0;
    std::uint32_t carry = 0;
    std::uint32_t overflow = 0;
    switch (kind) {
    case Shift::left:
        r = (v << k) & mask<N>;
        carry = k <= N ? (v >> (N - k)) & 1U : 0U;
        overflow = carry ^ top_bit<N>(r);
        break;
    case Shift::right:
        r = v >> k;
        carry = (v >> (k - 1)) & 1U;
        overflow = top_bit<N>(v);
        break;
    case Shift::arithmetic_right: {
        const std::int32_t extended = signed_value<N>(v);
        r = static_cast<std::uint32_t>(extended >> k) & mask<N>;
        carry = static_cast<std::uint32_t>(extended >> (k - 1)) & 1U;
        overflow = 0;
        break;
    }
    }
    std::uint32_t out = (flags & ~(cf | pf | zf | sf)) | carry | result_flags<N>(r);
    if (k == 1) out = (out & ~of) | (overflow != 0 ? of : 0U);
    return {r, out};
}

// ROL and RCL. Only CF and OF change; OF only for a masked count of 1.
template <unsigned N, bool through_carry>
[[gnu::always_inline]] constexpr ShiftResult rotate_left(std::uint32_t value, std::uint32_t count, std::uint32_t flags) {
    using namespace flags_detail;
    check_width<N>();
    const std::uint32_t k = count & 31U;
    const std::uint32_t v = value & mask<N>;
    if (k == 0) return {v, flags};
    std::uint32_t r = v;
    std::uint32_t carry = 0;
    if constexpr (through_carry) {
        // CF joins the value as bit N of an (N+1)-bit rotation.
        const std::uint32_t steps = N == 32 ? k : k % (N + 1);
        const std::uint64_t wide_mask = (std::uint64_t{1} << (N + 1)) - 1;
        std::uint64_t wide = (std::uint64_t{flags & cf} << N) | v;
        wide = ((wide << steps) | (wide >> (N + 1 - steps))) & wide_mask;
        r = static_cast<std::uint32_t>(wide) & mask<N>;
        carry = static_cast<std::uint32_t>(wide >> N) & 1U;
    } else {
        const std::uint32_t steps = k % N;
        if (steps != 0) r = ((v << steps) | (v >> (N - steps))) & mask<N>;
        carry = r & 1U;
    }
    std::uint32_t out = (flags & ~cf) | carry;
    if (k == 1) out = (out & ~of) | ((top_bit<N>(r) ^ carry) != 0 ? of : 0U);
    return {r, out};
}

// ROR and RCR. Only CF and OF change; OF only for a masked count of 1.
template <unsigned N, bool through_carry>
[[gnu::always_inline]] constexpr ShiftResult rotate_right(std::uint32_t value, std::uint32_t count, std::uint32_t flags) {
    using namespace flags_detail;
    check_width<N>();
    const std::uint32_t k = count & 31U;
    const std::uint32_t v = value & mask<N>;
    if (k == 0) return {v, flags};
    std::uint32_t r = v;
    std::uint32_t carry = 0;
    if constexpr (through_carry) {
        const std::uint32_t steps = N == 32 ? k : k % (N + 1);
        const std::uint64_t wide_mask = (std::uint64_t{1} << (N + 1)) - 1;
        std::uint64_t wide = (std::uint64_t{flags & cf} << N) | v;
        wide = ((wide >> steps) | (wide << (N + 1 - steps))) & wide_mask;
        r = static_cast<std::uint32_t>(wide) & mask<N>;
        carry = static_cast<std::uint32_t>(wide >> N) & 1U;
    } else {
        const std::uint32_t steps = k % N;
        if (steps != 0) r = ((v >> steps) | (v << (N - steps))) & mask<N>;
        carry = top_bit<N>(r);
    }
    std::uint32_t out = (flags & ~cf) | carry;
    // For a single step the two top bits of the result are the old top bit and what came in.
    if (k == 1) out = (out & ~of) | ((top_bit<N>(r) ^ ((r >> (N - 2)) & 1U)) != 0 ? of : 0U);
    return {r, out};
}

// SHLD (right false) and SHRD (right true): the destination shifted with bits of the source
// coming in. The guest leaves a 16-bit count above 16 undefined; this follows the guest
// processor's own behaviour there, which extends the source with the destination again.
template <unsigned N, bool right>
[[gnu::always_inline]] constexpr ShiftResult double_shift(std::uint32_t destination, std::uint32_t source, std::uint32_t count,
                                   std::uint32_t flags) {
    using namespace flags_detail;
    static_assert(N == 16 || N == 32, "double shifts are 16 or 32 bits wide");
    const std::uint32_t k = count & 31U;
    const std::uint32_t d = destination & mask<N>;
    const std::uint32_t s = source & mask<N>;
    if (k == 0) return {d, flags};
    std::uint32_t r = 0;
    std::uint32_t carry = 0;
    if constexpr (N == 32) {
        if constexpr (right) {
            r = (d >> k) | (s << (32 - k));
            carry = (d >> (k - 1)) & 1U;
        } else {
            r = (d << k) | (s >> (32 - k));
            carry = (d >> (32 - k)) & 1U;
        }
    } else {
        // destination:source:destination as one 48-bit word, so counts up to 31 stay inside it.
        const std::uint64_t wide = (std::uint64_t{d} << 32) | (std::uint64_t{s} << 16) | d;
        if constexpr (right) {
            r = static_cast<std::uint32_t>(wide >> k) & 0xFFFFU;
            carry = static_cast<std::uint32_t>(wide >> (k - 1)) & 1U;
        } else {
            const std::uint64_t moved = wide << k;
            r = static_cast<std::uint32_t>(moved >> 32) & 0xFFFFU;
            carry = static_cast<std::uint32_t>(moved >> 48) & 1U;
        }
    }
    std::uint32_t out = (flags & ~(cf | pf | zf | sf)) | carry | result_flags<N>(r);
    if (k == 1) out = (out & ~of) | ((top_bit<N>(r) ^ top_bit<N>(d)) != 0 ? of : 0U);
    return {r, out};
}

// The full 2N-bit product and the flags of MUL and IMUL: CF and OF together tell whether the
// product needs its upper half; no other bit changes.
struct Product {
    std::uint64_t value;
    std::uint32_t flags;
};

template <unsigned N, bool is_signed>
[[gnu::always_inline]] constexpr Product multiply(std::uint32_t flags, std::uint32_t a, std::uint32_t b) {
    using namespace flags_detail;
    check_width<N>();
    std::uint64_t value = 0;
    bool fits = false;
    if constexpr (is_signed) {
        const std::int64_t product = std::int64_t{signed_value<N>(a)} * signed_value<N>(b);
        value = static_cast<std::uint64_t>(product);
        fits = product == signed_value<N>(static_cast<std::uint32_t>(value));
    } else {
        value = std::uint64_t{a & mask<N>} * (b & mask<N>);
        fits = (value >> N) == 0;
    }
    if constexpr (N < 32) value &= (std::uint64_t{1} << (2 * N)) - 1;
    return {value, fits ? flags & ~(cf | of) : flags | cf | of};
}

struct Quotient {
    std::uint32_t value;
    std::uint32_t remainder;
};

// DIV and IDIV of a 2N-bit dividend by an N-bit divisor; empty where the guest raises its
// divide error (a zero divisor, or a quotient that does not fit in N bits). The quotient
// truncates toward zero and the remainder has the sign of the dividend; both are N-bit values.
template <unsigned N, bool is_signed>
constexpr std::optional<Quotient> divide(std::uint64_t dividend, std::uint32_t divisor) {
    using namespace flags_detail;
    check_width<N>();
    if constexpr (is_signed) {
        const std::int64_t d = static_cast<std::int64_t>(dividend << (64 - 2 * N)) >> (64 - 2 * N);
        const std::int64_t v = signed_value<N>(divisor);
        if (v == 0) return std::nullopt;
        // The one quotient that would not fit even in 64 bits; the host would trap on it.
        if (v == -1 && d == INT64_MIN) return std::nullopt;
        const std::int64_t q = d / v;
        const std::int64_t limit = std::int64_t{1} << (N - 1);
        if (q < -limit || q >= limit) return std::nullopt;
        return Quotient{static_cast<std::uint32_t>(q) & mask<N>, static_cast<std::uint32_t>(d % v) & mask<N>};
    } else {
        std::uint64_t d = dividend;
        if constexpr (N < 32) d &= (std::uint64_t{1} << (2 * N)) - 1;
        const std::uint64_t v = divisor & mask<N>;
        if (v == 0) return std::nullopt;
        const std::uint64_t q = d / v;
        if (q > mask<N>) return std::nullopt;
        return Quotient{static_cast<std::uint32_t>(q), static_cast<std::uint32_t>(d % v)};
    }
}

// POPF: the flags word after popping `value` with the operand width in bits (16 or 32) at
// the privilege level (the low two bits of the code selector). The guest processor's
// protected-mode rules decide which bits the popped image may change: IOPL only at level 0,
// IF only at a level no higher than IOPL, and at 32 bits never VM, VIF or VIP, with RF
// cleared. Reserved bits keep their values.
constexpr std::uint32_t pop_flags(std::uint32_t flags, std::uint32_t value, std::uint32_t width,
                                  std::uint32_t privilege) {
    constexpr std::uint32_t interrupt = 0x200;
    constexpr std::uint32_t iopl = 0x3000;
    constexpr std::uint32_t resume = 0x10000;
    constexpr std::uint32_t virtual_mode = 0x20000;
    constexpr std::uint32_t virtual_interrupt = 0x80000;
    constexpr std::uint32_t virtual_pending = 0x100000;
    // CF PF AF ZF SF TF IF DF OF IOPL NT, and above them RF VM AC VIF VIP ID.
    constexpr std::uint32_t low_defined = 0x7FD5;
    constexpr std::uint32_t high_defined = 0x3F0000;

    const std::uint32_t level = privilege & 3U;
    std::uint32_t writable = width == 16
        ? low_defined
        : (low_defined | high_defined) & ~(resume | virtual_mode | virtual_interrupt | virtual_pending);
    if (level != 0) {
        writable &= ~iopl;
        if (level > ((flags & iopl) >> 12)) writable &= ~interrupt;
    }
    std::uint32_t out = (flags & ~writable) | (value & writable);
    if (width != 16) out &= ~resume;
    return out;
}

} // namespace qorn
