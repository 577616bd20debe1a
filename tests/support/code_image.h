#pragma once
// A loaded executable made directly from section bytes, for tests of code that reads guest
// code and data through an Xbe: the file holds zeroed headers followed by each section's
// bytes, and the Xbe describes them without going through the executable parser.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "io/xbe.h"

namespace qorn::test {

struct CodeImageSection {
    std::uint32_t flags = xbe_section_executable; // 1 writable, 2 preloaded, 4 code
    std::uint32_t virtual_address = 0;
    std::vector<std::uint8_t> bytes;
    std::uint32_t virtual_size = 0; // 0: the number of bytes
};

struct CodeImageLayout {
    std::uint32_t base_address = 0x00010000;
    std::uint32_t headers_size = 0x1000;
    std::uint32_t image_size = 0x00100000;
    std::vector<CodeImageSection> sections;
    std::vector<XbeKernelImport> kernel_imports; // sorted by slot address
};

// Writes the file and returns the image; its SHA-256 is that of the file written.
Xbe make_code_image(const std::filesystem::path& file, const CodeImageLayout& layout);

} // namespace qorn::test
