// The processor check's cases that need no game code: the parity flag, the stage clocks and
// integer rotations at every display rate, continuous damping, guest string moves between two
// views of the same bytes in both directions, and the address space's bounds; and the
// command around them on an executable without the game's routines.
#include "checks/processor/cpu_check.h"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/memory.h"
#include "runtime/processor.h"
#include "support/probe_fixture.h"
#include "support/error_text.h"

namespace qorn::test {
namespace {

// Runs the processor check's cases directly and through the command, on state the tests own. The
// runtime keeps the frame step and the logic frame counter as globals, so the first test plants a
// known frame step, lets the cases run and compares afterwards with this function. The command is
// then driven on a probe executable, first with mismatched inputs and then for its full report.
// The last test builds its own small address space. The float fields are compared exactly, which
// suits values that should come back untouched.
bool same_frame(const FrameStep& a, const FrameStep& b)
{
    return a.delta == b.delta && a.phase == b.phase && a.logic == b.logic && a.interval == b.interval
           && a.capture_presentation == b.capture_presentation && a.previous_phase == b.previous_phase;
}

TEST(NativeCases, ParityClocksDampingAndTheAddressSpaceHoldAsTheRuntimeKeepsThem)
{
    // Each float here has an exact binary form, so a saved and restored copy compares equal.
    const FrameStep custom{0.5f, 0.25f, false, 0.5f, true, 0.125f};
    frame_step = custom;
    // The counter runs on for the whole process, so the test measures its growth and not its
    // value.
    const std::uint64_t steps = logic_frames;
    EXPECT_EQ(error_of(checks::cpu_cases::arithmetic_parity), "");
    EXPECT_EQ(error_of(checks::cpu_cases::stage_clocks), "");
    // 120 logic frames for each of 8 increments at each of 8 rates.
    EXPECT_EQ(logic_frames - steps, 120u * 8 * 8);
    EXPECT_EQ(error_of(checks::cpu_cases::continuous_damping), "");
    EXPECT_EQ(error_of(checks::cpu_cases::address_space), "");
    EXPECT_TRUE(same_frame(frame_step, custom));
    // The frame step is global, and later tests in this process would otherwise start from the
    // custom one.
    frame_step = FrameStep{};
}

TEST(CpuCheckCommand, RefusesAnotherExecutableItsCodeAndAnImageInTheWorkspace)
{
    ProbeFixture probe;
    TargetKnowledge other = probe.knowledge;
    other.identity.file_sha256 = std::string(64, 'B');
    std::vector<CompiledFunction> foreign = probe.functions;
    // One function with another digest is enough for the refusal of the code below.
    foreign.front().executable_sha256 = other.identity.file_sha256;
    EXPECT_EQ(error_of([&] { checks::check_cpu(*probe.xbe, other, foreign); }),
              "CPU diagnostics require the supported executable");
    EXPECT_EQ(error_of([&] { checks::check_cpu(*probe.xbe, probe.knowledge, foreign); }),
              "Compiled code belongs to another executable");
    // The image now ends at 0xC00001, one byte past 0xC00000; with a base of 0x10000 the size
    // would be 0xBF0001. This step comes last because it changes the probe's own executable.
    probe.xbe->image_size = 0xC00000 - probe.xbe->base_address + 1;
    EXPECT_EQ(error_of([&] { checks::check_cpu(*probe.xbe, probe.knowledge, probe.functions); }),
              "Diagnostic workspace overlaps the executable image");
}

TEST(CpuCheckCommand, RunsEveryCaseAndRecordsWhyTheGameBoundOnesFailWithoutTheGame)
{
    ProbeFixture probe;
    const std::string report = checks::check_cpu(*probe.xbe, probe.knowledge, probe.functions);
    // 25 cases less 21 failures leaves four passes: the parity case here and the three looked up
    // below. The text stops inside the second reason, so that wording stays free.
    const std::string head = "{\"format\":\"qorn-cpu-check-v1\",\"passed\":false,\"sha256\":\"" + probe.xbe->sha256
                             + "\",\"compiled_functions\":5,\"cases\":25,\"failures\":21,\"kernel_bindings\":0,"
                               "\"platform_bindings\":0,\"results\":[{\"name\":\"arithmetic parity across byte values "
                               "and operand widths\",\"address\":\"0x00000000\",\"passed\":true},{\"name\":\"original "
                               "lstrlenA\",\"address\":\"0x00308BDE\",\"passed\":false,\"reason\":\"";
    EXPECT_EQ(report.substr(0, head.size()), head);
    for (const std::string passed :
         {"{\"name\":\"stage group clocks and integer rotation retain fractional time\",\"address\":\"0x0007F520\","
          "\"passed\":true}",
          "{\"name\":\"continuous response preserves equal elapsed-time damping\",\"address\":\"0x000B3E21\","
          "\"passed\":true}",
          "{\"name\":\"host RAM bounds and address aliases\",\"address\":\"0x00000000\",\"passed\":true}]}"})
        EXPECT_NE(report.find(passed), std::string::npos) << passed;
}

TEST(NativeCases, StringMovesBetweenAliasesSeeEachWriteInTheGuestsDirection)
{
    std::vector<std::uint8_t> ram(0x1000000, 0);
    Memory memory(0x00010000, ram);
    const std::span<std::uint8_t> bytes(memory.access(0x00C00000, 256), 256);
    memory.map_guest_mappings(0x80C00000, bytes);
    // Both guest ranges map the same host bytes, so a write through one is read back through the
    // other.
    memory.map_guest_mappings(0xF0C00000, bytes);
    std::array<std::uint32_t, 17> forward;
    // All 17 words are equal because each step reads what the step before it wrote, spreading one
    // word along the range.
    forward.fill(0x03020100);
    EXPECT_EQ(checks::cpu_cases::move_across_aliases(memory, false), forward);
    std::array<std::uint32_t, 17> backward;
    // The low byte differs from the forward result, so one answer cannot satisfy both directions.
    backward.fill(0x03020110);
    EXPECT_EQ(checks::cpu_cases::move_across_aliases(memory, true), backward);
}

} // namespace
} // namespace qorn::test
