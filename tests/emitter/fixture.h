#pragma once
// The guest functions of fixtures/functions.s in a synthetic executable, and the emitter run
// over them.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "emitter/emitter.h"
#include "knowledge/target_knowledge.h"
#include "recovery/analysis.h"
#include "support/code_image.h"

namespace qorn::test::emitter_fixture {

inline constexpr std::uint32_t code_base = 0x00011000;
inline constexpr std::uint32_t kernel_slots = 0x00040000;

enum Function : std::uint32_t {
    sum = code_base + 0x000,
    loop_sum = code_base + 0x040,
    integers = code_base + 0x080,
    calls = code_base + 0x200,
    factorial = code_base + 0x21F,
    switch_bounded = code_base + 0x280,
    strings = code_base + 0x300,
    floating = code_base + 0x380,
    vectors = code_base + 0x3C0,
    breakpoint = code_base + 0x440,
    divide_by_zero = code_base + 0x450,
    kernel_call = code_base + 0x480,
    kernel_jump = code_base + 0x4A0,
    below_entry = code_base + 0x4C4,
    unlowered = code_base + 0x4E0,
    floating_pointers = code_base + 0x500,
    forms = code_base + 0x600,
    bound_forms = code_base + 0x800,
    conditions = code_base + 0x900,
    flag_families = code_base + 0xA00,
    fused_conditions = code_base + 0x1000,
    nested_loops = code_base + 0x1A00,
    float_compares = code_base + 0x2000,
    loop_locals = code_base + 0x3000,
    scan_bytes = code_base + 0x3040,
    reverse_words = code_base + 0x3080,
    copy_down = code_base + 0x30C0,
    sort_words = code_base + 0x3140,
    sum_pairs = code_base + 0x3180,
    call_flags = code_base + 0x31C0,
    fault_in_callee = code_base + 0x1D000,
    fault_forms = code_base + 0x1D100,
    x87_pointer_paths = code_base + 0x1D400,
    xmm_across_call = code_base + 0x1D500,
    direct_fault = code_base + 0x1D600,
    direct_reader = code_base + 0x1D62C,
    direct_return_elsewhere = code_base + 0x1D680,
    kept_across_loop = code_base + 0x1D6C0,
    carry_branch = code_base + 0x1D709,
    carry_add = code_base + 0x1D71E,
    carry_borrow = code_base + 0x1D72C,
    carry_set = code_base + 0x1D734,
    carry_rotate = code_base + 0x1D743,
    checked_block = 0x0002F4A0,
};

// The functions that the generator translates, with the callees they reach; the run test
// calls all but bound_forms.
std::vector<std::uint32_t> compiled_functions();

std::vector<std::uint8_t> assembled(const std::filesystem::path& directory, const std::string& name);

// The code section at code_base and a data section with two kernel import slots.
Xbe fixture_image(const std::filesystem::path& file, const std::vector<std::uint8_t>& code);

// Knows the fixture's checked SIMD block, and nothing of the game.
TargetKnowledge fixture_knowledge();

recovery::RecoveredFunction analyse(const Xbe& image, std::uint32_t entry, std::uint32_t budget = 1000);

} // namespace qorn::test::emitter_fixture
