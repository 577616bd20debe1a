/*
 * Chooses the network weights for a check and keeps them in the forms its users need: raw bytes,
 * floats, and a shader bank that refers to the bytes. Embedded weights are taken when their size
 * fits exactly; otherwise a seeded generator fills the places the layer table names.
 */
#include "graphics_checks/check_weights.h"

#include "io/digest.h"
#include "render/hud/layers.h"

#include <array>
#include <cmath>
#include <cstring>
#include <random>

namespace qorn::graphics_checks {
namespace {

constexpr std::uint32_t check_seed = 0x5EED;

} // namespace

std::vector<std::uint8_t> synthetic_hud_weights(std::uint32_t seed)
{
    std::mt19937 random(seed);
    // The generator is shared, so the order of the calls fixes the values: reordering the loops
    // below changes the weights a seed gives.
    auto uniform = [&](float low, float high) { return std::uniform_real_distribution<float>(low, high)(random); };
    std::vector<float> floats(hud_upscaler_weight_count);
    std::array<HudUpscalerLayer, hud_upscaler_layer_count> rows;
    for (const HudUpscalerLayer& row : hud_upscaler_layers(rows)) {
        // A layer without slopes is the last. Uniform values within s have variance s * s / 3, so
        // s = sqrt(3 / n) gives a sum over n unit inputs about unit variance; 3 input channels
        // make n = 27 and s = 0.333, times 1.3 = 0.433.
        const bool last = row.slope_offset == hud_upscaler_no_slopes;
        // About unit gain through each activation; the last layer adds a residual of a few
        // tenths, so that outputs stay inside the 0 to 1 range where they can be compared.
        const float spread = std::sqrt(3.0f / static_cast<float>(row.input_channels * 9)) * (last ? 0.4f : 1.3f);
        const std::uint64_t weight_count = std::uint64_t{row.input_channels} * row.output_channels * 9;
        for (std::uint64_t i = 0; i < weight_count; ++i)
            floats[row.weights_offset + i] = uniform(-spread, spread);
        for (std::uint32_t o = 0; o < row.output_channels; ++o) {
            floats[row.bias_offset + o] = uniform(-0.05f, 0.05f);
            if (!last)
                floats[row.slope_offset + o] = uniform(0.1f, 0.3f);
        }
    }
    std::vector<std::uint8_t> bytes(floats.size() * 4);
    std::memcpy(bytes.data(), floats.data(), bytes.size());
    return bytes;
}

CheckWeights check_upscaler_weights()
{
    CheckWeights weights;
    const ShaderBankData& linked = linked_shader_bank();
    weights.embedded = linked.weights.size == hud_upscaler_weight_bytes;
    if (weights.embedded)
        weights.bytes.assign(linked.weights.data, linked.weights.data + linked.weights.size);
    else
        weights.bytes = synthetic_hud_weights(check_seed);
    weights.floats.resize(weights.bytes.size() / 4);
    std::memcpy(weights.floats.data(), weights.bytes.data(), weights.floats.size() * 4);
    weights.bank = linked;
    // Refers to this object's own buffer. Moving a CheckWeights keeps that buffer, but a copy's
    // bank would still point at the original's bytes.
    weights.bank.weights = {weights.bytes.data(), weights.bytes.size()};
    weights.sha256 = hash_file_prefix(nullptr, 0, 0, false, weights.bytes);
    return weights;
}

} // namespace qorn::graphics_checks
