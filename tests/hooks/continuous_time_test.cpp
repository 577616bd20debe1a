// Continuous-time responses: each per-step quantity of the game turned into what one host
// frame of `delta` logic steps covers, the identity at exactly one step, and the refusals of
// coefficients that have no continuous form.
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "hook_fixture.h"
#include "hooks/continuous_time.h"
#include "runtime/floating_scope.h"
#include "runtime/frame_routines.h"
#include "runtime/game_hooks.h"
#include "support/error_text.h"

namespace qorn::test {
namespace {

// Each response is called with a chosen frame_step and compared with a closed-form result worked
// out by hand. The coefficient travels in lane 0 of a vector, and the other lanes carry markers
// that must come back untouched. A whole step starting at phase 0 bypasses the arithmetic and its
// checks, so the tests of scaling and refusal set a fractional or longer step first. Later tests
// use a HookState, whose guest memory supplies the constants, vectors and ball record that the
// routines read.
constexpr float nan_value = std::numeric_limits<float>::quiet_NaN();

// The values 5, 6 and 7 are markers: a response that worked on the whole vector instead of lane 0
// would change them.
__m128 lanes(float lane0) { return _mm_setr_ps(lane0, 5.0f, 6.0f, 7.0f); }

std::array<float, 4> values(__m128 v)
{
    std::array<float, 4> out;
    _mm_storeu_ps(out.data(), v);
    return out;
}

class ContinuousTime : public HookTest {
protected:
    FloatingState floating;
};

TEST_F(ContinuousTime, AtOneStepEveryResponseIsTheIdentityEvenForInvalidInput)
{
    frame_step = step_of(1.0f, 0.0f, true);
    const __m128 invalid = lanes(nan_value);
    for (const __m128 result : {frame_gain(floating, invalid), frame_gain_interval(floating, invalid, 1.0f),
                                frame_decay(floating, invalid), frame_power(floating, invalid),
                                frame_damped_increment(floating, invalid, 7.0f), frame_increment(invalid)}) {
        // Bytes are compared because a NaN is unequal to itself; the match also proves that the
        // coefficient check is not reached at exactly one step.
        EXPECT_EQ(std::memcmp(&result, &invalid, 16), 0);
    }
    HookState s;
    EXPECT_FALSE(frame_upright_rotation(s.cpu, *s.memory, 1.0f));
    EXPECT_EQ(frame_hud_fall_turn(floating, 200, 77), 77U);
    EXPECT_EQ(frame_integer_increment(-9), -9);
    // A delta of 1 is not enough for the identity here: the phase must be 0 as well, or the turn
    // is computed and 77 is no longer handed back.
    frame_step.phase = 0.5f;
    EXPECT_NE(frame_hud_fall_turn(floating, 200, 77), 77U) << "one step, but between logic steps";
}

TEST_F(ContinuousTime, ResponsesCoverTheFramesShareOfSteps)
{
    struct Case {
        const char* what;
        float delta;
        __m128 (*response)(FloatingState&);
        float expected;
    };
    // A gain g over n steps is 1 - (1 - g)^n, so 0.75 over half a step is 1 - 0.25^0.5 = 0.5.
    // Decay and power are c^n: 0.25 gives 0.5 and 4 gives 2. The damped increment is the amount to
    // add before n steps of damping: adding 3 and halving, twice from zero, gives 1.5 and then
    // 2.25, and 9 * 0.25 is the same 2.25.
    const Case cases[] = {
        {"gain 0.75 over half a step", 0.5f, [](FloatingState& f) { return frame_gain(f, lanes(0.75f)); }, 0.5f},
        {"gain 1", 0.5f, [](FloatingState& f) { return frame_gain(f, lanes(1.0f)); }, 1.0f},
        {"gain 0", 0.5f, [](FloatingState& f) { return frame_gain(f, lanes(0.0f)); }, 0.0f},
        {"gain over no time", 0.0f, [](FloatingState& f) { return frame_gain(f, lanes(0.3f)); }, 0.0f},
        {"gain over an explicit count", 0.25f, [](FloatingState& f) { return frame_gain_interval(f, lanes(0.75f), 0.5f); }, 0.5f},
        {"decay 0.25 over half a step", 0.5f, [](FloatingState& f) { return frame_decay(f, lanes(0.25f)); }, 0.5f},
        {"power 4 over half a step", 0.5f, [](FloatingState& f) { return frame_power(f, lanes(4.0f)); }, 2.0f},
        {"undamped increment", 0.5f, [](FloatingState& f) { return frame_damped_increment(f, lanes(3.0f), 1.0f); }, 1.5f},
        {"fully damped increment", 0.5f, [](FloatingState& f) { return frame_damped_increment(f, lanes(3.0f), 0.0f); }, 0.0f},
        {"damping 0.5 over two steps", 2.0f, [](FloatingState& f) { return frame_damped_increment(f, lanes(3.0f), 0.5f); }, 9.0f},
        {"an increment over a quarter step", 0.25f, [](FloatingState&) { return frame_increment(lanes(8.0f)); }, 2.0f},
    };
    for (const Case& c : cases) {
        frame_step = step_of(c.delta, 0.5f, false);
        const std::array<float, 4> result = values(c.response(floating));
        EXPECT_FLOAT_EQ(result[0], c.expected) << c.what;
        EXPECT_EQ(result[1], 5.0f) << c.what;
        EXPECT_EQ(result[3], 7.0f) << c.what;
    }
    frame_step = step_of(0.5f, 0.5f, false);
    // Negative zero compares equal to zero, so gain and decay must accept it although its sign bit
    // is set; frame_power refuses zero of either sign.
    EXPECT_NO_THROW(frame_gain(floating, lanes(-0.0f)));
    EXPECT_NO_THROW(frame_decay(floating, lanes(-0.0f)));
}

TEST_F(ContinuousTime, CoefficientsWithoutAContinuousFormAreRefused)
{
    struct Case {
        std::function<void(FloatingState&)> response;
        const char* message;
    };
    // The first coefficient is the nearest float above 1, which pins the upper limit exactly,
    // since a gain of 1 is accepted above. The infinite gain is refused even over an interval of
    // zero, so the check does not depend on the time covered.
    const Case cases[] = {
        {[](FloatingState& f) { frame_gain(f, lanes(1.0000001f)); }, "Invalid continuous response coefficient"},
        {[](FloatingState& f) { frame_gain(f, lanes(nan_value)); }, "Invalid continuous response coefficient"},
        {[](FloatingState& f) { frame_gain(f, lanes(-0.25f)); }, "Invalid continuous response coefficient"},
        {[](FloatingState& f) { frame_gain_interval(f, lanes(INFINITY), 0.0f); }, "Invalid continuous response coefficient"},
        {[](FloatingState& f) { frame_decay(f, lanes(1.5f)); }, "Invalid continuous damping coefficient"},
        {[](FloatingState& f) { frame_damped_increment(f, lanes(1.0f), nan_value); }, "Invalid continuous damping coefficient"},
        {[](FloatingState& f) { frame_power(f, lanes(0.0f)); }, "Invalid continuous scaling factor"},
        {[](FloatingState& f) { frame_power(f, lanes(-0.0f)); }, "Invalid continuous scaling factor"},
        {[](FloatingState& f) { frame_power(f, lanes(INFINITY)); }, "Invalid continuous scaling factor"},
    };
    // A fractional step is required: at exactly one step these same coefficients would be returned
    // unchecked.
    frame_step = step_of(0.5f, 0.5f, false);
    for (const Case& c : cases)
        EXPECT_EQ(error_of([&] { c.response(floating); }), c.message);
}

TEST_F(ContinuousTime, TheHostFloatingStateIsInForceOnlyOnTheScaledPath)
{
    // Puts the guest's floating state in force first, so that the refusal has to unwind through
    // the change to the host state and back. If the guest state were not restored on the throwing
    // path, code after the exception would run with the wrong floating mode.
    FloatingScope guest(floating);
    frame_step = step_of(0.5f, 0.5f, false);
    EXPECT_EQ(error_of([&] { frame_decay(floating, lanes(2.0f)); }), "Invalid continuous damping coefficient");
    EXPECT_EQ(floating.loaded, 1) << "the guest state is loaded again after the refusal";
    EXPECT_EQ(floating.host_state, guest.host);
}

TEST_F(ContinuousTime, NearestAngleTakesTheShortWayOnlyInsideAScope)
{
    EXPECT_EQ(frame_nearest_angle(70000, 0), 70000);
    {
        NearestAngleScope scope;
        // A full turn is 65536 units: 70000 - 65536 = 4464 and -40000 + 65536 = 25536. Exactly
        // half a turn, 32768, is a tie and stays as it is.
        EXPECT_EQ(frame_nearest_angle(70000, 0), 4464);
        EXPECT_EQ(frame_nearest_angle(-40000, 0), 25536);
        EXPECT_EQ(frame_nearest_angle(32768, 0), 32768);
        {
            // Depth is a count and not a flag, so the end of a nested sample does not switch off
            // the outer scope.
            FrameReplayBallSample nested;
            EXPECT_EQ(nearest_angle_depth(), 2U);
        }
    }
    EXPECT_EQ(nearest_angle_depth(), 0U);
    EXPECT_EQ(frame_nearest_angle(-40000, 0), -40000);
}

TEST_F(ContinuousTime, FallTurnAndIntegerIncrementsCountWholeUnitsCrossed)
{
    frame_step = step_of(0.5f, 0.0f, true);
    // The turn does not grow in proportion to its input: 200 times the 32 expected for an input of
    // 1 would be 6400, but 4096 is expected.
    EXPECT_EQ(frame_hud_fall_turn(floating, 200, 1), 4096U);
    EXPECT_EQ(frame_hud_fall_turn(floating, 1, 1), 32U);
    EXPECT_EQ(frame_hud_fall_turn(floating, 0, 1), 0U);

    // The last argument is the phase of the frame before. Truncating both ends, and not the
    // difference, keeps the sum exact: four quarter steps of 10 give 2, 3, 2 and 3, together 10,
    // whereas truncating 2.5 each time would lose 2.
    frame_step = step_of(0.25f, 0.75f, false, 0.5f);
    EXPECT_EQ(frame_integer_increment(10), 2); // trunc(7.5) - trunc(5)
    frame_step = step_of(0.25f, 0.0f, true, 0.75f);
    EXPECT_EQ(frame_integer_increment(10), 3); // 10 + 0 - trunc(7.5)
}

TEST_F(ContinuousTime, RotationSnapFollowsTheTurnCoveredInThisFrame)
{
    HookState s;
    // Holds the upper limit of the result. At 2, the largest value 1 - cos can reach, it cuts
    // nothing off until it is lowered further down.
    s.store_f32(0x00347BC8, 2.0f);
    s.store32(0x006C7EA8, 60);
    s.store_f32(0x0034A1B4, 8192.0f);
    s.store_f32(0x00378D98, 1.0f);
    s.store_f32(0x003A1680, 2.0f);
    EXPECT_EQ(frame_rotation_snap(floating, *s.memory, 1.0f), 2.0f);

    frame_step = step_of(1.0f, 0.0f, true);
    EXPECT_FLOAT_EQ(frame_rotation_snap(floating, *s.memory, 0.5f), 1.0f); // a quarter turn: 1 - cos(pi/2)
    // Half a step halves the angle and not the result: 1 - cos(pi/4) is about 0.293, where halving
    // the earlier 1.0 would give 0.5.
    frame_step = step_of(0.5f, 0.5f, false);
    EXPECT_FLOAT_EQ(frame_rotation_snap(floating, *s.memory, 0.5f),
                    static_cast<float>(1.0 - std::cos(std::numbers::pi / 4)));
    // The same turn of about 0.293 now exceeds the limit, so the limit itself comes back.
    s.store_f32(0x00347BC8, 0.125f);
    EXPECT_EQ(frame_rotation_snap(floating, *s.memory, 0.5f), 0.125f) << "never above the game's limit";
}

TEST_F(ContinuousTime, UprightRotationCompletesTheGameRoutineNatively)
{
    HookState s;
    const std::uint32_t a = guest_scratch, b = guest_scratch + 16, destination = guest_scratch + 32;
    // The stack is laid out as at the routine's entry: return address, then destination, a and b.
    // With a along x and b along y, their dot product is 0.
    const std::uint32_t frame = guest_stack_top - 16;
    s.store32(frame, guest_return_address);
    s.store32(frame + 4, destination);
    s.store32(frame + 8, a);
    s.store32(frame + 12, b);
    s.store_f32(a, 1.0f);
    s.store_f32(b + 4, 1.0f);

    // A dot product of 0 is not above a threshold of 0, so the call declines. Destination and
    // stack pointer must then be unchanged, because the game's own routine still needs its entry
    // state.
    s.store_f32(0x0034B75C, 0.0f);
    s.store32(destination, 0x12345678);
    s.cpu.registers[esp] = frame;
    EXPECT_FALSE(frame_upright_rotation(s.cpu, *s.memory, 0.5f)) << "vectors not closer than the threshold";
    EXPECT_EQ(s.load32(destination), 0x12345678U);
    EXPECT_EQ(s.cpu.registers[esp], frame);

    s.store_f32(0x0034B75C, -0.5f);
    EXPECT_TRUE(frame_upright_rotation(s.cpu, *s.memory, 0.5f));
    // Turning x onto y is 90 degrees about z. As a quaternion with the scalar last that is (0, 0,
    // sin 45, cos 45), so both non-zero parts are about 0.7071.
    const float half = static_cast<float>(std::numbers::sqrt2 / 2);
    EXPECT_EQ(s.load_f32(destination), 0.0f);
    EXPECT_EQ(s.load_f32(destination + 4), 0.0f);
    EXPECT_FLOAT_EQ(s.load_f32(destination + 8), half);
    EXPECT_FLOAT_EQ(s.load_f32(destination + 12), half);
    // The caller removes the arguments.
    EXPECT_EQ(s.cpu.eip, guest_return_address);
    EXPECT_EQ(s.cpu.registers[esp], frame + 4);
}

TEST_F(ContinuousTime, BallStepIntegratesFrictionOnlyWhereItIsDefined)
{
    struct Case {
        const char* what;
        float normal_y;
        std::uint8_t contact;
        float friction;
        float velocity_x;
        float displacement;
        float stored_velocity;
    };
    // The vector goes in as the old velocity, 1, and comes out as the displacement. Rising from 1
    // to 3 over two steps means velocities of 2 and 3, a sum of 5. With friction 0.5 the steps
    // move 1 + 1 = 2, damped to 1, then 2 again, a sum of 4; the stored 4 times 0.25, two steps of
    // damping, is the same final 1.
    const Case cases[] = {
        {"no contact: the velocity over two steps", 0.0f, 0, 0.5f, 1.0f, 2.0f, 1.0f},
        {"no contact, accelerating", 0.0f, 0, 0.5f, 3.0f, 5.0f, 3.0f},
        {"sliding on a surface with friction 0.5", 1.0f, 1, 0.5f, 3.0f, 4.0f, 4.0f},
        {"friction 0 has no contact form", 1.0f, 1, 0.0f, 3.0f, 5.0f, 3.0f},
        {"friction 1 has no contact form", 1.0f, 1, 1.0f, 3.0f, 5.0f, 3.0f},
        {"contact without a surface normal", 0.0f, 1, 0.5f, 3.0f, 5.0f, 3.0f},
    };
    for (const Case& c : cases) {
        // A new state for each case, because the step writes the velocity back into the ball
        // record.
        HookState s;
        frame_step = step_of(2.0f, 0.0f, true);
        const std::uint32_t ball = 0x00738DF0;
        s.store32(0x006C7EA8, 60);
        s.store_f32(0x00347BC8, c.friction);
        s.store_f32(ball + 0x1C, c.velocity_x);
        s.store_f32(ball + 0x11C + 4, c.normal_y);
        s.memory->store<std::uint8_t>(ball + 0x128, c.contact);
        std::array<std::uint32_t, 3> force = {bits(1.0f), 0, 0};
        frame_ball_step(floating, *s.memory, ball, force);
        EXPECT_FLOAT_EQ(value_of(force[0]), c.displacement) << c.what;
        EXPECT_EQ(value_of(force[1]), 0.0f) << c.what;
        EXPECT_FLOAT_EQ(s.load_f32(ball + 0x1C), c.stored_velocity) << c.what;
        // Friction 0 and 1 are the ends at which the closed geometric sum would divide by zero, so
        // an infinity or NaN must not reach the stored velocity.
        EXPECT_TRUE(std::isfinite(s.load_f32(ball + 0x1C))) << c.what;
    }
}

} // namespace
} // namespace qorn::test
