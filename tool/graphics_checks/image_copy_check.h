#pragma once
// The "check-image-copy" command: rectangle copies between colour images, colour images shared
// by targets with depth buffers of their own, growth of a shared image, 16-bit targets, live
// changes of the image-quality settings that must carry every target's colour, depth and
// stencil over, a refused change that must change nothing, and the bounded caches of draw
// states, on one 8 x 8 renderer.
#include "render/image.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qorn::graphics_checks {

// The report "qorn-image-copy-v1"; writes nothing.
std::string check_image_copy(bool warp, bool debug_layer, std::uint32_t antialiasing);

// A read-back after a change of internal resolution from `old_scale` to `new_scale` of a
// 10 x 9 target: each pixel equal to the earlier read-back's pixel under its centre. Images of
// any other size fail; one whose pixels do not fill its width and height fails with the error
// of require_pixels (check_draws.h) instead of being read.
bool compare_scaled_colour(const RgbaImage& earlier, const RgbaImage& scaled, std::uint32_t old_scale,
                           std::uint32_t new_scale);

// A depth capture of a target grown from 8 x 8 to 10 x 9 texels holds the earlier capture's
// texels in its top-left corner; captures of any other length fail instead of being read.
bool compare_grown_depth(std::span<const std::uint8_t> earlier, std::span<const std::uint8_t> grown,
                         std::uint32_t texel_bytes);

// A depth capture after a change of internal resolution from `old_scale` to `new_scale` of a
// 10 x 9 target: each texel within one unit of the earlier texel under its centre, the
// stencil byte of a 4-byte texel exact. Captures of any other length fail.
bool compare_scaled_depth(std::span<const std::uint8_t> earlier, std::span<const std::uint8_t> scaled,
                          std::uint32_t old_scale, std::uint32_t new_scale, std::uint32_t texel_bytes);

} // namespace qorn::graphics_checks
