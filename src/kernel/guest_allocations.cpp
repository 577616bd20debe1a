// Placement, release and accounting of the allocation table.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "audio/audio_engine.h"
#include "host/virtual_memory.h"
#include "kernel/io/requests.h"
#include "kernel/state.h"
#include "runtime/memory.h"

namespace qorn::Xbox {

HostReservation::~HostReservation()
{
    // The host range goes back with the object that holds it, so pointers into it end here as
    // well.
    host::release_address_space(base_, size_);
}

// Counts everything below image_end as committed, then adds only committed pages. An allocation
// that merely reserves addresses costs nothing here.
std::uint64_t State::committed_physical_bytes() const
{
    std::uint64_t pages = 0;
    for (const auto& [start, allocation] : allocations)
        pages += allocation.committed_pages();
    return std::uint64_t{image_end} + pages * page_size;
}

std::uint64_t State::available_physical_bytes() const
{
    const std::uint64_t committed = committed_physical_bytes();
    // Both values are unsigned, so the difference is taken only when it cannot wrap.
    return committed < ram.size ? ram.size - committed : 0;
}

// Places a block first-fit, or at fixed_address when that is not zero. Zero means refusal and
// cannot be a real result, because a placed block starts at or above image_end. Each refusal
// leaves its request in last_failed_allocation.
std::uint32_t State::allocate_ram_range(std::uint32_t size, std::uint32_t alignment,
                                        std::uint32_t protect, std::uint32_t fixed_address,
                                        std::uint32_t lowest, std::uint32_t highest)
{
    // An alignment below one page is raised to a page.
    const std::uint64_t align = alignment < page_size + 1 ? page_size : alignment;
    auto refuse = [&](std::uint64_t recorded_size) -> std::uint32_t {
        last_failed_allocation = {static_cast<std::uint32_t>(recorded_size),
                                  static_cast<std::uint32_t>(align), fixed_address, lowest, highest};
        return 0;
    };
    // Only a power of two has a single bit set, so align & (align - 1) is zero for it; an
    // alignment of three pages is refused.
    if (size == 0 || size > ram.size || align > ram.size || highest < lowest
        || (align & (align - 1)) != 0 || lowest >= ram.size)
        return refuse(size);

    // Sizes and ends are 64-bit: near the top of the 32-bit range a sum would wrap and pass
    // every later check.
    const std::uint64_t rounded = round_up(size, page_size);
    // Checks the memory budget only. Enough free memory may still lie in pieces that are too
    // small, which the search below finds out.
    if (rounded > available_physical_bytes())
        return refuse(rounded);

    std::uint64_t candidate = 0;
    if (fixed_address != 0) {
        if (fixed_address < image_end || fixed_address % page_size != 0)
            return refuse(rounded);
        for (const auto& [start, allocation] : allocations) {
            // Records come in ascending order of start, so the first one beyond the requested
            // range ends the search.
            if (start >= fixed_address + rounded)
                break;
            if (std::uint64_t{start} + allocation.size > fixed_address)
                return refuse(rounded);
        }
        candidate = fixed_address;
    } else {
        // Counted in pages: for 4 pages from page 10, with a block on pages 12 and 13, that block
        // starts before page 14 and ends after page 10, so the candidate moves to page 14. If the
        // next block starts at page 20, which is past 14 + 4, the search stops.
        candidate = round_up(std::max<std::uint64_t>(lowest, image_end), align);
        for (const auto& [start, allocation] : allocations) {
            if (start >= candidate + rounded)
                break;
            const std::uint64_t end = std::uint64_t{start} + allocation.size;
            if (end > candidate)
                candidate = round_up(end, align);
        }
    }
    // `highest` is inclusive, so it is compared with the block's last byte and not with its end.
    if (candidate + rounded > ram.size || candidate + rounded - 1 > highest)
        return refuse(rounded);

    // Zeroed before the record exists, so that a failure leaves no allocation behind.
    std::memset(ram.host + candidate, 0, rounded);
    GuestAllocation record;
    record.size = static_cast<std::uint32_t>(rounded);
    record.protect = protect;
    // Each page entry holds its protection and also marks the page as committed: guest_memory_view
    // stops at the first entry that is zero.
    record.pages.assign(rounded / page_size, protect);
    record.kind = AllocationKind::general;
    allocations.emplace(static_cast<std::uint32_t>(candidate), std::move(record));
    return static_cast<std::uint32_t>(candidate);
}

std::uint32_t State::allocate_guest_ram(std::uint32_t size, std::uint32_t protect)
{
    const std::uint32_t offset = allocate_ram_range(size, page_size, protect, 0, 0, 0xFFFFFFFF);
    // Zero is tested before the top bit is set; otherwise a refusal would reach the caller as
    // 0x80000000.
    return offset != 0 ? offset | 0x80000000 : 0;
}

// Native work that may still use this memory is detached here: pending I/O requests first, then
// audio voices, when an engine exists.
void State::withdraw_background_access(const std::uint8_t* host, std::uint64_t size)
{
    cancel_io_into_memory(*this, host, size);
    if (audio_engine)
        audio_engine->detach_voice_data(host, size);
}

void State::release_guest_allocation(std::uint32_t start)
{
    auto found = allocations.find(start);
    // Releasing an address that starts no allocation does nothing.
    if (found == allocations.end())
        return;
    // Background users are withdrawn while the memory still exists. A virtual allocation has host
    // memory of its own, the others lie inside guest RAM, so the host address is derived
    // differently.
    withdraw_background_access(
        found->second.is_virtual() ? found->second.reservation.base() : ram.host + start,
        found->second.size);
    if (found->second.is_virtual())
        memory.unmap_dynamic_guest(start, found->second.size);
    if (invalidate_graphics_range && start <= 0x0FFFFFFF)
        invalidate_graphics_range(start, found->second.size);
    // The record goes last, because the steps above still read its base and size.
    allocations.erase(found);
}

GuestMemoryStatistics State::guest_memory_statistics() const
{
    GuestMemoryStatistics statistics;
    statistics.allocations = static_cast<std::uint32_t>(allocations.size());
    const std::uint64_t available = available_physical_bytes();
    statistics.available_physical_bytes = static_cast<std::uint32_t>(available);
    // Walks the gaps between RAM blocks. `cursor` is the end of the last block seen, so a block
    // starting at the cursor leaves no gap.
    std::uint64_t cursor = image_end;
    auto gap = [&](std::uint64_t length) {
        statistics.unallocated_address_bytes += static_cast<std::uint32_t>(length);
        statistics.largest_unallocated_range =
            std::max(statistics.largest_unallocated_range, static_cast<std::uint32_t>(length));
    };
    for (const auto& [start, allocation] : allocations) {
        statistics.reserved_bytes += allocation.size;
        statistics.committed_bytes += allocation.committed_pages() * page_size;
        if (allocation.kind == AllocationKind::disc_cache)
            statistics.disc_cache_bytes += allocation.size;
        // Virtual allocations count in the totals above but occupy no range of RAM addresses, so
        // they must not move the cursor.
        if (allocation.is_virtual())
            continue;
        if (start > cursor)
            gap(start - cursor);
        cursor = std::uint64_t{start} + allocation.size;
    }
    // The space after the last block is a gap too.
    if (ram.size > cursor)
        gap(ram.size - cursor);
    return statistics;
}

} // namespace qorn::Xbox
