// The stage clocks: continuous stage and animation-group time between the game's whole logic
// frames, held while the stage holds, and the bounds of the group array.
#include <vector>

#include "hook_fixture.h"
#include "runtime/game_hooks.h"

namespace qorn::test {
namespace {

// The stage's whole-frame counter, which the game raises on logic frames only.
constexpr std::uint32_t counter = 0x0072FF80;
constexpr std::uint32_t flags = 0x0072FF9C;
constexpr std::uint32_t groups = 0x00900000;
constexpr std::uint32_t group_table = 0x00910000;

class StageClocks : public HookTest {};

// Four groups in a table of 0xA4-byte records, with the group count at offset 8 of a separate
// table. The float 2.0 divides a group's frame to give its time, so frame 20 reads as 10.
struct Stage : HookState {
    Stage()
    {
        store32(0x0072FF78, groups);
        store32(0x00730130, group_table);
        store_f32(0x006C7F48, 2.0f);
        groups_count(4);
    }
    void groups_count(std::uint32_t n) { store32(group_table + 8, n); }
    float stage_time()
    {
        // The result comes back as float bits in the lowest lane of xmm0, as the game's own code
        // would have left it.
        native_stage_time(cpu, *memory);
        return value_of(cpu.floating.xmm[0][0]);
    }
    float group_time(std::uint32_t record)
    {
        // The group's record goes in through esi and the time comes out in the lowest lane of
        // xmm2.
        cpu.registers[esi] = record;
        native_stage_group_time(cpu, *memory);
        return value_of(cpu.floating.xmm[2][0]);
    }
};

TEST_F(StageClocks, StageTimeAdvancesByTheFramesShareWhileTheCounterStepsEveryOtherFrame)
{
    Stage s;
    s.store32(counter, 10);
    s.cpu.floating.xmm[0] = {1, 2, 3, 4};
    std::vector<float> times;
    // Even passes are logic frames. The counter is raised after the drawing, so it already reads
    // 11 on the pass that must give 10.5. The clock therefore adds the frame's share to the last
    // logic value and cannot use the counter there.
    for (int i = 0; i < 6; ++i) {
        const bool logic = i % 2 == 0;
        frame_step = step_of(0.5f, logic ? 0.0f : 0.5f, logic);
        times.push_back(s.stage_time());
        if (logic)
            s.store32(counter, s.load32(counter) + 1); // the game's step, after the drawing
    }
    EXPECT_EQ(times, (std::vector<float>{10, 10.5f, 11, 11.5f, 12, 12.5f}));
    EXPECT_EQ(s.cpu.floating.xmm[0][1], 2U) << "the other lanes stay";

    // The 0x4 bit holds the stage. The counter stands at 13 by now, yet the time stays at the last
    // drawn 12.5.
    s.memory->store<std::uint8_t>(flags, 0x4);
    frame_step = step_of(0.5f, 0.0f, true);
    EXPECT_EQ(s.stage_time(), 12.5f) << "a holding stage stands still";
    s.store32(counter, 20);
    EXPECT_EQ(s.stage_time(), 20.0f) << "the counter jumped: its exact value";
    // A running stage would expect the next value, 21, on its next logic frame. Expecting that
    // while held would make the unchanged counter look like a jump.
    EXPECT_EQ(s.state->hooks.stage_frame, 20U) << "a holding stage does not expect the next frame";
    frame_step = step_of(0.5f, 0.5f, false);
    EXPECT_EQ(s.stage_time(), 20.0f);
}

TEST_F(StageClocks, GroupTimeFollowsEachGroupsPlaybackStep)
{
    Stage s;
    const std::uint32_t forward = groups + 0xA4, backward = groups + 2 * 0xA4, still = groups + 3 * 0xA4;
    // The first word of a record chooses the step per logic frame: 0 plays forward, 2 backward,
    // and 1 stands still.
    s.store32(forward + 0, 0);  // step 1
    s.store32(backward + 0, 2); // step -1
    s.store32(still + 0, 1);    // step 0
    s.store32(forward + 4, 20);
    s.store32(backward + 4, 40);
    s.store32(still + 4, 7);
    std::vector<float> ahead, back, stopped;
    for (int i = 0; i < 5; ++i) {
        const bool logic = i % 2 == 0;
        // Group frames change before the drawing, unlike the stage counter, so the first pass
        // draws the starting values. In between, half a step divided by 2.0 adds 0.25: frame 20
        // gives 10, then 10.25, and frame 21 gives 10.5.
        if (logic && i > 0) { // the game's step, before the drawing
            s.store32(forward + 4, s.load32(forward + 4) + 1);
            s.store32(backward + 4, s.load32(backward + 4) - 1);
        }
        frame_step = step_of(0.5f, logic ? 0.0f : 0.5f, logic);
        ahead.push_back(s.group_time(forward));
        back.push_back(s.group_time(backward));
        stopped.push_back(s.group_time(still));
    }
    EXPECT_EQ(ahead, (std::vector<float>{10, 10.25f, 10.5f, 10.75f, 11}));
    EXPECT_EQ(back, (std::vector<float>{20, 19.75f, 19.5f, 19.25f, 19}));
    EXPECT_EQ(stopped, (std::vector<float>(5, 3.5f)));

    // The forward group was at frame 22, so 50 is not its next frame. The time becomes 50 / 2 = 25
    // at once and does not glide there.
    s.store32(forward + 4, 50);
    EXPECT_EQ(s.group_time(forward), 25.0f) << "a frame that does not follow the step resynchronises";
}

TEST_F(StageClocks, TheGroupArrayIsBounded)
{
    Stage s;
    s.groups_count(4097);
    EXPECT_EQ(boundary_of([&] { s.group_time(groups); }),
              boundary(0x0007F5E2, "stage animation group count exceeds its bound"));
    s.groups_count(4096);
    // Index 4095 is the last record of the largest allowed array. Its frame was never set, so its
    // time is 0, and the clocks grow to one for each group.
    EXPECT_EQ(s.group_time(groups + 4095 * 0xA4), 0.0f);
    EXPECT_EQ(s.state->hooks.group_clocks.size(), 4096U);

    // The count has to go back to 4, since with 4096 groups the record at index 4 would be valid.
    s.groups_count(4);
    // The three addresses are 4 bytes into a record, one record before the array, and the record
    // just past its end.
    for (const std::uint32_t outside : {groups + 0xA4 + 4, groups - 0xA4, groups + 4 * 0xA4}) {
        EXPECT_EQ(boundary_of([&] { s.group_time(outside); }),
                  boundary(0x0007F5E2, "stage animation clock is outside its group array"))
            << std::hex << outside;
    }
}

} // namespace
} // namespace qorn::test
