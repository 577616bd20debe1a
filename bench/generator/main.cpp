// Build step of the benchmark: the executable made from the linked guest kernels, and the
// batch of those kernels written by the tool's own emitter.
// Usage: bench_batch_generator GUEST.elf OUTPUT.cpp
// writes OUTPUT.cpp and its helper assembly OUTPUT.cpp.asm through the batch's publishing.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "batch/batch.h"
#include "batch/batch_command.h"
#include "io/xbe.h"
#include "support/elf32_image.h"
#include "support/synthetic_target.h"
#include "support/temp_directory.h"
#include "support/xbe_builder.h"

namespace {

using namespace qorn;

test::XbeBuilder kernels_executable(const test::Elf32Image& image)
{
    test::XbeBuilder builder;
    builder.sections.clear();
    for (const test::Elf32Section& section : image.sections) {
        std::uint32_t flags = xbe_section_preload;
        if (section.writable)
            flags |= 0x1;
        if (section.executable)
            flags |= xbe_section_executable;
        test::XbeSectionContent content = test::xbe_section(section.name, flags, section.bytes);
        content.virtual_address = section.address;
        content.virtual_size = section.size;
        builder.sections.push_back(std::move(content));
    }
    builder.entry_point = image.symbol("kernel_checksum");
    return builder;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: bench_batch_generator GUEST.elf OUTPUT.cpp\n", stderr);
        return 2;
    }
    try {
        const test::Elf32Image image = test::read_elf32_image(argv[1]);
        const test::BuiltXbe built = kernels_executable(image).build();
        const test::TempDirectory directory;
        const std::filesystem::path path = directory / "kernels.xbe";
        built.write(path);
        const Xbe xbe = parse_xbe(path);
        TargetKnowledge knowledge;
        knowledge.identity = test::knowledge_for_executable(built.bytes).identity;

        std::vector<std::uint32_t> seeds;
        for (const char* symbol : {"kernel_checksum", "kernel_copy_sort", "kernel_recursive", "kernel_floating",
                                   "kernel_switch", "kernel_scan", "kernel_copy"})
            seeds.push_back(image.symbol(symbol));
        const batch::BatchResult result = batch::run_batch_command(xbe, seeds, 100, 512, 0, "", knowledge,
                                                                   batch::tool_body_emitter(knowledge));
        if (!result.complete)
            throw std::runtime_error("the batch of the kernels is not complete");
        const std::filesystem::path output = argv[2];
        const std::vector<batch::BatchFile> files{{output.string() + ".asm", &result.assembly},
                                                  {output, &result.source}};
        batch::publish_batch_files(files, true, output, 0);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_batch_generator: %s\n", error.what());
        return 1;
    }
    return 0;
}
