/*
 * Gives the check's cases short accessors for guest memory, with the width in the name, so that no
 * store is widened or narrowed by the type of its argument. They all go through Memory's typed
 * load and store and keep no state of their own. Failed expectations leave as std::runtime_error
 * and end the case at once.
 */
#pragma once
// Stores and loads of the processor check's cases by width, floats as their bit patterns.
#include <bit>
#include <cstdint>
#include <stdexcept>

#include "runtime/memory.h"

namespace qorn::checks {

inline void put_u8(Memory& memory, std::uint32_t address, std::uint8_t value) { memory.store<std::uint8_t>(address, value); }
inline void put_u16(Memory& memory, std::uint32_t address, std::uint16_t value)
{
    memory.store<std::uint16_t>(address, value);
}
inline void put_u32(Memory& memory, std::uint32_t address, std::uint32_t value)
{
    memory.store<std::uint32_t>(address, value);
}
inline void put_u64(Memory& memory, std::uint32_t address, std::uint64_t value)
{
    memory.store<std::uint64_t>(address, value);
}
// The bits are stored unchanged, so 1.0f becomes the word 0x3F800000 and can be compared through
// get_u32.
inline void put_f32(Memory& memory, std::uint32_t address, float value)
{
    memory.store<std::uint32_t>(address, std::bit_cast<std::uint32_t>(value));
}
inline std::uint8_t get_u8(const Memory& memory, std::uint32_t address) { return memory.load<std::uint8_t>(address); }
inline std::uint16_t get_u16(const Memory& memory, std::uint32_t address) { return memory.load<std::uint16_t>(address); }
inline std::uint32_t get_u32(const Memory& memory, std::uint32_t address) { return memory.load<std::uint32_t>(address); }
inline std::uint64_t get_u64(const Memory& memory, std::uint32_t address) { return memory.load<std::uint64_t>(address); }
inline float get_f32(const Memory& memory, std::uint32_t address)
{
    return std::bit_cast<float>(memory.load<std::uint32_t>(address));
}

// `count` zero bytes from `address`.
inline void clear(Memory& memory, std::uint32_t address, std::uint32_t count)
{
    // Going byte by byte asks for no alignment, and a count of 0 writes nothing.
    for (std::uint32_t i = 0; i < count; ++i)
        memory.store<std::uint8_t>(address + i, 0);
}

// A failed expectation of a case.
[[noreturn]] inline void mismatch(const char* message) { throw std::runtime_error(message); }
// The condition is evaluated in full before the call, so loads inside it happen even when the
// expectation holds.
inline void expect(bool holds, const char* message)
{
    if (!holds)
        mismatch(message);
}

} // namespace qorn::checks
