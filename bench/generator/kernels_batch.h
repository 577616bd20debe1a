#pragma once
// The batch of the benchmark's guest kernels as the tool writes it: the executable made from
// the linked kernels, translated by the tool's own emitter from every kernel's entry. The
// build step that writes the batch and the benchmark of the batch's cost share it.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "batch/batch.h"
#include "io/xbe.h"
#include "support/elf32_image.h"
#include "support/synthetic_target.h"
#include "support/xbe_builder.h"

namespace qorn::bench {

// The executable of linked guest code: its sections at the addresses they were linked for,
// entered at `entry`.
inline test::XbeBuilder linked_executable(const test::Elf32Image& image, const std::string& entry)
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
    builder.entry_point = image.symbol(entry);
    return builder;
}

// The batch's seeds: every kernel's entry; and its limits.
inline std::vector<std::uint32_t> kernel_entries(const test::Elf32Image& image)
{
    std::vector<std::uint32_t> seeds;
    for (const char* symbol : {"kernel_checksum", "kernel_copy_sort", "kernel_recursive", "kernel_floating",
                               "kernel_switch", "kernel_scan", "kernel_copy", "kernel_x87_compare",
                               "kernel_sse_compare", "kernel_recursive_frame", "kernel_calls"})
        seeds.push_back(image.symbol(symbol));
    return seeds;
}
inline constexpr std::uint32_t kernel_function_limit = 100;
inline constexpr std::uint32_t kernel_instruction_limit = 512;

// Writes the executable into `directory` and returns the complete batch of the kernels.
inline batch::BatchResult translate_kernels(const std::filesystem::path& guest, const std::filesystem::path& directory)
{
    const test::Elf32Image image = test::read_elf32_image(guest);
    const test::BuiltXbe built = linked_executable(image, "kernel_checksum").build();
    const std::filesystem::path path = directory / "kernels.xbe";
    built.write(path);
    const Xbe xbe = parse_xbe(path);
    TargetKnowledge knowledge;
    knowledge.identity = test::knowledge_for_executable(built.bytes).identity;
    batch::BatchResult result = batch::run_batch_command(xbe, kernel_entries(image), kernel_function_limit,
                                                         kernel_instruction_limit, 0, "", knowledge,
                                                         batch::tool_body_emitter(knowledge));
    if (!result.complete)
        throw std::runtime_error("the batch of the kernels is not complete");
    return result;
}

} // namespace qorn::bench
