/*
 * Builds a complete executable image in memory and writes it out in one go. The buffer starts as
 * zeros, so only fields with another value are set. The header fields point to the certificate,
 * the section table and the import table by address, and the section records in turn point to
 * their names and contents.
 */
#include "small_xbe.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "support/temp_directory.h"

namespace qorn::test {
namespace {

// The code section follows the headers directly in the file, and data follows code. With the bases
// used here, an address is the file offset plus small_xbe_base throughout: offset 0x1000 is
// 0x00011000.
constexpr std::uint32_t headers_size = 0x1000;
constexpr std::uint32_t certificate_offset = 0x200;
constexpr std::uint32_t section_table_offset = 0x400;
constexpr std::uint32_t names_offset = 0x600;
constexpr std::uint32_t thunk_offset = 0x800; // an empty kernel import table
// The entry point and the import table address are stored XORed with these keys; applying the same
// key again gives the address back.
constexpr std::uint32_t retail_entry_key = 0xE5AB66DD;
constexpr std::uint32_t retail_thunk_key = 0x3E8E51E9;

// Stores the value low byte first. The caller must leave four bytes of room at the offset.
void put32(std::vector<std::uint8_t>& file, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        file[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void put_section(std::vector<std::uint8_t>& file, int index, std::uint32_t flags, std::uint32_t address,
                 std::uint32_t size, std::uint32_t raw, std::uint32_t name_offset)
{
    // Each record takes 56 bytes, so record 1 starts at 0x400 + 0x38 = 0x438.
    const std::size_t at = section_table_offset + 56 * static_cast<std::size_t>(index);
    put32(file, at + 0x00, flags);
    put32(file, at + 0x04, address);
    put32(file, at + 0x08, size);
    put32(file, at + 0x0C, raw);
    // The size in the file equals the size in memory, so no part of a section is left for the
    // loader to fill.
    put32(file, at + 0x10, size);
    put32(file, at + 0x14, small_xbe_base + name_offset);
}

} // namespace

void write_small_xbe(const std::filesystem::path& path, const std::vector<std::uint32_t>& data_words,
                     std::uint32_t data_size)
{
    const std::uint32_t code_size = 0x1000;
    const std::uint32_t data_raw = headers_size + code_size;
    std::vector<std::uint8_t> file(data_raw + data_size, 0);

    std::memcpy(file.data(), "XBEH", 4);
    put32(file, 0x104, small_xbe_base);
    put32(file, 0x108, headers_size);
    put32(file, 0x10C, headers_size + code_size + data_size);
    put32(file, 0x110, 0x178);
    put32(file, 0x118, small_xbe_base + certificate_offset);
    put32(file, 0x11C, 2);
    put32(file, 0x120, small_xbe_base + section_table_offset);
    put32(file, 0x128, small_xbe_code ^ retail_entry_key);
    put32(file, 0x158, (small_xbe_base + thunk_offset) ^ retail_thunk_key);

    put32(file, certificate_offset, 0x1D0);
    const std::u16string_view title = u"Small";
    // Only the low byte of each UTF-16 unit is written and the high byte stays zero, which is
    // enough for an ASCII title.
    for (std::size_t i = 0; i < title.size(); ++i)
        file[certificate_offset + 0x0C + 2 * i] = static_cast<std::uint8_t>(title[i]);

    put_section(file, 0, 0x6, small_xbe_code, code_size, headers_size, names_offset);
    put_section(file, 1, 0x3, small_xbe_data, data_size, data_raw, names_offset + 8);
    // Six bytes include the terminating zero.
    std::memcpy(file.data() + names_offset, ".text", 6);
    std::memcpy(file.data() + names_offset + 8, ".data", 6);

    std::fill(file.begin() + headers_size, file.begin() + data_raw, std::uint8_t{0xCC});
    for (std::size_t i = 0; i < data_words.size(); ++i)
        put32(file, data_raw + 4 * i, data_words[i]);
    write_file(path, file);
}

} // namespace qorn::test
