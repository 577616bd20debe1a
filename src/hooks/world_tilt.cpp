// The world tilt response: per tilt angle a double-precision copy carries the fraction that the
// game's 16-bit steps drop, and the continuous form of each step covers `frame_step.delta`.
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "hooks/presentation_state.h"
#include "runtime/floating_scope.h"
#include "runtime/game_hooks.h"
#include "runtime/memory.h"
#include "runtime/processor.h"

namespace qorn {
namespace {

constexpr std::uint32_t tilt_array = 0x0073E930;
constexpr std::uint32_t tilt_record_size = 60;
constexpr std::uint32_t tilt_records = 4;
// Response steps use owners 0 and 1, so these values keep a fraction left by one kind of step from
// being continued by another.
constexpr std::uint32_t steering_owner = 2;
constexpr std::uint32_t decay_owner = 3;
// ln 0.75: the game closes a quarter of the distance per step.
constexpr double response_log = -0.2876820724517809;
constexpr double steering_gain = 0.16000000476837162;
// Together with steering_factor this makes 1, which is why frame_world_steering can treat its step
// as an approach to a fixed point.
constexpr double steering_spring = 0.35999999284744266;
constexpr double steering_factor = 0.6400000071525573;
constexpr double decay_factor = 0.7999999970197678;

// The slot of a tilt field, or -1.
int tilt_slot(std::uint32_t field)
{
    // The subtraction is unsigned, so an address below the array wraps to a large offset and fails
    // the range test. Each record has angles at bytes 0 and 2: offset 62 is record 1, second
    // angle, slot 3.
    const std::uint32_t offset = field - tilt_array;
    if ((field & 1) != 0 || offset >= tilt_records * tilt_record_size || offset % tilt_record_size >= 3)
        return -1;
    return static_cast<int>(2 * (offset / tilt_record_size) + (offset % tilt_record_size) / 2);
}

WorldSlot& checked_slot(std::uint32_t field)
{
    const int slot = tilt_slot(field);
    if (slot < 0)
        throw std::runtime_error("World response is outside the original tilt array");
    return presentation_state().world[slot];
}

// The slot's precise angle when it still describes the guest's angle `h`, else `h` itself.
double precise_angle(WorldSlot& slot, std::int16_t h, std::uint32_t owner)
{
    // If the game has written another angle since, or another kind of step was last, the stored
    // fraction no longer applies and is dropped.
    if (slot.valid && slot.written == static_cast<std::uint16_t>(h) && slot.owner == owner)
        return slot.precise;
    slot.precise = h;
    return h;
}

void keep(WorldSlot& slot, double precise, std::int32_t written, std::uint32_t owner)
{
    slot.precise = precise;
    slot.written = static_cast<std::uint16_t>(written);
    slot.valid = true;
    slot.owner = owner;
}

std::int16_t guest_angle(const Memory& memory, std::uint32_t field)
{
    return static_cast<std::int16_t>(memory.load<std::uint16_t>(field));
}

} // namespace

std::uint32_t frame_world_response(FloatingState& state, Memory& memory, std::uint32_t field,
                                   std::uint32_t difference, bool mode)
{
    WorldSlot& slot = checked_slot(field);
    const float delta = frame_step.delta;
    const auto d = static_cast<std::int16_t>(difference);
    // At the game's own rate an unused slot takes the plain integer step and stays unused; once
    // valid, a slot keeps to the precise path even at delta 1.
    if (delta == 1.0f && !slot.valid)
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(d) >> 2);
    HostFloatingScope host(state);
    const std::uint32_t owner = mode ? 1 : 0;
    const std::int16_t h = guest_angle(memory, field);
    const double p = precise_angle(slot, h, owner);
    // The difference was measured from the rounded guest angle, so the carried fraction m is taken
    // off it. The remainder keeps this right across the 16-bit wrap.
    const double m = std::remainder(p - h, 65536.0);
    // This is 1 - 0.75^delta. At delta 0.5, from 100 towards 140, the angle goes to 105.36 and
    // then to about 110, the same as one full step of a quarter.
    const double k = delta == 1.0f ? 0.25 : -std::expm1(static_cast<double>(delta) * response_log);
    const double next = std::remainder((d - m) * k + p, 65536.0);
    const auto n = static_cast<std::int32_t>(std::floor(next));
    keep(slot, next, n, owner);
    // Returns the change of the angle, modulo 65536, whereas steering and decay return the new
    // angle.
    return static_cast<std::uint16_t>(n - h);
}

std::uint32_t frame_world_steering(FloatingState& state, Memory& memory, std::uint32_t field,
                                   std::uint32_t difference, std::uint32_t value)
{
    WorldSlot& slot = checked_slot(field);
    if (frame_step.delta == 1.0f && !slot.valid)
        return value;
    HostFloatingScope host(state);
    const std::int16_t h = guest_angle(memory, field);
    const double p = precise_angle(slot, h, steering_owner);
    // q is the angle at which the step comes to rest. For h - difference = 900 it is about 400,
    // and a full step from 0 gives about 144, which is 0.16 * 900.
    const double q = (h - static_cast<std::int16_t>(difference)) * steering_gain / steering_spring;
    const double next = std::pow(steering_factor, static_cast<double>(frame_step.delta)) * (p - q) + q;
    const auto n = static_cast<std::int32_t>(std::trunc(next));
    keep(slot, next, n, steering_owner);
    return static_cast<std::uint16_t>(n);
}

std::uint32_t frame_world_decay(FloatingState& state, Memory& memory, std::uint32_t field, std::uint32_t value)
{
    WorldSlot& slot = checked_slot(field);
    if (frame_step.delta == 1.0f && !slot.valid)
        return value;
    HostFloatingScope host(state);
    const std::int16_t h = guest_angle(memory, field);
    const double p = precise_angle(slot, h, decay_owner);
    // Two half steps multiply to one full step: 100 goes to 89.44 and then to 80, although the
    // game only sees 89 in between.
    const double next = std::pow(decay_factor, static_cast<double>(frame_step.delta)) * p;
    const auto n = static_cast<std::int32_t>(std::trunc(next));
    keep(slot, next, n, decay_owner);
    return static_cast<std::uint16_t>(n);
}

void frame_reset_world(std::uint32_t record)
{
    if ((record - tilt_array) % tilt_record_size != 0)
        throw std::runtime_error("World initializer is not at a record boundary");
    // Both slots are looked up before either is cleared, so an address outside the array throws
    // with nothing changed.
    WorldSlot& first = checked_slot(record);
    WorldSlot& second = checked_slot(record + 2);
    first = WorldSlot{};
    second = WorldSlot{};
}

void frame_reset_world() { presentation_state().world = {}; }

} // namespace qorn
