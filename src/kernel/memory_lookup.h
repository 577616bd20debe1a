#pragma once
// Lookups of the allocation table by guest address, as the memory services share them.
#include <cstdint>
#include <map>

#include "kernel/state.h"

namespace qorn::Xbox {

using AllocationTable = std::map<std::uint32_t, GuestAllocation>;

// The record with the greatest start not above `address` that holds it, or end().
AllocationTable::iterator containing_allocation(AllocationTable& table, std::uint32_t address);
AllocationTable::const_iterator containing_allocation(const AllocationTable& table,
                                                      std::uint32_t address);

// The containing allocation of an address by its class: nothing for a refused address, the
// RAM offset for an alias (which never names a virtual allocation), the address itself else.
AllocationTable::iterator lookup_guest_allocation(AllocationTable& table, std::uint32_t address);

// Offset of `address` (plain or alias) inside the allocation that starts at `start`.
inline std::uint32_t offset_in_allocation(std::uint32_t address, std::uint32_t start)
{
    return (is_alias_address(address) ? ram_offset(address) : address) - start;
}

} // namespace qorn::Xbox
