/*
 * Works out at compile time where each layer's parameters start in one run of floats, and copies
 * the finished table into the caller's array.
 */
#include "render/hud_upscaler_layers.h"

namespace qorn {

namespace {

// The layers lie one after another from float 0: weights, biases, then slopes where the layer
// has an activation.
constexpr std::array<HudUpscalerLayer, hud_upscaler_layer_count> build_layers()
{
    std::array<HudUpscalerLayer, hud_upscaler_layer_count> layers{};
    std::uint64_t next = 0;
    for (std::size_t row = 0; row < layers.size(); ++row) {
        HudUpscalerLayer& layer = layers[row];
        const bool last = row + 1 == layers.size();
        layer.input_channels = row == 0 ? 3 : 64;
        layer.output_channels = last ? 48 : 64;
        layer.weights_offset = next;
        // Nine weights per pair of input and output channels. Layer 0 has 3 x 64 x 9 = 1728, so
        // its biases start at 1728, its slopes at 1792 and layer 1 at 1856.
        layer.bias_offset = next + std::uint64_t{layer.input_channels} * layer.output_channels * 9;
        next = layer.bias_offset + layer.output_channels;
        layer.slope_offset = last ? hud_upscaler_no_slopes : next;
        if (!last) {
            next += layer.output_channels;
        }
    }
    return layers;
}

constexpr auto layer_table = build_layers();
// The last layer ends with its biases: 1856 + 16 x 36992 + 27696 = 621424.
static_assert(layer_table.back().bias_offset + layer_table.back().output_channels
              == hud_upscaler_weight_count);

} // namespace

std::array<HudUpscalerLayer, hud_upscaler_layer_count>&
hud_upscaler_layers(std::array<HudUpscalerLayer, hud_upscaler_layer_count>& layers)
{
    layers = layer_table;
    return layers;
}

} // namespace qorn
