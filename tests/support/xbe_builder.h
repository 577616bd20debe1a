#pragma once
// Synthetic Xbox executables (XBE) for tests.
//
// An XbeBuilder describes a well-formed executable; build() lays it out and returns the
// bytes with the file offsets of every structure, so that a test can corrupt exactly one
// field afterwards (BuiltXbe::patch_u32 and friends).
//
// Layout of what build() writes, in the headers (file offset = guest address - base):
//   image header (0x178 bytes), certificate (certificate_size bytes, at least 464: the
//   kernel reads its keys up to 0x1D0), section headers (56 bytes each), section names,
//   shared-page counters (u16, two per section that asks for them), the kernel thunk table
//   (unless placed in a section), the TLS directory and its callback table.
// Then each section's raw bytes, 16-byte aligned, in section order, then `trailing_bytes`
// zero bytes. Sections without an explicit virtual address follow each other on 4 KiB
// pages after the headers.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "io/xbe.h"

namespace qorn::test {

enum class XbeEncoding { retail, debug, beta };

// The published key pairs: encoded = key XOR address.
std::uint32_t xbe_entry_key(XbeEncoding encoding);
std::uint32_t xbe_thunk_key(XbeEncoding encoding);

// The thunk table entry that imports a kernel export.
constexpr std::uint32_t kernel_import(std::uint32_t ordinal)
{
    return 0x80000000u | ordinal;
}

struct XbeSectionContent {
    std::string name = ".text";
    std::uint32_t flags = xbe_section_preload | xbe_section_executable;
    std::optional<std::uint32_t> virtual_address;       // default: the next page after the previous one
    std::optional<std::uint32_t> virtual_size;          // default: data.size()
    std::vector<std::uint8_t> data;                     // the raw bytes; raw size = data.size()
    std::optional<std::uint32_t> raw_size;              // written instead of data.size()
    bool page_counters = false;                         // give it head and tail shared-page counters
    std::uint32_t reference_count = 0;                  // header +24, as the kernel would find it
    std::optional<std::array<std::uint8_t, 20>> digest; // default: SHA-1 of raw size (LE) + data
};

// A section with these bytes and everything else left to the builder.
XbeSectionContent xbe_section(std::string name, std::uint32_t flags, std::vector<std::uint8_t> data);

struct XbeTlsContent {
    std::uint32_t raw_data_start = 0;
    std::uint32_t raw_data_end = 0;
    std::uint32_t index_address = 0;
    std::uint32_t zero_fill_size = 0;
    std::uint32_t characteristics = 0;
    // Written to the headers with a final 0 when not empty; the directory then points at it.
    std::vector<std::uint32_t> callbacks{};
    std::optional<std::uint32_t> callbacks_address{}; // written instead of the table's address
};

// File offsets of what build() wrote. Guest address = base_address + offset for
// everything in the headers.
struct XbeLayout {
    std::uint32_t headers_size = 0;
    std::uint32_t image_size = 0;
    std::uint32_t certificate = 0;
    std::uint32_t section_headers = 0; // section i's header at section_headers + 56 * i
    std::vector<std::uint32_t> section_names;
    std::vector<std::uint32_t> section_raw;
    std::vector<std::uint32_t> section_virtual;
    std::vector<std::uint32_t> head_page_references; // guest addresses, 0 for none
    std::vector<std::uint32_t> tail_page_references;
    std::uint32_t kernel_thunk_address = 0; // guest address
    std::uint32_t kernel_thunk_table = 0;   // file offset
    std::uint32_t tls_directory = 0;        // 0 without TLS
    std::uint32_t tls_callbacks = 0;        // 0 without a callback table
    std::uint32_t entry_point = 0;
};

// Image header fields, by file offset, for patching.
namespace xbe_header {
inline constexpr std::uint32_t base_address = 0x104;
inline constexpr std::uint32_t headers_size = 0x108;
inline constexpr std::uint32_t image_size = 0x10C;
inline constexpr std::uint32_t image_header_size = 0x110;
inline constexpr std::uint32_t certificate_address = 0x118;
inline constexpr std::uint32_t section_count = 0x11C;
inline constexpr std::uint32_t section_headers_address = 0x120;
inline constexpr std::uint32_t entry_point = 0x128;
inline constexpr std::uint32_t tls_address = 0x12C;
inline constexpr std::uint32_t kernel_thunk_address = 0x158;
inline constexpr std::uint32_t non_kernel_imports = 0x15C;
} // namespace xbe_header

struct BuiltXbe {
    std::vector<std::uint8_t> bytes;
    XbeLayout layout;

    std::uint32_t read_u32(std::size_t offset) const;
    void patch_u32(std::size_t offset, std::uint32_t value);
    void patch_u16(std::size_t offset, std::uint16_t value);
    void patch_bytes(std::size_t offset, const std::vector<std::uint8_t>& replacement);
    // File offset of field `field` (0x00 flags ... 0x24 digest) of section `index`'s header.
    std::uint32_t section_field(std::size_t index, std::uint32_t field) const;
    std::filesystem::path write(const std::filesystem::path& path) const;
};

struct XbeBuilder {
    std::uint32_t base_address = 0x00010000;
    std::optional<std::uint32_t> image_size; // default: the end of the last section, page-rounded
    XbeEncoding encoding = XbeEncoding::retail;
    std::optional<std::uint32_t> entry_point;         // default: the first executable section's start
    std::optional<std::uint32_t> encoded_entry_point; // written as it is, not encoded

    std::uint32_t certificate_size = 464;
    std::uint32_t title_id = 0x51520001;
    std::u16string title = u"Synthetic";
    std::uint32_t certificate_version = 1;
    std::array<std::uint8_t, 16> lan_key{};
    std::array<std::uint8_t, 16> signature_key{};
    std::array<std::array<std::uint8_t, 16>, 16> alternate_signature_keys{};

    std::uint32_t stack_commit = 0x10000;
    std::uint32_t heap_reserve = 0x100000;
    std::uint32_t heap_commit = 0x1000;
    std::uint32_t non_kernel_imports = 0;

    std::vector<XbeSectionContent> sections = {
        xbe_section(".text", xbe_section_preload | xbe_section_executable, {0xC3})};
    // Raw thunk table entries (see kernel_import); a final 0 is written when terminated.
    std::vector<std::uint32_t> kernel_thunks = {kernel_import(1), kernel_import(187)};
    bool terminate_kernel_thunks = true;
    // The table at the start of this section's raw data instead of the headers.
    std::optional<std::size_t> kernel_thunk_section;

    std::optional<XbeTlsContent> tls;
    std::size_t trailing_bytes = 0;

    BuiltXbe build() const;
};

} // namespace qorn::test
