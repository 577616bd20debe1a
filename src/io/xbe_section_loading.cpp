/*
 * Loads and drops single sections in guest memory, counting their users in the guest's own copy of
 * the section header. A call finds the parsed section by the guest address of its header and reads
 * the count there; only the step from 0 to 1 brings in file bytes, and only the step from 1 to 0
 * clears them. The same two steps raise and lower the shared-page counters. No state is kept on
 * the host, so what the guest writes to these counts decides what the next call does.
 */
#include "io/xbe_section_loading.h"

#include <algorithm>
#include <stdexcept>

#include "io/xbe.h"
#include "knowledge/target_knowledge.h"

namespace qorn {
namespace {

// Offset of the reference count in the guest's section header.
constexpr std::uint32_t reference_count_offset = 24;

// The pointer refers into xbe.sections and stays valid as long as that vector is unchanged. An
// address that is not exactly the start of a parsed header gives null.
const XbeSection* find_section(const Xbe& xbe, std::uint32_t header_address)
{
    const auto found = std::find_if(xbe.sections.begin(), xbe.sections.end(), [&](const XbeSection& section) {
        return section.header_address == header_address;
    });
    return found == xbe.sections.end() ? nullptr : &*found;
}

// Assembles the word from little-endian bytes, so neither host byte order nor alignment matters:
// 78 56 34 12 reads as 0x12345678.
std::uint32_t load_u32(const GuestRange& guest, std::uint32_t address)
{
    const std::span<std::uint8_t> bytes = guest(address, 4);
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

void store_u32(const GuestRange& guest, std::uint32_t address, std::uint32_t value)
{
    const std::span<std::uint8_t> bytes = guest(address, 4);
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// The shared-page counters are 16-bit and wrap like the guest's own arithmetic.
void add_to_page_counter(const GuestRange& guest, std::uint32_t address, int delta)
{
    if (address == 0) {
        return;
    }
    const std::span<std::uint8_t> bytes = guest(address, 2);
    // The carry crosses the bytes here: FF 00 plus 1 is 0x0100, stored as 00 01.
    const std::uint16_t value =
        static_cast<std::uint16_t>((std::uint16_t{bytes[0]} | std::uint16_t{bytes[1]} << 8) + delta);
    bytes[0] = static_cast<std::uint8_t>(value);
    bytes[1] = static_cast<std::uint8_t>(value >> 8);
}

} // namespace

std::uint32_t load_xbe_section(const Xbe& xbe, std::uint32_t header_address, const GuestRange& guest,
                               const TargetKnowledge& knowledge)
{
    const XbeSection* section = find_section(xbe, header_address);
    if (section == nullptr) {
        return section_status_invalid_parameter;
    }
    const std::uint32_t count_address = header_address + reference_count_offset;
    const std::uint32_t count = load_u32(guest, count_address);
    // One more reference would wrap the count to 0, which means not loaded.
    if (count == 0xFFFFFFFFu) {
        return section_status_invalid_parameter;
    }
    if (count != 0) {
        store_u32(guest, count_address, count + 1);
        return section_status_success;
    }
    // The guest range is obtained before anything is changed, so a fault on unmapped memory leaves
    // the count and the page counters as they were.
    const std::span<std::uint8_t> place = guest(section->virtual_address, section->virtual_size);
    if (!matches_target_identity(knowledge.identity, xbe.file.size, xbe.sha256)) {
        throw std::runtime_error("Invalid executable section load");
    }
    std::fill(place.begin(), place.end(), std::uint8_t{0});
    // Bytes past the raw size keep the zeros just written. If the read throws, the count is still
    // 0 and a later call starts the load afresh.
    read_file_into(xbe.file, section->raw_address,
                   place.first(std::min(section->raw_size, section->virtual_size)));
    add_to_page_counter(guest, section->head_page_reference, 1);
    add_to_page_counter(guest, section->tail_page_reference, 1);
    store_u32(guest, count_address, 1);
    return section_status_success;
}

std::uint32_t unload_xbe_section(const Xbe& xbe, std::uint32_t header_address, const GuestRange& guest)
{
    const XbeSection* section = find_section(xbe, header_address);
    if (section == nullptr) {
        return section_status_invalid_parameter;
    }
    const std::uint32_t count_address = header_address + reference_count_offset;
    const std::uint32_t count = load_u32(guest, count_address);
    // A section that is not loaded has no reference to give back, and subtracting would wrap to
    // the highest count.
    if (count == 0) {
        return section_status_invalid_parameter;
    }
    store_u32(guest, count_address, count - 1);
    // Going from 2 to 1 changes only the count; the bytes stay for the remaining user.
    if (count == 1) {
        const std::span<std::uint8_t> place = guest(section->virtual_address, section->virtual_size);
        std::fill(place.begin(), place.end(), std::uint8_t{0});
        add_to_page_counter(guest, section->head_page_reference, -1);
        add_to_page_counter(guest, section->tail_page_reference, -1);
    }
    return section_status_success;
}

} // namespace qorn
