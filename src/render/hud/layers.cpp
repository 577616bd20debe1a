/*
 * Computes at compile time where each layer's parameters lie in the weights blob, then uses that
 * table to regroup the blob into fixed-size blocks. The blob stores all taps of one input together
 * for each output; the blocks put the outputs innermost, four to a vector. Both the table and the
 * block order are shared knowledge: the scheduler reads channel counts from the same table to know
 * how many groups a layer has.
 */
#include "render/hud/layers.h"

#include <cstring>
#include <stdexcept>

namespace qorn {

namespace {

// The layers lie one after another from float 0: weights, biases, then slopes where the layer
// has an activation.
constexpr std::array<HudUpscalerLayer, hud_upscaler_layer_count> build_layers()
{
    std::array<HudUpscalerLayer, hud_upscaler_layer_count> layers{};
    std::uint64_t next = 0;
    // Row 0 has 3 x 64 x 9 = 1728 weights, so its biases start at 1728, its slopes at 1792 and row
    // 1 at 1856.
    for (std::size_t row = 0; row < layers.size(); ++row) {
        HudUpscalerLayer& layer = layers[row];
        const bool last = row + 1 == layers.size();
        layer.input_channels = row == 0 ? 3 : 64;
        layer.output_channels = last ? 48 : 64;
        layer.weights_offset = next;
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
// The last layer has no slopes, so the end of its biases must be the end of the blob. A change to
// the channel counts that breaks this stops the build.
static_assert(layer_table.back().bias_offset + layer_table.back().output_channels
              == hud_upscaler_weight_count);

} // namespace

// Returns the caller's own array, so the call can be indexed directly.
std::array<HudUpscalerLayer, hud_upscaler_layer_count>&
hud_upscaler_layers(std::array<HudUpscalerLayer, hud_upscaler_layer_count>& layers)
{
    layers = layer_table;
    return layers;
}

std::vector<HudLayerBlock> pack_hud_weights(std::span<const std::uint8_t> blob,
                                            std::array<std::uint32_t, hud_upscaler_layer_count>& first_block)
{
    if (blob.size() != hud_upscaler_weight_bytes)
        throw std::runtime_error("The embedded HUD upscaler model has an unexpected size");
    // The blob is little-endian, as the host is; copied out, since its bytes need not be aligned.
    std::vector<float> floats(hud_upscaler_weight_count);
    std::memcpy(floats.data(), blob.data(), blob.size());
    std::vector<HudLayerBlock> blocks;
    blocks.reserve(hud_layer_block_count);
    for (std::size_t row = 0; row < layer_table.size(); ++row) {
        const HudUpscalerLayer& layer = layer_table[row];
        first_block[row] = static_cast<std::uint32_t>(blocks.size());
        const std::uint32_t inputs = layer.input_channels;
        for (std::uint32_t group = 0; group < layer.output_channels / 16; ++group) {
            HudLayerBlock& block = blocks.emplace_back();
            // The first layer has 3 inputs and fills just 9 x 3 x 4 = 108 of the 2304 weight rows;
            // the rest stay zero.
            std::memset(&block, 0, sizeof block);
            block.layer = {4 * group, 0, 0, 0};
            for (std::uint32_t m = 0; m < 4; ++m) {
                for (std::uint32_t j = 0; j < 4; ++j) {
                    const std::uint64_t output = 16 * group + 4 * m + j;
                    block.bias[m][j] = floats[layer.bias_offset + output];
                    // The no-slopes marker is no index into the floats, so it has to be tested
                    // before the lookup.
                    block.slope[m][j] =
                        layer.slope_offset == hud_upscaler_no_slopes ? 1.0f : floats[layer.slope_offset + output];
                    // In a layer with 64 inputs, output 21 is group 1, m 1, j 1. Its weight for
                    // input 2 and tap 5 moves from (21 x 64 + 2) x 9 + 5 = 12119 past the layer's
                    // weights to weights[1289][1].
                    for (std::uint32_t c = 0; c < inputs; ++c)
                        for (std::uint32_t t = 0; t < 9; ++t)
                            block.weights[(t * inputs + c) * 4 + m][j] =
                                floats[layer.weights_offset + (output * inputs + c) * 9 + t];
                }
            }
        }
    }
    return blocks;
}

} // namespace qorn
