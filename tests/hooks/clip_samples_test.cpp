// Clip-time samples: how each animation clip advanced on the last logic steps, kept per
// thread, and the clip time that the pose drawn between two logic steps is given.
#include <bit>

#include "hook_fixture.h"
#include "hooks/clip_samples.h"
#include "runtime/frame_routines.h"
#include "runtime/game_hooks.h"
#include "support/kernel_state_fixture.h"

namespace qorn::test {
namespace {

// Clip records are built by hand in a block of guest memory, and the clip time handed out for
// drawing is compared with figures worked out beforehand. On a logic step that time is projected
// from the record itself; between logic steps it comes from a sample in clip_map(), keyed by the
// clip's address and stamped with logic_frames. Both frame_step and logic_frames are shared state
// that steers the results, so they are set before the calls that depend on them.
constexpr std::uint32_t object = 0x00850000;
constexpr std::uint32_t clip = object + 0x40;
constexpr std::uint32_t second_clip = object + 0x58;

struct ClipSamples : HookTest {
    // Must stay declared before memory: members are built in declaration order, and memory is
    // constructed from this block.
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(0x01000000);
    Memory memory{0, ram};

    void frame(float phase, bool logic, float delta = 1.0f, float interval = 1.0f)
    {
        frame_step.phase = phase;
        frame_step.logic = logic;
        frame_step.delta = delta;
        frame_step.interval = interval;
    }
    // The speed scale lives in the object and not in the clip, so it is written at object + 4
    // whichever clip is being filled, and a later call replaces it for both clips.
    void put_clip(std::uint32_t at, float time, float speed, std::uint16_t first,
                  std::uint16_t last, std::uint16_t flags = 0, float scale = 1.0f)
    {
        memory.store<std::uint32_t>(object + 4, bits(scale));
        memory.store<std::uint16_t>(at, flags);
        memory.store<std::uint16_t>(at + 2, first);
        memory.store<std::uint16_t>(at + 4, last);
        memory.store<std::uint32_t>(at + 8, bits(speed));
        memory.store<std::uint32_t>(at + 12, bits(time));
    }
};

TEST_F(ClipSamples, ClipTimeStaysWhenNothingIsToBeInterpolated)
{
    const std::uint32_t nan_pattern = 0x7FC01234;
    put_clip(clip, 10, 2, 0, 30);
    // A NaN never equals itself, so the time is compared as raw bits; a match also shows that the
    // pattern came through with its payload intact.
    memory.store<std::uint32_t>(clip + 12, nan_pattern);
    frame(0.0f, true);
    EXPECT_EQ(frame_clip_sample(memory, object, false), nan_pattern);

    memory.store<std::uint32_t>(clip + 12, bits(10));
    // With a delta that differs from the interval the projection is skipped; otherwise speed 2 at
    // phase 0.5 would turn 10 into 11.
    frame(0.5f, true, 0.5f, 1.0f);
    EXPECT_EQ(frame_clip_sample(memory, object, false), bits(10)) << "delta overridden";
    frame(0.5f, true, NAN, NAN);
    EXPECT_EQ(frame_clip_sample(memory, object, false), bits(10)) << "not a number";

    put_clip(clip, 10, 2, 0, 30, 0x2);
    frame(0.5f, true);
    EXPECT_EQ(frame_clip_sample(memory, object, false), bits(10)) << "held clip";
}

TEST_F(ClipSamples, LogicFrameAdvancesTowardsTheEndOfPlay)
{
    struct Case {
        const char* what;
        float speed;
        float scale;
        std::uint16_t first;
        std::uint16_t last;
        float expected;
    };
    const Case cases[] = {
        {"clamped at the last frame", 2, 1, 0, 10, 10},
        {"inside the clip", 2, 1, 0, 30, 11},
        {"object speed scale", 2, 1.5f, 0, 30, 11.5f},
        {"backwards, clamped at the first frame", -4, 1, 9, 30, 9},
        {"backwards, inside", -4, 1, 2, 30, 8},
        {"stopped", 0, 1, 12, 30, 10},
    };
    // Half a step is projected: time + speed * scale * 0.5, held between first and last. Speed 2
    // with scale 1.5 gives 10 + 1.5 = 11.5, and speed -4 gives 8, which a first frame of 9 raises
    // to 9.
    frame(0.5f, true);
    for (const Case& c : cases) {
        put_clip(clip, 10, c.speed, c.first, c.last, 0, c.scale);
        EXPECT_EQ(value_of(frame_clip_sample(memory, object, false)), c.expected) << c.what;
    }
    put_clip(second_clip, 20, 2, 0, 30);
    EXPECT_EQ(value_of(frame_clip_sample(memory, object, true)), 21.0f) << "the second clip";
}

TEST_F(ClipSamples, IntermediateFrameUsesOnlyACurrentMatchingSample)
{
    // Speed 100 would give 35 at phase 0.25, so a result of 11 can only come from the sample and
    // not from the record.
    put_clip(clip, 10, 100, 0, 1000);
    logic_frames = 7;
    frame(0.25f, false);
    EXPECT_EQ(frame_clip_sample(memory, object, false), bits(10)) << "no sample";

    // The bounds word holds the first frame in its low half and the last in its high half. The
    // result is before + increment * phase, here 10 + 4 * 0.25 = 11.
    clip_map()[clip] = ClipSample{7, bits(10), 0 | (40u << 16), 10, 4};
    EXPECT_EQ(value_of(frame_clip_sample(memory, object, false)), 11.0f);

    clip_map()[clip] = ClipSample{7, bits(10), 0 | (10u << 16), 10, 4};
    EXPECT_EQ(value_of(frame_clip_sample(memory, object, false)), 10.0f) << "clamped";

    clip_map()[clip] = ClipSample{6, bits(10), 0 | (40u << 16), 10, 4};
    EXPECT_EQ(frame_clip_sample(memory, object, false), bits(10)) << "previous logic step";

    // The sample was taken when the record's time was 9 and the record now says 10, so it is
    // ignored and the record's own time is returned.
    clip_map()[clip] = ClipSample{7, bits(9), 0 | (40u << 16), 10, 4};
    EXPECT_EQ(frame_clip_sample(memory, object, false), bits(10)) << "time changed since";
}

TEST_F(ClipSamples, ACommitKeepsTheLatestSampleOfTheCurrentAndPreviousLogicFrame)
{
    put_clip(clip, 10, 1, 0, 100);
    logic_frames = 5;
    frame_clip_commit(memory, clip, 0x00640000, 9.0f, 1.0f);
    // A second commit in the same logic frame replaces the first, while time_bits is read from the
    // record in memory, hence 10 and not 9.5.
    frame_clip_commit(memory, clip, 0x00640001, 9.5f, 0.5f);
    ASSERT_EQ(clip_map().size(), 1U);
    const ClipSample sample = clip_map().at(clip);
    EXPECT_EQ(sample.frame, 5U);
    EXPECT_EQ(sample.time_bits, bits(10));
    EXPECT_EQ(sample.bounds, 0x00640001U);
    EXPECT_EQ(sample.before, 9.5f);
    EXPECT_EQ(sample.increment, 0.5f);

    logic_frames = 6;
    frame_clip_commit(memory, second_clip, 0, 0, 0);
    EXPECT_EQ(clip_map().count(clip), 1U) << "the previous logic frame's sample stays";
    logic_frames = 7;
    frame_clip_commit(memory, second_clip, 0, 0, 0);
    EXPECT_EQ(clip_map().count(clip), 0U) << "older samples go at the first commit of a later frame";

    // The sample left from frame 7 is now two frames old. The clip address lies far outside the 16
    // MB block, so the commit throws, but only after pruning has emptied the map.
    logic_frames = 9;
    EXPECT_THROW(frame_clip_commit(memory, 0x0FFFFFF8, 0, 0, 0), std::runtime_error);
    EXPECT_TRUE(clip_map().empty()) << "pruned before the fault";
}

TEST_F(ClipSamples, CopiesAndResetsFollowTheGamesOwnRecordCopies)
{
    clip_map()[second_clip] = ClipSample{1, 2, 3, 4, 5};
    frame_clip_copy(object);
    EXPECT_TRUE(clip_map().empty()) << "copying a clip without a sample erases the blended one";

    clip_map()[clip] = ClipSample{1, 2, 3, 4, 5};
    frame_clip_copy(object);
    EXPECT_EQ(clip_map().at(second_clip).before, 4.0f);
    // The second reset finds no sample and must do nothing; the copy under second_clip is a
    // separate entry and survives both.
    frame_clip_reset(clip);
    frame_clip_reset(clip);
    EXPECT_EQ(clip_map().count(clip), 0U);
    EXPECT_EQ(clip_map().size(), 1U);
}

} // namespace
} // namespace qorn::test
