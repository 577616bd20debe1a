/*
 * Builds a small synthetic executable around assembled guest code and runs the function analysis
 * on it. The code is read from a .bin file and becomes a section at code_base, beside a zeroed
 * data section that holds the kernel import slots. The analysis takes the finished image with an
 * entry address and a budget, and uses the same fixed knowledge on each call.
 */
#include "fixture.h"

#include "io/file_reader.h"

namespace qorn::test::emitter_fixture {

std::vector<std::uint32_t> compiled_functions()
{
    return {sum, loop_sum, integers, calls, switch_bounded, strings, floating, floating_pointers, vectors,
            breakpoint, divide_by_zero, kernel_call, kernel_jump, below_entry, checked_block, forms, bound_forms,
            conditions, flag_families, fused_conditions, nested_loops, float_compares, fault_in_callee,
            loop_locals, scan_bytes, reverse_words, copy_down, sort_words, sum_pairs, call_flags,
            x87_pointer_paths, xmm_across_call, direct_fault, direct_return_elsewhere,
            kept_across_loop, carry_branch, carry_add, carry_borrow, carry_set, carry_rotate,
            fault_forms};
}

std::vector<std::uint8_t> assembled(const std::filesystem::path& directory, const std::string& name)
{
    // Adds the extension itself, so name is passed without one.
    const FileReader reader = open_input_file(directory / (name + ".bin"));
    return read_file_range(reader, 0, reader.size);
}

Xbe fixture_image(const std::filesystem::path& file, const std::vector<std::uint8_t>& code)
{
    CodeImageLayout layout;
    CodeImageSection text;
    text.flags = xbe_section_executable | xbe_section_preload;
    text.virtual_address = code_base;
    text.bytes = code;
    CodeImageSection data;
    data.flags = 1 | xbe_section_preload;
    data.virtual_address = kernel_slots;
    data.bytes.assign(0x200, 0);
    layout.sections = {text, data};
    // The two imports occupy the first eight bytes of the data section, one 32-bit slot each.
    layout.kernel_imports = {{kernel_slots, 49, "HalReturnToFirmware"}, {kernel_slots + 4, 187, "NtClose"}};
    return make_code_image(file, layout);
}

TargetKnowledge fixture_knowledge()
{
    TargetKnowledge knowledge;
    knowledge.emitter.checked_simd_blocks = {{checked_block, checked_block + 0xB7, checked_block + 0xE4}};
    return knowledge;
}

recovery::RecoveredFunction analyse(const Xbe& image, std::uint32_t entry, std::uint32_t budget)
{
    // A new decoder for each call keeps one analysis independent of the next.
    recovery::InstructionDecoder decoder;
    return recovery::analyse_function(image, entry, budget, decoder, fixture_knowledge());
}

} // namespace qorn::test::emitter_fixture
