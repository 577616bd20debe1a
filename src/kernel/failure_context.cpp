/*
 * Builds one JSON object that describes a stopped run, and keeps the ring of mode samples that
 * forms part of it. write_failure_context drives the work: it takes a last mode sample, then
 * appends each section to one string through the format helpers, with format_ring walking the
 * bounded histories held in State. Guest memory is read through guest_memory_view, which gives an
 * empty span for an address it cannot resolve, so such an address becomes a zero or an empty byte
 * list. The frame clock calls record_game_history too, so the same ring fills while the game runs.
 */
#include "kernel/failure_context.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "io/text.h"
#include "kernel/memory_lookup.h"
#include "recording/build_identity.h"
#include "recording/session_log.h"
#include "runtime/memory.h"

namespace qorn {
namespace {

// Guest variables of the supported game.
constexpr std::uint32_t mode_address = 0x006C9354;
constexpr std::uint32_t scene_address = 0x006C9288;
constexpr std::uint32_t menu_address = 0x008B2680;
constexpr std::uint32_t party_selection_address = 0x008B23D1;
constexpr std::uint32_t sdk_heap_pointer = 0x00A5FC84;
constexpr std::uint32_t dump_bytes = 160;
// Register values below this are small numbers, not addresses worth a dump.
constexpr std::uint32_t lowest_dumped_address = 0x10000;
// Start of the range that guest_memory_view takes as the executable image. Addresses from here up
// to state.image_end need no allocation record to be readable.
constexpr std::uint32_t image_base = 0x00010000;

// Zero stands both for a stored zero and for a word with fewer than four readable bytes; callers
// cannot tell the two apart.
std::uint32_t guest_word(const Xbox::State& state, std::uint32_t address)
{
    const std::span<const std::uint8_t> bytes = guest_memory_view(state, address, 4);
    if (bytes.size() < 4)
        return 0;
    std::uint32_t value;
    // Copied byte by byte because the address need not be aligned: party_selection_address is odd.
    std::memcpy(&value, bytes.data(), 4);
    return value;
}

std::string quoted_hex(std::uint32_t value)
{
    return "\"" + hex32(value) + "\"";
}

std::string hex_bytes(std::span<const std::uint8_t> bytes)
{
    return "\"" + format_hex_bytes(bytes) + "\"";
}

void format_memory_statistics(std::string& out, const Xbox::GuestMemoryStatistics& m)
{
    // Doubled braces are fmt's escape for one literal brace in the JSON.
    out += fmt::format("{{\"allocations\":{},\"reserved_bytes\":{},\"committed_bytes\":{},\"available_physical_bytes\":{},"
                       "\"unallocated_address_bytes\":{},\"largest_unallocated_range\":{},\"disc_cache_bytes\":{}}}",
                       m.allocations, m.reserved_bytes, m.committed_bytes, m.available_physical_bytes,
                       m.unallocated_address_bytes, m.largest_unallocated_range, m.disc_cache_bytes);
}

void format_texture_lock(std::string& out, const LockRecord& lock)
{
    // The text stops right after a key, because format_hex_words appends the value straight to
    // `out`. The closing brace comes with the second format call, so the object is valid only when
    // all three steps have run.
    out += fmt::format("{{\"tick\":{},\"callsite\":{},\"api\":\"{}\",\"resource\":{},\"mip\":{},\"output\":{},"
                       "\"rectangle\":{},\"flags\":{},\"header_readable\":{},\"header_words\":",
                       lock.stamp, quoted_hex(lock.caller), lock.texture != 0 ? "D3D_LockTexture" : "D3D_LockSurface",
                       quoted_hex(lock.resource), lock.level, quoted_hex(lock.locked_rectangle),
                       quoted_hex(lock.rectangle), quoted_hex(lock.flags), lock.header_read != 0 ? "true" : "false");
    std::uint32_t words[5];
    // Takes 20 bytes, so lock.header must hold at least that many.
    std::memcpy(words, lock.header.data(), sizeof words);
    format_hex_words(out, words, 5);
    out += fmt::format(",\"helper_returned\":{},\"pitch\":{},\"pixels\":{}}}", lock.locked != 0 ? "true" : "false",
                       lock.pitch, quoted_hex(lock.bits));
}

void format_mode(std::string& out, const Xbox::ModeRecord& mode)
{
    out += fmt::format("{{\"tick\":{},\"mode\":{},\"scene\":{},\"menu\":{},\"party_selection\":{}}}", mode.tick, mode.mode,
                       mode.scene, mode.menu, mode.party_selection);
}

// The last min(count, N) entries of a ring, oldest first.
template <class Entry, std::size_t N, class Format>
void format_ring(std::string& out, const std::array<Entry, N>& ring, std::uint64_t count, Format format)
{
    out += '[';
    // `count` is the number of entries ever pushed, not the fill level. With N = 4 and count = 6,
    // first is 2 and the indexes 2 to 5 read slots 2, 3, 0 and 1, which is oldest to newest.
    const std::uint64_t first = count > N ? count - N : 0;
    for (std::uint64_t index = first; index < count; ++index) {
        if (index != first)
            out += ',';
        format(out, ring[index % N]);
    }
    out += ']';
}

} // namespace

std::span<const std::uint8_t> guest_memory_view(const Xbox::State& state, std::uint32_t address, std::uint32_t length)
{
    if (length == 0 || Xbox::is_refused_address(address))
        return {};
    // Both the image range and the allocation table are compared in plain offsets, so an alias
    // address is reduced first. The access at the end still uses the address as it was given.
    const std::uint32_t plain = Xbox::is_alias_address(address) ? Xbox::ram_offset(address) : address;
    // 64-bit, so that a range ending at the very top of the 32-bit space does not wrap to zero.
    std::uint64_t end = 0;
    if (plain >= image_base && plain < state.image_end) {
        end = state.image_end;
    } else {
        const auto found = Xbox::containing_allocation(state.allocations, plain);
        if (found == state.allocations.end())
            return {};
        const Xbox::GuestAllocation& allocation = found->second;
        // Up to the first page past the address that is not committed.
        std::uint32_t page = (plain - found->first) / Xbox::page_size;
        // An address in page 2 of an allocation whose pages 2 and 3 are committed and whose page 4
        // is not ends the view at the start of page 4, even if page 5 is committed again.
        while (page < allocation.pages.size() && allocation.pages[page] != 0)
            ++page;
        end = std::uint64_t{found->first} + std::uint64_t{page} * Xbox::page_size;
    }
    // When the page that holds the address is itself uncommitted, the loop above did not move and
    // the end lies at or before the address.
    if (end <= plain)
        return {};
    // The result is never larger than `length`, so narrowing it back to 32 bits loses nothing.
    const auto size = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, end - plain));
    const std::uint8_t* host = state.memory.try_access(address, size);
    return host != nullptr ? std::span<const std::uint8_t>(host, size) : std::span<const std::uint8_t>();
}

