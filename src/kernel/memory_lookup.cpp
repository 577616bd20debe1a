/*
 * Finds the allocation that covers a guest address by one ordered search, after
 * lookup_guest_allocation has turned refused addresses away and folded aliases to RAM offsets.
 */
#include "kernel/memory_lookup.h"

namespace qorn::Xbox {
namespace {

template <class Table> auto find_containing(Table& table, std::uint32_t address)
{
    // Ranges must not overlap, as only the nearest start at or below the address is tried: with
    // 0x1000 bytes at 0x2000, 0x2FFF is found and 0x3000 is not.
    auto after = table.upper_bound(address);
    if (after == table.begin())
        return table.end();
    auto found = std::prev(after);
    // The sum is 64-bit so that a range ending at 4 GiB does not wrap to 0.
    if (std::uint64_t{address} >= std::uint64_t{found->first} + found->second.size)
        return table.end();
    return found;
}

} // namespace

AllocationTable::iterator containing_allocation(AllocationTable& table, std::uint32_t address)
{
    return find_containing(table, address);
}

AllocationTable::const_iterator containing_allocation(const AllocationTable& table,
                                                      std::uint32_t address)
{
    return find_containing(table, address);
}

AllocationTable::iterator lookup_guest_allocation(AllocationTable& table, std::uint32_t address)
{
    if (is_refused_address(address))
        return table.end();
    if (!is_alias_address(address))
        return containing_allocation(table, address);
    auto found = containing_allocation(table, ram_offset(address));
    if (found != table.end() && found->second.is_virtual())
        return table.end();
    return found;
}

} // namespace qorn::Xbox
