// The world tilt response: a precise copy of each tilt angle carries the fraction the game's
// 16-bit steps drop, the continuous form of each step covers the frame's share of steps, and
// the game's own result stands at its rate until a precise copy exists.
#include "hook_fixture.h"
#include "runtime/game_hooks.h"

namespace qorn::test {
namespace {

// The first of four 60-byte records. The angles used here lie at +0 and +2 of a record and map to
// neighbouring slots, so tilt + 62 is slot 3. The array ends at tilt + 240, which is 0x0073EA20.
constexpr std::uint32_t tilt = 0x0073E930;

class WorldTilt : public HookTest {};

struct Tilt : HookState {
    void angle(std::uint32_t field, std::int16_t value) { memory->store<std::uint16_t>(field, static_cast<std::uint16_t>(value)); }
    std::uint32_t response(std::uint32_t field, std::uint32_t difference, bool mode = false)
    {
        return frame_world_response(cpu.floating, *memory, field, difference, mode);
    }
};

TEST_F(WorldTilt, AtTheGamesRateWithoutAPreciseCopyTheGamesOwnResultStands)
{
    Tilt s;
    // 0xFFF0 is -16 as a 16-bit difference; a quarter of it, -4, comes back sign-extended to 32
    // bits.
    EXPECT_EQ(s.response(tilt, 0xFFF0), 0xFFFFFFFCU);
    EXPECT_EQ(frame_world_decay(s.cpu.floating, *s.memory, tilt + 2, 0x1234), 0x1234U);
    EXPECT_EQ(frame_world_steering(s.cpu.floating, *s.memory, tilt + 60, 5, 0x4321), 0x4321U);
    for (const WorldSlot& slot : presentation_state().world)
        EXPECT_FALSE(slot.valid);
}

TEST_F(WorldTilt, APreciseCopyCarriesTheFractionAndWraps)
{
    Tilt s;
    WorldSlot& slot = presentation_state().world[0];
    s.angle(tilt, 100);
    slot = WorldSlot{100.0, 100, true, 0};
    EXPECT_EQ(s.response(tilt, 40), 10U);
    EXPECT_EQ(slot.precise, 110.0);

    s.angle(tilt, 32760);
    slot = WorldSlot{32760.0, 32760, true, 0};
    // 32760 + 25 = 32785 is past the signed 16-bit range, so the copy wraps to 32785 - 65536 =
    // -32751, and written holds the same angle as raw bits, 0x8011.
    EXPECT_EQ(s.response(tilt, 100), 25U);
    EXPECT_EQ(slot.precise, -32751.0);
    EXPECT_EQ(slot.written, 0x8011);

    // Memory now holds 500 while slot.written is still 0x8011, so the old copy no longer describes
    // the angle.
    s.angle(tilt, 500);
    EXPECT_EQ(s.response(tilt, 40), 10U) << "the game set the angle: the copy restarts from it";
    EXPECT_EQ(slot.precise, 510.0);
    EXPECT_EQ(s.response(tilt, 40, true), 10U) << "written by another hook: restarts as well";
    EXPECT_EQ(slot.owner, 1U);
}

TEST_F(WorldTilt, TwoStepsOfEachResponseInOneFrame)
{
    Tilt s;
    frame_step = step_of(2.0f, 0.0f, true);
    s.angle(tilt, 1000);
    EXPECT_EQ(s.response(tilt, 64), 28U) << "k = 1 - 0.75^2 = 0.4375";
    s.angle(tilt + 2, 1000);
    // The factor is slightly below 0.8, so the product falls just short of 640 and the cut
    // fraction leaves 639.
    EXPECT_EQ(frame_world_decay(s.cpu.floating, *s.memory, tilt + 2, 0), 639U) << "1000 x 0.7999999970197678^2";
    s.angle(tilt + 62, -300);
    // q = (-300 - 60) x 0.16.../0.36...; p' = 0.64...^2 (p - q) + q.
    const double q = (-300.0 - 60.0) * 0.16000000476837162 / 0.35999999284744266;
    // Taken singly with -360 held for the frame, the steps are 0.64 x -300 - 57.6 = -249.6 and
    // then 0.64 x -249.6 - 57.6 = -217.344. Such a step stands still at q = -160, so 0.4096 x -140
    // - 160 reaches the same value at once.
    const double next = 0.6400000071525573 * 0.6400000071525573 * (-300.0 - q) + q;
    EXPECT_EQ(frame_world_steering(s.cpu.floating, *s.memory, tilt + 62, 60, 0),
              static_cast<std::uint16_t>(static_cast<std::int32_t>(next)));
    EXPECT_TRUE(presentation_state().world[3].valid);
    EXPECT_EQ(presentation_state().world[3].owner, 2U);
}

TEST_F(WorldTilt, OnlyTheGamesTiltFieldsAndRecordsAreAccepted)
{
    Tilt s;
    // In turn: an odd address, a field of the record that is no angle, the first address past the
    // array, and the record before it.
    for (const std::uint32_t field : {tilt + 1, tilt + 4, tilt + 240, tilt - 60})
        EXPECT_EQ(error_of([&] { s.response(field, 0); }), "World response is outside the original tilt array");
    presentation_state().world[0].valid = true;
    presentation_state().world[1].valid = true;
    presentation_state().world[2].valid = true;
    // Resetting one record drops both of its slots and leaves slot 2, which belongs to the next
    // record.
    frame_reset_world(tilt);
    EXPECT_FALSE(presentation_state().world[0].valid);
    EXPECT_FALSE(presentation_state().world[1].valid);
    EXPECT_TRUE(presentation_state().world[2].valid);
    EXPECT_EQ(error_of([&] { frame_reset_world(tilt + 2); }), "World initializer is not at a record boundary");
    EXPECT_EQ(error_of([&] { frame_reset_world(0x0073EA20); }), "World response is outside the original tilt array");
    frame_reset_world();
    EXPECT_FALSE(presentation_state().world[2].valid);
}

} // namespace
} // namespace qorn::test
