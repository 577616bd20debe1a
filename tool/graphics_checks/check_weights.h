#pragma once
// The weights the interface-upscaling checks run the network with: those the build embeds
// when it holds a model of the network's exact size, otherwise seeded synthetic weights of
// that size, so that the network path is checked in every build.
#include "render/shaders.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qorn::graphics_checks {

// 621,424 little-endian floats of the layer table's layout, small enough that activations
// stay well inside 16-bit range through all eighteen layers; the same for the same seed.
std::vector<std::uint8_t> synthetic_hud_weights(std::uint32_t seed);

struct CheckWeights {
    std::vector<std::uint8_t> bytes;
    std::vector<float> floats;
    bool embedded = false;
    // The linked shader bank with these weights, for the renderers of the check.
    ShaderBankData bank;
    // Upper-case hexadecimal SHA-256 of the bytes.
    std::string sha256;
};

CheckWeights check_upscaler_weights();

} // namespace qorn::graphics_checks