// Cheap enough in output to run on every step: an unchanged sample returns before the ring is
// touched, so the ring covers changes and not time.
void record_game_history(Xbox::State& state)
{
    Xbox::ModeRecord now;
    now.tick = state.vblank_count;
    now.mode = guest_word(state, mode_address);
    // guest_word reads four bytes, and the masks keep the low ones, which are those at the address
    // itself. Without them a change in neighbouring variables would count as a change of scene,
    // menu or party selection.
    now.scene = guest_word(state, scene_address) & 0xFFFF;
    now.menu = guest_word(state, menu_address) & 0xFF;
    now.party_selection = guest_word(state, party_selection_address) & 0xFF;
    auto& ring = state.recent_mode_changes;
    // With a count of zero there is no newest entry, and count - 1 would wrap.
    if (state.mode_change_count != 0) {
        const Xbox::ModeRecord& newest = ring[(state.mode_change_count - 1) % ring.size()];
        // The tick is left out of the comparison; including it would make almost every sample look
        // new.
        if (newest.mode == now.mode && newest.scene == now.scene && newest.menu == now.menu
            && newest.party_selection == now.party_selection)
            return;
    }
    // Once the ring is full this overwrites the oldest entry. The count goes on growing, which
    // format_ring relies on to find where the oldest entry is.
    ring[state.mode_change_count % ring.size()] = now;
    ++state.mode_change_count;
}

