// The kernel's runtime-library routines (counted strings, memory compare, time fields), the
// non-volatile settings, the TV encoder options, the file-system cache size and the stall.
#include <cstring>
#include <immintrin.h>
#include <stdexcept>
#include <string>

#include "host/calendar.h"
#include "host/code_page.h"
#include "kernel/memory_lookup.h"
#include "kernel/services.h"
#include "runtime/exceptions.h"
#include "kernel/status.h"

namespace qorn::Xbox {
namespace {


// Host copy of the guest's 8-byte string record. Both counts are in bytes even for UTF-16 text,
// and the lengths this code writes leave out the terminator.
struct CountedString {
    std::uint16_t length = 0;
    std::uint16_t maximum = 0;
    std::uint32_t buffer = 0;
};

CountedString load_counted_string(Memory& memory, std::uint32_t address)
{
    memory.access(address, 8);
    return {memory.load<std::uint16_t>(address), memory.load<std::uint16_t>(address + 2),
            memory.load<std::uint32_t>(address + 4)};
}

// The span looks straight into guest memory. Zero length returns before the access, so the buffer
// address of an empty string is not used.
std::span<const std::uint8_t> guest_bytes(Memory& memory, std::uint32_t address,
                                          std::uint32_t length)
{
    if (length == 0)
        return {};
    return {memory.access(address, length), length};
}

// Both directions of the conversion between code page 1252 and UTF-16.
std::uint32_t convert_counted_string(State& state, Memory& memory, std::uint32_t destination,
                                     std::uint32_t source, std::uint32_t allocate, bool to_unicode)
{
    const CountedString from = load_counted_string(memory, source);
    // UTF-16 units take two bytes each, so a source of 5 bytes is refused when going to the code
    // page; a length above the maximum is refused both ways.
    if (from.maximum < from.length || (!to_unicode && from.length % 2 != 0))
        return status_invalid_parameter;

    std::u16string wide;
    std::string narrow;
    if (from.length != 0) {
        const std::span<const std::uint8_t> bytes = guest_bytes(memory, from.buffer, from.length);
        if (to_unicode) {
            wide = host::code_page_1252_to_utf16(bytes);
        } else {
            // Copied into real 16-bit units first, because the guest buffer may lie at an odd
            // address.
            std::u16string units(from.length / 2, u'\0');
            std::memcpy(units.data(), bytes.data(), bytes.size());
            narrow = host::utf16_to_code_page_1252(units);
        }
        // Non-empty input that converts to nothing is an error, while an empty source goes on and
        // yields just a terminator.
        if ((to_unicode ? wide.size() : narrow.size()) == 0)
            return status_invalid_parameter;
    }
    const std::uint64_t count = to_unicode ? wide.size() : narrow.size();
    const std::uint64_t unit = to_unicode ? 2 : 1;
    // Bytes including the terminator: three characters need (3 + 1) * 2 = 8 in UTF-16, or 4 in the
    // code page. The record's counts are 16 bits wide, so 32766 UTF-16 units (65534 bytes) still
    // fit and 32767 (65536) do not.
    const std::uint64_t needed = (count + 1) * unit;
    if (needed > 0xFFFF)
        return status_name_too_long;

    CountedString to = load_counted_string(memory, destination);
    if (allocate != 0) {
        // Whole pages per string, never given back: the guest frees such strings through
        // its own heap, which this kernel does not have.
        const std::uint32_t offset = state.allocate_ram_range(
            static_cast<std::uint32_t>(needed), page_size, 4, 0, 0, 0xFFFFFFFF);
        if (offset == 0)
            return status_no_memory;
        to.maximum = static_cast<std::uint16_t>(needed);
        // Turns the RAM offset into the guest address that the record holds: 0x12000 becomes
        // 0x80012000.
        to.buffer = offset | 0x80000000;
    } else if (to.maximum < needed) {
        // A buffer too small for text and terminator gets nothing at all, not a shortened string,
        // and the record stays as it was.
        return status_buffer_overflow;
    }
    // The converted text is already complete in host strings, so source and destination buffers
    // may overlap.
    std::uint8_t* target = memory.access(to.buffer, static_cast<std::uint32_t>(needed));
    if (to_unicode)
        std::memcpy(target, wide.data(), count * 2);
    else
        std::memcpy(target, narrow.data(), count);
    std::memset(target + count * unit, 0, unit);
    to.length = static_cast<std::uint16_t>(needed - unit);
    memory.store<std::uint16_t>(destination, to.length);
    memory.store<std::uint16_t>(destination + 2, to.maximum);
    memory.store<std::uint32_t>(destination + 4, to.buffer);
    return 0;
}

// Changes the ASCII letters alone, 'b' 0x62 to 'B' 0x42; accented letters of the code page keep
// their value and must match exactly.
std::uint8_t fold_ascii(std::uint8_t c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

} // namespace

void av_send_tv_encoder_option(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t option = service_argument(cpu, memory, 1);
    const std::uint32_t parameter = service_argument(cpu, memory, 2);
    const std::uint32_t result = service_argument(cpu, memory, 3);
    if (option == 6) {
        // The widescreen setting lands in bit 16: 0x00410101 when it is 1, 0x00400101 when it is
        // 0.
        memory.store<std::uint32_t>(result,
                                    (std::uint32_t{state.host.widescreen} << 16) | 0x00400101);
    } else if (!((option == 11 && parameter <= 5) || option == 14)) {
        // Option 11 with a parameter up to 5 and option 14 are accepted without any effect; other
        // options end here.
        throw NativeBoundary(cpu.eip, "native TV encoder option is unbound");
    }
    return_from_service(cpu, memory, 4);
}

void ex_query_non_volatile_setting(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t index = service_argument(cpu, memory, 0);
    const std::uint32_t type_address = service_argument(cpu, memory, 1);
    const std::uint32_t value_address = service_argument(cpu, memory, 2);
    const std::uint32_t value_length = service_argument(cpu, memory, 3);
    const std::uint32_t result_length = service_argument(cpu, memory, 4);
    std::uint32_t value = 0;
    // An unknown index returns at once, before any of the three guest outputs is written.
    switch (index) {
    case 7:
        value = 1;
        break;
    case 8:
        value = std::uint32_t{state.host.widescreen} << 16;
        break;
    case 9:
    case 10:
    case 17:
        value = 0;
        break;
    case 259:
        value = 0x00400100;
        break;
    case 260:
        value = 1;
        break;
    default:
        return return_from_service(cpu, memory, 5, status_object_name_not_found);
    }
    // Written before the size check, so a caller whose buffer is too small still learns that 4
    // bytes are needed; type and value are then left alone.
    if (result_length != 0)
        memory.store<std::uint32_t>(result_length, 4);
    if (value_length < 4)
        return return_from_service(cpu, memory, 5, status_buffer_too_small);
    memory.store<std::uint32_t>(type_address, 4);
    memory.store<std::uint32_t>(value_address, value);
    return_from_service(cpu, memory, 5, 0);
}

void fsc_set_cache_size(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t pages = service_argument(cpu, memory, 0);
    // Keeps pages * page_size within the size of RAM for the allocation below.
    if (pages > state.ram.size / page_size)
        return return_from_service(cpu, memory, 1, status_invalid_parameter);

    FileSystemCache& cache = state.file_system_cache;
    // The view points into the old reservation, so it is dropped before that range is released.
    cache.view = nullptr;
    cache.view_size = 0;
    cache.empty();
    const std::uint32_t old_address = state.disc_cache_address;
    const std::uint32_t old_pages = state.disc_cache_pages;
    // Released before the new request so that the new range may reuse the same pages; in return, a
    // failed request has to take the old range back.
    if (old_address != 0)
        state.release_guest_allocation(ram_offset(old_address));
    if (pages == 0) {
        state.disc_cache_address = 0;
        state.disc_cache_pages = 0;
    } else {
        const std::uint32_t offset =
            state.allocate_ram_range(pages * page_size, page_size, 4, 0, 0, 0xFFFFFFFF);
        if (offset != 0) {
            state.disc_cache_address = offset;
            state.disc_cache_pages = pages;
        } else if (old_address == 0) {
            state.disc_cache_address = 0;
            state.disc_cache_pages = 0;
        } else if (state.allocate_ram_range(old_pages * page_size, page_size, 4,
                                            ram_offset(old_address), 0, 0xFFFFFFFF)
                   == 0) {
            // The state still describes the old range here, so that range must be reserved again
            // at its old offset. Without it, the address and page count would name memory the
            // cache no longer holds.
            throw std::runtime_error("Could not restore native disc-cache reservation");
        }
    }
    if (state.disc_cache_address != 0) {
        // Reached with a new range or a restored one. Either is a fresh allocation, so its record
        // must be marked as the disc cache and the view rebuilt.
        auto found = state.allocations.find(ram_offset(state.disc_cache_address));
        if (found == state.allocations.end())
            throw std::out_of_range("invalid map<K, T> key");
        found->second.kind = AllocationKind::disc_cache;
        cache.view = state.ram.host + ram_offset(state.disc_cache_address);
        cache.view_size = std::uint64_t{state.disc_cache_pages} * page_size;
        cache.empty();
    }
    // Success means that the page count now held is the one asked for: a failed request for 64
    // pages that fell back to an old 16 reports no memory.
    return_from_service(cpu, memory, 1, state.disc_cache_pages == pages ? 0 : status_no_memory);
}

void ke_stall_execution_processor(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t microseconds = service_argument(cpu, memory, 0);
    // Microseconds become the nanoseconds of steady_now. The product is taken in 64 bits, since
    // 5,000,000 * 1000 already exceeds 32.
    const std::int64_t until = State::steady_now() + std::int64_t{microseconds} * 1000;
    // Spins without switching fibers, so no other guest thread runs meanwhile; a stall of 0 ends
    // at the first test.
    while (State::steady_now() < until)
        _mm_pause();
    return_from_service(cpu, memory, 1);
}

void rtl_ansi_string_to_unicode_string(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t status =
        convert_counted_string(state, memory, service_argument(cpu, memory, 0),
                               service_argument(cpu, memory, 1), service_argument(cpu, memory, 2),
                               true);
    return_from_service(cpu, memory, 3, status);
}

void rtl_unicode_string_to_ansi_string(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t status =
        convert_counted_string(state, memory, service_argument(cpu, memory, 0),
                               service_argument(cpu, memory, 1), service_argument(cpu, memory, 2),
                               false);
    return_from_service(cpu, memory, 3, status);
}

// Returns how many leading bytes match, as a multiple of 4. With length 10 two words are tested
// and the last 2 bytes ignored, so a mismatch in the second word gives 4.
void rtl_compare_memory_ulong(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t address = service_argument(cpu, memory, 0);
    const std::uint32_t length = service_argument(cpu, memory, 1);
    const std::uint32_t pattern = service_argument(cpu, memory, 2);
    std::uint32_t matched = 0;
    if (length >= 4) {
        const std::uint32_t words = length / 4;
        std::uint32_t i = 0;
        while (i < words && memory.load<std::uint32_t>(address + 4 * i) == pattern)
            ++i;
        matched = 4 * i;
    }
    return_from_service(cpu, memory, 3, matched);
}

void rtl_equal_string(State& state, Cpu& cpu, Memory& memory)
{
    const CountedString first = load_counted_string(memory, service_argument(cpu, memory, 0));
    const CountedString second = load_counted_string(memory, service_argument(cpu, memory, 1));
    const bool fold = service_argument(cpu, memory, 2) != 0;
    // Unequal lengths settle the answer without reading either buffer, and so do two empty
    // strings. Equal lengths let one index serve both spans.
    bool equal = first.length == second.length;
    if (equal && first.length != 0) {
        const auto a = guest_bytes(memory, first.buffer, first.length);
        const auto b = guest_bytes(memory, second.buffer, second.length);
        for (std::size_t i = 0; equal && i < a.size(); ++i)
            equal = fold ? fold_ascii(a[i]) == fold_ascii(b[i]) : a[i] == b[i];
    }
    return_from_service(cpu, memory, 3, equal ? 1 : 0);
}

void rtl_init_ansi_string(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t destination = service_argument(cpu, memory, 0);
    const std::uint32_t source = service_argument(cpu, memory, 1);
    std::uint16_t length = 0;
    std::uint16_t maximum = 0;
    if (source != 0) {
        constexpr std::uint32_t longest = 65534;
        std::uint32_t count = 0;
        // The scan ends at 65534 bytes so that length + 1 still fits the 16-bit maximum. The text
        // "abc" gives length 3 and maximum 4.
        while (count < longest && memory.load<std::uint8_t>(source + count) != 0)
            ++count;
        length = count == longest ? 0xFFFE : static_cast<std::uint16_t>(count);
        maximum = static_cast<std::uint16_t>(length + 1);
    }
    memory.access(destination, 8);
    memory.store<std::uint16_t>(destination, length);
    memory.store<std::uint16_t>(destination + 2, maximum);
    // The record points at the caller's own text, which must outlive it. A null source gives zero
    // in all three fields.
    memory.store<std::uint32_t>(destination + 4, source);
    return_from_service(cpu, memory, 2);
}

void rtl_time_fields_to_time(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t fields = service_argument(cpu, memory, 0);
    const std::uint32_t time = service_argument(cpu, memory, 1);
    host::CalendarTime calendar{};
    // Listed in the order of the guest's consecutive 16-bit fields, so weekday, the last, comes
    // from offset 14. The reverse service writes the same order.
    std::uint16_t* parts[8] = {&calendar.year,   &calendar.month,  &calendar.day,
                               &calendar.hour,   &calendar.minute, &calendar.second,
                               &calendar.milliseconds, &calendar.weekday};
    for (std::uint32_t i = 0; i < 8; ++i)
        *parts[i] = memory.load<std::uint16_t>(fields + 2 * i);
    const std::optional<std::uint64_t> converted = host::calendar_to_system_time(calendar);
    // A date that does not convert returns 0 and leaves the time output untouched.
    if (!converted)
        return return_from_service(cpu, memory, 2, 0);
    memory.access(time, 8);
    memory.store<std::uint32_t>(time, static_cast<std::uint32_t>(*converted));
    memory.store<std::uint32_t>(time + 4, static_cast<std::uint32_t>(*converted >> 32));
    return_from_service(cpu, memory, 2, 1);
}

void rtl_time_to_time_fields(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t time = service_argument(cpu, memory, 0);
    const std::uint32_t fields = service_argument(cpu, memory, 1);
    const std::uint64_t value = memory.load<std::uint32_t>(time)
        | (std::uint64_t{memory.load<std::uint32_t>(time + 4)} << 32);
    const std::optional<host::CalendarTime> calendar = host::system_time_to_calendar(value);
    // This service hands back no status, so a time that does not convert raises a boundary instead
    // of returning an error code.
    if (!calendar)
        throw NativeBoundary(cpu.eip, "invalid guest system time");
    const std::uint16_t parts[8] = {calendar->year,   calendar->month,  calendar->day,
                                    calendar->hour,   calendar->minute, calendar->second,
                                    calendar->milliseconds, calendar->weekday};
    memory.access(fields, 16);
    for (std::uint32_t i = 0; i < 8; ++i)
        memory.store<std::uint16_t>(fields + 2 * i, parts[i]);
    return_from_service(cpu, memory, 2);
}

} // namespace qorn::Xbox
