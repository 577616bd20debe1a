/*
 * Converts the game's per-step arithmetic to frames that cover another share of a logic step, so
 * that the shares together come to what whole steps would give. Gains, dampings and scales go
 * through powers of the step count, while integer turns use differences of truncated running
 * totals. The scaling helpers return their input untouched at a whole step, which keeps the game's
 * exact bits. Helpers on vector registers change the lowest lane only.
 */
#include "hooks/continuous_time.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "hooks/guest_frames.h"
#include "runtime/floating_scope.h"
#include "runtime/frame_routines.h"
#include "runtime/game_hooks.h"
#include "runtime/memory.h"
#include "runtime/processor.h"

namespace qorn {
namespace {

constexpr std::uint32_t step_rate = 0x006C7EA8;
constexpr std::uint32_t snap_limit = 0x00347BC8;
constexpr std::uint32_t ball_friction_other_rate = 0x003FAE78;
constexpr std::uint32_t turn_step_50 = 0x00378D98;
constexpr std::uint32_t turn_step = 0x0034A1B4;
constexpr std::uint32_t turn_scale = 0x003A1680;
constexpr std::uint32_t upright_threshold = 0x0034B75C;

constexpr std::uint32_t ball_velocity = 0x1C;
constexpr std::uint32_t ball_normal = 0x11C;
constexpr std::uint32_t ball_contact = 0x128;

thread_local std::uint32_t angle_scopes = 0;

float lane0(__m128 value) { return _mm_cvtss_f32(value); }
__m128 with_lane0(__m128 value, float lane) { return _mm_move_ss(value, _mm_set_ss(lane)); }

// 0 <= x <= 1 and finite; -0.0 passes.
bool unit_interval(double x) { return x >= 0.0 && x <= 1.0; }

// Computes 1 - (1 - g)^steps. A gain of 0.5 over half a step is about 0.293; two such steps leave
// 0.707 * 0.707 = 0.5 of the distance, the same as one whole step.
__m128 gain_over(FloatingState& state, __m128 value, float steps)
{
    HostFloatingScope host(state);
    const double g = lane0(value);
    if (!unit_interval(g))
        throw std::runtime_error("Invalid continuous response coefficient");
    double result;
    // Zero steps are tested first, so even a gain of 1 then moves nothing. A gain of 1 has its own
    // case because log1p(-1) is minus infinity.
    if (steps == 0.0f)
        result = 0.0;
    else if (g == 1.0)
        result = 1.0;
    else
        result = -std::expm1(std::log1p(-g) * steps);
    return with_lane0(value, static_cast<float>(result));
}

// The cumulative turn of an interface element falling for `age` steps.
double fall_turn(double age)
{
    const double m = std::min(128.0, std::max(0.0, age));
    // Step j turns by 32 * j up to step 128, and each later step by 4096. The first term is that
    // sum in closed form: at age 2 it is 16 * 2 * 3 = 96, which is 32 + 64.
    return 16.0 * m * (m + 1.0) + 4096.0 * std::max(0.0, age - 128.0);
}

} // namespace

__m128 frame_gain(FloatingState& state, __m128 gain)
{
    if (frame_step.delta == 1.0f)
        return gain;
    return gain_over(state, gain, frame_step.delta);
}

__m128 frame_gain_interval(FloatingState& state, __m128 gain, float steps)
{
    if (steps == 1.0f)
        return gain;
    return gain_over(state, gain, steps);
}

__m128 frame_decay(FloatingState& state, __m128 damping)
{
    if (frame_step.delta == 1.0f)
        return damping;
    HostFloatingScope host(state);
    const float d = lane0(damping);
    if (!unit_interval(d))
        throw std::runtime_error("Invalid continuous damping coefficient");
    // A damping of 0.81 over half a step becomes 0.9. With damping 0 and delta 0 the power is 1,
    // so no time means no damping.
    return with_lane0(damping, std::pow(d, frame_step.delta));
}

__m128 frame_power(FloatingState& state, __m128 scale)
{
    if (frame_step.delta == 1.0f)
        return scale;
    HostFloatingScope host(state);
    const float s = lane0(scale);
    // Factors above 1 are allowed here, unlike in frame_decay; zero, negative, infinite and NaN
    // ones are refused.
    if (!(s > 0.0f) || std::isinf(s))
        throw std::runtime_error("Invalid continuous scaling factor");
    return with_lane0(scale, std::pow(s, frame_step.delta));
}

__m128 frame_damped_increment(FloatingState& state, __m128 increment, float damping)
{
    const float delta = frame_step.delta;
    if (delta == 1.0f)
        return increment;
    HostFloatingScope host(state);
    if (!unit_interval(damping))
        throw std::runtime_error("Invalid continuous damping coefficient");
    float k;
    // The general form would divide zero by zero here; without damping the steps simply add up.
    if (damping == 1.0f) {
        k = delta;
    } else if (damping == 0.0f) {
        k = 0.0f;
    } else {
        // The sum of D^-j for j = 0 ... delta - 1, continued to fractional step counts.
        const double d = damping;
        // With damping 0.5 and delta 2, k is 3. Adding 3 increments and damping by 0.25 gives 0.75
        // of an increment, the same as adding one and halving, twice.
        k = static_cast<float>(d * std::expm1(-static_cast<double>(delta) * std::log(d)) / (1.0 - d));
    }
    return with_lane0(increment, lane0(increment) * k);
}

float frame_rotation_snap(FloatingState& state, Memory& memory, float step)
{
    const float limit = load_guest_float(memory, snap_limit);
    if (step == 1.0f)
        return limit;
    HostFloatingScope host(state);
    const std::uint32_t rate = memory.load<std::uint32_t>(step_rate);
    const float per_step = load_guest_float(memory, rate == 50 ? turn_step_50 : turn_step) * load_guest_float(memory, turn_scale);
    auto turn = static_cast<std::int32_t>(per_step);
    if (frame_step.delta != 1.0f) {
        const auto t = static_cast<float>(turn);
        // The turn is split like frame_integer_increment, so that truncation loses nothing over a
        // whole step.
        turn = static_cast<std::int32_t>(frame_step.phase * t) + (frame_step.logic ? turn : 0)
               - static_cast<std::int32_t>(frame_step.previous_phase * t);
    }
    const double angle = turn * std::numbers::pi * 0x1p-16;
    const double r = std::sin(angle);
    // This is 1 minus the cosine of the full turn, since angle is half of it with 65536 units to a
    // circle. A turn of 16384, a quarter circle, gives 1.
    const auto versine = static_cast<float>((r + r) * r);
    return versine < limit ? versine : limit;
}

// Builds the rotation from one guest vector to another. True means the result is stored and the
// guest return already done; false means nothing was touched and the caller has to go on with the
// game's own routine.
bool frame_upright_rotation(Cpu& cpu, Memory& memory, float step)
{
    if (step == 1.0f)
        return false;
    HostFloatingScope host(cpu.floating);
    const std::uint32_t stack = cpu.registers[esp];
    const std::uint32_t destination = memory.load<std::uint32_t>(stack + 4);
    const std::uint32_t first = memory.load<std::uint32_t>(stack + 8);
    const std::uint32_t second = memory.load<std::uint32_t>(stack + 12);
    std::array<double, 3> a;
    std::array<double, 3> b;
    for (std::uint32_t i = 0; i < 3; ++i) {
        a[i] = load_guest_float(memory, first + 4 * i);
        b[i] = load_guest_float(memory, second + 4 * i);
    }
    const double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    if (!(dot > static_cast<double>(load_guest_float(memory, upright_threshold))))
        return false;
    const double lengths = (a[0] * a[0] + a[1] * a[1] + a[2] * a[2]) * (b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
    // The cross product with dot plus both lengths multiplied points along the half-angle
    // quaternion, so normalising it is enough and no trigonometry is needed. The real part comes
    // last.
    const std::array<double, 4> q = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                                     a[0] * b[1] - a[1] * b[0], dot + std::sqrt(lengths)};
    const double norm = std::hypot(std::hypot(q[0], q[1]), std::hypot(q[2], q[3]));
    for (std::uint32_t i = 0; i < 4; ++i)
        store_guest_float(memory, destination + 4 * i, static_cast<float>(q[i] / norm));
    cpu.eip = memory.load<std::uint32_t>(stack);
    cpu.registers[esp] = stack + 4;
    return true;
}

std::uint32_t frame_hud_fall_turn(FloatingState& state, std::uint32_t age, std::uint32_t step)
{
    const FrameStep& frame = frame_step;
    if (frame.delta == 1.0f && frame.phase == 0.0f && frame.previous_phase == 0.0f)
        return step;
    HostFloatingScope host(state);
    const double now = static_cast<double>(age) + frame.phase;
    // On a logic frame the age has already grown by one, so the earlier time is measured from the
    // age before. For age 1 with both phases 0.5 the totals are 60 at 1.5 and 12 at 0.5, so the
    // turn is 48.
    const double before = static_cast<double>(age) - (frame.logic ? 1.0 : 0.0) + frame.previous_phase;
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(std::trunc(fall_turn(now)))
                                      - static_cast<std::int64_t>(std::trunc(fall_turn(before))));
}

