#pragma once
// Layout of the interface-art upscaler's parameters in its embedded weights span: 18 layers of
// 3 x 3 convolutions, each with its weights, biases and (all but the last) activation slopes;
// and their packing into the constant blocks the layer programs read, sixteen output channels
// per block.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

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

inline constexpr std::size_t hud_upscaler_weight_bytes = hud_upscaler_weight_count * 4;

// One group of sixteen output channels of one layer (constant buffer b1). Output channel
// 16g + 4m + j has its bias in bias[m][j] and its slope in slope[m][j]; its weight for input c
// and tap t (3 x row + column) lies in weights[(t x inputs + c) x 4 + m][j].
struct HudLayerBlock {
    std::array<std::array<float, 4>, 2304> weights;
    std::array<std::array<float, 4>, 4> bias;
    std::array<std::array<float, 4>, 4> slope;
    std::array<std::uint32_t, 4> layer; // x: 4g, the group's first feature slice within a slot
};
static_assert(sizeof(HudLayerBlock) == 37008);

inline constexpr std::size_t hud_layer_block_count = 71;

// The blocks of every layer in layer order; first_block[l] is the index of layer l's first.
// Fails unless the blob holds exactly the layer table's floats.
std::vector<HudLayerBlock> pack_hud_weights(std::span<const std::uint8_t> blob,
                                            std::array<std::uint32_t, hud_upscaler_layer_count>& first_block);

} // namespace qorn
