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
inline constexpr std::uint32_t zero_slot = 0x00040300; // in the data section's zero-filled tail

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
    table_ja = code_base + 0x400,
    table_jae = code_base + 0x420,
    table_empty = code_base + 0x440,
    table_wide = code_base + 0x460,
    table_exposed = code_base + 0x480,
    table_exposed_masked = code_base + 0x4A0,
    table_target = code_base + 0x4D0,
    trace_push_immediate = code_base + 0x600,
    trace_move_immediate = code_base + 0x610,
    trace_register_chain = code_base + 0x620,
    trace_cleared = code_base + 0x630,
    trace_subtracted = code_base + 0x640,
    trace_narrow = code_base + 0x650,
    trace_joined = code_base + 0x660,
    trace_slot = code_base + 0x680,
    trace_slot_segment = code_base + 0x690,
    trace_slot_based = code_base + 0x6A0,
    trace_call_between = code_base + 0x6B0,
    trace_far = code_base + 0x6C0,
    trace_too_far = code_base + 0x740,
    slots_preserved = code_base + 0x800,
    slots_clobbered = code_base + 0x820,
    slots_two_paths = code_base + 0x840,
    register_from_argument = code_base + 0x880,
    register_zero = code_base + 0x890,
    slot_callback = code_base + 0x8A0,
    static_call = code_base + 0x8C0,
    static_jump = code_base + 0x8E0,
    factory_user = code_base + 0x900,
    factory = code_base + 0x920,
    two_path_push = code_base + 0x960,
    argument_stores = code_base + 0x980,
    thread_creation = code_base + 0x9C0,
    constant_record = code_base + 0xA00,
    far_record = code_base + 0xA20,
    stack_record = code_base + 0xA40,
    register_record = code_base + 0xA80,
    zero_guarded = code_base + 0xAC0,
    zero_dispatch = code_base + 0xAE0,
    zero_member = code_base + 0xB00,
    guarded_entry = code_base + 0xB40,
    guard_owner = code_base + 0xB60,
    guard_owner_open = code_base + 0xB80,
    scoped_zero = code_base + 0xBC0,
    table_call = code_base + 0xC00,
    table_jump = code_base + 0xC20,
    table_join = code_base + 0xC40,
    table_stack = code_base + 0xC60,
    table_bad_offset = code_base + 0xC80,
    table_accessor = code_base + 0xCA0,
    table_from_accessor = code_base + 0xCC0,
    table_with_zero = code_base + 0xD00,
    table_sixteen = code_base + 0xD40,
    bytes_read_only = code_base + 0xE80,
    bytes_writable = code_base + 0xEC0,
    widening = code_base + 0xF00,
    slots_unproven_jump = code_base + 0xF40,
    stack_record_late = code_base + 0xF80,
    thread_record = code_base + 0xFC0,
    thread_record_stack = code_base + 0xFE0,
    thread_record_member = code_base + 0x1000,
    thread_record_base = code_base + 0x1020,
    thread_record_offset = code_base + 0x1040,
    block_guard = code_base + 0x1060,
    block_taken_on_zero = code_base + 0x1080,
    block_entered_twice = code_base + 0x10A0,
    block_unknown_test = code_base + 0x10C0,
    block_inner_branch = code_base + 0x10E0,
    block_open_jump = code_base + 0x1100,
    block_holds_entry = code_base + 0x1121, // after a ret at 0x1120 that the function reaches
    thread_record_unguarded = code_base + 0x1140,
    guard_compare = code_base + 0x1160,
    guard_compare_test = code_base + 0x1180,
    guard_compare_one = code_base + 0x11A0,
    guard_compare_other = code_base + 0x11C0,
    thread_record_segment = code_base + 0x11E0,
    stack_record_routine_call = code_base + 0x1200,
    stack_record_routine_beyond = code_base + 0x1240,
    register_guard = code_base + 0x1280,
    register_guard_loop = code_base + 0x12A0,
    register_guard_open = code_base + 0x12C0,
    callback_target = code_base + 0x198,
    long_run = code_base + 0x4800,
    section_tail = code_base + 0x4FFB, // mov eax, imm32 ending at 0x5000
    cut_instruction = code_base + 0x5000,
};

std::vector<std::uint8_t> fixture_bytes(const std::string& name);

// The code section at code_base (its file bytes cut to `code_size` when given) and a
// writable data section at kernel_slots with two kernel import slots, then `more` sections.
// `data` replaces the first bytes of the data section (0x200 zero bytes).
Xbe functions_image(const TempDirectory& directory, std::uint32_t code_size = 0,
                    const std::string& file_name = "functions.xbe", const std::vector<std::uint8_t>& data = {},
                    const std::vector<CodeImageSection>& more = {});

// Little-endian bytes of 32-bit words.
std::vector<std::uint8_t> words(std::initializer_list<std::uint32_t> values);

// Knowledge without game facts, but with a native routine at native_routine.
TargetKnowledge synthetic_knowledge();

// Knowledge whose identity is that of `image`.
TargetKnowledge knowledge_for(const Xbe& image);

} // namespace qorn::test
