#pragma once
// The assembled guest functions of fixtures/functions.s in a synthetic executable.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "knowledge/target_knowledge.h"
#include "support/code_image.h"
#include "support/temp_directory.h"

namespace qorn::test {

inline constexpr std::uint32_t code_base = 0x00011000;
inline constexpr std::uint32_t kernel_slots = 0x00040000;
inline constexpr std::uint32_t data_slot = 0x00040100;

// Function offsets in the code section.
enum Function : std::uint32_t {
    straight = code_base + 0x000,
    counted_loop = code_base + 0x040,
    calls = code_base + 0x080,
    switch_bounded = code_base + 0x0C0,
    register_call = code_base + 0x140,
    callbacks = code_base + 0x180,
    unresolved = code_base + 0x1C0,
    switch_masked = code_base + 0x200,
    switch_bytes = code_base + 0x240,
    tail_call = code_base + 0x2C0,
    native_routine = code_base + 0x2E0,
    wait_pair = code_base + 0x300,
    overlap = code_base + 0x320,
    leaves_code = code_base + 0x340,
    arguments = code_base + 0x360,
    long_run = code_base + 0x4800,
    section_tail = code_base + 0x4FFB, // mov eax, imm32 ending at 0x5000
    cut_instruction = code_base + 0x5000,
};

std::vector<std::uint8_t> fixture_bytes(const std::string& name);

// The code section at code_base (its file bytes cut to `code_size` when given) and a
// writable data section at kernel_slots with two kernel import slots.
Xbe functions_image(const TempDirectory& directory, std::uint32_t code_size = 0,
                    const std::string& file_name = "functions.xbe");

// Knowledge without game facts, but with a native routine at native_routine.
TargetKnowledge synthetic_knowledge();

// Knowledge whose identity is that of `image`.
TargetKnowledge knowledge_for(const Xbe& image);

} // namespace qorn::test
