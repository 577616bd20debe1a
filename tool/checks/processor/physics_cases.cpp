// The patched physics of the ball and of moving platforms give the 60 Hz results for two
// seconds of game time at every display rate from 30 to 1000 Hz.
#include <array>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "checks/processor/cpu_check.h"
#include "checks/processor/cpu_probe.h"
#include "checks/processor/guest_values.h"

namespace qorn::checks::cpu_cases {
namespace {

// The cases build their ball record here; the offsets below are in bytes from this address.
constexpr std::uint32_t ball = 0x00C00000;
constexpr std::uint32_t position_x = 0x04, position_y = 0x08, position_z = 0x0C;
// The x and z of a second vector directly behind the position; the platform case gives it the same
// values as the position.
constexpr std::uint32_t second_x = 0x10, second_z = 0x18;
constexpr std::uint32_t velocity_x = 0x1C, velocity_y = 0x20, velocity_z = 0x24;
constexpr std::uint32_t gravity = 0x6C;
constexpr std::uint32_t force_routine = 0x0008FE80;

constexpr std::array<std::uint32_t, 8> rates_from_30 = {30, 60, 120, 144, 165, 240, 360, 1000};
// 60 comes first because its pass fills the reference that the passes after it are compared with.
constexpr std::array<std::uint32_t, 8> rates_from_60 = {60, 30, 120, 144, 165, 240, 360, 1000};

// The step length counted in 60 Hz frames: 2 at 30 Hz, 1 at 60 Hz, 0.5 at 120 Hz and 0.06 at 1000
// Hz.
float delta_at(std::uint32_t rate) { return 60.0f / static_cast<float>(rate); }

bool finite(float value) { return std::isfinite(value); }

void set_vector(Memory& memory, std::uint32_t offset, float x, float y, float z)
{
    put_f32(memory, ball + offset, x);
    put_f32(memory, ball + offset + 4, y);
    put_f32(memory, ball + offset + 8, z);
}

float field(const Memory& memory, std::uint32_t offset) { return get_f32(memory, ball + offset); }

// The true makes the harness check that the arguments are left for the caller to remove.
void call_cdecl(const MemoryHolder& holder, std::uint32_t routine, std::initializer_list<std::uint32_t> arguments)
{
    call_routine(holder, routine, arguments, true);
}

// The force routine takes the ball record in eax.
void call_force(const MemoryHolder& holder) { call_routine(holder, force_routine, {}, false, ball, 0); }

// Single precision, as the game keeps its state.
bool within(float value, float reference, float tolerance)
{
    return finite(value) && finite(reference) && std::fabs(value - reference) < tolerance;
}

} // namespace

// Compares every rate with fixed numbers worked out for 120 frames at 60 Hz. Vertical velocity
// ends at -0.4 - 120 * 0.01 = -1.6. Height ends at 20 - 48 - 0.01 * (1 + ... + 120) = 20 - 48 -
// 72.6 = -100.6, which also pins down that each 60 Hz step moves by the velocity after gravity.
void ball_integration(const MemoryHolder& holder)
{
    // The loop changes the thread's frame step, and this puts the old one back even when an
    // expectation throws.
    const FrameStepScope saved;
    Memory& memory = *holder.memory;
    for (const std::uint32_t rate : rates_from_30) {
        // Each rate must start from the same state, or the drift of one pass would be carried into
        // the next.
        clear(memory, ball, 432);
        set_vector(memory, position_x, 2.0f, 20.0f, -3.0f);
        set_vector(memory, velocity_x, 0.3f, -0.4f, 0.2f);
        put_f32(memory, ball + gravity, 0.01f);
        put_u32(memory, ball + 0x9C, 1);
        frame_step.delta = delta_at(rate);
        // 2 * rate calls are two seconds: 60 steps of 2 at 30 Hz or 2000 steps of 0.06 at 1000 Hz,
        // in each case 120 frames of 60 Hz.
        for (std::uint32_t frame = 0; frame < 2 * rate; ++frame)
            call_cdecl(holder, 0x0008A2C0, {ball});
        struct Expected {
            std::uint32_t offset;
            float value;
            double tolerance;
            const char* message;
        };
        constexpr const char* velocity = "Ball velocity depends on refresh rate";
        constexpr const char* displacement = "Ball displacement depends on refresh rate";
        // The axes without gravity are plain products: x is 2 + 120 * 0.3 = 38 and z is -3 + 120 *
        // 0.2 = 21, with their velocities unchanged.
        for (const Expected& e : {Expected{velocity_x, 0.3f, 2e-4, velocity}, Expected{position_x, 38.0f, 0.02, displacement},
                                  Expected{velocity_y, -1.6f, 2e-4, velocity}, Expected{position_y, -100.6f, 0.02, displacement},
                                  Expected{velocity_z, 0.2f, 2e-4, velocity}, Expected{position_z, 21.0f, 0.02, displacement}})
            expect(std::fabs(static_cast<double>(field(memory, e.offset)) - static_cast<double>(e.value)) < e.tolerance,
                   e.message);
    }
}

// Has no fixed expected values: the 60 Hz pass records what the force routine gives, and the other
// rates have to land within the tolerances around it.
void force_integration(const MemoryHolder& holder)
{
    const FrameStepScope saved;
    Memory& memory = *holder.memory;
    // These three words hold the vector (0, 1, 0) and are written once, since the clearing in the
    // loop does not reach them.
    put_f32(memory, 0x0073E940, 0.0f);
    put_f32(memory, 0x0073E944, 1.0f);
    put_f32(memory, 0x0073E948, 0.0f);
    // Position x, velocity x, position y, velocity y, position z, velocity z.
    constexpr std::array<std::uint32_t, 6> fields = {position_x, velocity_x, position_y, velocity_y, position_z, velocity_z};
    std::array<float, 6> reference{};
    for (const std::uint32_t rate : rates_from_60) {
        clear(memory, ball, 432);
        set_vector(memory, position_x, 2.0f, 20.0f, 2.0f);
        set_vector(memory, velocity_x, 0.3f, -0.4f, 0.3f);
        put_f32(memory, ball + gravity, 0.01f);
        put_u32(memory, ball + 0x9C, 1);
        frame_step.delta = delta_at(rate);
        for (std::uint32_t frame = 0; frame < 2 * rate; ++frame)
            call_force(holder);
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const float value = field(memory, fields[i]);
            if (rate == 60) {
                reference[i] = value;
                continue;
            }
            // Even entries of `fields` are positions and odd ones velocities, and i / 2 is the
            // axis. So i = 3 is the y velocity, reported as axis 1, kind 1, and held to the
            // tighter 2e-4.
            const bool position = i % 2 == 0;
            if (!within(value, reference[i], position ? 0.02f : 2e-4f))
                throw std::runtime_error(fmt::format("Main-game integration at {} Hz, axis {}, kind {}: {} versus {}", rate,
                                                     i / 2, position ? 0 : 1, value, reference[i]));
        }
    }
}

