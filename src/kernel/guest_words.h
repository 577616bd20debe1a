#pragma once
// Signed guest words, which the address space keeps as unsigned ones, and 64-bit words.
#include <cstdint>

#include "runtime/memory.h"

namespace qorn::Xbox {

inline std::int32_t load_i32(const Memory& memory, std::uint32_t address)
{
    return static_cast<std::int32_t>(memory.load<std::uint32_t>(address));
}

inline void store_i32(Memory& memory, std::uint32_t address, std::int32_t value)
{
    memory.store<std::uint32_t>(address, static_cast<std::uint32_t>(value));
}

inline std::uint64_t load_u64(const Memory& memory, std::uint32_t address)
{
    return memory.load<std::uint64_t>(address);
}

inline void store_u64(Memory& memory, std::uint32_t address, std::uint64_t value)
{
    memory.store<std::uint64_t>(address, value);
}

} // namespace qorn::Xbox
