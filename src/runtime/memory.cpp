/*
 * Resolves guest addresses outside the RAM window to host memory and carries out the x86 string
 * moves and fills on the result. Static mappings sit in an array and dynamic ones in a map ordered
 * by guest address; the whole pages of both are also entered in a two-level page table, so every
 * change to a mapping must keep the two views in step. The string operations resolve their
 * complete blocks before writing, which lets the try_ forms return false with memory untouched and
 * the plain forms then raise the matching error.
 */
#include "runtime/memory.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

namespace qorn {

namespace {

// One past the last guest address. It needs 64 bits, and a range may end exactly here.
constexpr std::uint64_t address_space_end = std::uint64_t{1} << 32;
// A page number splits into table and slot: page 2050 is slot 2 of table 2.
constexpr std::uint32_t pages_per_table = 1024;

// Ranges are half-open, so blocks that only touch do not overlap: 0x1000 with size 0x1000 is clear
// of 0x2000. The 64-bit sums keep a range that ends at 4 GiB from wrapping to 0.
bool overlaps(std::uint64_t a, std::uint64_t a_size, std::uint64_t b, std::uint64_t b_size)
{
    return a < b + b_size && b < a + a_size;
}

} // namespace

Memory::Memory(std::uint32_t base, std::span<std::uint8_t> window)
    : base(base), window(window.data()), window_size(window.size())
{
    // Subtracting from the end avoids an overflowing sum: a base of 0xFFFFF000 leaves room for
    // 0x1000 bytes.
    if (address_space_end - base < window.size()) {
        throw std::runtime_error("Guest memory wraps the address space");
    }
    // `fixed_size` is set only when guest address 0 lies at the start of the fixed window, since
    // one constant offset then serves the whole of RAM.
    if (base == 0 && window.data() == fixed_window_byte(0) && window.size() <= fixed_window_capacity) {
        fixed_size = window.size();
    }
}

Memory::~Memory() = default;

std::uint8_t* Memory::access_outside_window(std::uint32_t address, std::uint64_t size) const
{
    if (std::uint8_t* host = find_outside_window(address, size)) {
        return host;
    }
    // This throws, so the function does not return null.
    raise_memory_fault(address, size);
}

std::uint8_t* Memory::find_outside_window(std::uint32_t address, std::uint64_t size) const
{
    return try_access(address, size);
}

// Finds the host address of an access that has to lie inside one mapping. The static array is
// scanned in full because its mappings may begin or end within a page, and such partial pages are
// not in the page table.
std::uint8_t* Memory::page_lookup(std::uint32_t address, std::uint64_t size) const
{
    for (std::uint32_t i = 0; i < static_count; ++i) {
        const GuestMapping& mapping = static_mappings[i];
        const std::uint64_t offset = std::uint64_t{address} - mapping.guest;
        // The size test comes first so that the subtraction cannot wrap. In a mapping of 0x100
        // bytes, a 4-byte access fits up to offset 0xFC.
        if (mapping.size >= size && address >= mapping.guest && offset <= mapping.size - size) {
            return mapping.host == nullptr ? nullptr : mapping.host + offset;
        }
    }
    // Every whole dynamic page is in the page table, which the caller has already tried.
    if (size > 0 && size <= page_size - (address & (page_size - 1))) {
        // Only an access that crosses a page boundary, or one of size 0, goes on to the ordered
        // map.
        return nullptr;
    }
    // The mapping before the first one that starts above the address is the only candidate,
    // because dynamic mappings do not overlap.
    auto next = dynamic_mappings.upper_bound(address);
    if (next == dynamic_mappings.begin()) {
        return nullptr;
    }
    const auto& [key, mapping] = *std::prev(next);
    const std::uint64_t offset = address - key;
    if (mapping.size >= size && offset <= mapping.size - size && mapping.host != nullptr) {
        return mapping.host + offset;
    }
    return nullptr;
}

void Memory::raise_memory_fault(std::uint32_t address, std::uint64_t size)
{
    throw std::runtime_error(fmt::format(
        "Guest memory access at 0x{:08X}, {} bytes, outside the mapped regions", address, size));
}

std::uint8_t** Memory::page_table(std::uint32_t index)
{
    if (!directory[index]) {
        // Tables are created on first use, and make_unique clears their slots to null, which
        // stands for an unmapped page.
        directory[index] = std::make_unique<std::uint8_t*[]>(pages_per_table);
    }
    return directory[index].get();
}

// Adds a static mapping of any alignment. All checks precede the first change, so a refused range
// leaves the mappings as they were.
void Memory::map_guest_mappings(std::uint32_t guest, std::span<std::uint8_t> host)
{
    const std::uint64_t size = host.size();
    const std::uint64_t end = std::uint64_t{guest} + size;
    if (size == 0 || end > address_space_end || static_count == static_capacity) {
        throw std::runtime_error("Invalid or exhausted guest memory mappings");
    }
    bool overlap = overlaps(guest, size, base, window_size);
    for (std::uint32_t i = 0; i < static_count && !overlap; ++i) {
        overlap = overlaps(guest, size, static_mappings[i].guest, static_mappings[i].size);
    }
    if (!overlap) {
        // The map is sorted and free of overlaps, so only the first mapping at or after `guest`
        // and the one before it can intersect the new range.
        auto next = dynamic_mappings.lower_bound(guest);
        overlap = (next != dynamic_mappings.end() && next->first < end)
            || (next != dynamic_mappings.begin()
                && std::prev(next)->first + std::prev(next)->second.size > guest);
    }
    if (overlap) {
        throw std::runtime_error("Guest mappings overlap");
    }

    // The start rounds up and the end rounds down, so only pages covered completely are entered. A
    // range from page 1.5 to page 3.5 enters page 2 alone, at half a page into the host block; the
    // rest is found by the scan in page_lookup.
    const std::uint64_t first_page = (std::uint64_t{guest} + page_size - 1) / page_size;
    const std::uint64_t end_page = end / page_size;
    // Every page table is in place before the first page is entered: an allocation that
    // fails leaves no page of a mapping that was never added.
    if (first_page < end_page) {
        // The guard matters for a range without a whole page: inside page 0, `end_page` is 0 and
        // `end_page - 1` would wrap.
        for (std::uint64_t index = first_page / pages_per_table;
             index <= (end_page - 1) / pages_per_table; ++index) {
            page_table(static_cast<std::uint32_t>(index));
        }
    }
    for (std::uint64_t page = first_page; page < end_page; ++page) {
        directory[page / pages_per_table][page % pages_per_table] =
            host.data() + (page * page_size - guest);
    }
    static_mappings[static_count++] = GuestMapping{guest, host.data(), size};
}

// Adds a mapping made of whole pages and joins it with neighbours where possible. Checks and page
// table allocations come before the map is touched, so a failure there leaves no mapping without
// its page entries.
void Memory::map_dynamic_guest(std::uint32_t guest, std::span<std::uint8_t> host)
{
    const std::uint64_t size = host.size();
    const std::uint64_t end = std::uint64_t{guest} + size;
    if (guest % page_size != 0 || size == 0 || size % page_size != 0 || end > address_space_end
        || dynamic_mappings.size() >= dynamic_capacity) {
        throw std::runtime_error("Invalid or exhausted dynamic guest mappings");
    }
    if (overlaps(guest, size, base, window_size)) {
        throw std::runtime_error("Dynamic guest mapping overlaps RAM");
    }
    for (std::uint32_t i = 0; i < static_count; ++i) {
        if (overlaps(guest, size, static_mappings[i].guest, static_mappings[i].size)) {
            throw std::runtime_error("Dynamic guest mapping overlaps a static mapping");
        }
    }
    auto next = dynamic_mappings.lower_bound(guest);
    const bool has_previous = next != dynamic_mappings.begin();
    if ((next != dynamic_mappings.end() && next->first < end)
        || (has_previous && std::prev(next)->first + std::prev(next)->second.size > guest)) {
        throw std::runtime_error("Dynamic guest mappings overlap");
    }

    for (std::uint64_t index = guest / (page_size * pages_per_table);
         index <= (end - page_size) / (page_size * pages_per_table); ++index) {
        page_table(static_cast<std::uint32_t>(index));
    }

    // Inserting into a std::map keeps iterators valid, so `next` still names the right-hand
    // neighbour.
    auto entry = dynamic_mappings.emplace_hint(next, guest, DynamicMapping{host.data(), size});
    // Joining requires adjacency in both guest and host memory. It is needed because page_lookup
    // accepts only an access inside a single entry: two adjacent one-page mappings become one of
    // two pages, and an access across their border is then found.
    if (next != dynamic_mappings.end() && next->first == end
        && next->second.host == host.data() + size) {
        entry->second.size += next->second.size;
        dynamic_mappings.erase(next);
    }
    if (entry != dynamic_mappings.begin()) {
        auto previous = std::prev(entry);
        if (previous->first + previous->second.size == guest
            && previous->second.host + previous->second.size == host.data()) {
            // The size added here already includes a right-hand neighbour absorbed above, so
            // filling a gap can turn three entries into one.
            previous->second.size += entry->second.size;
            dynamic_mappings.erase(entry);
        }
    }

    for (std::uint64_t page = guest / page_size; page < end / page_size; ++page) {
        directory[page / pages_per_table][page % pages_per_table] =
            host.data() + (page * page_size - guest);
    }
}

// Removes a page-aligned range, which may cover several mappings, parts of them or gaps. With a
// mapping of pages 4 to 9, unmapping pages 6 and 7 leaves a head of pages 4 and 5 and a tail of
// pages 8 and 9.
void Memory::unmap_dynamic_guest(std::uint32_t guest, std::uint32_t size)
{
    if (size == 0) {
        return;
    }
    const std::uint64_t end = std::uint64_t{guest} + size;
    if (guest % page_size != 0 || size % page_size != 0 || end > address_space_end) {
        throw std::runtime_error("Invalid dynamic guest unmap");
    }
    // Stepping back one entry catches a mapping that starts at or below `guest` and may reach into
    // the range; if it ends before the range, the loop skips it.
    auto entry = dynamic_mappings.upper_bound(guest);
    if (entry != dynamic_mappings.begin()) {
        --entry;
    }
    while (entry != dynamic_mappings.end() && entry->first < end) {
        const std::uint64_t key = entry->first;
        const std::uint64_t entry_end = key + entry->second.size;
        std::uint8_t* host = entry->second.host;
        auto following = std::next(entry);
        if (entry_end <= guest) {
            entry = following;
            continue;
        }
        // The tail keeps its host bytes by advancing the pointer as far as its key moves, four
        // pages in the example above. It is inserted before the entry is cut, so a failed
        // allocation leaves this entry whole. Its key equals `end`, which also ends the loop.
        if (end < entry_end) {
            following = dynamic_mappings.emplace_hint(
                following, static_cast<std::uint32_t>(end),
                DynamicMapping{host + (end - key), entry_end - end});
        }
        if (key < guest) {
            entry->second.size = guest - key;
        } else {
            dynamic_mappings.erase(entry);
        }
        // Only pages shared by this mapping and the range are cleared. Clearing the whole range
        // would also drop static mappings that lie in the gaps.
        for (std::uint64_t page = std::max<std::uint64_t>(guest, key) / page_size;
             page < std::min(entry_end, end) / page_size; ++page) {
            directory[page / pages_per_table][page % pages_per_table] = nullptr;
        }
        entry = following;
    }
}

namespace {

// Copying through a local reads the whole element before writing it and allows unaligned
// addresses.
template <class T> void copy_element(std::uint8_t* destination, const std::uint8_t* source)
{
    T value;
    std::memcpy(&value, source, sizeof(T));
    std::memcpy(destination, &value, sizeof(T));
}

// The lowest address of the block of a string operation's `count` elements whose first
// element is at `address`; none where the block would pass below address 0.
template <GuestWord T>
std::optional<std::uint32_t> block_start(std::uint32_t address, std::uint32_t count, bool descending)
{
    // A descending operation starts at its highest element: three dwords from 0x1000 reach back 8
    // bytes, to 0xFF8. Callers rule out a count of 0, for which the subtraction would wrap.
    const std::uint64_t back = descending ? (std::uint64_t{count} - 1) * sizeof(T) : 0;
    if (address < back) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(address - back);
}

} // namespace

// Gives the result of moving one element after another, in bulk where the order cannot be noticed.
// Returns false, with nothing written, if either block wraps or does not resolve.
template <GuestWord T>
bool Memory::try_move_elements(std::uint32_t destination, std::uint32_t source, std::uint32_t count,
                               bool descending)
{
    // A count of 0 succeeds without looking at the addresses, so they may be unmapped.
    if (count == 0) {
        return true;
    }
    constexpr std::uint64_t element = sizeof(T);
    const std::uint64_t bytes = std::uint64_t{count} * element;
    const std::optional<std::uint32_t> to_start = block_start<T>(destination, count, descending);
    const std::optional<std::uint32_t> from_start = block_start<T>(source, count, descending);
    if (!to_start || !from_start) {
        return false;
    }
    // Each block must be contiguous in host memory as a whole.
    std::uint8_t* to = try_access(*to_start, bytes);
    const std::uint8_t* from = try_access(*from_start, bytes);
    if (to == nullptr || from == nullptr) {
        return false;
    }

    // Distance is measured between host pointers, so two guest ranges backed by the same host
    // bytes still count as overlapping.
    const std::uint64_t distance = to > from ? static_cast<std::uint64_t>(to - from)
                                             : static_cast<std::uint64_t>(from - to);
    if (distance >= bytes || to == from) {
        std::memmove(to, from, bytes);
        return true;
    }
    // Overlapping blocks where the guest reads again what it wrote a few elements earlier.
    // Groups of 32 bytes give the same bytes once the blocks lie 32 or more bytes apart,
    // because no element of a group then reads what another of the same group wrote.
    constexpr std::uint64_t group = 32;
    // Moving upwards onto a higher block repeats the leading bytes: with bytes and a distance of
    // 1, the first byte fills the destination. memmove would preserve the source instead and give
    // a different result.
    if (!descending && from < to) {
        std::uint64_t done = 0;
        if (distance >= group) {
            for (; done + group <= bytes; done += group) {
                std::memcpy(to + done, from + done, group);
            }
        }
        // Takes the remainder, or the whole block if the distance is below 32. For 100 bytes of
        // dwords 40 apart, three groups cover 96 bytes and one dword is left.
        for (; done < bytes; done += element) {
            copy_element<T>(to + done, from + done);
        }
        return true;
    }
    // The mirror case works from the end down. With 70 bytes of words 32 apart, groups go at
    // offsets 38 and 6, then words at 4, 2 and 0.
    if (descending && to < from) {
        std::uint64_t left = bytes;
        if (distance >= group) {
            for (; left >= group; left -= group) {
                std::memcpy(to + left - group, from + left - group, group);
            }
        }
        while (left > 0) {
            left -= element;
            copy_element<T>(to + left, from + left);
        }
        return true;
    }
    // In the remaining directions each element is read before it is overwritten, which is the
    // result memmove gives.
    std::memmove(to, from, bytes);
    return true;
}

template <GuestWord T>
void Memory::move_elements(std::uint32_t destination, std::uint32_t source, std::uint32_t count,
                           bool descending)
{
    // The addresses are worked out again only after a failure, so a successful move does not pay
    // for choosing the error.
    if (try_move_elements<T>(destination, source, count, descending)) {
        return;
    }
    // Nothing moved. The error: a block that wraps, else the destination's fault, else the
    // source's.
    const std::optional<std::uint32_t> to_start = block_start<T>(destination, count, descending);
    const std::optional<std::uint32_t> from_start = block_start<T>(source, count, descending);
    if (!to_start || !from_start) {
        throw std::runtime_error("String move wraps the mapped address space");
    }
    const std::uint64_t bytes = std::uint64_t{count} * sizeof(T);
    access(*to_start, bytes);
    access(*from_start, bytes);
}

// Unlike a move, a fill gives the same bytes in either direction, so `descending` only decides
// where the block starts.
template <GuestWord T>
bool Memory::try_fill_elements(std::uint32_t destination, T value, std::uint32_t count, bool descending)
{
    if (count == 0) {
        return true;
    }
    constexpr std::uint64_t element = sizeof(T);
    const std::uint64_t bytes = std::uint64_t{count} * element;
    const std::optional<std::uint32_t> start = block_start<T>(destination, count, descending);
    // A block that wraps and one that does not resolve both end as null here; fill_elements tells
    // them apart.
    std::uint8_t* to = start ? try_access(*start, bytes) : nullptr;
    if (to == nullptr) {
        return false;
    }
    if constexpr (sizeof(T) == 1) {
        std::memset(to, value, bytes);
    } else {
        // memcpy stores each element without requiring the destination to be aligned for T.
        for (std::uint64_t done = 0; done < bytes; done += element) {
            std::memcpy(to + done, &value, sizeof(T));
        }
    }
    return true;
}

template <GuestWord T>
void Memory::fill_elements(std::uint32_t destination, T value, std::uint32_t count,
                           bool descending)
{
    if (try_fill_elements<T>(destination, value, count, descending)) {
        return;
    }
    // Nothing was written. The error: a block that wraps, else its fault.
    const std::optional<std::uint32_t> start = block_start<T>(destination, count, descending);
    if (!start) {
        throw std::runtime_error("String fill wraps the mapped address space");
    }
    // The pointer is not used; the call is made for the fault it raises.
    access(*start, std::uint64_t{count} * sizeof(T));
}

// The template bodies are in this source file, so other files can link only to the widths
// instantiated here. Another element type needs its own line for each function it uses.
template void Memory::move_elements<std::uint8_t>(std::uint32_t, std::uint32_t, std::uint32_t,
                                                   bool);
template void Memory::move_elements<std::uint16_t>(std::uint32_t, std::uint32_t, std::uint32_t,
                                                    bool);
template void Memory::move_elements<std::uint32_t>(std::uint32_t, std::uint32_t, std::uint32_t,
                                                    bool);
template void Memory::fill_elements<std::uint8_t>(std::uint32_t, std::uint8_t, std::uint32_t,
                                                   bool);
template void Memory::fill_elements<std::uint16_t>(std::uint32_t, std::uint16_t, std::uint32_t,
                                                    bool);
template void Memory::fill_elements<std::uint32_t>(std::uint32_t, std::uint32_t, std::uint32_t,
                                                    bool);
template bool Memory::try_move_elements<std::uint8_t>(std::uint32_t, std::uint32_t, std::uint32_t, bool);
template bool Memory::try_move_elements<std::uint16_t>(std::uint32_t, std::uint32_t, std::uint32_t, bool);
template bool Memory::try_move_elements<std::uint32_t>(std::uint32_t, std::uint32_t, std::uint32_t, bool);
template bool Memory::try_fill_elements<std::uint8_t>(std::uint32_t, std::uint8_t, std::uint32_t, bool);
template bool Memory::try_fill_elements<std::uint16_t>(std::uint32_t, std::uint16_t, std::uint32_t, bool);
template bool Memory::try_fill_elements<std::uint32_t>(std::uint32_t, std::uint32_t, std::uint32_t, bool);

} // namespace qorn
