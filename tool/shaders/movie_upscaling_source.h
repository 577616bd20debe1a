#pragma once
// The movie passes: a half-resolution colour plane of the frame, the edge-adaptive
// enlargement that rebuilds colour from it, and the sharpening at output resolution. Each is
// a pixel shader drawn with the full-screen triangle over its target.
#include <cstdint>
#include <string>

namespace qorn::shaders {

inline constexpr std::uint32_t movie_upscale_kind = 37;
inline constexpr std::uint32_t movie_sharpen_kind = 38;
inline constexpr std::uint32_t movie_colour_plane_kind = 39;

std::string movie_upscaling_source(std::uint32_t kind);

} // namespace qorn::shaders
