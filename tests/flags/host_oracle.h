/*
 * Macros stamp out function templates for N of 8, 16 or 32, and inline x86-64 assembly runs one
 * host instruction in each. Apart from division, the path is the same throughout: the caller's
 * flags are cut to 0x8D5, QORN_FLAGS_IN merges them into the host's flags, the instruction runs,
 * and QORN_FLAGS_OUT reads the flags back. These steps share a single asm statement, because code
 * that the compiler placed between them could change the flags. Division returns no flags and goes
 * without that wrapper. The functions keep no state between calls.
 */
#pragma once
// The host processor as the oracle for the guest's integer flags: the same instruction,
// run here at 8, 16 and 32 bits with the arithmetic flags set beforehand and read after.
#include <cstdint>

namespace qorn::test {

// Result of the binary, counted and double-shift functions, which leave their whole result in one
// register.
struct HostOutcome {
    // Zero-extended from N bits, even for signed operations: host_sar<8> of 0x80 by 1 gives 0xC0,
    // not 0xFFFFFFC0.
    std::uint32_t value;
    // The low 32 bits of the host's flags register, not just the arithmetic flags. Bit 1 always
    // reads as set, and IF normally does too, so with the six arithmetic flags clear this is
    // typically 0x202; mask with 0x8D5 before comparing. Flags the instruction leaves alone come
    // back as they were passed in: a shift by 32 is masked to a count of 0 and returns the
    // caller's six flags.
    std::uint32_t flags;
};

// pushfq writes below the stack pointer, where the compiler may keep a leaf's locals (the
// red zone), so the stack pointer steps over it first; lea leaves the flags alone.
// -2262 is ~0x8D5: the six arithmetic flags come from `f`, every other bit stays the host's.
#define QORN_FLAGS_IN                                                                               \
    "lea -128(%%rsp),%%rsp\n\tpushfq\n\tandq $-2262,(%%rsp)\n\torq %[f],(%%rsp)\n\tpopfq\n\t"
// The first pushfq must directly follow the tested instruction, and the closing lea undoes the
// opening one without touching flags. The push and pop balance, so the stack pointer ends where it
// began. The register of `f` is overwritten only here, after the instruction has read its
// operands, which is why the output needs no early-clobber mark.
#define QORN_FLAGS_OUT "\n\tpushfq\n\tpopq %[f]\n\tlea 128(%%rsp),%%rsp"

// Keeps the low N bits: 0xFF for 8, 0xFFFF for 16. N == 32 is a case of its own because shifting a
// 32-bit value by 32 is undefined. Results need the mask because byte and word instructions leave
// the upper bits of the register as they were: host_add<8> of 0x1FF and 1 leaves 0x100 in `x`, and
// the mask turns that into 0.
template <unsigned N>
constexpr std::uint32_t width_mask = N == 32 ? 0xFFFFFFFFU : (1U << N) - 1U;

// dest = dest OP source (AT&T order: source first).
#define QORN_HOST_BINARY(function, mnemonic)                                                        \
    template <unsigned N>                                                                           \
    HostOutcome function(std::uint32_t flags, std::uint32_t a, std::uint32_t b) {                   \
        std::uint64_t x = a, y = b, f = flags & 0x8D5U;                                             \
        if constexpr (N == 8)                                                                       \
            asm volatile(QORN_FLAGS_IN mnemonic "b %b[y],%b[x]" QORN_FLAGS_OUT                      \
                         : [x] "+r"(x), [f] "+r"(f) : [y] "r"(y) : "cc");                           \
        else if constexpr (N == 16)                                                                 \
            asm volatile(QORN_FLAGS_IN mnemonic "w %w[y],%w[x]" QORN_FLAGS_OUT                      \
                         : [x] "+r"(x), [f] "+r"(f) : [y] "r"(y) : "cc");                           \
        else                                                                                        \
            asm volatile(QORN_FLAGS_IN mnemonic "l %k[y],%k[x]" QORN_FLAGS_OUT                      \
                         : [x] "+r"(x), [f] "+r"(f) : [y] "r"(y) : "cc");                           \
        return {static_cast<std::uint32_t>(x) & width_mask<N>, static_cast<std::uint32_t>(f)};     \
    }

// Only adc and sbb read the incoming carry: host_adc<8>(1, 0xFF, 0) yields value 0 with CF, PF, AF
// and ZF set, 0x55 within 0x8D5. The logic instructions leave AF undefined by the architecture, so
// that bit shows merely what this host does. Cutting `flags` to 0x8D5 matters as well: the orq in
// QORN_FLAGS_IN would otherwise switch on bits such as TF or DF in the host itself.
QORN_HOST_BINARY(host_add, "add")
QORN_HOST_BINARY(host_adc, "adc")
QORN_HOST_BINARY(host_sub, "sub")
QORN_HOST_BINARY(host_sbb, "sbb")
QORN_HOST_BINARY(host_and, "and")
QORN_HOST_BINARY(host_or, "or")
QORN_HOST_BINARY(host_xor, "xor")

// dest = dest OP by CL.
#define QORN_HOST_COUNTED(function, mnemonic)                                                       \
    template <unsigned N>                                                                           \
    HostOutcome function(std::uint32_t flags, std::uint32_t value, std::uint8_t count) {            \
        std::uint64_t x = value, f = flags & 0x8D5U;                                                \
        if constexpr (N == 8)                                                                       \
            asm volatile(QORN_FLAGS_IN mnemonic "b %%cl,%b[x]" QORN_FLAGS_OUT                       \
                         : [x] "+r"(x), [f] "+r"(f) : "c"(count) : "cc");                           \
        else if constexpr (N == 16)                                                                 \
            asm volatile(QORN_FLAGS_IN mnemonic "w %%cl,%w[x]" QORN_FLAGS_OUT                       \
                         : [x] "+r"(x), [f] "+r"(f) : "c"(count) : "cc");                           \
        else                                                                                        \
            asm volatile(QORN_FLAGS_IN mnemonic "l %%cl,%k[x]" QORN_FLAGS_OUT                       \
                         : [x] "+r"(x), [f] "+r"(f) : "c"(count) : "cc");                           \
        return {static_cast<std::uint32_t>(x) & width_mask<N>, static_cast<std::uint32_t>(f)};     \
    }

QORN_HOST_COUNTED(host_shl, "shl")
QORN_HOST_COUNTED(host_shr, "shr")
QORN_HOST_COUNTED(host_sar, "sar")
QORN_HOST_COUNTED(host_rol, "rol")
QORN_HOST_COUNTED(host_ror, "ror")
QORN_HOST_COUNTED(host_rcl, "rcl")
QORN_HOST_COUNTED(host_rcr, "rcr")

// dest = double shift of dest with source by CL (16 and 32 bits only).
#define QORN_HOST_DOUBLE(function, mnemonic)                                                        \
    template <unsigned N>                                                                           \
    HostOutcome function(std::uint32_t flags, std::uint32_t d, std::uint32_t s, std::uint8_t count) { \
        std::uint64_t x = d, y = s, f = flags & 0x8D5U;                                             \
        if constexpr (N == 16)                                                                      \
            asm volatile(QORN_FLAGS_IN mnemonic "w %%cl,%w[y],%w[x]" QORN_FLAGS_OUT                 \
                         : [x] "+r"(x), [f] "+r"(f) : [y] "r"(y), "c"(count) : "cc");               \
        else                                                                                        \
            asm volatile(QORN_FLAGS_IN mnemonic "l %%cl,%k[y],%k[x]" QORN_FLAGS_OUT                 \
                         : [x] "+r"(x), [f] "+r"(f) : [y] "r"(y), "c"(count) : "cc");               \
        return {static_cast<std::uint32_t>(x) & width_mask<N>, static_cast<std::uint32_t>(f)};     \
    }

QORN_HOST_DOUBLE(host_shld, "shld")
QORN_HOST_DOUBLE(host_shrd, "shrd")

struct HostProduct {
    // The full product of 2N bits, zero-extended to 64. host_imul<16> of 0xFFFF and 2 leaves
    // 0xFFFF in DX and 0xFFFE in AX, which join to 0xFFFFFFFE, that is -2 in 32 bits and not in
    // 64.
    std::uint64_t value;
    // The architecture defines only CF and OF after a multiplication; SF, ZF, AF and PF hold
    // whatever this host leaves. As in HostOutcome, the other host bits are included.
    std::uint32_t flags;
};

// The one-operand forms: AL, AX or EAX times the operand into AX, DX:AX or EDX:EAX.
#define QORN_HOST_MULTIPLY(function, mnemonic)                                                      \
    template <unsigned N>                                                                           \
    HostProduct function(std::uint32_t flags, std::uint32_t a, std::uint32_t b) {                   \
        std::uint64_t x = a, high = 0, y = b, f = flags & 0x8D5U;                                   \
        if constexpr (N == 8)                                                                       \
            asm volatile(QORN_FLAGS_IN mnemonic "b %b[y]" QORN_FLAGS_OUT                            \
                         : "+a"(x), "+d"(high), [f] "+r"(f) : [y] "r"(y) : "cc");                   \
        else if constexpr (N == 16)                                                                 \
            asm volatile(QORN_FLAGS_IN mnemonic "w %w[y]" QORN_FLAGS_OUT                            \
                         : "+a"(x), "+d"(high), [f] "+r"(f) : [y] "r"(y) : "cc");                   \
        else                                                                                        \
            asm volatile(QORN_FLAGS_IN mnemonic "l %k[y]" QORN_FLAGS_OUT                            \
                         : "+a"(x), "+d"(high), [f] "+r"(f) : [y] "r"(y) : "cc");                   \
        std::uint64_t value = 0;                                                                    \
        if constexpr (N == 8) value = x & 0xFFFFU;                                                  \
        else value = ((high & width_mask<N>) << N) | (x & width_mask<N>);                           \
        return {value, static_cast<std::uint32_t>(f)};                                              \
    }

// Both read the same bits and differ in the sign: for 0xFF and 0x80 at 8 bits, host_mul gives 255
// * 128 = 0x7F80 and host_imul gives -1 * -128 = 0x0080. CF and OF are set in both cases, since
// neither product fits in 8 bits of its kind. RDX is listed as an operand because the wider forms
// overwrite it.
QORN_HOST_MULTIPLY(host_mul, "mul")
QORN_HOST_MULTIPLY(host_imul, "imul")

struct HostQuotient {
    // The quotient as N bits, zero-extended. The 8-bit form returns it in AL with the remainder in
    // AH: for host_idiv<8>(0xFFF9, 2), -7 by 2, `low` ends as 0xFFFD and the value is 0xFD, or -3.
    std::uint32_t value;
    // Zero-extended too. A signed remainder takes the dividend's sign, so -7 by 2 leaves 0xFF, or
    // -1, at 8 bits.
    std::uint32_t remainder;
};

// Only for operands whose quotient fits: the host raises its divide error otherwise.
#define QORN_HOST_DIVIDE(function, mnemonic)                                                        \
    template <unsigned N>                                                                           \
    HostQuotient function(std::uint64_t dividend, std::uint32_t divisor) {                          \
        std::uint64_t low = 0, high = 0, y = divisor;                                               \
        if constexpr (N == 8) {                                                                     \
            low = dividend & 0xFFFFU;                                                               \
            asm volatile(mnemonic "b %b[y]" : "+a"(low) : [y] "r"(y) : "cc");                       \
            return {static_cast<std::uint32_t>(low) & 0xFFU, static_cast<std::uint32_t>(low >> 8) & 0xFFU}; \
        } else {                                                                                    \
            low = dividend & width_mask<N>;                                                         \
            high = (dividend >> N) & width_mask<N>;                                                 \
            if constexpr (N == 16)                                                                  \
                asm volatile(mnemonic "w %w[y]" : "+a"(low), "+d"(high) : [y] "r"(y) : "cc");       \
            else                                                                                    \
                asm volatile(mnemonic "l %k[y]" : "+a"(low), "+d"(high) : [y] "r"(y) : "cc");       \
            return {static_cast<std::uint32_t>(low) & width_mask<N>,                                \
                    static_cast<std::uint32_t>(high) & width_mask<N>};                              \
        }                                                                                           \
    }

// The dividend is 2N bits wide: host_div<16>(0x12345, 0x10) loads DX with 1 and AX with 0x2345,
// and returns 0x1234 remainder 5. For host_idiv the caller must sign-extend it to 2N bits: at 16
// bits -7 is 0xFFFFFFF9, while 0xFFF9 is read as 65529 and divides by 2 to 0x7FFC without an
// error. A zero divisor raises the divide error, as does 0xFFFF8000 by 0xFFFF in host_idiv<16>,
// where the quotient 32768 is one too large.
QORN_HOST_DIVIDE(host_div, "div")
QORN_HOST_DIVIDE(host_idiv, "idiv")

} // namespace qorn::test