// Follows a ball on the ground for two seconds, with the loop standing between two guest routines:
// the first applies the forces, the second yields a drag factor, and the loop applies that factor
// itself. As above, the 60 Hz pass is the reference.
void contact_drag(const MemoryHolder& holder)
{
    const FrameStepScope saved;
    Memory& memory = *holder.memory;
    put_u32(memory, 0x006C7EA8, 60);
    put_f32(memory, 0x0073E940, 0.0f);
    put_u32(memory, 0x0073E944, 0xBF6BA645);
    put_u32(memory, 0x0073E948, 0xBEC80DA2);
    constexpr std::array<std::uint32_t, 4> fields = {position_x, position_z, velocity_x, velocity_z};
    constexpr std::array<float, 4> tolerances = {0.02f, 0.02f, 2e-4f, 2e-4f};
    std::array<float, 4> reference{};
    for (const std::uint32_t rate : rates_from_60) {
        // 768 bytes cover the ball and also the block at 0x00C00200 with the factor at 0x00C00258,
        // so no factor survives from the previous rate.
        clear(memory, ball, 768);
        put_f32(memory, ball + velocity_z, -0.2f);
        put_f32(memory, ball + gravity, 0.01f);
        put_f32(memory, ball + 0x120, -1.0f);
        frame_step.delta = delta_at(rate);
        for (std::uint32_t frame = 0; frame < 2 * rate; ++frame) {
            // Written again before every step, so each force call finds the same three words
            // whatever the routines left in them.
            put_u32(memory, ball + 0x98, 1);
            put_u32(memory, ball + 0x9C, 1);
            put_u32(memory, ball + 0x128, 1);
            call_force(holder);
            call_cdecl(holder, 0x0008B3B0, {ball, 0x00C00200});
            // Has to be read after the second routine has run, because that call gets the block's
            // address as its second argument.
            const float k = get_f32(memory, 0x00C00258);
            const float x = field(memory, velocity_x);
            const float z = field(memory, velocity_z);
            // Takes away the fraction k of the speed: with k = 0.1 a velocity of -0.2 becomes
            // -0.18.
            put_f32(memory, ball + velocity_x, x - x * k);
            put_f32(memory, ball + velocity_z, z - k * z);
            // Holds the ball at height 0 without vertical speed, so that only the motion in x and
            // z builds up and is compared.
            put_f32(memory, ball + position_y, 0.0f);
            put_f32(memory, ball + velocity_y, 0.0f);
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const float value = field(memory, fields[i]);
            if (rate == 60) {
                reference[i] = value;
                continue;
            }
            if (!within(value, reference[i], tolerances[i]))
                throw std::runtime_error(
                    fmt::format("Ground trajectory at {} Hz, component {}: {} versus {}", rate, i, value, reference[i]));
        }
    }
}

