// The frame-step routines of patched sites: the interpolated clip time, the scaled angular
// threshold, the fractional quaternion step and the continuous response factor.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

#include "cpu.h"
#include "runtime/fixtures.h"
#include "runtime/frame_pacing.h"
#include "support/error_text.h"

namespace qorn {
namespace {

using test::HostBlock;

constexpr std::uint32_t object = 0x1000;
constexpr std::uint32_t clip = object + 0x40;
constexpr std::uint32_t second_clip = object + 0x58;

std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }
float value_of(std::uint32_t pattern) { return std::bit_cast<float>(pattern); }

struct FrameRoutines : ::testing::Test {
    HostBlock ram{0x10000};
    Memory memory{0, ram.span()};

    void TearDown() override
    {
        frame_step = FrameStep{};
        logic_steps = 0;
        clip_cache.clear();
    }
    void frame(float phase, bool logic, float delta = 1.0f, float interval = 1.0f)
    {
        frame_step.phase = phase;
        frame_step.logic = logic;
        frame_step.delta = delta;
        frame_step.interval = interval;
    }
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

TEST_F(FrameRoutines, ClipTimeStaysWhenNothingIsToBeInterpolated)
{
    const std::uint32_t nan_pattern = 0x7FC01234;
    put_clip(clip, 10, 2, 0, 30);
    memory.store<std::uint32_t>(clip + 12, nan_pattern);
    frame(0.0f, true);
    EXPECT_EQ(frame_clip_sample(memory, object, false), nan_pattern);

    memory.store<std::uint32_t>(clip + 12, bits(10));
    frame(0.5f, true, 0.5f, 1.0f);
    EXPECT_EQ(frame_clip_sample(memory, object, false), bits(10)) << "delta overridden";
    frame(0.5f, true, NAN, NAN);
    EXPECT_EQ(frame_clip_sample(memory, object, false), bits(10)) << "not a number";

    put_clip(clip, 10, 2, 0, 30, 0x2);
    frame(0.5f, true);
    EXPECT_EQ(frame_clip_sample(memory, object, false), bits(10)) << "held clip";
}

TEST_F(FrameRoutines, LogicFrameAdvancesTowardsTheEndOfPlay)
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
    frame(0.5f, true);
    for (const Case& c : cases) {
        put_clip(clip, 10, c.speed, c.first, c.last, 0, c.scale);
        EXPECT_EQ(value_of(frame_clip_sample(memory, object, false)), c.expected) << c.what;
    }
    put_clip(second_clip, 20, 2, 0, 30);
    EXPECT_EQ(value_of(frame_clip_sample(memory, object, true)), 21.0f) << "the second clip";
}

TEST_F(FrameRoutines, IntermediateFrameUsesOnlyACurrentMatchingSample)
{
    put_clip(clip, 10, 100, 0, 1000);
    logic_steps = 7;
    frame(0.25f, false);
    EXPECT_EQ(frame_clip_sample(memory, object, false), bits(10)) << "no sample";

    clip_cache[clip] = ClipSample{7, bits(10), 0 | (40u << 16), 10, 4};
    EXPECT_EQ(value_of(frame_clip_sample(memory, object, false)), 11.0f);

    clip_cache[clip] = ClipSample{7, bits(10), 0 | (10u << 16), 10, 4};
    EXPECT_EQ(value_of(frame_clip_sample(memory, object, false)), 10.0f) << "clamped";

    clip_cache[clip] = ClipSample{6, bits(10), 0 | (40u << 16), 10, 4};
    EXPECT_EQ(frame_clip_sample(memory, object, false), bits(10)) << "previous logic step";

    clip_cache[clip] = ClipSample{7, bits(9), 0 | (40u << 16), 10, 4};
    EXPECT_EQ(frame_clip_sample(memory, object, false), bits(10)) << "time changed since";
}

TEST_F(FrameRoutines, RotationThresholdScalesTheAngleOfLaneZero)
{
    FloatingState state;
    const __m128 outside = _mm_setr_ps(2.0f, 5.0f, 6.0f, 7.0f);
    const __m128 same = frame_rotation_threshold(state, outside, 1.0f);
    EXPECT_EQ(std::memcmp(&same, &outside, 16), 0);

    const __m128 right_angle = _mm_setr_ps(0.0f, 5.0f, 6.0f, 7.0f);
    FloatingScope scope(state);
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, frame_rotation_threshold(state, right_angle, 0.5f));
    EXPECT_FLOAT_EQ(lanes[0], std::cos(std::numbers::pi_v<float> / 4));
    EXPECT_EQ(lanes[1], 5.0f);
    EXPECT_EQ(lanes[3], 7.0f);
    EXPECT_EQ(state.loaded, 1) << "the guest state is loaded again";
}