// On entry frame_force holds the velocity before the frame, and the ball's stored velocity already
// includes the whole frame's acceleration. On return frame_force holds the frame's displacement.
void frame_ball_step(FloatingState& state, Memory& memory, std::uint32_t ball, std::array<std::uint32_t, 3>& frame_force)
{
    const float delta = frame_step.delta;
    if (delta == 1.0f)
        return;
    HostFloatingScope host(state);
    const double n = delta;
    std::array<double, 3> f;
    std::array<double, 3> g;
    std::array<double, 3> w;
    double s = 0.0;
    double pf = 0.0;
    double pg = 0.0;
    for (std::uint32_t i = 0; i < 3; ++i) {
        f[i] = std::bit_cast<float>(frame_force[i]);
        // The acceleration per step; a frame of no length has none, and the division is avoided.
        g[i] = n == 0.0 ? 0.0 : (load_guest_float(memory, ball + ball_velocity + 4 * i) - f[i]) / n;
        w[i] = load_guest_float(memory, ball + ball_normal + 4 * i);
        s += w[i] * w[i];
        pf += w[i] * f[i];
        pg += w[i] * g[i];
    }
    // The closed form of 1 + 2 + ... + n, as each step moves by the velocity it has just gained.
    // With velocity 2, acceleration 1 and n of 2, the move is 4 + 3 = 7, which is 3 + 4.
    const double a = (1.0 + n) * n * 0.5;
    // The projections below divide by s, so a zero or non-finite normal is treated as no contact.
    // The normal need not have unit length.
    bool contact = std::isfinite(s) && s > 0.0 && (memory.load<std::uint8_t>(ball + ball_contact) & 1) != 0;
    double t = 0.0;
    if (contact) {
        t = load_guest_float(memory, memory.load<std::uint32_t>(step_rate) == 60 ? snap_limit : ball_friction_other_rate);
        // The contact forms divide by t and by (1 - t)^n; outside (0, 1) they are not defined.
        contact = t > 0.0 && t < 1.0;
    }
    double k1 = n;
    double k2 = a;
    double k3 = n;
    std::array<double, 3> h0 = f;
    std::array<double, 3> h1 = g;
    if (contact) {
        const double u = std::expm1(std::log1p(-t) * n);
        // In contact, friction acts on the part along the surface only. With t 0.5 and n 2, k1 is
        // 1.5 and k2 is 2.5: the ball moves by f + g, is halved, gains g and moves again, 1.5 f +
        // 2.5 g in all.
        k1 = -u / t;
        k2 = (n - (1.0 - t) * k1) / t;
        // Scaled up by the friction of the whole frame, so that a later damping by (1 - t)^n
        // leaves the velocity that single steps would.
        k3 = (1.0 - t) * k1 / (u + 1.0);
        for (std::uint32_t i = 0; i < 3; ++i) {
            h0[i] = w[i] * pf / s;
            h1[i] = w[i] * pg / s;
        }
    }
    for (std::uint32_t i = 0; i < 3; ++i) {
        const double displacement = h0[i] * n + a * h1[i] + (f[i] - h0[i]) * k1 + (g[i] - h1[i]) * k2;
        frame_force[i] = std::bit_cast<std::uint32_t>(static_cast<float>(displacement));
        if (contact) {
            const double velocity = (g[i] - h1[i]) * k3 + h1[i] * n + f[i];
            store_guest_float(memory, ball + ball_velocity + 4 * i, static_cast<float>(velocity));
        }
    }
}

