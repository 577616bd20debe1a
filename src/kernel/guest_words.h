#pragma once
// Signed and 64-bit guest words, which the address space keeps as unsigned 32-bit ones.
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
    memory.access(address, 8);
    return std::uint64_t{memory.load<std::uint32_t>(address)}
         | std::uint64_t{memory.load<std::uint32_t>(address + 4)} << 32;
}

inline void store_u64(Memory& memory, std::uint32_t address, std::uint64_t value)
{
    memory.access(address, 8);
    memory.store<std::uint32_t>(address, static_cast<std::uint32_t>(value));
    memory.store<std::uint32_t>(address + 4, static_cast<std::uint32_t>(value >> 32));
}

} // namespace qorn::Xbox
