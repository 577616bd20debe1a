#pragma once
// The processor probe over a synthetic executable with one code page at 0x00011000 and a
// guest function table of hand-written routines there, as the translated game would give.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "checks/processor/cpu_probe.h"
#include "io/xbe.h"
#include "knowledge/target_knowledge.h"
#include "runtime/native_transfer.h"
#include "support/temp_directory.h"

namespace qorn::test {

// cdecl: eax = the sum of its two stack arguments, flags 0x246; two checkpoints.
inline constexpr std::uint32_t probe_add = 0x00011000;
// Never returns: a checkpoint per turn of its loop.
inline constexpr std::uint32_t probe_spin = 0x00011010;
// Passes 0x00011030 twice, then returns.
inline constexpr std::uint32_t probe_passes = 0x00011020;
inline constexpr std::uint32_t probe_passed_site = 0x00011030;
// Raises the guest's divide error at 0x00011042 (resume 0x00011044) with eax 7.
inline constexpr std::uint32_t probe_divide = 0x00011040;
// Returns to an address other than the one on its stack.
inline constexpr std::uint32_t probe_stray = 0x00011050;
inline constexpr std::uint32_t probe_heap_start = 0x00012000;

struct ProbeFixture {
    ProbeFixture();

    // A recipe file beside the test's other files.
    std::filesystem::path recipe(const std::string& text, const std::string& name = "recipe.txt");
    // The probe's report for the recipe over the capture ("-" for the bare image).
    std::string run(const std::string& text, const std::filesystem::path& capture = "-");
    // A capture directory with the executable's record and a 64 MiB guest memory whose
    // byte at 0x00100000 is 0x5A.
    std::filesystem::path capture(const std::string& name = "capture");

    TempDirectory folder;
    std::vector<std::uint8_t> executable;
    TargetKnowledge knowledge;
    std::unique_ptr<Xbe> xbe;
    std::vector<CompiledFunction> functions;
};

} // namespace qorn::test
