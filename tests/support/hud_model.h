#pragma once
// A CPU model of the interface-art upscaler's programs, written from their description:
// statistics, colour spreading, the network's layers on one tile (zero padding at the tile's
// extent, features stored as 16-bit floats), its output with the reduction to factors 2 and 3,
// and the clamped Catmull-Rom fallback. Also seeded synthetic weights of the network's size.
#include "support/float_image.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace qorn::test {

std::array<std::uint32_t, 2> hud_statistics_model(const FloatImage& source);
FloatImage hud_spread_model(const FloatImage& previous);
FloatImage hud_catmull_rom_model(const FloatImage& source, std::uint32_t factor);

// Channels of a tile's feature maps: texel (x, y) channel c at (y x width + x) x channels + c.
struct FeatureMap {
    std::int32_t width = 0, height = 0, channels = 0;
    std::vector<float> values;
    float at(std::int32_t x, std::int32_t y, std::int32_t c) const
    {
        return values[(static_cast<std::size_t>(y) * width + x) * channels + c];
    }
};

struct TileModel {
    std::array<std::int32_t, 2> origin{}; // tile origin minus the halo of 12
    std::array<std::int32_t, 2> extent{};
    std::array<std::int32_t, 2> interior{};
};

// Layer 0 from the image (mode 0 rgb, mode 1 alpha three times), and layer `layer` from the
// previous one; each rounds what it stores to 16 bits when `half` is set.
FeatureMap hud_first_layer_model(const FloatImage& image, const TileModel& tile, std::uint32_t mode,
                                 std::span<const float> weights, bool half = true);
FeatureMap hud_body_layer_model(const FeatureMap& input, std::uint32_t layer, std::span<const float> weights,
                                bool half = true);
FeatureMap hud_network_model(const FloatImage& image, const TileModel& tile, std::uint32_t mode,
                             std::span<const float> weights);
// Writes the tile's output texels into `output` (the whole enlarged image). `alpha_net` is
// null for the colour-only form.
void hud_output_model(FloatImage& output, const FloatImage& colour, const FloatImage& source, const FeatureMap& net,
                      const FeatureMap* alpha_net, const TileModel& tile, std::uint32_t factor);
// The whole enlargement by the network, tile by tile, as the upscaler schedules it: colour
// spread first for art with transparency, then the colour and alpha passes of every tile.
FloatImage hud_upscale_model(const FloatImage& source, std::uint32_t factor, std::uint32_t tile_size,
                             std::span<const float> weights);

// 621,424 little-endian floats of the layer table's layout, small enough that activations
// stay well inside 16-bit range through all eighteen layers.
std::vector<std::uint8_t> synthetic_hud_weights(std::uint32_t seed);
std::vector<float> hud_weight_floats(std::span<const std::uint8_t> bytes);

} // namespace qorn::test
