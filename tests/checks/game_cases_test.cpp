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

struct CaseRow {
    const char* name;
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
    for (int number = 1; number <= 25; ++number) {
        const CaseRow& row = case_rows[number - 1];
        if (number > 1)
            results += ',';
        results += fmt::format("{{\"name\":\"{}\",\"address\":\"0x{:08X}\",\"passed\":", row.name, row.address);
        const auto failure = failed.find(number);
        results += failure == failed.end() ? "true}" : "false,\"reason\":" + json_escape(failure->second) + "}";
    }
    return fmt::format("{{\"format\":\"qorn-cpu-check-v1\",\"passed\":{},\"sha256\":\"{}\",\"compiled_functions\":25,"
                       "\"cases\":25,\"failures\":{},\"kernel_bindings\":0,\"platform_bindings\":0,\"results\":[{}]}}",
                       failed.empty(), fixture.xbe->sha256, failed.size(), results);
}

TEST(GameCases, EveryCasePassesOnRoutinesThatComputeWhatTheGamesDo)
{
    GameRoutineFixture fixture;
    const FrameStep custom{0.5f, 0.25f, false, 0.5f, true, 0.125f};
    frame_step = custom;
    EXPECT_EQ(checks::check_cpu(*fixture.xbe, fixture.knowledge, fixture.functions), expected_report(fixture, {}));
    // Every case that steps the frame puts the thread's record back.
    EXPECT_EQ(frame_step.delta, custom.delta);
    EXPECT_EQ(frame_step.phase, custom.phase);
    EXPECT_EQ(frame_step.logic, custom.logic);
    EXPECT_EQ(frame_step.previous_phase, custom.previous_phase);
    frame_step = FrameStep{};
}

struct Fault {
    const char* routine;
    std::uint32_t address;
    GuestRoutine faulty;
    std::map<int, std::string> failed;
};

TEST(GameCases, ARoutineWithOneFaultFailsTheCasesThatCallItWithTheirReasons)
{
    GameRoutineFixture fixture;
    const std::string length = "String length differs";
    const std::string frame = "SEH chain was not restored";
    const std::string stack = "Original routine left the wrong stack position";
    const std::string forward = "Aliased REP MOVSD lost its forward write dependencies";
    const Fault faults[] = {
        {"lstrlenA with the terminator", 0x00308BDE, faulty::string_length_with_terminator,
         {{2, length}, {3, length}, {4, length}}},
        {"lstrlenA keeping its frame", 0x00308BDE, faulty::string_length_keeping_its_frame,
         {{2, frame}, {3, frame}, {4, frame}}},
        {"lstrlenA as cdecl", 0x00308BDE, faulty::string_length_as_cdecl, {{2, stack}, {3, stack}, {4, stack}}},
        // Only the negative factor's row gets negative zeros.
        {"scaling with signed zeros", 0x0032E876, faulty::matrix_scaling_with_signed_zeros,
         {{5, "Scaling matrix differs from independent expected values"}}},
        // Only (0, 0, 5) has a z to drop; its length 0 gives NaN and infinity.
        {"normalization in the plane", 0x0032EB5A, faulty::vector_normalization_in_the_plane,
         {{10, "Normalized vector differs from independently calculated values"}}},
        {"product reversed", 0x0032EBD6, faulty::matrix_product_reversed,
         {{11, "Matrix product differs from independently calculated values"}}},
        {"ball integration of first order", 0x0008A2C0, faulty::ball_integration_first_order,
         {{12, "Ball displacement depends on refresh rate"}}},
        {"sprite search unsigned", 0x00073900, faulty::sprite_search_unsigned,
         {{13, "Sprite search lost its signed tag or register result"}}},
        {"sprite search without flags", 0x00073900, faulty::sprite_search_without_flags,
         {{13, "Sprite search must retain the original successful CMP flags"}}},
        {"builder from the start", 0x000F3E40, faulty::interface_builder_from_the_start,
         {{14, "Original Batwhirl builder published a different UI callback"}}},
        {"interface dispatch unverified", 0x00077080, faulty::interface_dispatch_unverified,
         {{14, "UI dispatch admitted an unrelated compiled function"}}},
        {"interface dispatch without row", 0x00077080, faulty::interface_dispatch_without_row,
         {{14, "Batwhirl callback lost its row argument or draw-loop return address"}}},
        {"actor dispatch of the first player", 0x0009DAB0, faulty::actor_dispatch_first_player,
         {{15, "Original actor dispatch did not reach the requested callback"}}},
        {"actor dispatch unverified", 0x0009DAB0, faulty::actor_dispatch_unverified,
         {{15, "Actor dispatch admitted an unrelated compiled function"}}},
        {"force integration of first order", 0x0008FE80, faulty::force_integration_first_order,
         {{16, "Main-game integration at 30 Hz, axis 1, kind 0: -101.19996 versus -100.59994"}}},
        {"drag per frame", 0x0008B3B0, faulty::contact_drag_per_frame,
         {{17, "Ground trajectory at 30 Hz, component 1: 5.765836 versus 5.738216"}}},
        {"platform velocity per frame", 0x0007B320, faulty::platform_velocity_per_frame,
         {{18, "Platform-relative speed depends on refresh rate"}}},
        {"world velocity turned", 0x0007E300, faulty::world_velocity_turned,
         {{18, "Rotating platform changed world speed"}}},
        {"goal type as a word", 0x00012F30, faulty::primary_goal_query_word_type,
         {{20, "Primary goal query lost its group or byte-sized type output"}}},
        {"goal query marking", 0x00012F30, faulty::primary_goal_query_marking,
         {{20, "Goal query overwrote its receiver"}}},
        {"continuous rule clock", 0x00097D20, faulty::rule_clock_continuous,
         {{21, "Animation playhead advanced outside its rule tick"}}},
        {"clip completion on any frame", 0x0009AEA0, faulty::clip_completion_any_frame,
         {{21, "Clip completion escaped its rule tick"}}},
        {"replay on the long arc", 0x0008CAF0, faulty::replay_ball_long_arc,
         {{23, "Replay ball angle left the recorded arc between frames"}}},
        {"sampler on the short arc", 0x0027A2E0, faulty::replay_sampler_short_arc,
         {{23, "Direct sampler interpolation changed"}}},
        {"memmove as a host copy", 0x0030D820, faulty::memory_move_host_copy, {{24, forward}}},
        {"memmove to the physical address", 0x0030D820, faulty::memory_move_physical_result,
         {{24, "Original memmove changed its returned guest address"}}},
    };
    for (const Fault& fault : faults) {
        const std::vector<CompiledFunction> table = fixture.with(fault.address, fault.faulty);
        EXPECT_EQ(checks::check_cpu(*fixture.xbe, fixture.knowledge, table), expected_report(fixture, fault.failed))
            << fault.routine;
    }
}

} // namespace
} // namespace qorn::test
