/*
 * Builds a synthetic XBE executable in memory. The build first walks over all parts with a running
 * cursor and fixes their file offsets and addresses, then fills a zeroed buffer from that layout,
 * so each pointer is known before it is written. Many values can be overridden, which lets a test
 * make headers that disagree with their contents. The result keeps its layout beside its bytes, so
 * that a test can find a field, patch it and write the file out.
 */
#include "support/xbe_builder.h"

#include <algorithm>
#include <stdexcept>

#include "io/sha1.h"
#include "support/temp_directory.h"

namespace qorn::test {
namespace {

// Rounds up to a multiple: 0x1A1 with alignment 16 gives 0x1B0, and a value already aligned stays.
// The sum is made in 64 bits so that it cannot wrap near the top of the 32-bit range; the result
// is cut to 32 bits.
std::uint32_t align_up(std::uint64_t value, std::uint32_t alignment)
{
    return static_cast<std::uint32_t>((value + alignment - 1) / alignment * alignment);
}

// Stores the low byte first on any host. An offset outside the buffer throws and does not grow it.
void put_u32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

void put_u16(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint16_t value)
{
    bytes.at(offset) = static_cast<std::uint8_t>(value);
    bytes.at(offset + 1) = static_cast<std::uint8_t>(value >> 8);
}

void put_bytes(std::vector<std::uint8_t>& bytes, std::size_t offset, const std::uint8_t* data,
               std::size_t size)
{
    // Checked before the copy, which has no bounds check of its own.
    if (offset + size > bytes.size())
        throw std::out_of_range("synthetic executable field outside the file");
    std::copy(data, data + size, bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

// SHA-1 over the raw size as four little-endian bytes and then the data. The size comes separately
// because a section may state one that differs from its data, and the digest follows the stated
// one.
std::array<std::uint8_t, 20> section_digest(const std::vector<std::uint8_t>& data, std::uint32_t raw_size)
{
    ShaContext context{};
    sha1_init(context);
    const std::array<std::uint8_t, 4> size{
        static_cast<std::uint8_t>(raw_size), static_cast<std::uint8_t>(raw_size >> 8),
        static_cast<std::uint8_t>(raw_size >> 16), static_cast<std::uint8_t>(raw_size >> 24)};
    sha1_update(context, size);
    sha1_update(context, data);
    return sha1_final(context);
}

} // namespace

// The header holds the entry point XORed with this key, and the same XOR brings it back. An
// encoding outside the enumeration gives 0, which leaves the address unchanged.
std::uint32_t xbe_entry_key(XbeEncoding encoding)
{
    switch (encoding) {
    case XbeEncoding::retail: return 0xE5AB66DD;
    case XbeEncoding::debug: return 0x41196C6D;
    case XbeEncoding::beta: return 0xB851E50A;
    }
    return 0;
}

std::uint32_t xbe_thunk_key(XbeEncoding encoding)
{
    switch (encoding) {
    case XbeEncoding::retail: return 0x3E8E51E9;
    case XbeEncoding::debug: return 0xFCD9B527;
    case XbeEncoding::beta: return 0x89880BFC;
    }
    return 0;
}

XbeSectionContent xbe_section(std::string name, std::uint32_t flags, std::vector<std::uint8_t> data)
{
    XbeSectionContent section;
    section.name = std::move(name);
    section.flags = flags;
    section.data = std::move(data);
    return section;
}

std::uint32_t BuiltXbe::read_u32(std::size_t offset) const
{
    std::uint32_t value = 0;
    // Each byte is widened to unsigned before the shift; otherwise it would become a signed int,
    // and a high byte shifted by 24 could reach the sign bit.
    for (int i = 0; i < 4; ++i)
        value |= std::uint32_t{bytes.at(offset + i)} << (8 * i);
    return value;
}

// The patches change only the bytes named. Digests and layout are not worked out again, so a patch
// inside a section's data leaves the digest of the former data in its header.
void BuiltXbe::patch_u32(std::size_t offset, std::uint32_t value)
{
    put_u32(bytes, offset, value);
}

void BuiltXbe::patch_u16(std::size_t offset, std::uint16_t value)
{
    put_u16(bytes, offset, value);
}

void BuiltXbe::patch_bytes(std::size_t offset, const std::vector<std::uint8_t>& replacement)
{
    put_bytes(bytes, offset, replacement.data(), replacement.size());
}

// A file offset, not an address, ready for read_u32() and the patches. The index is not checked
// against the number of sections.
std::uint32_t BuiltXbe::section_field(std::size_t index, std::uint32_t field) const
{
    return layout.section_headers + static_cast<std::uint32_t>(index) * xbe_section_header_size + field;
}

std::filesystem::path BuiltXbe::write(const std::filesystem::path& path) const
{
    write_file(path, bytes);
    return path;
}

BuiltXbe XbeBuilder::build() const
{
    // Works on a copy, since the thunk table may be laid over a section's data below; the builder
    // stays unchanged and can build again.
    std::vector<XbeSectionContent> contents = sections;
    std::vector<std::uint8_t> thunk_table;
    for (std::uint32_t entry : kernel_thunks)
        for (int i = 0; i < 4; ++i)
            thunk_table.push_back(static_cast<std::uint8_t>(entry >> (8 * i)));
    if (terminate_kernel_thunks)
        thunk_table.insert(thunk_table.end(), 4, 0);
    // The table replaces the start of the chosen section and lengthens it if needed: three entries
    // and the terminator take 16 bytes, so a section of 10 grows to 16. This comes before the
    // layout, so that sizes and digest take in the table.
    if (kernel_thunk_section) {
        std::vector<std::uint8_t>& data = contents.at(*kernel_thunk_section).data;
        if (data.size() < thunk_table.size())
            data.resize(thunk_table.size());
        std::copy(thunk_table.begin(), thunk_table.end(), data.begin());
    }

    BuiltXbe built;
    XbeLayout& layout = built.layout;
    // The cursor counts file offsets. Within the headers an address is the base address plus that
    // offset, which is how their pointers are formed below.
    std::uint32_t cursor = 0x178;
    layout.certificate = cursor;
    cursor = align_up(cursor + certificate_size, 4);
    layout.section_headers = cursor;
    cursor += static_cast<std::uint32_t>(contents.size()) * xbe_section_header_size;
    for (const XbeSectionContent& content : contents) {
        layout.section_names.push_back(cursor);
        // The extra byte is the name's terminating zero, which the zeroed buffer supplies.
        cursor += static_cast<std::uint32_t>(content.name.size()) + 1;
    }
    cursor = align_up(cursor, 4);
    for (const XbeSectionContent& content : contents) {
        // Each section with counters gets four bytes of its own, the head counter in the first two
        // and the tail counter in the last two. Both start at zero because nothing writes them.
        layout.head_page_references.push_back(content.page_counters ? base_address + cursor : 0);
        layout.tail_page_references.push_back(content.page_counters ? base_address + cursor + 2 : 0);
        if (content.page_counters)
            cursor += 4;
    }
    if (!kernel_thunk_section) {
        layout.kernel_thunk_table = cursor;
        layout.kernel_thunk_address = base_address + cursor;
        cursor += static_cast<std::uint32_t>(thunk_table.size());
    }
    if (tls) {
        layout.tls_directory = cursor;
        // Room for the six 32-bit fields of the directory written near the end.
        cursor += 24;
        if (!tls->callbacks.empty()) {
            layout.tls_callbacks = cursor;
            // One entry more than there are callbacks, left at zero to end the list.
            cursor += 4 * static_cast<std::uint32_t>(tls->callbacks.size() + 1);
        }
    }
    layout.headers_size = align_up(cursor, 4);

    // Raw data after the headers; virtual places on pages after the headers.
    std::uint32_t raw_cursor = align_up(layout.headers_size, 16);
    std::uint64_t next_virtual = std::uint64_t{base_address} + align_up(layout.headers_size, 0x1000);
    std::uint64_t image_end = std::uint64_t{base_address} + layout.headers_size;
    for (const XbeSectionContent& content : contents) {
        layout.section_raw.push_back(raw_cursor);
        raw_cursor = align_up(raw_cursor + content.data.size(), 16);
        // A section without an address of its own goes to the next free page. File position and
        // address advance separately: the file is padded to 16 bytes, the image to 0x1000.
        const std::uint32_t address =
            content.virtual_address.value_or(static_cast<std::uint32_t>(next_virtual));
        const std::uint64_t end =
            std::uint64_t{address} +
            content.virtual_size.value_or(static_cast<std::uint32_t>(content.data.size()));
        layout.section_virtual.push_back(address);
        // The maximum keeps the next free page from moving back when a section is placed low by
        // hand. A section at 0x11000 of size 0x1234 ends at 0x12234, so the next one goes to
        // 0x13000.
        next_virtual = std::max<std::uint64_t>(next_virtual, align_up(end, 0x1000));
        image_end = std::max(image_end, end);
    }
    layout.image_size = image_size.value_or(align_up(image_end - base_address, 0x1000));
    // A table inside a section has no address until the sections are placed, so it is set only
    // here.
    if (kernel_thunk_section)
        layout.kernel_thunk_address = layout.section_virtual.at(*kernel_thunk_section);
    // Without an explicit entry point the first executable section's start is taken, and the base
    // address when no section is executable.
    layout.entry_point = base_address;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        if (contents[i].flags & xbe_section_executable) {
            layout.entry_point = layout.section_virtual[i];
            break;
        }
    }
    layout.entry_point = entry_point.value_or(layout.entry_point);

    std::vector<std::uint8_t>& bytes = built.bytes;
    // The zeros matter: padding, name endings, page counters and list terminators are never
    // written one by one.
    bytes.assign(std::size_t{raw_cursor} + trailing_bytes, 0);
    put_bytes(bytes, 0, reinterpret_cast<const std::uint8_t*>("XBEH"), 4);
    put_u32(bytes, xbe_header::base_address, base_address);
    put_u32(bytes, xbe_header::headers_size, layout.headers_size);
    put_u32(bytes, xbe_header::image_size, layout.image_size);
    put_u32(bytes, xbe_header::image_header_size, 0x178);
    put_u32(bytes, xbe_header::certificate_address, base_address + layout.certificate);
    put_u32(bytes, xbe_header::section_count, static_cast<std::uint32_t>(contents.size()));
    put_u32(bytes, xbe_header::section_headers_address, base_address + layout.section_headers);
    // An encoded entry point given by the caller is stored as it is, without the key, and the
    // layout still reports the plain one.
    put_u32(bytes, xbe_header::entry_point,
            encoded_entry_point.value_or(layout.entry_point ^ xbe_entry_key(encoding)));
    put_u32(bytes, xbe_header::tls_address, tls ? base_address + layout.tls_directory : 0);
    put_u32(bytes, 0x130, stack_commit);
    put_u32(bytes, 0x134, heap_reserve);
    put_u32(bytes, 0x138, heap_commit);
    put_u32(bytes, xbe_header::kernel_thunk_address, layout.kernel_thunk_address ^ xbe_thunk_key(encoding));
    put_u32(bytes, xbe_header::non_kernel_imports, non_kernel_imports);

    const std::uint32_t certificate = layout.certificate;
    put_u32(bytes, certificate + 0x00, certificate_size);
    put_u32(bytes, certificate + 0x08, title_id);
    // The field holds 40 two-byte units; a longer title is cut, and one of exactly 40 has no
    // terminator.
    for (std::size_t i = 0; i < std::min<std::size_t>(title.size(), 40); ++i)
        put_u16(bytes, certificate + 0x0C + 2 * i, static_cast<std::uint16_t>(title[i]));
    put_u32(bytes, certificate + 0xAC, certificate_version);
    // A certificate stated as shorter has no room for the keys, and writing them would run over
    // the section headers that follow it.
    if (certificate_size >= 0x1D0) {
        put_bytes(bytes, certificate + 0xB0, lan_key.data(), lan_key.size());
        put_bytes(bytes, certificate + 0xC0, signature_key.data(), signature_key.size());
        for (std::size_t i = 0; i < alternate_signature_keys.size(); ++i)
            put_bytes(bytes, certificate + 0xD0 + 16 * i, alternate_signature_keys[i].data(), 16);
    }

    for (std::size_t i = 0; i < contents.size(); ++i) {
        const XbeSectionContent& content = contents[i];
        const std::uint32_t header = built.section_field(i, 0);
        // A stated raw size changes only the header and the digest; the space in the file still
        // follows the real data.
        const std::uint32_t raw_size =
            content.raw_size.value_or(static_cast<std::uint32_t>(content.data.size()));
        put_u32(bytes, header + 0x00, content.flags);
        put_u32(bytes, header + 0x04, layout.section_virtual[i]);
        put_u32(bytes, header + 0x08,
                content.virtual_size.value_or(static_cast<std::uint32_t>(content.data.size())));
        put_u32(bytes, header + 0x0C, layout.section_raw[i]);
        put_u32(bytes, header + 0x10, raw_size);
        put_u32(bytes, header + 0x14, base_address + layout.section_names[i]);
        put_u32(bytes, header + 0x18, content.reference_count);
        put_u32(bytes, header + 0x1C, layout.head_page_references[i]);
        put_u32(bytes, header + 0x20, layout.tail_page_references[i]);
        const std::array<std::uint8_t, 20> digest =
            content.digest.value_or(section_digest(content.data, raw_size));
        put_bytes(bytes, header + 0x24, digest.data(), digest.size());
        put_bytes(bytes, layout.section_names[i], reinterpret_cast<const std::uint8_t*>(content.name.data()),
                  content.name.size());
        put_bytes(bytes, layout.section_raw[i], content.data.data(), content.data.size());
    }
    // A table inside a section is written with that section's data, so only its file offset is
    // left to record.
    if (!kernel_thunk_section)
        put_bytes(bytes, layout.kernel_thunk_table, thunk_table.data(), thunk_table.size());
    else
        layout.kernel_thunk_table = layout.section_raw.at(*kernel_thunk_section);

    if (tls) {
        const std::uint32_t directory = layout.tls_directory;
        put_u32(bytes, directory + 0x00, tls->raw_data_start);
        put_u32(bytes, directory + 0x04, tls->raw_data_end);
        put_u32(bytes, directory + 0x08, tls->index_address);
        // An offset of zero means that there are no callbacks, and the directory then holds a null
        // pointer instead of the base address.
        const std::uint32_t table = layout.tls_callbacks ? base_address + layout.tls_callbacks : 0;
        // An address given by the caller changes only this pointer; the list itself is still
        // written at its place in the headers.
        put_u32(bytes, directory + 0x0C, tls->callbacks_address.value_or(table));
        put_u32(bytes, directory + 0x10, tls->zero_fill_size);
        put_u32(bytes, directory + 0x14, tls->characteristics);
        for (std::size_t i = 0; i < tls->callbacks.size(); ++i)
            put_u32(bytes, layout.tls_callbacks + 4 * i, tls->callbacks[i]);
    }
    return built;
}

} // namespace qorn::test