struct Quaternion {
    float x, y, z, w;
};

TEST_F(FrameRoutines, QuaternionStepRaisesTheRotationToAPower)
{
    FloatingState state;
    const auto put = [&](Quaternion q) {
        memory.store<std::uint32_t>(0x200, bits(q.x));
        memory.store<std::uint32_t>(0x204, bits(q.y));
        memory.store<std::uint32_t>(0x208, bits(q.z));
        memory.store<std::uint32_t>(0x20C, bits(q.w));
    };
    const auto get = [&] {
        return Quaternion{value_of(memory.load<std::uint32_t>(0x200)),
                          value_of(memory.load<std::uint32_t>(0x204)),
                          value_of(memory.load<std::uint32_t>(0x208)),
                          value_of(memory.load<std::uint32_t>(0x20C))};
    };

    frame_quaternion_step(state, memory, 0xF0000000, 1.0f, false); // touches nothing

    put({0, 0, 0, 1});
    frame_quaternion_step(state, memory, 0x200, 0.5f, false);
    Quaternion q = get();
    EXPECT_EQ(q.w, 1.0f);
    EXPECT_EQ(q.z, 0.0f);

    const double half = std::numbers::pi / 4; // a quarter turn about z
    put({0, 0, static_cast<float>(std::sin(half)), static_cast<float>(std::cos(half))});
    frame_quaternion_step(state, memory, 0x200, 0.0f, true);
    q = get();
    EXPECT_EQ(q.z, 0.0f);
    EXPECT_EQ(q.w, 1.0f);

    put({0, 0, static_cast<float>(std::sin(half)), static_cast<float>(std::cos(half))});
    frame_quaternion_step(state, memory, 0x200, 2.0f, true);
    q = get();
    EXPECT_EQ(q.x, 0.0f);
    EXPECT_FLOAT_EQ(q.z, static_cast<float>(std::sin(half / 2)));
    EXPECT_FLOAT_EQ(q.w, static_cast<float>(std::cos(half / 2)));

    put({0, 0, static_cast<float>(std::sin(half)), static_cast<float>(std::cos(half))});
    frame_quaternion_step(state, memory, 0x200, 2.0f, false);
    q = get();
    EXPECT_NEAR(q.z, 1.0f, 1e-6f);
    EXPECT_NEAR(q.w, 0.0f, 1e-6f);
}

TEST_F(FrameRoutines, ResponseFactorCoversTheFrameAndRefusesCoefficientsAboveOne)
{
    constexpr float infinity = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float delta, coefficient;
        double expected; // NaN: refused
    };
    const Case cases[] = {
        // One whole step leaves the coefficient untouched, even one that is refused elsewhere.
        {1.0f, 0.02f, 0.02f},
        {1.0f, 7.0f, 7.0f},
        {0.5f, 0.02f, 1.0 - std::sqrt(0.98)},
        {2.0f, 0.5f, 0.75},
        {0.25f, -1.0f, 1.0 - std::pow(2.0, 0.25)},
        {0.0f, 0.5f, 0.0},
        {0.0f, 1.0f, 0.0},
        {0.3f, 1.0f, 1.0},
        {0.5f, 1.5f, nan},
        {0.0f, infinity, nan},
        {0.5f, nan, nan},
        {0.5f, -infinity, nan},
    };
    for (const Case& c : cases) {
        frame_step.delta = c.delta;
        FloatingState state;
        if (std::isnan(c.expected)) {
            EXPECT_EQ(test::error_of([&] { continuous_response_factor(state, c.coefficient); }),
                      "Invalid continuous response coefficient")
                << c.delta << " " << c.coefficient;
        } else {
            EXPECT_FLOAT_EQ(continuous_response_factor(state, c.coefficient), static_cast<float>(c.expected))
                << c.delta << " " << c.coefficient;
        }
    }
    // Called from translated code, the guest's floating-point state is loaded again afterwards.
    frame_step.delta = 0.5f;
    FloatingState state;
    FloatingScope scope(state);
    EXPECT_FLOAT_EQ(continuous_response_factor(state, 0.5f), static_cast<float>(1.0 - std::sqrt(0.5)));
    EXPECT_EQ(state.loaded, 1);
}

} // namespace
} // namespace qorn
