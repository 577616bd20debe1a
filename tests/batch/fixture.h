#pragma once
// The assembled guest functions of fixtures/program.s in a synthetic executable whose
// identity the test knowledge takes as the supported one, and a body emitter whose output
// the tests choose.
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "batch/batch.h"
#include "runtime/thunk_text.h"
#include "io/xbe.h"
#include "support/temp_directory.h"

namespace qorn::test {

inline constexpr std::uint32_t code_base = 0x00011000;
inline constexpr std::uint32_t data_base = 0x00040000;
inline constexpr std::uint32_t data_slot = 0x00040100;
// The kernel thunk table opens the data section: ordinal 1, then ordinal 187 (NtClose).
inline constexpr std::uint32_t kernel_slots = data_base;

enum Function : std::uint32_t {
    update_field = code_base + 0x000,
    caller = code_base + 0x020,
    mutual_a = code_base + 0x040,
    mutual_b = code_base + 0x060,
    slot_call = code_base + 0x080,
    loaded_field_call = code_base + 0x0A0,
    method_call = code_base + 0x0C0,
    object_field_call = code_base + 0x0E0,
    indexed_table_call = code_base + 0x100,
    indexed_object_call = code_base + 0x120,
    register_after_label = code_base + 0x140,
    stores = code_base + 0x180,
    reads_clock = code_base + 0x1C0,
    traps = code_base + 0x1E0,
    calls_broken = code_base + 0x200,
    broken = code_base + 0x220,
    tail_jump = code_base + 0x240,
    increment_absolute = code_base + 0x260,
    increment_register = code_base + 0x280,
    copy_back = code_base + 0x2A0,
    update_across_label = code_base + 0x2C0,
    update_base_replaced = code_base + 0x2E0,
    update_below = code_base + 0x300,
    guarded = code_base + 0x320,
    address_uses = code_base + 0x360,
    installs_callback = code_base + 0x3A0,
    calls_installed = code_base + 0x3C0,
    long_run = code_base + 0x3E0,
    mixed_outer = code_base + 0x400,
    mixed_inner = code_base + 0x405,
    late_site = code_base + 0x420,
    adds_floats = code_base + 0x440,
    calls_floats = code_base + 0x460,
    calls_kernel = code_base + 0x480,
    decodes_then_breaks = code_base + 0x4A0,
    calls_update_twice = code_base + 0x520,
    calls_kernels = code_base + 0x4C0,
    raises = code_base + 0x4E0,
    jumps_through = code_base + 0x500,
    calls_forwards = code_base + 0x540,
    forwards = code_base + 0x560,
    update_record = code_base + 0x580,
    calls_record = code_base + 0x600,
};

// A body emitter for tests: each body calls the function's direct callees; the sets say
// where it reports issues, which functions use the floating-point state and so on.
struct TestEmitter {
    std::set<std::uint32_t> issues;   // instruction addresses
    std::set<std::uint32_t> floating; // function entries
    std::map<std::uint32_t, std::vector<ThunkForm>> helpers;
    std::map<std::uint32_t, std::string> native;
    std::map<std::uint32_t, std::vector<batch::TimingRecord>> timing;
    std::map<std::uint32_t, std::string> entry_texts;

    batch::BodyEmitter seam() const;
};

struct BatchProgram {
    explicit BatchProgram(std::vector<std::uint8_t> data = {});

    TempDirectory directory;
    std::filesystem::path path;
    Xbe xbe;
    TargetKnowledge knowledge; // the executable's identity, no game facts

    batch::BatchResult run(std::vector<std::uint32_t> seeds, const TestEmitter& emitter = {},
                           std::uint32_t function_limit = 100, std::uint32_t shard_count = 0,
                           std::uint32_t instruction_limit = 512) const;
};

recovery::RecoveredFunction analyse(const BatchProgram& program, std::uint32_t entry);

std::vector<std::uint8_t> words(std::initializer_list<std::uint32_t> values);

} // namespace qorn::test
