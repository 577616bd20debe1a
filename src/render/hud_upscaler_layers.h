#pragma once
// Layout of the interface-art upscaler's parameters in its embedded weights span: 18 layers of
// 3 x 3 convolutions, each with its weights, biases and (all but the last) activation slopes.
#include <array>
#include <cstddef>
#include <cstdint>

namespace qorn {

struct HudUpscalerLayer {
    std::uint32_t input_channels;
    std::uint32_t output_channels;
    // Float indices into the span. The weight of output o, input i, kernel row r, column c
    // lies at weights_offset + ((o * input_channels + i) * 3 + r) * 3 + c.
    std::uint64_t weights_offset;
    std::uint64_t bias_offset;
    // All bits set where the layer has no activation.
    std::uint64_t slope_offset;
};

static_assert(offsetof(HudUpscalerLayer, input_channels) == 0);
static_assert(offsetof(HudUpscalerLayer, output_channels) == 4);
static_assert(offsetof(HudUpscalerLayer, weights_offset) == 8);
static_assert(offsetof(HudUpscalerLayer, bias_offset) == 16);
static_assert(offsetof(HudUpscalerLayer, slope_offset) == 24);

inline constexpr std::size_t hud_upscaler_layer_count = 18;
inline constexpr std::uint64_t hud_upscaler_no_slopes = ~std::uint64_t{0};
inline constexpr std::size_t hud_upscaler_weight_count = 621424;

std::array<HudUpscalerLayer, hud_upscaler_layer_count>&
hud_upscaler_layers(std::array<HudUpscalerLayer, hud_upscaler_layer_count>& layers);

} // namespace qorn
