// Build step of the pipeline test's batch tool: what its knowledge of the pipeline executable
// holds, as C++ text. The identity is the executable's size and SHA-256; the one proof row is
// the table behind dispatch_table's register call, read from the linked guest code.
// Usage: pipeline_knowledge_writer GUEST.elf PIPELINE.xbe OUTPUT.inc
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "io/publish.h"
#include "io/text.h"
#include "support/temp_directory.h"
#include "support/elf32_image.h"
#include "support/synthetic_target.h"

namespace {

using namespace qorn;
using namespace qorn::test;

const Elf32Section& section_of(const Elf32Image& image, std::uint32_t address)
{
    for (const Elf32Section& section : image.sections)
        if (address >= section.address && address - section.address < section.bytes.size())
            return section;
    throw std::runtime_error(fmt::format("no linked bytes at 0x{:08X}", address));
}

// The register call `call edx` (FF D2) of dispatch_table: its address and the bytes from the
// function's entry to the end of the call.
std::pair<std::uint32_t, std::string> register_call(const Elf32Image& image)
{
    const std::uint32_t entry = image.symbol("dispatch_table");
    const Elf32Section& text = section_of(image, entry);
    const std::size_t begin = entry - text.address;
    for (std::size_t offset = begin; offset + 1 < text.bytes.size() && offset < begin + 64; ++offset)
        if (text.bytes[offset] == 0xFF && text.bytes[offset + 1] == 0xD2)
            return {static_cast<std::uint32_t>(text.address + offset),
                    format_hex_bytes({text.bytes.data() + begin, offset + 2 - begin})};
    throw std::runtime_error("dispatch_table has no register call");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: pipeline_knowledge_writer GUEST.elf PIPELINE.xbe OUTPUT.inc\n");
        return 1;
    }
    try {
        const Elf32Image image = read_elf32_image(argv[1]);
        const std::vector<std::uint8_t> xbe = read_file(argv[2]);
        const auto [site, pattern] = register_call(image);
        const std::uint32_t table = image.symbol("handler_targets");
        const std::string text = fmt::format(
            "constexpr unsigned long long pipeline_file_size = {}ULL;\n"
            "constexpr const char* pipeline_file_sha256 = \"{}\";\n"
            "const StaticTransferProof pipeline_dispatch_proof{{0x{:08X}U, 0x{:08X}U, \"{}\", 0x{:08X}U, "
            "0x{:08X}U, 4, false, false, 0, false}};\n",
            xbe.size(), sha256_text(xbe), site, image.symbol("dispatch_table"), pattern, table, table + 16);
        publish_output_text(argv[3], text, true);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pipeline_knowledge_writer: %s\n", error.what());
        return 1;
    }
    return 0;
}
