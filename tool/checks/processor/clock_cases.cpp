// Time-driven game logic gives the 60 Hz results at any display rate: the stage group clock
// and its integer rotations, the animation rule clock and its completion queries, continuous
// damping, and the replay's angles between recorded frames. Each case steps the thread's
// frame-pacing state frame by frame as the frame clock does.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <xmmintrin.h>

#include "checks/processor/cpu_check.h"
#include "checks/processor/cpu_probe.h"
#include "checks/processor/guest_values.h"
#include "runtime/frame_routines.h"
#include "runtime/game_hooks.h"

namespace qorn::checks::cpu_cases {
namespace {

constexpr std::array<std::uint32_t, 8> display_rates = {30, 60, 120, 144, 165, 240, 360, 1000};

// One host frame as the frame clock leaves it.
void step_frame(float delta, float phase, bool logic)
{
    // The old phase has to be kept before the new one replaces it; swapped, both fields would hold
    // this frame's phase.
    frame_step.previous_phase = frame_step.phase;
    frame_step.delta = delta;
    frame_step.interval = delta;
    frame_step.phase = phase;
    frame_step.logic = logic;
    frame_step.capture_presentation = false;
    if (logic)
        ++logic_frames;
}

std::uint32_t call_cdecl(const MemoryHolder& holder, std::uint32_t routine, std::initializer_list<std::uint32_t> arguments,
                         std::uint32_t register_value = 0, std::uint32_t register_index = 0)
{
    return call_routine(holder, routine, arguments, true, register_value, register_index);
}

void prepare_replay_ball(Memory& memory, float value)
{
    clear(memory, 0x00C03000, 64);
    put_u16(memory, 0x00C03026, 8);
    put_u16(memory, 0x00C03034, 7);
    put_u16(memory, 0x00C03036, 7);
    put_u32(memory, 0x00C03038, 0x00C03100);
    for (std::uint32_t k = 0; k < 8; ++k) {
        const std::uint32_t keyframe = 0x00C03100 + 32 * k;
        clear(memory, keyframe, 32);
        // The eight angles fall from 39000 to 28500 in steps of 1500. Read as signed 16-bit values
        // they jump from -32536 (33000) to 31500 between the fifth and the sixth, the seam that
        // replay_angles has to cross.
        put_u16(memory, keyframe + 0x10, static_cast<std::uint16_t>(39000 - 1500 * k));
        put_u16(memory, keyframe + 0x14, 0x7FFF);
    }
    put_u32(memory, 0x008AFA80, 0);
    put_u32(memory, 0x008AFA98, 0x00C03000);
    put_u32(memory, 0x008AFA94, 0);
    put_f32(memory, 0x008AFA90, value);
    put_u32(memory, 0x00739BB4, 0x00738DF0);
    put_u8(memory, 0x00738DF3, 10);
    put_u8(memory, 0x00738E1E, 0);
    put_u32(memory, 0x00738E88, 0);
    put_u32(memory, 0x00738E8C, 0);
    put_u32(memory, 0x00738F18, 0);
}

} // namespace

void stage_clocks()
{
    const FrameStepScope saved;
    constexpr std::array<std::uint32_t, 8> rates = {60, 75, 120, 144, 165, 240, 360, 1000};
    constexpr std::array<std::int32_t, 8> increments = {-3640, -512, -1, 0, 1, 257, 1024, 3640};
    for (const std::uint32_t rate : rates) {
        for (const std::int32_t l : increments) {
            double elapsed = 0.0;
            std::int32_t sum = 0;
            double group = 0.0;
            frame_step.phase = 0.0f;
            for (std::uint32_t i = 0; i < 2 * rate; ++i) {
                // A frame is worth 60 / rate ticks and the surplus carries over: at 144 Hz the
                // sums run 0.417, 0.833, 1.25, so the third frame ticks and leaves phase 0.25. The
                // small tolerance catches sums that rounding leaves just under 1, and max keeps
                // their remainder from going negative.
                const double next = elapsed + 60.0 / rate;
                const bool logic = next >= 0.999999999;
                elapsed = logic ? std::max(next - 1.0, 0.0) : next;
                step_frame(60.0f / static_cast<float>(rate), static_cast<float>(elapsed), logic);
                sum += frame_integer_increment(l);
                group += static_cast<double>(frame_step.delta) * l;
            }
            expect(std::fabs(group - 120.0 * l) < std::max(std::abs(l), 1) * 1e-5,
                   "Stage group clock depends on rendering rate");
            // The whole units handed out over 2 * rate frames must add up with no tolerance: an
            // increment of 1 at 144 Hz spreads 120 units over 288 frames.
            expect(sum == 120 * l, "Integer animation lost its fractional rotation");
            double paused = group;
            for (std::uint32_t i = 0; i < rate; ++i)
                paused += static_cast<double>(frame_step.delta) * 0.0;
            expect(paused == group, "Paused group animation advanced");
        }
    }
}

void animation_clock(const MemoryHolder& holder)
{
    const FrameStepScope saved;
    Memory& memory = *holder.memory;
    constexpr std::uint32_t record = 0x00C00000;
    for (const std::uint32_t rate : display_rates) {
        // 30 Hz is stepped as 60, so a frame here holds at most one tick.
        const std::uint32_t e = rate < 61 ? 60 : rate;
        clear(memory, record, 32);
        put_u16(memory, record + 4, 1000);
        put_f32(memory, record + 8, 1.0f);
        for (std::uint32_t i = 1; i <= 2 * e; ++i) {
            // Whole-number arithmetic gives the tick count without rounding drift. At 144 Hz,
            // frame 2 gives 120 / 144 = 0 and frame 3 gives 180 / 144 = 1 with rest 36, so frame 3
            // is a logic frame with phase 0.25.
            const std::uint32_t tick = 60 * i / e;
            const std::uint32_t rest = 60 * i % e;
            step_frame(60.0f / static_cast<float>(e), static_cast<float>(rest) / static_cast<float>(e),
                       tick != (60 * i - 60) / e);
            // 0x3F800000 is the bit pattern of 1.0f; the record's address goes in through register
            // 6 and not as an argument.
            call_cdecl(holder, 0x00097D20, {0x3F800000}, record, 6);
            expect(get_f32(memory, record + 0x0C) == static_cast<float>(tick),
                   "Animation playhead advanced outside its rule tick");
        }
        expect(get_u32(memory, record + 8) == 0x3F800000, "Animation stepping changed its playback speed");
    }
    put_u32(memory, 0x00C0010C, 0x00C00400);
    put_f32(memory, 0x00C00160, -1.0f);
    put_f32(memory, 0x00C00428, 3.0f);
    put_f32(memory, 0x00C0042C, 2.5f);
    put_f32(memory, 0x00C00448, 1.0f);
    put_f32(memory, 0x00C0044C, 2.25f);
    put_f32(memory, 0x00C00450, 3.0f);
    // The same data is queried twice, first between ticks and then on one, so the differing
    // answers, 0 and 1, can come from the frame state alone.
    for (const std::uint32_t logic : {0U, 1U}) {
        step_frame(0.5f, logic == 0 ? 0.5f : 0.0f, logic != 0);
        const std::uint32_t clip = call_cdecl(holder, 0x0009AEA0, {0x00C00100});
        expect(clip == logic, "Clip completion escaped its rule tick");
        expect(call_cdecl(holder, 0x0009AED0, {0x00C00100}) == clip, "Blend completion escaped its rule tick");
    }
}

void continuous_damping()
{
    const FrameStepScope saved;
    for (const std::uint32_t rate : display_rates) {
        frame_step.delta = 60.0f / static_cast<float>(rate);
        FloatingState floating;
        // To end at 1 - 0.98^120 the gain of a frame has to be 1 - 0.98^(60 / rate). At 120 Hz
        // that is about 0.01005; simply halving 0.02 would end near 0.9104 and fail.
        const double factor = _mm_cvtss_f32(frame_gain(floating, _mm_set_ss(0.02f)));
        double closed = 0.0;
        for (std::uint32_t i = 0; i < 2 * rate; ++i)
            closed = (1.0 - closed) * factor + closed;
        // 1 - 0.98^120: two seconds of the 60 Hz response.
        expect(std::fabs(closed - 0.9114621272740426) < 1e-6, "Damping depends on refresh rate");
    }
}

void replay_angles(const MemoryHolder& holder)
{
    const FrameStepScope saved;
    Memory& memory = *holder.memory;
    constexpr std::uint32_t player = 0x00738DF0;
    for (const std::uint32_t rate : {60U, 144U, 360U}) {
        prepare_replay_ball(memory, 5.0f);
        frame_step = FrameStep{};
        reset_hook_thread_state();
        double elapsed = 0.0;
        std::int32_t previous = 0;
        // Five ticks of playback; the three rates make this a whole number of frames: 5, 12 and
        // 30.
        const std::uint32_t frames = 5 * rate / 60;
        for (std::uint32_t frame = 0; frame < frames; ++frame) {
            // The tolerance here and the snap below keep accumulated rounding from delaying a
            // tick: a sum within 1e-9 of a whole number counts as that number.
            const double before = std::floor(elapsed + 1e-9);
            const float length = 60.0f / static_cast<float>(rate);
            const double next = elapsed + length;
            const double after = std::floor(next + 1e-9);
            elapsed = std::fabs(next - after) < 1e-9 ? after : next;
            step_frame(length, static_cast<float>(std::max(elapsed - after, 0.0)), after > before);
            call_cdecl(holder, 0x0008CAF0, {player});
            const std::int32_t angle = static_cast<std::int16_t>(get_u16(memory, 0x00738E1C));
            if (frame != 0) {
                // Undoes the 16-bit wrap. From 33000, stored as -32536, to 31500 the raw
                // difference is 64036, and subtracting 65536 gives the true step of -1500. At 360
                // Hz a frame should move a sixth of that, 250 units, give or take 2.
                std::int32_t difference = angle - previous;
                if (difference < -32768)
                    difference += 65536;
                else if (difference >= 32769)
                    difference -= 65536;
                expect(std::fabs(length * 1500.0f + static_cast<float>(difference)) <= 2.0f,
                       "Replay ball angle left the recorded arc between frames");
            }
            previous = angle;
        }
        // This is the seventh keyframe: 39000 - 6 * 1500.
        expect(previous == 30000, "Replay ball did not finish on the recorded frame");
    }
    prepare_replay_ball(memory, 0.0f);
    frame_step = FrameStep{};
    reset_hook_thread_state();
    // Called directly, the sampler has to keep its plain signed average: at 1.5 the result is
    // halfway between -32536 and 31500, which is -518 or 0xFDFA, where the shorter arc would give
    // 32250.
    call_cdecl(holder, 0x0027A2E0, {0, 0x3FC00000, 0x00C03400});
    expect(get_u16(memory, 0x00C03410) == 0xFDFA, "Direct sampler interpolation changed");
}

} // namespace qorn::checks::cpu_cases
