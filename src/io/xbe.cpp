/*
 * Turns an executable file into a checked Xbe record and copies its bytes into a guest image.
 * parse_xbe bounds the fixed header, the headers and the image first, then fills the section list,
 * because xbe_section_for_address searches that list to turn guest addresses into file offsets.
 * Names, certificate, entry point, imports and the TLS directory are then read through that
 * lookup, so they cannot move ahead of the sections. Failures found here are thrown as runtime
 * errors by fail. load_xbe_sections relies on the ranges established by the parse and does not
 * test them again.
 */
#include "io/xbe.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

#include "io/binary_field.h"
#include "io/digest.h"
#include "io/text.h"
#include "knowledge/target_knowledge.h"

namespace qorn {
namespace {

constexpr std::uint64_t max_file_size = 64ull << 20;
constexpr std::uint64_t max_image_size = 128ull << 20;
constexpr std::uint64_t address_space_end = 1ull << 32;
constexpr std::uint32_t max_sections = 256;
constexpr std::size_t max_section_name = 63;
// The last certificate field read is the version at 0xAC, and 0xAC + 4 = 176.
constexpr std::uint64_t certificate_read_size = 176;
constexpr std::size_t title_units = 40;
constexpr std::uint64_t max_kernel_imports = 512;
constexpr std::uint64_t max_tls_callbacks = 256;
constexpr std::uint64_t max_tls_template = 1ull << 20;
// Six 32-bit words, the last of them at 0x14.
constexpr std::uint64_t tls_directory_size = 24;

// The published encodings of the entry point and the kernel thunk table address, in the
// order in which they are tried.
struct AddressEncoding {
    const char* name;
    std::uint32_t entry_key;
    std::uint32_t thunk_key;
};
constexpr AddressEncoding address_encodings[] = {
    {"retail", 0xE5AB66DD, 0x3E8E51E9},
    {"debug", 0x41196C6D, 0xFCD9B527},
    {"beta", 0xB851E50A, 0x89880BFC},
};

[[noreturn]] void fail(const std::string& message)
{
    throw std::runtime_error(message);
}

constexpr std::string_view executable_kind = "an Xbox executable";

// The part of a section that comes from the file. A virtual size of 0x2000 with a raw size of
// 0x800 gives 0x800, and the other 0x1800 bytes are zeros in memory; with the two sizes swapped,
// the surplus file bytes are left out.
std::uint32_t backed_size(const XbeSection& section)
{
    return std::min(section.virtual_size, section.raw_size);
}

// The lower bound is tested first so that the unsigned subtraction cannot wrap. Comparing the
// distance also avoids the sum of address and size, which could pass 32 bits.
bool in_backed_extent(const XbeSection& section, std::uint32_t address)
{
    return address >= section.virtual_address && address - section.virtual_address < backed_size(section);
}

// An address in the zero-filled tail of an executable section does not count as code, and neither
// does one in the headers.
bool is_executable_code(const Xbe& xbe, std::uint32_t address)
{
    return std::any_of(xbe.sections.begin(), xbe.sections.end(), [&](const XbeSection& section) {
        return (section.flags & xbe_section_executable) != 0 && in_backed_extent(section, address);
    });
}

// The address is resolved before anything is read, so a range that leaves the headers or the
// file-backed part of a single section throws.
std::vector<std::uint8_t> read_guest_range(const Xbe& xbe, std::uint32_t address, std::uint64_t length)
{
    return read_file_range(xbe.file, xbe_section_for_address(xbe, address, length), length);
}

std::uint32_t read_guest_u32(const Xbe& xbe, std::uint32_t address)
{
    std::array<std::uint8_t, 4> bytes{};
    read_file_into(xbe.file, xbe_section_for_address(xbe, address, bytes.size()), bytes);
    return read_binary_u32(bytes, 0);
}

// Zero stands for no counter. Any other reference must leave room for a 16-bit counter inside the
// headers: with a base of 0x10000 and headers of 0x1000 bytes, 0x10FFE passes (0xFFE + 2 = 0x1000)
// and 0x10FFF fails.
void check_page_reference(const Xbe& xbe, std::uint32_t reference)
{
    if (reference == 0) {
        return;
    }
    if (reference < xbe.base_address || std::uint64_t{reference - xbe.base_address} + 2 > xbe.headers_size) {
        fail("Section shared-page reference lies outside the executable headers");
    }
}

// Appends to xbe.sections and name_addresses in step, so that an index means the same section in
// both. The names themselves are left to the caller, since a name may lie in a section that comes
// later in the table.
void read_section_headers(Xbe& xbe, std::uint32_t table_address, std::uint32_t count,
                          std::vector<std::uint32_t>& name_addresses)
{
    // The section list is still empty at this point, so the table resolves only if it lies wholly
    // in the headers.
    const std::vector<std::uint8_t> table =
        read_guest_range(xbe, table_address, std::uint64_t{count} * xbe_section_header_size);
    const std::span<const std::uint8_t> bytes(table);
    for (std::uint32_t index = 0; index < count; ++index) {
        const std::size_t at = std::size_t{index} * xbe_section_header_size;
        XbeSection section;
        section.flags = read_binary_u32(bytes, at + 0x00);
        section.virtual_address = read_binary_u32(bytes, at + 0x04);
        section.virtual_size = read_binary_u32(bytes, at + 0x08);
        section.raw_address = read_binary_u32(bytes, at + 0x0C);
        section.raw_size = read_binary_u32(bytes, at + 0x10);
        const std::uint32_t name_address = read_binary_u32(bytes, at + 0x14);
        section.head_page_reference = read_binary_u32(bytes, at + 0x1C);
        section.tail_page_reference = read_binary_u32(bytes, at + 0x20);
        section.digest = format_hex_bytes(bytes.subspan(at + 0x24, 20));
        section.header_address = table_address + index * xbe_section_header_size;

        check_page_reference(xbe, section.head_page_reference);
        check_page_reference(xbe, section.tail_page_reference);
        // Both ends are held in 64 bits so that an address plus a size near 4 GiB cannot wrap and
        // pass the bounds below. Those bounds are what lets load_xbe_sections take a subspan of
        // the image without a check.
        const std::uint64_t start = section.virtual_address;
        const std::uint64_t end = start + section.virtual_size;
        if (start < std::uint64_t{xbe.base_address} + xbe.headers_size ||
            end > std::uint64_t{xbe.base_address} + xbe.image_size) {
            fail("Section lies outside the executable image");
        }
        require_file_part(xbe.file, section.raw_address, section.raw_size, executable_kind, [&](std::uint64_t end) {
            return fmt::format("the data of its section {} of {} ends at byte {}", index + 1, count, end);
        });
        // Ranges are half-open: a section that ends at 0x12000 and one that starts there do not
        // overlap. Empty sections occupy nothing and are left out on both sides of the comparison.
        if (section.virtual_size != 0) {
            for (const XbeSection& earlier : xbe.sections) {
                if (earlier.virtual_size != 0 &&
                    start < std::uint64_t{earlier.virtual_address} + earlier.virtual_size &&
                    earlier.virtual_address < end) {
                    fail("Overlapping executable sections");
                }
            }
        }
        xbe.sections.push_back(std::move(section));
        name_addresses.push_back(name_address);
    }
}

// Resolves and reads one byte at a time, because the length is unknown until the NUL and a block
// read could run past the backed data. A name of 63 bytes and its NUL is accepted; a 64th byte
// other than NUL fails.
std::string read_section_name(const Xbe& xbe, std::uint32_t name_address)
{
    std::string name;
    for (std::uint64_t i = 0;; ++i) {
        const std::uint64_t address = name_address + i;
        if (address > 0xFFFFFFFFull) {
            fail("Section name address overflow");
        }
        const std::uint64_t offset = xbe_section_for_address(xbe, static_cast<std::uint32_t>(address), 1);
        std::array<std::uint8_t, 1> byte{};
        read_file_into(xbe.file, offset, byte);
        if (byte[0] == 0) {
            return name;
        }
        name.push_back(static_cast<char>(byte[0]));
        if (name.size() > max_section_name) {
            fail("Unterminated section name");
        }
    }
}

void read_certificate(Xbe& xbe, std::uint32_t address)
{
    const std::vector<std::uint8_t> certificate = read_guest_range(xbe, address, certificate_read_size);
    const std::span<const std::uint8_t> bytes(certificate);
    const std::uint32_t size = read_binary_u32(bytes, 0x00);
    if (size < certificate_read_size) {
        fail("Truncated certificate");
    }
    // Called only for its throw: the size that the certificate states must be backed by the file
    // too, although no more than the first 176 bytes are used.
    xbe_section_for_address(xbe, address, size);
    xbe.title_id = read_binary_u32(bytes, 0x08);
    xbe.certificate_version = read_binary_u32(bytes, 0xAC);
    // The title ends at the first zero unit or after 40 units, so a title that fills the field
    // needs no terminator. The conversion is strict, and a title with an unpaired surrogate fails
    // the whole parse.
    std::u16string title;
    for (std::size_t unit = 0; unit < title_units; ++unit) {
        const char16_t value = static_cast<char16_t>(read_binary_u16(bytes, 0x0C + 2 * unit));
        if (value == 0) {
            break;
        }
        title.push_back(value);
    }
    xbe.title_name = to_utf8(title);
}

// Nothing in the header says which key pair applies, so each is tried and the one whose entry
// point lands in executable code is taken. An encoded entry of 0xE5AA76DD gives 0x00011000 with
// the first key, but 0xA4B31AB0 and 0x5DFB93D7 with the others. The sections must be parsed before
// this.
void decode_addresses(Xbe& xbe, std::uint32_t encoded_entry, std::uint32_t encoded_thunks)
{
    bool accepted = false;
    for (const AddressEncoding& encoding : address_encodings) {
        const std::uint32_t candidate = encoding.entry_key ^ encoded_entry;
        if (!is_executable_code(xbe, candidate)) {
            continue;
        }
        // The loop goes on after a match so that a second match is refused instead of the first
        // one winning by its place in the table.
        if (accepted) {
            fail("Ambiguous executable address encoding");
        }
        accepted = true;
        xbe.entry_point = candidate;
        xbe.kernel_thunk_address = encoding.thunk_key ^ encoded_thunks;
        xbe.address_encoding = encoding.name;
    }
    if (!accepted) {
        fail("No valid executable entry point");
    }
}

// Walks the 32-bit slots from the decoded thunk address up to a zero entry. Each slot must be
// backed by the file, so a table that runs off its section throws.
void read_kernel_imports(Xbe& xbe, KernelOrdinalNames ordinal_names)
{
    for (std::uint64_t index = 0;; ++index) {
        const std::uint64_t slot = std::uint64_t{xbe.kernel_thunk_address} + 4 * index;
        if (slot > 0xFFFFFFFFull) {
            fail("Kernel import table wraps the address space");
        }
        const std::uint32_t slot_address = static_cast<std::uint32_t>(slot);
        const std::uint32_t entry = read_guest_u32(xbe, slot_address);
        if (entry == 0) {
            return;
        }
        // Tested after the zero entry, so a table of exactly 512 imports and its terminator is
        // still accepted.
        if (index == max_kernel_imports) {
            fail("Unterminated kernel import table");
        }
        // An import has the top bit set, its ordinal in the low nine bits and zeros between:
        // 0x800000BB is ordinal 187. An entry with any of the middle bits set is refused, as is
        // ordinal 0.
        const std::uint32_t ordinal = entry & 0x1FF;
        if ((entry & 0x80000000u) == 0 || (entry & 0x7FFFFE00u) != 0 || ordinal == 0) {
            fail("Invalid kernel import at " + hex32(slot_address));
        }
        xbe.kernel_imports.push_back(
            {slot_address, ordinal, ordinal_names ? ordinal_names(ordinal) : std::string_view{}});
    }
}

void read_tls(Xbe& xbe, std::uint32_t address)
{
    const std::vector<std::uint8_t> directory = read_guest_range(xbe, address, tls_directory_size);
    const std::span<const std::uint8_t> bytes(directory);
    XbeTls tls;
    tls.raw_data_start = read_binary_u32(bytes, 0x00);
    tls.raw_data_end = read_binary_u32(bytes, 0x04);
    tls.index_address = read_binary_u32(bytes, 0x08);
    tls.callbacks_address = read_binary_u32(bytes, 0x0C);
    tls.zero_fill_size = read_binary_u32(bytes, 0x10);
    tls.characteristics = read_binary_u32(bytes, 0x14);

    // The order of the ends is tested first so that the difference cannot wrap, and the sum is
    // 64-bit because the zero-fill size alone may be close to 4 GiB.
    if (tls.raw_data_end < tls.raw_data_start ||
        std::uint64_t{tls.raw_data_end - tls.raw_data_start} + tls.zero_fill_size > max_tls_template) {
        fail("Invalid or oversized TLS template");
    }
    // An empty template has no bytes to locate, so its start address may be anything, including 0.
    if (tls.raw_data_end != tls.raw_data_start) {
        xbe_section_for_address(xbe, tls.raw_data_start, tls.raw_data_end - tls.raw_data_start);
    }
    if (tls.index_address != 0) {
        // The index is a variable, so it may lie in the zero-filled part of a section: this
        // compares with the virtual size, where xbe_section_for_address would demand file bytes.
        // All four bytes must fit in one section.
        const bool mapped =
            std::any_of(xbe.sections.begin(), xbe.sections.end(), [&](const XbeSection& section) {
                return section.virtual_address <= tls.index_address &&
                       std::uint64_t{tls.index_address} + 4 - section.virtual_address <= section.virtual_size;
            });
        if (!mapped) {
            fail("TLS index lies outside the mapped sections");
        }
    }
    if (tls.callbacks_address != 0) {
        for (std::uint64_t index = 0;; ++index) {
            const std::uint64_t entry_address = std::uint64_t{tls.callbacks_address} + 4 * index;
            if (entry_address > 0xFFFFFFFFull) {
                fail("TLS callback table wraps the address space");
            }
            const std::uint32_t callback = read_guest_u32(xbe, static_cast<std::uint32_t>(entry_address));
            if (callback == 0) {
                break;
            }
            // As with the imports, the limit is tested after the terminator, so 256 callbacks are
            // accepted and a 257th fails.
            if (index == max_tls_callbacks) {
                fail("Unterminated TLS callback table");
            }
            if (!is_executable_code(xbe, callback)) {
                fail("Address is not executable code: " + hex32(callback));
            }
            tls.callbacks.push_back(callback);
        }
    }
    xbe.tls = std::move(tls);
}

} // namespace

Xbe parse_xbe(const std::filesystem::path& path, KernelOrdinalNames ordinal_names)
{
    return parse_xbe(open_regular_file_reader(path), ordinal_names);
}

// The order of the steps matters: each one relies on bounds set by those before it. The record is
// a local that is returned only at the end, so a throw at any point discards it together with the
// file it owns.
Xbe parse_xbe(FileReader file, KernelOrdinalNames ordinal_names)
{
    Xbe xbe;
    xbe.file = std::move(file);
    // Comes before the read, so that a file shorter than the header is reported as such and not as
    // a failed read.
    require_file_part(xbe.file, 0, xbe_image_header_read_size, executable_kind, [](std::uint64_t end) {
        return fmt::format("the header alone takes {}", end);
    });
    const std::vector<std::uint8_t> header = read_file_range(xbe.file, 0, xbe_image_header_read_size);
    const std::span<const std::uint8_t> bytes(header);
    if (std::memcmp(header.data(), "XBEH", 4) != 0) {
        fail("Not an Xbox executable");
    }
    if (xbe.file.size > max_file_size) {
        fail("Executable exceeds 64 MiB inspection limit");
    }

    xbe.base_address = read_binary_u32(bytes, 0x104);
    xbe.headers_size = read_binary_u32(bytes, 0x108);
    xbe.image_size = read_binary_u32(bytes, 0x10C);
    const std::uint32_t image_header_size = read_binary_u32(bytes, 0x110);
    const std::uint32_t certificate_address = read_binary_u32(bytes, 0x118);
    const std::uint32_t section_count = read_binary_u32(bytes, 0x11C);
    const std::uint32_t section_headers_address = read_binary_u32(bytes, 0x120);
    const std::uint32_t encoded_entry = read_binary_u32(bytes, 0x128);
    const std::uint32_t tls_address = read_binary_u32(bytes, 0x12C);
    const std::uint32_t encoded_thunks = read_binary_u32(bytes, 0x158);

    // The header must cover the 376 bytes already read, and the headers as a whole must contain
    // it.
    if (image_header_size < xbe_image_header_read_size || xbe.headers_size < image_header_size) {
        fail("Invalid executable header sizes");
    }
    require_file_part(xbe.file, 0, xbe.headers_size, executable_kind,
                      [](std::uint64_t end) { return fmt::format("its headers take {}", end); });
    // An image may end exactly at 4 GiB but not beyond it. Since the image also covers the
    // headers, later sums of the base and an offset inside the image stay within the address
    // space.
    if (xbe.image_size < xbe.headers_size || xbe.image_size > max_image_size ||
        std::uint64_t{xbe.base_address} + xbe.image_size > address_space_end) {
        fail("Invalid executable header sizes");
    }
    if (section_count < 1 || section_count > max_sections) {
        fail("Invalid section count");
    }

    std::vector<std::uint32_t> name_addresses;
    read_section_headers(xbe, section_headers_address, section_count, name_addresses);
    // A second pass, because a name can be resolved in any section only once the whole list
    // exists.
    for (std::size_t index = 0; index < xbe.sections.size(); ++index) {
        xbe.sections[index].name = read_section_name(xbe, name_addresses[index]);
    }
    read_certificate(xbe, certificate_address);
    decode_addresses(xbe, encoded_entry, encoded_thunks);
    xbe.stack_commit = read_binary_u32(bytes, 0x130);
    xbe.heap_reserve = read_binary_u32(bytes, 0x134);
    xbe.heap_commit = read_binary_u32(bytes, 0x138);
    xbe.non_kernel_imports = read_binary_u32(bytes, 0x15C);
    read_kernel_imports(xbe, ordinal_names);
    if (tls_address != 0) {
        read_tls(xbe, tls_address);
    }
    // Covers the whole file, including bytes that no section refers to; is_verified_target
    // compares this digest and the file size.
    xbe.sha256 = hash_file_prefix(&xbe.file, 0, xbe.file.size, false, {});
    return xbe;
}

// Compares by subtracting the length from the extent, so no sum can wrap. With a base of 0x10000
// and headers of 0x1000 bytes, four bytes at 0x10FFC give offset 0xFFC. For a section at 0x11000
// with raw address 0x3000, 0x11010 gives 0x3010. A range that begins in the headers and ends in a
// section matches neither test and throws, as does one that reaches into a zero-filled tail.
std::uint64_t xbe_section_for_address(const Xbe& xbe, std::uint32_t address, std::uint64_t length)
{
    if (address >= xbe.base_address && length <= xbe.headers_size &&
        address - xbe.base_address <= xbe.headers_size - length) {
        return address - xbe.base_address;
    }
    for (const XbeSection& section : xbe.sections) {
        const std::uint32_t backed = backed_size(section);
        if (address >= section.virtual_address && length <= backed &&
            address - section.virtual_address <= backed - length) {
            return std::uint64_t{section.raw_address} + (address - section.virtual_address);
        }
    }
    fail("Address is not backed by executable data: " + hex32(address));
}

bool is_verified_target(const Xbe& xbe, const TargetKnowledge& knowledge)
{
    return matches_target_identity(knowledge.identity, xbe.file.size, xbe.sha256);
}

// The three checks come before the first write, so a refused call leaves the buffer as it was. A
// read that fails later leaves it partly filled.
void load_xbe_sections(const Xbe& xbe, std::span<std::uint8_t> image, bool preload_only,
                       const TargetKnowledge& knowledge)
{
    if (!is_verified_target(xbe, knowledge)) {
        fail("Loading requires the verified target executable");
    }
    if (xbe.non_kernel_imports != 0) {
        fail("Non-kernel imports need loader bindings");
    }
    if (image.size() != xbe.image_size) {
        fail("Executable image buffer has the wrong size");
    }
    // Gaps between sections, and sections skipped by preload_only, read as zeros whatever the
    // buffer held before.
    std::fill(image.begin(), image.end(), std::uint8_t{0});
    read_file_into(xbe.file, 0, image.first(xbe.headers_size));
    for (const XbeSection& section : xbe.sections) {
        if (preload_only && (section.flags & xbe_section_preload) == 0) {
            continue;
        }
        // The parse keeps every section inside the image above the headers.
        const std::span<std::uint8_t> place =
            image.subspan(section.virtual_address - xbe.base_address, section.virtual_size);
        std::fill(place.begin(), place.end(), std::uint8_t{0});
        read_file_into(xbe.file, section.raw_address, place.first(backed_size(section)));
    }
}

} // namespace qorn
