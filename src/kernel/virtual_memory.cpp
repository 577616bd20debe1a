// Virtual allocations above guest RAM: reserved as host address space of their own, committed
// page by page and entered into the guest's dynamic mappings.
#include "kernel/virtual_memory.h"

#include <optional>
#include <utility>
#include <vector>

#include "host/virtual_memory.h"
#include "kernel/memory_lookup.h"
#include "kernel/services.h"
#include "kernel/status.h"
#include "runtime/exceptions.h"

namespace qorn::Xbox {
namespace {

// The commit and reserve values serve twice: as request bits in the allocate service and as the
// page state that the query service reports.
constexpr std::uint32_t mem_commit = 0x1000;
constexpr std::uint32_t mem_reserve = 0x2000;
constexpr std::uint32_t mem_decommit = 0x4000;
constexpr std::uint32_t mem_release = 0x8000;
constexpr std::uint32_t mem_private = 0x20000;
// Holds mem_commit and mem_reserve plus 0x100000, which selects top-down placement, and 0x800000,
// which is let through without changing the path taken.
constexpr std::uint32_t allocation_types = 0x00903000;


std::uint64_t round_down(std::uint64_t value, std::uint64_t unit) { return value / unit * unit; }

// The start of a new virtual allocation of `length` bytes, or nothing.
std::optional<std::uint64_t> place_virtual(const AllocationTable& table, std::uint32_t base,
                                           bool top_down, std::uint64_t length,
                                           std::uint64_t floor)
{
    std::uint64_t start = 0;
    // A fixed base keeps its granule or fails; it is not moved elsewhere. The caller has already
    // added the part cut off here to `length`, so the range still reaches the requested end.
    if (base != 0) {
        start = round_down(base, virtual_granularity);
        for (const auto& [at, allocation] : table) {
            // Stopping early relies on the table being ordered by start address.
            if (at >= start + length)
                break;
            // Starting before the range's end and ending past its start is an overlap; an end
            // equal to `start` merely touches. The 64-bit sum cannot wrap.
            if (std::uint64_t{at} + allocation.size > start)
                return std::nullopt;
        }
    } else if (top_down) {
        // The caller has bounded `length` by the ceiling less the floor, so this subtraction
        // cannot wrap.
        start = round_down(virtual_ceiling - length, virtual_granularity);
        for (auto it = table.rbegin(); it != table.rend(); ++it) {
            const std::uint64_t at = it->first;
            const std::uint64_t end = at + it->second.size;
            // Going downwards, an allocation that ends at or below the candidate leaves it free,
            // and the ones after it lie lower still.
            if (end <= start)
                break;
            if (at >= start + length)
                continue;
            // The first test protects the unsigned subtraction in the second one.
            if (at < length || at - length < floor)
                return std::nullopt;
            // Retries right below the blocking allocation: with one at 0x7FF00000 and a length of
            // 0x3000, 0x7FEFD000 rounds down to 0x7FEF0000.
            start = round_down(at - length, virtual_granularity);
        }
    } else {
        // First fit from the floor upwards: each overlapping allocation pushes the candidate to
        // the next granule past its end, until the following one starts beyond the candidate's
        // end.
        start = floor;
        for (const auto& [at, allocation] : table) {
            if (at >= start + length)
                break;
            const std::uint64_t end = std::uint64_t{at} + allocation.size;
            if (end > start)
                start = round_up(end, virtual_granularity);
        }
    }
    // For a fixed base this is the one check against both limits; for the upward search it catches
    // a candidate pushed past the ceiling.
    if (start < floor || start + length > virtual_ceiling)
        return std::nullopt;
    return start;
}

} // namespace

std::uint32_t virtual_floor(const State& state)
{
    // Being a multiple of the granularity, the result can serve as a start without further
    // rounding.
    return static_cast<std::uint32_t>(round_up(state.ram.size, virtual_granularity));
}

// Works in the order budget, host commit, guest mapping, record. `pages` holds a page's
// protection, with 0 for reserved, while `mapped` tells whether the guest mapping exists; the two
// are updated only once every mapping has succeeded.
bool commit_virtual_pages(State& state, std::uint32_t start, GuestAllocation& allocation,
                          std::uint32_t first, std::uint32_t end, std::uint32_t protection)
{
    std::uint64_t needed = 0;
    // Pages that already have a state cost nothing again: committing [2, 6) with pages 2 and 3
    // committed needs room for two pages.
    for (std::uint32_t page = first; page < end; ++page)
        needed += allocation.pages[page] == 0 ? page_size : 0;
    if (needed > state.available_physical_bytes())
        return false;
    std::uint8_t* host = allocation.reservation.base();
    // Host memory comes before the guest mapping, so a refusal returns with neither the mappings
    // nor the record touched.
    if (!host::commit_pages(host + std::uint64_t{first} * page_size,
                            std::uint64_t{end - first} * page_size))
        return false;

    // Pages committed earlier, whatever their state says, are mapped already; mapping them
    // again would overlap their own mapping.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
    // Gathers the unmapped pages into half-open runs, each mapped with one call. With pages 2 and
    // 3 of [0, 6) mapped already, the runs are {0, 2} and {4, 6}.
    for (std::uint32_t page = first; page < end;) {
        if (allocation.mapped[page]) {
            ++page;
            continue;
        }
        std::uint32_t run_end = page;
        while (run_end < end && !allocation.mapped[run_end])
            ++run_end;
        runs.emplace_back(page, run_end);
        page = run_end;
    }
    // Lives outside the try block so that the handler knows how many runs were mapped; the run
    // that threw is not counted.
    std::size_t done = 0;
    try {
        for (; done < runs.size(); ++done) {
            const std::uint64_t offset = std::uint64_t{runs[done].first} * page_size;
            const std::uint64_t length =
                std::uint64_t{runs[done].second - runs[done].first} * page_size;
            state.memory.map_dynamic_guest(static_cast<std::uint32_t>(start + offset),
                                           {host + offset, length});
        }
    } catch (...) {
        // No guest mapping may survive that the record does not know about.
        for (std::size_t i = 0; i < done; ++i)
            state.memory.unmap_dynamic_guest(start + runs[i].first * page_size,
                                             (runs[i].second - runs[i].first) * page_size);
        throw;
    }
    for (const auto& [from, to] : runs) {
        for (std::uint32_t page = from; page < to; ++page)
            allocation.mapped[page] = true;
    }
    // Covers the whole range, not just the new runs, so committing a page again replaces its
    // recorded protection.
    for (std::uint32_t page = first; page < end; ++page)
        allocation.pages[page] = protection;
    return true;
}

// Two paths: a reserve request or a null base creates a new allocation, committed at once if
// asked; a plain commit with a base works inside an existing one. The base and size words are both
// input and output, and are written on success only.
void nt_allocate_virtual_memory(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t base_pointer = service_argument(cpu, memory, 0);
    const std::uint32_t zero_bits = service_argument(cpu, memory, 1);
    const std::uint32_t size_pointer = service_argument(cpu, memory, 2);
    const std::uint32_t type = service_argument(cpu, memory, 3);
    const std::uint32_t protection = service_argument(cpu, memory, 4);
    const std::uint32_t base = memory.load<std::uint32_t>(base_pointer);
    const std::uint32_t size = memory.load<std::uint32_t>(size_pointer);
    // The 5 matches the arguments read above; the free and query services pass 3 and 2 in the same
    // way.
    auto finish = [&](std::uint32_t status) { return_from_service(cpu, memory, 5, status); };

    if (size == 0 || (type & (mem_commit | mem_reserve)) == 0 || (type & ~allocation_types) != 0
        || zero_bits != 0)
        return finish(status_invalid_parameter);

    // A commit without a base has no allocation to refer to, so it makes its own here.
    if ((type & mem_reserve) != 0 || base == 0) {
        // One status covers every later failure on this path, the host's refusals included: with a
        // given base the address is blamed, otherwise memory.
        const std::uint32_t refusal = base != 0 ? status_conflicting_addresses : status_no_memory;
        const std::uint64_t floor = virtual_floor(state);
        // Adds the distance from the granule's start to the base. For base 0x04012345 and size
        // 0x1000 this gives 0x3345, later rounded to 0x4000, placed at 0x04010000.
        std::uint64_t length = std::uint64_t{size} + (base % virtual_granularity);
        if (length > virtual_ceiling - floor)
            return finish(refusal);
        length = round_up(length, page_size);
        const std::optional<std::uint64_t> start =
            place_virtual(state.allocations, base, (type & 0x100000) != 0, length, floor);
        if (!start)
            return finish(refusal);

        // The record stays local until it enters the table, so the refusals below leave the table
        // as it was.
        GuestAllocation record;
        record.size = static_cast<std::uint32_t>(length);
        record.protect = protection;
        record.pages.assign(length / page_size, 0);
        record.mapped.assign(length / page_size, false);
        record.kind = AllocationKind::virtual_memory;
        std::uint8_t* host = host::reserve_address_space(length);
        if (host == nullptr)
            return finish(refusal);
        // Has to be set before the commit, which takes its host addresses from the record's
        // reservation.
        record.reservation = HostReservation(host, length);
        const auto at = static_cast<std::uint32_t>(*start);
        if ((type & mem_commit) != 0
            && !commit_virtual_pages(state, at, record, 0, record.page_count(), protection))
            return finish(refusal);
        const std::uint32_t granted = record.size;
        state.allocations.emplace(at, std::move(record));
        // The guest gets the aligned start and the rounded size, which can differ from what it
        // passed in.
        memory.store<std::uint32_t>(base_pointer, at);
        memory.store<std::uint32_t>(size_pointer, granted);
        return finish(0);
    }

    if (is_refused_address(base) || is_alias_address(base))
        return finish(status_conflicting_addresses);
    auto found = containing_allocation(state.allocations, base);
    if (found == state.allocations.end() || !found->second.is_virtual())
        return finish(status_conflicting_addresses);
    const std::uint32_t offset = base - found->first;
    // The range must fit in this one allocation; the 64-bit sum keeps a huge size from wrapping
    // past the test.
    if (std::uint64_t{offset} + size > found->second.size)
        return finish(status_conflicting_addresses);
    // Widens the range to whole pages. With 4 KiB pages, offset 0x1800 and size 0x1000 give first
    // 1 and end 3, so two pages are committed.
    const std::uint32_t first = offset / page_size;
    const auto end =
        static_cast<std::uint32_t>(round_up(std::uint64_t{offset} + size, page_size) / page_size);
    if (!commit_virtual_pages(state, found->first, found->second, first, end, protection))
        return finish(status_no_memory);
    memory.store<std::uint32_t>(base_pointer, base & ~(page_size - 1));
    memory.store<std::uint32_t>(size_pointer, (end - first) * page_size);
    finish(0);
}

// Release drops a whole allocation; decommit takes the memory of a page range and keeps the
// address range reserved. The type must be exactly one of the two, not a combination.
void nt_free_virtual_memory(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t base_pointer = service_argument(cpu, memory, 0);
    const std::uint32_t size_pointer = service_argument(cpu, memory, 1);
    const std::uint32_t type = service_argument(cpu, memory, 2);
    const std::uint32_t base = memory.load<std::uint32_t>(base_pointer);
    const std::uint32_t size = memory.load<std::uint32_t>(size_pointer);
    auto finish = [&](std::uint32_t status) { return_from_service(cpu, memory, 3, status); };

    if (is_refused_address(base) || is_alias_address(base))
        return finish(status_invalid_parameter);
    auto found = containing_allocation(state.allocations, base);
    if (found == state.allocations.end() || !found->second.is_virtual()
        || (type != mem_release && type != mem_decommit))
        return finish(status_invalid_parameter);
    const std::uint32_t start = found->first;
    GuestAllocation& allocation = found->second;
    const std::uint32_t offset = base - start;
    // Subtracting on the right avoids `offset + size`, which could wrap in 32 bits.
    if (size > allocation.size - offset)
        return finish(status_invalid_parameter);

    if (type == mem_release) {
        // A release names the allocation by its exact start and a size of 0; part of an allocation
        // cannot be released.
        if (size != 0 || base != start)
            return finish(status_invalid_parameter);
        state.release_guest_allocation(start);
        memory.store<std::uint32_t>(base_pointer, 0);
        memory.store<std::uint32_t>(size_pointer, 0);
        return finish(0);
    }

    const std::uint32_t first = offset / page_size;
    // Size 0 means everything from the page of `base` to the end: in 16 pages, a base in page 3
    // gives [3, 16).
    const std::uint32_t end =
        size != 0 ? static_cast<std::uint32_t>(round_up(std::uint64_t{offset} + size, page_size)
                                               / page_size)
                  : allocation.page_count();
    const std::uint32_t range_start = start + first * page_size;
    const std::uint32_t length = (end - first) * page_size;
    // Background access and the guest mapping go before the host memory does, so neither still
    // covers the pages when they are decommitted.
    state.withdraw_background_access(
        allocation.reservation.base() + std::uint64_t{first} * page_size, length);
    memory.unmap_dynamic_guest(range_start, length);
    // If these flags stayed set, a later commit would skip the pages and leave them without a
    // guest mapping.
    for (std::uint32_t page = first; page < end; ++page)
        allocation.mapped[page] = false;
    if (state.invalidate_graphics_range && start <= 0x0FFFFFFF)
        state.invalidate_graphics_range(range_start, length);
    // The mapping is already gone here, so a host failure throws instead of returning a status.
    if (length != 0
        && !host::decommit_pages(allocation.reservation.base() + std::uint64_t{first} * page_size,
                                 length))
        throw NativeBoundary(cpu.eip, "native virtual-memory decommit failed");
    // Back to reserved: the query reports them so, and a new commit counts them against the budget
    // again.
    for (std::uint32_t page = first; page < end; ++page)
        allocation.pages[page] = 0;
    memory.store<std::uint32_t>(base_pointer, range_start);
    memory.store<std::uint32_t>(size_pointer, length);
    finish(0);
}

// Reports the run of neighbouring pages that share the state of the page at `address`, within its
// allocation.
void nt_query_virtual_memory(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t address = service_argument(cpu, memory, 0);
    const std::uint32_t information = service_argument(cpu, memory, 1);
    auto found = lookup_guest_allocation(state.allocations, address);
    if (found == state.allocations.end())
        return return_from_service(cpu, memory, 2, status_invalid_parameter);
    const GuestAllocation& allocation = found->second;
    const std::uint32_t index = offset_in_allocation(address, found->first) / page_size;
    const std::uint32_t page_state = allocation.pages[index];
    // Searches both ways, so the reported base can lie below the queried page. With states 4, 4,
    // 0, 0, 4 and index 3, the run is [2, 4). Pages with different protections end a run too.
    std::uint32_t low = index;
    while (low > 0 && allocation.pages[low - 1] == page_state)
        --low;
    std::uint32_t high = index + 1;
    while (high < allocation.page_count() && allocation.pages[high] == page_state)
        ++high;
    // Keeps the answer in the view that was asked about: for an alias address 0x80012345, both
    // bases get 0x80000000 back.
    const std::uint32_t view = is_alias_address(address) ? (address & 0xF0000000) : 0;
    // The order is the layout the guest reads. The third field is the protection given at
    // allocation, the sixth the page's current one, 0 while reserved.
    const std::uint32_t fields[7] = {(found->first + low * page_size) | view,
                                     found->first | view,
                                     allocation.protect,
                                     (high - low) * page_size,
                                     page_state != 0 ? mem_commit : mem_reserve,
                                     page_state,
                                     mem_private};
    // Covers all 28 bytes before the first store, so a failure here leaves no half-written result.
    memory.access(information, sizeof(fields));
    for (std::uint32_t i = 0; i < 7; ++i)
        memory.store<std::uint32_t>(information + 4 * i, fields[i]);
    return_from_service(cpu, memory, 2, 0);
}

} // namespace qorn::Xbox
