// The frame-step routines of patched sites: the scaled angular threshold and the fractional
// quaternion step.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numbers>

#include "cpu.h"
#include "runtime/fixtures.h"

namespace qorn {
namespace {

using test::HostBlock;

// Guest memory is written here through integer loads and stores, so floats cross it as bit
// patterns and no conversion can change them.
std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }
float value_of(std::uint32_t pattern) { return std::bit_cast<float>(pattern); }

// The memory is built over the span of the RAM, so the RAM has to be declared first: members are
// constructed in order and destroyed in reverse.
struct FrameRoutines : ::testing::Test {
    HostBlock ram{0x10000};
    Memory memory{0, ram.span()};
};

TEST_F(FrameRoutines, RotationThresholdScalesTheAngleOfLaneZero)
{
    FloatingState state;
    // Lane zero holds 2.0, which is no cosine of a real angle, so all 16 bytes must come back
    // unchanged.
    const __m128 outside = _mm_setr_ps(2.0f, 5.0f, 6.0f, 7.0f);
    const __m128 same = frame_rotation_threshold(state, outside, 1.0f);
    EXPECT_EQ(std::memcmp(&same, &outside, 16), 0);

    const __m128 right_angle = _mm_setr_ps(0.0f, 5.0f, 6.0f, 7.0f);
    FloatingScope scope(state);
    alignas(16) float lanes[4];
    // A cosine of 0 is an angle of pi/2; scaled by 0.5 it is pi/4, whose cosine is about 0.7071.
    // The other lanes pass through.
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

    // Nothing backs this address, so a load or store would raise and fail the test: a step of 1
    // has to return before it.
    frame_quaternion_step(state, memory, 0xF0000000, 1.0f, false); // touches nothing

    // The identity has no rotation axis and a zero sine; dividing by that sine would give NaN
    // instead of these exact values.
    put({0, 0, 0, 1});
    frame_quaternion_step(state, memory, 0x200, 0.5f, false);
    Quaternion q = get();
    EXPECT_EQ(q.w, 1.0f);
    EXPECT_EQ(q.z, 0.0f);

    const double half = std::numbers::pi / 4; // a quarter turn about z
    put({0, 0, static_cast<float>(std::sin(half)), static_cast<float>(std::cos(half))});
    // With the flag set the step divides the angle, yet a step of 0 must give the exact identity.
    frame_quaternion_step(state, memory, 0x200, 0.0f, true);
    q = get();
    EXPECT_EQ(q.z, 0.0f);
    EXPECT_EQ(q.w, 1.0f);

    put({0, 0, static_cast<float>(std::sin(half)), static_cast<float>(std::cos(half))});
    // The half angle pi/4 divided by 2 is pi/8: z is about 0.3827 and w about 0.9239.
    frame_quaternion_step(state, memory, 0x200, 2.0f, true);
    q = get();
    EXPECT_EQ(q.x, 0.0f);
    EXPECT_FLOAT_EQ(q.z, static_cast<float>(std::sin(half / 2)));
    EXPECT_FLOAT_EQ(q.w, static_cast<float>(std::cos(half / 2)));

    put({0, 0, static_cast<float>(std::sin(half)), static_cast<float>(std::cos(half))});
    // With the flag clear the same step multiplies: pi/4 times 2 is pi/2. The cosine there is only
    // nearly zero in floating point, hence the absolute tolerance.
    frame_quaternion_step(state, memory, 0x200, 2.0f, false);
    q = get();
    EXPECT_NEAR(q.z, 1.0f, 1e-6f);
    EXPECT_NEAR(q.w, 0.0f, 1e-6f);
}

} // namespace
} // namespace qorn
