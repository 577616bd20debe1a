// The processor check's cases that call game routines, over routines that compute what the
// game's do: every case runs to a pass, and a routine with one fault fails exactly the cases
// that call it, each with the reason that names the fault.
#include "checks/processor/cpu_check.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <string>

#include "game_routines.h"
#include "io/text.h"
#include "runtime/processor.h"

namespace qorn::test {
namespace {

// The part of a result that is the same whether the case passes or fails. Names repeat where one
// routine is checked with several inputs, so a case is identified by its position in the run and
// not by its name.
struct CaseRow {
    const char* name;
    // Copied into the report as the case's address, 0 for the two cases that name no game routine.
    // A case can depend on further routines: the drag faults replace 0x0008B3B0 but fail case 17,
    // which is listed at 0x0008FE80.
    std::uint32_t address;
};

// The cases in run order.
constexpr CaseRow case_rows[] = {
    {"arithmetic parity across byte values and operand widths", 0x00000000},
    {"original lstrlenA", 0x00308BDE},
    {"original lstrlenA", 0x00308BDE},
    {"original lstrlenA", 0x00308BDE},
    {"original D3DXMatrixScaling", 0x0032E876},
    {"original D3DXMatrixScaling", 0x0032E876},
    {"original D3DXMatrixScaling", 0x0032E876},
    {"original D3DXVec3Normalize", 0x0032EB5A},
    {"original D3DXVec3Normalize", 0x0032EB5A},
    {"original D3DXVec3Normalize", 0x0032EB5A},
    {"original D3DXMatrixMultiply", 0x0032EBD6},
    {"original ball integration at 30..1000 Hz", 0x0008A2C0},
    {"original sprite search loop", 0x00073900},
    {"original Batwhirl UI array callback publication and dispatch", 0x00077080},
    {"original Batwhirl actor dispatch for both player callbacks", 0x0009DAB0},
    {"original main-game force integration at 30..1000 Hz", 0x0008FE80},
    {"original force and contact drag preserve the 60 Hz trajectory", 0x0008FE80},
    {"original moving-platform velocity at 30..1000 Hz", 0x0007B320},
    {"stage group clocks and integer rotation retain fractional time", 0x0007F520},
    {"original primary and secondary goal query ABIs and sweeps", 0x00012F30},
    {"original animation rule clock and end queries at 30..1000 Hz", 0x00097D20},
    {"continuous response preserves equal elapsed-time damping", 0x000B3E21},
    {"replay ball angles follow the shorter arc between recorded frames", 0x0008CAF0},
    {"original REP MOVS across RAM aliases", 0x0030D820},
    {"host RAM bounds and address aliases", 0x00000000},
};

// The report of a run in which the cases numbered in `failed` (from 1) fail with their reasons.
std::string expected_report(const GameRoutineFixture& fixture, const std::map<int, std::string>& failed)
{
    std::string results;
    // Numbers start at 1 as in the failure maps, hence the index of number - 1. The bound must
    // change together with the rows of case_rows and the counts in the report below.
    for (int number = 1; number <= 25; ++number) {
        const CaseRow& row = case_rows[number - 1];
        if (number > 1)
            results += ',';
        // Braces are doubled in the format strings here and below, but single in the plain strings
        // that close the object.
        results += fmt::format("{{\"name\":\"{}\",\"address\":\"0x{:08X}\",\"passed\":", row.name, row.address);
        const auto failure = failed.find(number);
        results += failure == failed.end() ? "true}" : "false,\"reason\":" + json_escape(failure->second) + "}";
    }
    // The two counts of 25 are independent: one is the rows of the function table, the other the
    // cases run. Replacing a routine keeps its row, so the first stays the same for the faulty
    // tables too.
    return fmt::format("{{\"format\":\"qorn-cpu-check-v1\",\"passed\":{},\"sha256\":\"{}\",\"compiled_functions\":25,"
                       "\"cases\":25,\"failures\":{},\"kernel_bindings\":0,\"platform_bindings\":0,\"results\":[{}]}}",
                       failed.empty(), fixture.xbe->sha256, failed.size(), results);
}

TEST(GameCases, EveryCasePassesOnRoutinesThatComputeWhatTheGamesDo)
{
    GameRoutineFixture fixture;
    // Set on the thread that runs the check, so that a case which changes the step and doesn't
    // restore it shows up below. The values are exact in binary, so they can be compared for
    // equality.
    const FrameStep custom{0.5f, 0.25f, false, 0.5f, true, 0.125f};
    frame_step = custom;
    EXPECT_EQ(checks::check_cpu(*fixture.xbe, fixture.knowledge, fixture.functions), expected_report(fixture, {}));
    // Every case that steps the frame puts the thread's record back.
    EXPECT_EQ(frame_step.delta, custom.delta);
    EXPECT_EQ(frame_step.phase, custom.phase);
    EXPECT_EQ(frame_step.logic, custom.logic);
    EXPECT_EQ(frame_step.previous_phase, custom.previous_phase);
    // Puts the default step back, or later tests on this thread would start from the custom one.
    frame_step = FrameStep{};
}

// The cases that a routine with the fault fails, by number, with their reasons.
using Failures = std::map<int, std::string>;

TEST(GameCases, ARoutineWithOneFaultFailsTheCasesThatCallItWithTheirReasons)
{
    // One fixture serves all the runs. Its own table stays correct, because each faulty table is a
    // changed copy.
    GameRoutineFixture fixture;
    const std::string length = "String length differs";
    // The faulty routine returns while the chain head still points at its own record, which lies
    // in stack space it has given up.
    const std::string frame = "SEH chain was not restored";
    // As cdecl the routine leaves its one argument on the stack, so esp ends four bytes lower than
    // the stdcall caller expects.
    const std::string stack = "Original routine left the wrong stack position";
    // First order leaves out the correction term. At 30 Hz a step spans two 60 Hz frames and moves
    // by 2v + 4a, while two single frames move by (v + a) + (v + 2a) = 2v + 3a.
    const std::string ball_displacement = "Ball displacement depends on refresh rate";
    // The fault takes the platform's movement per host frame as its speed. That is right only at
    // 60 Hz, where the step is 1; at 30 Hz it is twice too large.
    const std::string platform = "Platform-relative speed depends on refresh rate";
    // The right clock adds a whole step on logic frames and nothing on others; the faulty one adds
    // a share on every frame.
    const std::string playhead = "Animation playhead advanced outside its rule tick";
    // Angles are signed 16-bit values that wrap. From 32000 to -32000 the plain difference is
    // -64000, while the shorter arc is 1536; the fault follows the former.
    const std::string arc = "Replay ball angle left the recorded arc between frames";
    // The fault reads the receiver from the first argument, the index output at 0x00C00400, and so
    // tests positions that aren't the receiver's.
    const std::string crossing = "Original goal query did not detect the swept crossing";
    // Two faults give this reason: the primary query returns 1 for a start below the plane without
    // a crossing, and the secondary writes its index before it knows of one.
    const std::string one_side = "Goal query reported a crossing on one side of the plane";
    const std::string step_four = "Sprite search exceeded its pool or matched an inactive entry";
    // The destination lies four bytes after the source, but through another alias, so their
    // difference is at least the count of 64 and the copy runs forward. Each word then reads what
    // the previous one wrote, spreading the first word; a host memmove would keep the overlapping
    // data instead.
    const std::string forward = "Aliased REP MOVSD lost its forward write dependencies";
    // Keyed by the fault's name, which must match faulty_routines() exactly. A row "at 360 Hz" or
    // "at 1000 Hz" is wrong at that display rate only, so its failure proves that the case really
    // runs at that rate. The numbers in the reasons are part of the expected text, so a change in
    // a routine's arithmetic or in a case's inputs can change them.
    const std::map<std::string, Failures> expected = {
        {"lstrlenA with the terminator", {{2, length}, {3, length}, {4, length}}},
        {"lstrlenA keeping its frame", {{2, frame}, {3, frame}, {4, frame}}},
        {"lstrlenA as cdecl", {{2, stack}, {3, stack}, {4, stack}}},
        // Only the negative factor's row gets negative zeros.
        {"scaling with signed zeros", {{5, "Scaling matrix differs from independent expected values"}}},
        {"scaling without its result",
         {{5, "Scaling returned the wrong output pointer"},
          {6, "Scaling returned the wrong output pointer"},
          {7, "Scaling returned the wrong output pointer"}}},
        // Only (0, 0, 5) has a z to drop; its length 0 gives NaN and infinity.
        {"normalization in the plane", {{10, "Normalized vector differs from independently calculated values"}}},
        {"normalization without its result",
         {{8, "Normalization returned the wrong output pointer"},
          {9, "Normalization returned the wrong output pointer"},
          {10, "Normalization returned the wrong output pointer"}}},
        {"product reversed", {{11, "Matrix product differs from independently calculated values"}}},
        {"product without its result", {{11, "Multiplication returned the wrong output pointer"}}},
        {"ball integration of first order", {{12, ball_displacement}}},
        {"ball integration of first order at 360 Hz", {{12, ball_displacement}}},
        {"ball integration of first order at 1000 Hz", {{12, ball_displacement}}},
        // The fixed-point faults are off by less than ten times the velocity tolerance and show
        // in the velocity before the position.
        {"ball gravity in fixed point", {{12, "Ball velocity depends on refresh rate"}}},
        {"sprite search unsigned", {{13, "Sprite search lost its signed tag or register result"}}},
        {"sprite search without flags", {{13, "Sprite search must retain the original successful CMP flags"}}},
        {"sprite search past the pool", {{13, step_four}}},
        {"sprite search leaving the last record", {{13, step_four}}},
        {"builder from the start", {{14, "Original Batwhirl builder published a different UI callback"}}},
        {"interface dispatch unverified", {{14, "UI dispatch admitted an unrelated compiled function"}}},
        {"interface dispatch without row",
         {{14, "Batwhirl callback lost its row argument or draw-loop return address"}}},
        {"actor dispatch of the first player", {{15, "Original actor dispatch did not reach the requested callback"}}},
        {"actor dispatch unverified", {{15, "Actor dispatch admitted an unrelated compiled function"}}},
        {"force integration of first order",
         {{16, "Main-game integration at 30 Hz, axis 1, kind 0: -101.19996 versus -100.59994"}}},
        {"force integration of first order at 360 Hz",
         {{16, "Main-game integration at 360 Hz, axis 1, kind 0: -100.09993 versus -100.59994"}}},
        {"force integration of first order at 1000 Hz",
         {{16, "Main-game integration at 1000 Hz, axis 1, kind 0: -100.0342 versus -100.59994"}}},
        {"force gravity in fixed point",
         {{16, "Main-game integration at 144 Hz, axis 1, kind 1: -1.6002299 versus -1.599999"}}},
        {"drag per frame", {{17, "Ground trajectory at 30 Hz, component 1: 5.765836 versus 5.738216"}}},
        {"drag factor in fixed point", {{17, "Ground trajectory at 30 Hz, component 3: 0.17316923 versus 0.17294197"}}},
        {"drag per frame at 360 Hz", {{17, "Ground trajectory at 360 Hz, component 1: 2.4870536 versus 5.738216"}}},
        {"drag per frame at 1000 Hz", {{17, "Ground trajectory at 1000 Hz, component 1: 1.134098 versus 5.738216"}}},
        {"platform velocity per frame", {{18, platform}}},
        {"platform velocity per frame at 360 Hz", {{18, platform}}},
        {"platform velocity per frame at 1000 Hz", {{18, platform}}},
        {"world velocity turned", {{18, "Rotating platform changed world speed"}}},
        {"world velocity per frame", {{18, "Platform transform changed world speed"}}},
        {"goal type as a word", {{20, "Primary goal query lost its group or byte-sized type output"}}},
        {"goal query marking", {{20, "Goal query overwrote its receiver"}}},
        {"goal query below the plane", {{20, one_side}}},
        {"secondary goal index first", {{20, one_side}}},
        {"secondary goal receiver on the stack", {{20, crossing}}},
        {"continuous rule clock", {{21, playhead}}},
        {"continuous rule clock at 360 Hz", {{21, playhead}}},
        {"continuous rule clock at 1000 Hz", {{21, playhead}}},
        {"playback speed per frame", {{21, "Animation stepping changed its playback speed"}}},
        {"clip completion on any frame", {{21, "Clip completion escaped its rule tick"}}},
        {"blend completion on any frame", {{21, "Blend completion escaped its rule tick"}}},
        {"replay on the long arc", {{23, arc}}},
        {"replay on the long arc at 360 Hz", {{23, arc}}},
        {"replay a frame ahead", {{23, "Replay ball did not finish on the recorded frame"}}},
        {"sampler on the short arc", {{23, "Direct sampler interpolation changed"}}},
        {"memmove as a host copy", {{24, forward}}},
        {"memmove to the physical address", {{24, "Original memmove changed its returned guest address"}}},
    };
    // The loop below finds routines without expectations; the equal sizes also reveal expectations
    // whose routine is gone.
    EXPECT_EQ(faulty_routines().size(), expected.size());
    for (const FaultyRoutine& routine : faulty_routines()) {
        const auto failed = expected.find(routine.fault);
        if (failed == expected.end()) {
            // Reports the missing row and goes on, so that end() is never dereferenced and the
            // other faults are still checked.
            ADD_FAILURE() << "No failures expected of " << routine.fault;
            continue;
        }
        // Only the row at this address changes, so whatever fails is due to this one fault.
        const std::vector<CompiledFunction> table = fixture.with(routine.address, routine.routine);
        // The whole report is compared, so a case outside the fault's list must still pass, and a
        // listed one must fail with exactly its reason.
        EXPECT_EQ(checks::check_cpu(*fixture.xbe, fixture.knowledge, table), expected_report(fixture, failed->second))
            << routine.fault;
    }
}

} // namespace
} // namespace qorn::test