// Checks a pair of routines against each other at every rate: the first turns the ball's velocity
// into one relative to the platform, the second turns it back. A sliding platform is tried first,
// then a turning one.
void moving_platform(const MemoryHolder& holder)
{
    const FrameStepScope saved;
    Memory& memory = *holder.memory;
    put_u32(memory, 0x0072FF78, 0x00C01000);
    for (const std::uint32_t rate : rates_from_30) {
        // Clears the ball and also the platform data from 0x00C01000 on, so both transforms have
        // to be built again for each rate.
        clear(memory, ball, 8192);
        const float delta = delta_at(rate);
        frame_step.delta = delta;
        // The transforms are 48 bytes apart and have rows of four floats, so the offsets 0, 20 and
        // 40 are the diagonal and the result is two identities.
        for (const std::uint32_t transform : {0x00C010D4U, 0x00C01104U})
            for (const std::uint32_t diagonal : {0U, 20U, 40U})
                put_f32(memory, transform + diagonal, 1.0f);
        // The last element of the first row moves the platform by `delta` per step: 2 at 30 Hz and
        // 0.06 at 1000 Hz, the same speed in game time.
        put_f32(memory, 0x00C010E0, delta);
        call_cdecl(holder, 0x0007B320, {ball, 1});
        const float relative = field(memory, velocity_x);
        // The ball is at rest and the platform covers 1 per 60 Hz frame, so the relative velocity
        // must be -1 at every rate, not -delta.
        expect(finite(relative) && std::fabs(relative + 1.0f) < 1e-5f, "Platform-relative speed depends on refresh rate");
        put_u32(memory, 0x00892118, 0);
        put_u32(memory, 0x00730058, 0);
        call_cdecl(holder, 0x0007E300, {ball, 0x00C01800});
        const float world = field(memory, velocity_x);
        expect(finite(world) && std::fabs(world) < 1e-5f, "Platform transform changed world speed");

        // Just 256 bytes this time: the ball starts afresh while the platform data further up
        // stays in place.
        clear(memory, ball, 256);
        // The turn per step grows with the step, 0.02 radians at 30 Hz and 0.0006 at 1000 Hz, so
        // the platform turns equally fast at all rates.
        const float angle = delta * 0.01f;
        const float c = std::cos(angle);
        const float s = std::sin(angle);
        // These four elements make a rotation in the x-z plane; the middle diagonal element keeps
        // the 1 set earlier in this pass.
        put_f32(memory, 0x00C010D4, c);
        put_f32(memory, 0x00C010DC, -s);
        put_f32(memory, 0x00C010F4, s);
        put_f32(memory, 0x00C010FC, c);
        put_f32(memory, ball + position_x, 3.0f);
        put_f32(memory, ball + position_z, 7.0f);
        put_f32(memory, ball + second_x, 3.0f);
        put_f32(memory, ball + second_z, 7.0f);
        put_f32(memory, ball + velocity_x, 0.04f);
        put_f32(memory, ball + velocity_z, 0.02f);
        call_cdecl(holder, 0x0007B320, {ball, 1});
        call_cdecl(holder, 0x0007E300, {ball, 0x00C01800});
        // Going to platform velocity and back must return the starting (0.04, 0.02); the tolerance
        // is wider than for the sliding platform, 1e-4 instead of 1e-5.
        expect(std::fabs(field(memory, velocity_x) - 0.04f) < 1e-4f && std::fabs(field(memory, velocity_z) - 0.02f) < 1e-4f,
               "Rotating platform changed world speed");
    }
}

} // namespace qorn::checks::cpu_cases
