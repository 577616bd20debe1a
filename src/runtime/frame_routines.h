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

} // namespace qorn
