// Reader of linked i386 ELF files: section headers, their names and the symbol table.
#include "support/elf32_image.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "support/temp_directory.h"

namespace qorn::test {
namespace {

constexpr std::uint32_t section_nobits = 8;
constexpr std::uint32_t section_symbols = 2;
constexpr std::uint32_t flag_write = 1;
constexpr std::uint32_t flag_alloc = 2;
constexpr std::uint32_t flag_exec = 4;

// Bounds-checked access to the file's bytes. It holds a reference, so the vector must outlive it.
struct Reader {
    const std::vector<std::uint8_t>& bytes;
    std::string path;

    [[noreturn]] void damaged(const std::string& what) const
    {
        throw std::runtime_error(path + ": " + what);
    }
    void check(std::uint64_t offset, std::uint64_t size) const
    {
        // Offsets are 64-bit so that sums of 32-bit file fields cannot wrap: 0xFFFFFFF0 + 0x20
        // stays beyond the end instead of becoming 0x10.
        if (offset + size > bytes.size())
            damaged("truncated ELF file");
    }
    std::uint32_t u32(std::uint64_t offset) const
    {
        check(offset, 4);
        std::uint32_t value;
        // Copied rather than cast, since a damaged file can give an unaligned offset.
        std::memcpy(&value, bytes.data() + offset, 4);
        return value;
    }
    std::uint16_t u16(std::uint64_t offset) const
    {
        check(offset, 2);
        std::uint16_t value;
        std::memcpy(&value, bytes.data() + offset, 2);
        return value;
    }
    std::string text(std::uint64_t offset) const
    {
        std::string out;
        for (;;) {
            // Checked for each character, so a string without its terminator ends in an error at
            // the end of the file.
            check(offset, 1);
            const char c = static_cast<char>(bytes[offset++]);
            if (c == '\0')
                return out;
            out += c;
        }
    }
};

struct Header {
    std::uint32_t name, type, flags, address, offset, size, link, entry_size;
};

} // namespace

std::uint32_t Elf32Image::symbol(const std::string& name) const
{
    const auto found = symbols.find(name);
    if (found == symbols.end())
        throw std::runtime_error("guest symbol not found: " + name);
    return found->second;
}

const Elf32Section& Elf32Image::section(const std::string& name) const
{
    // The first match in address order wins; the reference stays valid only while the image's
    // sections are left alone.
    for (const Elf32Section& s : sections)
        if (s.name == name)
            return s;
    throw std::runtime_error("guest section not found: " + name);
}

Elf32Image read_elf32_image(const std::filesystem::path& path)
{
    const std::vector<std::uint8_t> bytes = read_file(path);
    const Reader r{bytes, path.string()};
    // Covers the whole file header, which lets the next test index the bytes directly.
    r.check(0, 52);
    if (std::memcmp(bytes.data(), "\x7F" "ELF", 4) != 0 || bytes[4] != 1 || bytes[5] != 1
        || r.u16(18) != 3)
        r.damaged("not a little-endian i386 ELF file");
    const std::uint32_t table = r.u32(32);
    const std::uint16_t entry_size = r.u16(46);
    const std::uint16_t count = r.u16(48);
    const std::uint16_t names_index = r.u16(50);
    // An entry must reach the last field read below, 4 bytes at offset 36. The index test also
    // refuses a count of 0, so headers[names_index] exists.
    if (entry_size < 40 || names_index >= count)
        r.damaged("bad section header table");

    // All headers are read first because a symbol table refers to its string table by index, which
    // may come later in the file.
    std::vector<Header> headers;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t at = table + std::uint64_t{i} * entry_size;
        headers.push_back({r.u32(at), r.u32(at + 4), r.u32(at + 8), r.u32(at + 12),
                           r.u32(at + 16), r.u32(at + 20), r.u32(at + 24), r.u32(at + 36)});
    }
    const std::uint32_t names = headers[names_index].offset;

    Elf32Image image;
    for (const Header& h : headers) {
        // Handled before the memory filter below, as a symbol table usually occupies no guest
        // memory.
        if (h.type == section_symbols) {
            // The minimum entry size also keeps the loop advancing; a size of 0 would repeat the
            // same entry.
            if (h.link >= headers.size() || h.entry_size < 16)
                r.damaged("bad symbol table");
            const std::uint32_t strings = headers[h.link].offset;
            for (std::uint32_t at = h.offset; at + 16 <= h.offset + h.size; at += h.entry_size) {
                // Name 0 means an unnamed symbol and is skipped. When a name occurs twice, the
                // later entry's value replaces the earlier one.
                const std::uint32_t name = r.u32(at);
                if (name != 0)
                    image.symbols[r.text(strings + std::uint64_t{name})] = r.u32(at + 4);
            }
        }
        if ((h.flags & flag_alloc) == 0 || h.size == 0)
            continue;
        Elf32Section section;
        section.name = r.text(names + std::uint64_t{h.name});
        section.address = h.address;
        section.size = h.size;
        section.writable = (h.flags & flag_write) != 0;
        section.executable = (h.flags & flag_exec) != 0;
        // A section without file contents keeps its size but gets no bytes, and its file offset is
        // not checked.
        if (h.type != section_nobits) {
            r.check(h.offset, h.size);
            section.bytes.assign(bytes.begin() + h.offset, bytes.begin() + h.offset + h.size);
        }
        image.sections.push_back(std::move(section));
    }
    std::sort(image.sections.begin(), image.sections.end(),
              [](const Elf32Section& a, const Elf32Section& b) { return a.address < b.address; });
    return image;
}

} // namespace qorn::test
