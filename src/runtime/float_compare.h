#pragma once
// Float compares of translated code, inline on the host processor: the x87 compares and
// FNSTSW AX on the guest's x87 state, which a floating-point scope has installed in the host
// unit, and COMISS and UCOMISS on guest XMM values under the guest's MXCSR. Each runs the
// guest's own instruction, so unordered operands, the condition codes of the status word, the
// stack pops and the exception flags come out as on the guest processor.
//
// A compare that sets EFLAGS gives the guest's CF, PF and ZF (it clears OF, SF and AF). Where
// a single branch, setcc or cmovcc reads them, that reader's condition comes from the host
// flags themselves: the pair is one host compare and one host branch. The flags word is
// captured as well, for the edges where other flags stay live; when nothing reads it, the
// compiler drops it.
//
// The asm statements are volatile: a compare that nothing reads still pops the x87 stack or
// raises the guest's exception flags. Those that read guest memory name the bytes they read,
// so that the guest stores before them are done.
#include <cstdint>
#include <xmmintrin.h>

namespace qorn {

// The conditions of jcc, setcc and cmovcc that CF, PF and ZF decide.
enum class CompareCondition : std::uint8_t { b, nb, z, nz, be, nbe, p, np };

namespace compare_detail {

[[gnu::always_inline]] inline std::uint32_t flags_of(bool carry, bool parity, bool zero)
{
    return (carry ? 0x001U : 0U) | (parity ? 0x004U : 0U) | (zero ? 0x040U : 0U);
}

// One asm statement whose first output is the host condition C and whose next three are CF,
// PF and ZF.
#define QORN_COMPARE_OUTPUTS(cc) "=@cc" cc(condition), "=@ccc"(carry), "=@ccp"(parity), "=@ccz"(zero)
#define QORN_COMPARE_ASM(C, text, clobbers, ...)                                                       \
    if constexpr (C == CompareCondition::b)                                                           \
        asm volatile(text : QORN_COMPARE_OUTPUTS("b") : __VA_ARGS__ : clobbers);                       \
    else if constexpr (C == CompareCondition::nb)                                                     \
        asm volatile(text : QORN_COMPARE_OUTPUTS("nb") : __VA_ARGS__ : clobbers);                      \
    else if constexpr (C == CompareCondition::z)                                                      \
        asm volatile(text : QORN_COMPARE_OUTPUTS("z") : __VA_ARGS__ : clobbers);                       \
    else if constexpr (C == CompareCondition::nz)                                                     \
        asm volatile(text : QORN_COMPARE_OUTPUTS("nz") : __VA_ARGS__ : clobbers);                      \
    else if constexpr (C == CompareCondition::be)                                                     \
        asm volatile(text : QORN_COMPARE_OUTPUTS("be") : __VA_ARGS__ : clobbers);                      \
    else if constexpr (C == CompareCondition::nbe)                                                    \
        asm volatile(text : QORN_COMPARE_OUTPUTS("nbe") : __VA_ARGS__ : clobbers);                     \
    else if constexpr (C == CompareCondition::p)                                                      \
        asm volatile(text : QORN_COMPARE_OUTPUTS("p") : __VA_ARGS__ : clobbers);                       \
    else                                                                                              \
        asm volatile(text : QORN_COMPARE_OUTPUTS("np") : __VA_ARGS__ : clobbers)

#define QORN_X87_BYTES ".byte %c[opcode],%c[modrm]"
#define QORN_COMISS "comiss {%[right],%[left]|%[left],%[right]}"
#define QORN_UCOMISS "ucomiss {%[right],%[left]|%[left],%[right]}"

} // namespace compare_detail

// An x87 instruction of the guest, by its opcode byte and its ModRM byte. A memory operand is
// encoded as [rcx] (mod 0, rm 1): its `Size` bytes lie at `operand`, which the instruction
// reads (the loads and compares that run here store nothing there).
template <std::uint8_t Opcode, std::uint8_t ModRM, unsigned Size>
[[gnu::always_inline]] inline void x87(const std::uint8_t* operand)
{
    asm volatile(QORN_X87_BYTES : : [opcode] "i"(unsigned{Opcode}), [modrm] "i"(unsigned{ModRM}), "c"(operand),
                 "m"(*reinterpret_cast<const std::uint8_t(*)[Size]>(operand)));
}

template <std::uint8_t Opcode, std::uint8_t ModRM>
[[gnu::always_inline]] inline void x87()
{
    asm volatile(QORN_X87_BYTES : : [opcode] "i"(unsigned{Opcode}), [modrm] "i"(unsigned{ModRM}));
}

// FNSTSW AX: the status word.
[[gnu::always_inline]] inline std::uint16_t x87_status_word()
{
    std::uint16_t status;
    asm volatile(".byte 0xDF,0xE0" : "=a"(status));
    return status;
}

// FCOMI, FCOMIP, FUCOMI, FUCOMIP: the guest's CF, PF and ZF.
template <std::uint8_t Opcode, std::uint8_t ModRM>
[[gnu::always_inline]] inline std::uint32_t x87_compare_flags()
{
    bool carry, parity, zero;
    asm volatile(QORN_X87_BYTES : "=@ccc"(carry), "=@ccp"(parity), "=@ccz"(zero)
                 : [opcode] "i"(unsigned{Opcode}), [modrm] "i"(unsigned{ModRM}));
    return compare_detail::flags_of(carry, parity, zero);
}

// The same compare with the condition of its one reader; `flags` receives CF, PF and ZF.
template <std::uint8_t Opcode, std::uint8_t ModRM, CompareCondition C>
[[gnu::always_inline]] inline bool x87_compare(std::uint32_t& flags)
{
    bool condition, carry, parity, zero;
    QORN_COMPARE_ASM(C, QORN_X87_BYTES, "cc", [opcode] "i"(unsigned{Opcode}), [modrm] "i"(unsigned{ModRM}));
    flags = compare_detail::flags_of(carry, parity, zero);
    return condition;
}

// COMISS (ordered) and UCOMISS (unordered) of the low lanes.
template <bool Unordered>
[[gnu::always_inline]] inline std::uint32_t scalar_compare_flags(__m128 left, __m128 right)
{
    bool carry, parity, zero;
    if constexpr (Unordered)
        asm volatile(QORN_UCOMISS : "=@ccc"(carry), "=@ccp"(parity), "=@ccz"(zero) : [left] "x"(left), [right] "x"(right));
    else
        asm volatile(QORN_COMISS : "=@ccc"(carry), "=@ccp"(parity), "=@ccz"(zero) : [left] "x"(left), [right] "x"(right));
    return compare_detail::flags_of(carry, parity, zero);
}

template <bool Unordered, CompareCondition C>
[[gnu::always_inline]] inline bool scalar_compare(__m128 left, __m128 right, std::uint32_t& flags)
{
    bool condition, carry, parity, zero;
    if constexpr (Unordered) {
        QORN_COMPARE_ASM(C, QORN_UCOMISS, "cc", [left] "x"(left), [right] "x"(right));
    } else {
        QORN_COMPARE_ASM(C, QORN_COMISS, "cc", [left] "x"(left), [right] "x"(right));
    }
    flags = compare_detail::flags_of(carry, parity, zero);
    return condition;
}

#undef QORN_UCOMISS
#undef QORN_COMISS
#undef QORN_X87_BYTES
#undef QORN_COMPARE_ASM
#undef QORN_COMPARE_OUTPUTS

} // namespace qorn
