#pragma once
// The arithmetic flags of ADD, ADC, SUB, SBB and of a logical result taken from the host
// processor, which runs the same instruction at the same width. Translated code updates its
// flags after nearly every instruction, so these sit on the hottest path there is: one host
// instruction, LAHF for SF, ZF, AF, PF and CF and SETO for OF, with no table and no carried
// chain of partial results.
//
// The asm statements are not volatile: the compiler drops one whose flags nobody reads. EAX is
// cleared before the flags are taken, so LAHF and SETO write into a fresh register instead of
// merging into whatever EAX held.
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#define QORN_HOST_FLAGS 1
#else
#define QORN_HOST_FLAGS 0
#endif

#if QORN_HOST_FLAGS

namespace qorn::flags_detail {

// After LAHF, AH holds SF ZF - AF - PF 1 CF; SETO puts OF in AL. Moving OF up three bits
// and swapping the two bytes leaves every flag at its own position in AX, with only the
// always-set bit 1 to clear.
#define QORN_FLAGS_TAKE "\n\tlahf\n\tseto %%al\n\tshlb $3,%%al\n\trorw $8,%%ax"

// The x86 operation `op` ("add", "adc", "sub", "sbb") on the low N bits of a and b. For the
// forms that read CF, `carry` is set into the host's CF first (NEG sets CF for any nonzero value).
#define QORN_FLAGS_HOST_BINARY(name, op, with_carry)                                                \
    template <unsigned N>                                                                           \
    [[gnu::always_inline]] inline std::uint32_t name(std::uint32_t a, std::uint32_t b,              \
                                                     [[maybe_unused]] std::uint32_t carry) {        \
        std::uint32_t captured;                                                                     \
        if constexpr (with_carry) {                                                                 \
            if constexpr (N == 8)                                                                   \
                asm("xorl %%eax,%%eax\n\tnegl %k[c]\n\t" op "b %b[b],%b[a]" QORN_FLAGS_TAKE       \
                    : [a] "+r"(a), [c] "+r"(carry), "=&a"(captured) : [b] "r"(b) : "cc");           \
            else if constexpr (N == 16)                                                             \
                asm("xorl %%eax,%%eax\n\tnegl %k[c]\n\t" op "w %w[b],%w[a]" QORN_FLAGS_TAKE       \
                    : [a] "+r"(a), [c] "+r"(carry), "=&a"(captured) : [b] "r"(b) : "cc");           \
            else                                                                                    \
                asm("xorl %%eax,%%eax\n\tnegl %k[c]\n\t" op "l %k[b],%k[a]" QORN_FLAGS_TAKE       \
                    : [a] "+r"(a), [c] "+r"(carry), "=&a"(captured) : [b] "ri"(b) : "cc");          \
        } else {                                                                                    \
            if constexpr (N == 8)                                                                   \
                asm("xorl %%eax,%%eax\n\t" op "b %b[b],%b[a]" QORN_FLAGS_TAKE                       \
                    : [a] "+r"(a), "=&a"(captured) : [b] "r"(b) : "cc");                            \
            else if constexpr (N == 16)                                                             \
                asm("xorl %%eax,%%eax\n\t" op "w %w[b],%w[a]" QORN_FLAGS_TAKE                       \
                    : [a] "+r"(a), "=&a"(captured) : [b] "r"(b) : "cc");                            \
            else                                                                                    \
                asm("xorl %%eax,%%eax\n\t" op "l %k[b],%k[a]" QORN_FLAGS_TAKE                       \
                    : [a] "+r"(a), "=&a"(captured) : [b] "ri"(b) : "cc");                           \
        }                                                                                           \
        return captured & 0x8D5U;                                                                   \
    }

QORN_FLAGS_HOST_BINARY(host_add_bits, "add", false)
QORN_FLAGS_HOST_BINARY(host_adc_bits, "adc", true)
QORN_FLAGS_HOST_BINARY(host_sub_bits, "sub", false)
QORN_FLAGS_HOST_BINARY(host_sbb_bits, "sbb", true)

#undef QORN_FLAGS_HOST_BINARY
#undef QORN_FLAGS_TAKE

// SF, ZF and PF of the low N bits of value, as TEST sets them; the bits of 0xC4.
template <unsigned N>
[[gnu::always_inline]] inline std::uint32_t host_result_bits(std::uint32_t value) {
    std::uint32_t captured;
    if constexpr (N == 8)
        asm("xorl %%eax,%%eax\n\ttestb %b[v],%b[v]\n\tlahf" : "=&a"(captured) : [v] "r"(value) : "cc");
    else if constexpr (N == 16)
        asm("xorl %%eax,%%eax\n\ttestw %w[v],%w[v]\n\tlahf" : "=&a"(captured) : [v] "r"(value) : "cc");
    else
        asm("xorl %%eax,%%eax\n\ttestl %k[v],%k[v]\n\tlahf" : "=&a"(captured) : [v] "r"(value) : "cc");
    return (captured >> 8) & 0xC4U;
}

} // namespace qorn::flags_detail

#endif
