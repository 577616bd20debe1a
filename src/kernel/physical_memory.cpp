// Contiguous and physical memory, protection codes, the pool, system memory, persistent pages
// and the statistics record: all carved out of guest RAM by the allocation table.
#include <algorithm>
#include <stdexcept>

#include "io/xbe.h"
#include "kernel/memory_lookup.h"
#include "kernel/services.h"
#include "runtime/exceptions.h"

namespace qorn::Xbox {
namespace {

constexpr std::uint32_t alias_view = 0x80000000;

// Offset 0 means a failed allocation and must stay 0; with the alias bit set the guest would take
// it for a valid pointer.
std::uint32_t to_alias(std::uint32_t offset) { return offset != 0 ? offset | alias_view : 0; }

void free_containing(State& state, const Cpu& cpu, std::uint32_t address)
{
    // An address anywhere inside an allocation frees all of it, not just the part from there on.
    auto found = lookup_guest_allocation(state.allocations, address);
    if (found == state.allocations.end())
        throw NativeBoundary(cpu.eip, "free of an unknown native guest allocation");
    state.release_guest_allocation(found->first);
}

std::uint32_t allocation_size(State& state, std::uint32_t address)
{
    auto found = lookup_guest_allocation(state.allocations, address);
    return found == state.allocations.end() ? 0 : found->second.size;
}

} // namespace

void mm_allocate_contiguous_memory(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t size = service_argument(cpu, memory, 0);
    // The result goes to the guest as allocate_guest_ram gives it, whereas the variant with
    // placement limits gets a bare RAM offset and turns it into an alias itself.
    return_from_service(cpu, memory, 1, state.allocate_guest_ram(size, protection_read_write));
}

void mm_allocate_contiguous_memory_ex(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t size = service_argument(cpu, memory, 0);
    const std::uint32_t lowest = service_argument(cpu, memory, 1);
    const std::uint32_t highest = service_argument(cpu, memory, 2);
    const std::uint32_t alignment = service_argument(cpu, memory, 3);
    const std::uint32_t protection = service_argument(cpu, memory, 4);
    // An alignment of 0 asks for page alignment. The lowest and highest limits are passed on
    // unchanged.
    const std::uint32_t offset = state.allocate_ram_range(
        size, alignment == 0 ? page_size : alignment, protection, 0, lowest, highest);
    return_from_service(cpu, memory, 5, to_alias(offset));
}

void mm_free_contiguous_memory(State& state, Cpu& cpu, Memory& memory)
{
    free_containing(state, cpu, service_argument(cpu, memory, 0));
    return_from_service(cpu, memory, 1);
}

void mm_get_physical_address(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t address = service_argument(cpu, memory, 0);
    // Only a plain address can name virtual memory, whose host pages lie outside guest RAM and so
    // have no physical address. Alias and refused addresses skip the table and are just folded.
    if (!is_alias_address(address) && !is_refused_address(address)) {
        auto found = containing_allocation(state.allocations, address);
        if (found != state.allocations.end() && found->second.is_virtual())
            throw NativeBoundary(cpu.eip,
                                 "physical address requested for native pageable virtual memory");
    }
    return_from_service(cpu, memory, 1, ram_offset(address));
}

void mm_query_address_protect(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t address = service_argument(cpu, memory, 0);
    auto found = lookup_guest_allocation(state.allocations, address);
    // An address in no allocation reports protection 0 instead of raising.
    std::uint32_t protection = 0;
    if (found != state.allocations.end())
        protection = found->second.pages[offset_in_allocation(address, found->first) / page_size];
    return_from_service(cpu, memory, 1, protection);
}

void mm_query_allocation_size(State& state, Cpu& cpu, Memory& memory)
{
    return_from_service(cpu, memory, 1, allocation_size(state, service_argument(cpu, memory, 0)));
}

void mm_set_address_protect(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t address = service_argument(cpu, memory, 0);
    const std::uint32_t size = service_argument(cpu, memory, 1);
    const std::uint32_t protection = service_argument(cpu, memory, 2);
    auto found = lookup_guest_allocation(state.allocations, address);
    // This only rejects a size larger than the whole allocation; whether the range fits from its
    // offset on is decided below, once it is rounded to pages.
    if (found == state.allocations.end() || size > found->second.size)
        throw NativeBoundary(cpu.eip, "protection change outside a guest allocation");
    GuestAllocation& allocation = found->second;
    const std::uint32_t offset = offset_in_allocation(address, found->first);
    // Every page that the range touches changes. With 4 KiB pages, offset 0x1800 and size 0x1000
    // end at 0x2800, rounded up to page 3, so entries 1 and 2 are filled. The 64-bit sum cannot
    // wrap.
    const std::uint64_t end = round_up(std::uint64_t{offset} + size, page_size) / page_size;
    if (end > allocation.page_count())
        throw NativeBoundary(cpu.eip, "protection change crosses a guest allocation");
    std::fill(allocation.pages.begin() + offset / page_size, allocation.pages.begin() + end,
              protection);
    return_from_service(cpu, memory, 3);
}

void ex_allocate_pool_with_tag(State& state, Cpu& cpu, Memory& memory)
{
    // The second argument is not read, but the return still removes both from the stack.
    const std::uint32_t size = service_argument(cpu, memory, 0);
    return_from_service(cpu, memory, 2, state.allocate_guest_ram(size, protection_read_write));
}

void ex_free_pool(State& state, Cpu& cpu, Memory& memory)
{
    free_containing(state, cpu, service_argument(cpu, memory, 0));
    return_from_service(cpu, memory, 1);
}

void ex_query_pool_block_size(State& state, Cpu& cpu, Memory& memory)
{
    // The answer is the size recorded for the whole allocation, even for an address inside it, and
    // 0 for an unknown one.
    return_from_service(cpu, memory, 1, allocation_size(state, service_argument(cpu, memory, 0)));
}

void mm_allocate_system_memory(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t size = service_argument(cpu, memory, 0);
    const std::uint32_t protection = service_argument(cpu, memory, 1);
    return_from_service(cpu, memory, 2, state.allocate_guest_ram(size, protection));
}

// Frees all or part of an allocation. The record is taken out of the table and what remains on
// either side is put back as records of its own, so a later free or query sees separate
// allocations.
void mm_free_system_memory(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t address = service_argument(cpu, memory, 0);
    std::uint32_t size = service_argument(cpu, memory, 1);
    const std::uint32_t folded = ram_offset(address);
    auto found = containing_allocation(state.allocations, folded);
    // An unknown address returns 0 pages freed here, unlike free_containing, which raises.
    if (found == state.allocations.end())
        return return_from_service(cpu, memory, 2, 0);
    const std::uint32_t start = found->first;
    const std::uint32_t end = start + found->second.size;
    // The bytes from the address to the end of the allocation, the most that this call may free.
    const std::uint32_t remaining = end - folded;
    // Rounding such a size up to a page would reach 4 GiB and wrap to 0 in 32 bits; 0xFFFFF000 is
    // the largest that still fits.
    if (size >= 0xFFFFF001)
        throw std::runtime_error("Invalid guest allocation alignment or size");
    if (address % page_size != 0)
        throw NativeBoundary(cpu.eip, "system-memory free crosses an allocation");
    // Splitting a virtual allocation would leave pieces with guest mappings but without the
    // host reservation behind them.
    if (found->second.is_virtual())
        throw NativeBoundary(cpu.eip, "system-memory free of native pageable virtual memory");
    if (size != 0) {
        // The size is compared after rounding, since whole pages are freed: 0x1001 bytes count as
        // 0x2000 with 4 KiB pages.
        size = static_cast<std::uint32_t>(round_up(size, page_size));
        if (size > remaining)
            throw NativeBoundary(cpu.eip, "system-memory free crosses an allocation");
    } else {
        // A size of 0 frees from the address to the end of the allocation, which is not all of it
        // when the address lies further in.
        size = remaining;
    }
    // Background access and the graphics side are told while the record still stands, before the
    // range can be handed out again. The graphics callback is optional.
    state.withdraw_background_access(state.ram.host + folded, size);
    if (state.invalidate_graphics_range)
        state.invalidate_graphics_range(folded, size);

    // The record is moved out first because erasing invalidates `found`, and the pieces still need
    // its page protections.
    GuestAllocation whole = std::move(found->second);
    state.allocations.erase(found);
    // Page entries are copied by their distance from the old start. Freeing 0x1000 bytes at
    // 0x12000 from 0x5000 bytes at 0x10000 leaves 0x10000 to 0x12000 with entries 0 and 1, and
    // 0x13000 to 0x15000 with entries 3 and 4.
    auto piece = [&](std::uint32_t from, std::uint32_t to) {
        GuestAllocation part;
        part.size = to - from;
        part.protect = whole.protect;
        part.kind = whole.kind;
        part.pages.assign(whole.pages.begin() + (from - start) / page_size,
                          whole.pages.begin() + (to - start) / page_size);
        state.allocations.emplace(from, std::move(part));
    };
    if (folded > start)
        piece(start, folded);
    if (folded + size < end)
        piece(folded + size, end);
    // Freed pages lose their persistent mark; the page at folded + size belongs to what remains
    // and keeps its own.
    state.persistent_pages.erase(state.persistent_pages.lower_bound(folded),
                                 state.persistent_pages.lower_bound(folded + size));
    return_from_service(cpu, memory, 2, size / page_size);
}

void mm_persist_contiguous_memory(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t address = service_argument(cpu, memory, 0);
    const std::uint32_t size = service_argument(cpu, memory, 1);
    const std::uint32_t persist = service_argument(cpu, memory, 2);
    const std::uint32_t folded = ram_offset(address);
    // The offset is tested first so that the subtraction cannot wrap below zero.
    if (folded > state.ram.size || size > state.ram.size - folded)
        throw NativeBoundary(cpu.eip, "persistent memory range leaves native RAM");
    if (size != 0) {
        // Partly covered pages count in full: offset 0x1FFF with size 2 ends at 0x2001, rounded up
        // to 0x3000, so the pages at 0x1000 and 0x2000 are marked or unmarked.
        const std::uint64_t last = round_up(std::uint64_t{folded} + size, page_size);
        for (std::uint64_t page = folded / page_size * page_size; page < last; page += page_size) {
            if (persist != 0)
                state.persistent_pages.insert(static_cast<std::uint32_t>(page));
            else
                state.persistent_pages.erase(static_cast<std::uint32_t>(page));
        }
    }
    return_from_service(cpu, memory, 3);
}

void mm_query_statistics(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t record = service_argument(cpu, memory, 0);
    // The caller must store the record's size, nine words or 36 bytes, in its first word; anything
    // else gets STATUS_INVALID_PARAMETER and the record stays untouched.
    if (record == 0 || memory.load<std::uint32_t>(record) != 36)
        return return_from_service(cpu, memory, 1, 0xC000000D);
    std::uint64_t committed = 0;
    std::uint64_t virtual_committed = 0;
    std::uint64_t virtual_reserved = 0;
    std::uint64_t cache = 0;
    std::uint64_t pool = 0;
    std::uint64_t stack = 0;
    for (const auto& [start, allocation] : state.allocations) {
        const std::uint32_t pages = allocation.committed_pages();
        committed += pages;
        switch (allocation.kind) {
        case AllocationKind::virtual_memory:
            virtual_committed += pages;
            // The reserved total is in bytes and counts the whole range, committed or not; the
            // other totals in this loop are in pages.
            virtual_reserved += allocation.size;
            break;
        case AllocationKind::disc_cache:
            cache += pages;
            break;
        case AllocationKind::thread_stack:
            stack += pages;
            break;
        // Each kind without a case of its own is counted as pool.
        default:
            pool += pages;
            break;
        }
    }
    const std::uint64_t total = state.ram.size / page_size;
    // The RAM below image_end counts as used besides the committed pages. Should the sum exceed
    // the total, the free count is held at 0 instead of wrapping.
    const std::uint64_t used = state.image_end / page_size + committed;
    // The order is the guest's record layout. The two virtual memory fields are in bytes and the
    // rest, after the size, in pages.
    const std::uint32_t fields[9] = {
        36,
        static_cast<std::uint32_t>(total),
        static_cast<std::uint32_t>(used < total ? total - used : 0),
        static_cast<std::uint32_t>(virtual_committed * page_size),
        static_cast<std::uint32_t>(virtual_reserved),
        static_cast<std::uint32_t>(cache),
        static_cast<std::uint32_t>(state.xbe.base_address / page_size + pool),
        static_cast<std::uint32_t>(stack),
        static_cast<std::uint32_t>(round_up(state.xbe.image_size, page_size) / page_size),
    };
    // The whole record is checked before the first store, so a fault cannot leave it half written.
    memory.access(record, sizeof(fields));
    for (std::uint32_t i = 0; i < 9; ++i)
        memory.store<std::uint32_t>(record + 4 * i, fields[i]);
    return_from_service(cpu, memory, 1, 0);
}

} // namespace qorn::Xbox