void format_memory_operation(std::string& out, const Xbox::MemoryOperation& operation)
{
    out += fmt::format("{{\"tick\":{},\"ordinal\":{},\"thread\":{},\"callsite\":{},\"arguments\":", operation.tick,
                       operation.ordinal, operation.thread, quoted_hex(operation.callsite));
    // At most five argument words are printed, whatever count the record carries.
    format_hex_words(out, operation.arguments, std::min<std::uint32_t>(operation.argument_count, 5));
    out += fmt::format(",\"return\":{},\"failed\":{},\"base_before\":{},\"size_before\":{},\"base_after\":{},"
                       "\"size_after\":{},\"memory_at_failure\":",
                       quoted_hex(operation.result), operation.failed != 0 ? "true" : "false",
                       quoted_hex(operation.base_before), operation.size_before, quoted_hex(operation.base_after),
                       operation.size_after);
    // The key is written in either case, so each element has the same shape; the statistics appear
    // only for a failed operation.
    if (operation.failed != 0)
        format_memory_statistics(out, operation.memory_at_failure);
    else
        out += "null";
    out += '}';
}

void write_failure_context(Xbox::State& state, std::string& out, std::span<const std::uint32_t, 8> registers)
{
    // Runs before anything is formatted, so that the mode count and the mode ring below both
    // include the state at the stop.
    record_game_history(state);
    // Assigns where the later steps append, so whatever the caller had in `out` is dropped.
    out = "{\"format\":\"qorn-failure-context-v1\",\"build\":" + json_escape(build_time_text());
    out += ",\"session_log\":" + json_escape(path_to_utf8(session_log_path()));
    out += fmt::format(",\"ram_bytes\":{},\"heap_begin\":{},\"memory\":", state.ram.size, quoted_hex(state.image_end));
    format_memory_statistics(out, state.guest_memory_statistics());
    out += fmt::format(",\"memory_operation_count\":{},\"memory_failure_count\":{},\"texture_lock_count\":{},"
                       "\"mode_change_count\":{},\"recent_memory_operations\":",
                       state.memory_operation_count, state.memory_failure_count, state.lock_count,
                       state.mode_change_count);
    format_ring(out, state.recent_memory_operations, state.memory_operation_count, format_memory_operation);
    out += ",\"recent_memory_failures\":";
    format_ring(out, state.recent_memory_failures, state.memory_failure_count, format_memory_operation);
    out += ",\"recent_texture_locks\":";
    format_ring(out, state.lock_history, state.lock_count, format_texture_lock);
    out += ",\"recent_mode_changes\":";
    format_ring(out, state.recent_mode_changes, state.mode_change_count, format_mode);

    // The order must match that of `registers`, since both are read with the same index.
    static constexpr const char* names[8] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
    out += ",\"register_memory\":[";
    for (int i = 0; i < 8; ++i) {
        const std::uint32_t value = registers[i];
        // A register with a small value or an unreadable address still gets its entry, with no
        // bytes, so the array has eight elements every time.
        const std::span<const std::uint8_t> bytes =
            value < lowest_dumped_address ? std::span<const std::uint8_t>() : guest_memory_view(state, value, dump_bytes);
        out += fmt::format("{}{{\"register\":\"{}\",\"address\":{},\"bytes\":{}}}", i == 0 ? "" : ",", names[i],
                           quoted_hex(value), hex_bytes(bytes));
    }
    // An unreadable pointer comes back as zero and is reported as that address.
    const std::uint32_t heap = guest_word(state, sdk_heap_pointer);
    out += "],\"sdk_heap\":{\"address\":" + quoted_hex(heap);
    out += ",\"bytes\":" + hex_bytes(guest_memory_view(state, heap, dump_bytes)) + "}}";
}

} // namespace qorn
