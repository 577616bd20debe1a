#pragma once
// Native routines that patched sites of translated code call when the game runs at a higher
// frame rate than its logic: the interpolated pose time, a scaled angular threshold and a
// fractional rotation step.
#include <cstdint>
#include <xmmintrin.h>

#include "runtime/floating_state.h"

namespace qorn {

class Memory;

// The bit pattern of the clip time to draw; opens no floating-point scope.
std::uint32_t frame_clip_sample(Memory& memory, std::uint32_t object, bool second);
__m128 frame_rotation_threshold(FloatingState& state, __m128 value, float scale);
void frame_quaternion_step(FloatingState& state, Memory& memory, std::uint32_t quaternion,
                           float exponent, bool inverse);

// Frame-pacing helpers that patched sites call without declaring them; the game hooks define
// them. Each takes a per-logic-step quantity and gives what the current host frame covers.
__m128 frame_increment(__m128 increment);
std::int32_t frame_integer_increment(std::int32_t increment);
// The step of one ball, from the byte at offset 3 of its record.
float frame_ball_interval(std::uint8_t mode);
bool frame_continuous_ball(std::uint32_t state);
// The compare value of the patched upright snap threshold for a step of `step`.
float frame_rotation_snap(FloatingState& state, Memory& memory, float step);

} // namespace qorn
