#include "runtime/frame_routines.h"

#include <bit>
#include <cmath>
#include <stdexcept>

#include "runtime/floating_scope.h"
#include "runtime/frame_pacing.h"
#include "runtime/memory.h"
#include "runtime/processor.h"

namespace qorn {

namespace {

// Layout of the game's animated object and its clip records.
constexpr std::uint32_t object_speed_scale = 4;
constexpr std::uint32_t first_clip = 0x40;
constexpr std::uint32_t second_clip = 0x58;
constexpr std::uint32_t clip_flags = 0;
constexpr std::uint32_t clip_first_frame = 2;
constexpr std::uint32_t clip_last_frame = 4;
constexpr std::uint32_t clip_speed = 8;
constexpr std::uint32_t clip_time = 12;
constexpr std::uint16_t clip_held = 0x2;

float load_float(const Memory& memory, std::uint32_t address)
{
    return std::bit_cast<float>(memory.load<std::uint32_t>(address));
}

} // namespace

std::uint32_t frame_clip_sample(Memory& memory, std::uint32_t object, bool second)
{
    const std::uint32_t clip = object + (second ? second_clip : first_clip);
    const std::uint32_t stored = memory.load<std::uint32_t>(clip + clip_time);
    const FrameStep& step = frame_step;
    if (step.phase == 0.0f || !(step.delta == step.interval)) {
        return stored;
    }

    float value;
    float rate;
    std::uint16_t first;
    std::uint16_t last;
    if (step.logic) {
        if (memory.load<std::uint16_t>(clip + clip_flags) & clip_held) {
            return stored;
        }
        value = std::bit_cast<float>(stored);
        rate = load_float(memory, clip + clip_speed) * load_float(memory, object + object_speed_scale);
        first = memory.load<std::uint16_t>(clip + clip_first_frame);
        last = memory.load<std::uint16_t>(clip + clip_last_frame);
    } else {
        const auto found = clip_cache.find(clip);
        if (found == clip_cache.end() || found->second.step != logic_steps
            || found->second.raw_time != stored) {
            return stored;
        }
        value = found->second.value;
        rate = found->second.rate;
        first = static_cast<std::uint16_t>(found->second.range);
        last = static_cast<std::uint16_t>(found->second.range >> 16);
    }

    const float result = value + step.phase * rate;
    if (rate > 0.0f) {
        const float limit = static_cast<float>(last) > value ? static_cast<float>(last) : value;
        return std::bit_cast<std::uint32_t>(result > limit ? limit : result);
    }
    const float limit = value > static_cast<float>(first) ? static_cast<float>(first) : value;
    return std::bit_cast<std::uint32_t>(result < limit ? limit : result);
}

__m128 frame_rotation_threshold(FloatingState& state, __m128 value, float scale)
{
    if (scale == 1.0f) {
        return value;
    }
    HostFloatingScope host(state);
    const float lane = _mm_cvtss_f32(value);
    return _mm_move_ss(value, _mm_set_ss(std::cos(std::acos(lane) * scale)));
}

void frame_quaternion_step(FloatingState& state, Memory& memory, std::uint32_t quaternion,
                           float exponent, bool inverse)
{
    if (exponent == 1.0f) {
        return;
    }
    HostFloatingScope host(state);
    const double x = load_float(memory, quaternion);
    const double y = load_float(memory, quaternion + 4);
    const double z = load_float(memory, quaternion + 8);
    const double w = load_float(memory, quaternion + 12);
    const double n = std::hypot(x, y, z);
    if (n == 0.0) {
        return;
    }
    double power = exponent;
    if (inverse) {
        power = exponent > 0.0f ? 1.0 / static_cast<double>(exponent) : 0.0;
    }
    const double angle = std::atan2(n, w) * power;
    const double s = std::sin(angle) / n;
    memory.store<std::uint32_t>(quaternion, std::bit_cast<std::uint32_t>(static_cast<float>(x * s)));
    memory.store<std::uint32_t>(quaternion + 4,
                                std::bit_cast<std::uint32_t>(static_cast<float>(y * s)));
    memory.store<std::uint32_t>(quaternion + 8,
                                std::bit_cast<std::uint32_t>(static_cast<float>(z * s)));
    memory.store<std::uint32_t>(quaternion + 12,
                                std::bit_cast<std::uint32_t>(static_cast<float>(std::cos(angle))));
}

float continuous_response_factor(FloatingState& state, float coefficient)
{
    const float delta = frame_step.delta;
    if (delta == 1.0f) {
        return coefficient;
    }
    HostFloatingScope host(state);
    if (!std::isfinite(coefficient) || coefficient > 1.0f) {
        throw std::runtime_error("Invalid continuous response coefficient");
    }
    if (delta == 0.0f) {
        return 0.0f;
    }
    if (coefficient == 1.0f) {
        return 1.0f;
    }
    return static_cast<float>(-std::expm1(std::log1p(-static_cast<double>(coefficient)) * delta));
}

} // namespace qorn
