#pragma once
// The interface-art upscaler's compute programs: image statistics, colour spreading into
// transparent texels, the network's first and further convolution layers, its output (pixel
// shuffle, residual, reduction to smaller factors) and the filtered fallback. Every program
// starts with the `Job` constant buffer; the two layer programs also share the `Layer`
// buffer, the feature array they write and the store routine.
#include <cstdint>
#include <string>
#include <string_view>

namespace qorn::shaders {

inline constexpr std::uint32_t hud_statistics_kind = 40;
inline constexpr std::uint32_t hud_spread_kind = 41;
inline constexpr std::uint32_t hud_first_layer_kind = 42;
inline constexpr std::uint32_t hud_body_layer_kind = 43;
inline constexpr std::uint32_t hud_output_kind = 44;
inline constexpr std::uint32_t hud_catmull_rom_kind = 45;

// The `Job` buffer that opens every program; it begins with a newline.
std::string_view hud_job_text();

std::string hud_upscaler_source(std::uint32_t kind);

} // namespace qorn::shaders
