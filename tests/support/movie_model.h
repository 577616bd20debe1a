#pragma once
// A CPU model of the movie passes, written from their description: the half-resolution colour
// plane, the edge-adaptive enlargement with its colour rebuild, and the sharpening.
#include "support/float_image.h"

#include <cstdint>

namespace qorn::test {

FloatImage movie_colour_plane_model(const FloatImage& frame);
FloatImage movie_upscale_model(const FloatImage& frame, const FloatImage& plane, std::uint32_t factor);
FloatImage movie_sharpen_model(const FloatImage& image, float sharpness);
// The three passes with the storage the renderer gives them: 16-bit float colour planes, an
// 8-bit intermediate image and an 8-bit result.
FloatImage movie_frame_model(const FloatImage& frame, std::uint32_t factor);

// The value stored in a 16-bit float.
float half_precision(float value);

} // namespace qorn::test