// While such an object lives, frame_nearest_angle is active on this thread. Scopes may nest, and
// each must end on the thread that opened it.
FrameReplayBallSample::FrameReplayBallSample() { ++angle_scopes; }
FrameReplayBallSample::~FrameReplayBallSample() { --angle_scopes; }

std::uint32_t nearest_angle_depth() { return angle_scopes; }

std::int32_t frame_nearest_angle(std::int32_t angle, std::int32_t reference)
{
    if (angle_scopes == 0)
        return angle;
    // Unsigned arithmetic keeps an extreme pair from overflowing. Angle 65000 with reference 100
    // differs by 64900 and becomes -536. At most one turn is taken off or added, and a difference
    // of exactly 32768 either way is left alone.
    const auto d = static_cast<std::int32_t>(static_cast<std::uint32_t>(angle) - static_cast<std::uint32_t>(reference));
    if (d >= 32769)
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(angle) - 65536u);
    if (d < -32768)
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(angle) + 65536u);
    return angle;
}

__m128 frame_increment(__m128 increment)
{
    if (frame_step.delta == 1.0f)
        return increment;
    return with_lane0(increment, lane0(increment) * frame_step.delta);
}

std::int32_t frame_integer_increment(std::int32_t increment)
{
    const FrameStep& frame = frame_step;
    if (frame.delta == 1.0f)
        return increment;
    const auto l = static_cast<float>(increment);
    // Each share is a difference of truncated totals, so the rounding cancels. An increment of 5
    // gives 2 on a frame from phase 0 to 0.5, then 5 - 2 = 3 on the logic frame that returns to
    // phase 0.
    return (frame.logic ? increment : 0) + static_cast<std::int32_t>(l * frame.phase)
           - static_cast<std::int32_t>(l * frame.previous_phase);
}

// Balls advance by whole logic steps: their state routines run only on logic frames, so the
// step a ball's own routines see is the frame's.
float frame_ball_interval(std::uint8_t) { return frame_step.delta; }
bool frame_continuous_ball(std::uint32_t) { return false; }

} // namespace qorn
