#pragma once
// A linked 32-bit ELF file as the pipeline fixture needs it: the sections that occupy guest
// memory, with the addresses they were linked for, and the symbol table.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace qorn::test {

struct Elf32Section {
    std::string name;
    std::uint32_t address = 0;
    std::uint32_t size = 0;
    bool writable = false;
    bool executable = false;
    std::vector<std::uint8_t> bytes; // empty for a section without file contents
};

struct Elf32Image {
    std::vector<Elf32Section> sections; // only those that occupy memory, in address order
    std::map<std::string, std::uint32_t> symbols;

    // The value of `name`; a runtime error names a missing symbol.
    std::uint32_t symbol(const std::string& name) const;
    const Elf32Section& section(const std::string& name) const;
};

// Reads an i386 executable; a runtime error for anything else or for a damaged file.
Elf32Image read_elf32_image(const std::filesystem::path& path);

} // namespace qorn::test
