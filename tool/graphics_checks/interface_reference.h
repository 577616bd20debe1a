#pragma once
// The interface-art upscaler's enlargement computed on the processor in 32-bit floats, for one
// texture as a whole: the classification that chooses between the network and the filter,
// the network's eighteen layers over the texture with a 12-texel halo, the x4 pixel shuffle
// reduced to factors 1 to 3, and the clamped Catmull-Rom fallback.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qorn::graphics_checks {

struct InterfaceClassification {
    float edge = 0; // largest premultiplied step between neighbours, in steps of 1/65535
    bool transparent = false;
    bool network = false;
};

// Texels are R, G, B, A floats with straight alpha, rows top to bottom. Fails with "Interface
// texture size differs from its pixels" unless the span holds width x height x 4 values.
InterfaceClassification classify_interface_texture(std::span<const float> texels, std::uint32_t width,
                                                   std::uint32_t height);

// What the enlargements of one texture at every factor share: its classification and, on
// the network path, the colour input and the network's outputs.
struct InterfaceReference {
    std::uint32_t width = 0, height = 0;
    std::vector<float> texels;
    InterfaceClassification classification;
    std::vector<float> colour;       // the colour input (spread where transparent)
    std::vector<float> colour_pass;  // 48 values for every texel of the halo-padded extent
    std::vector<float> alpha_pass;   // the same for the alpha, when transparent
};

// Fails with "Invalid interface reference request" unless the weights hold exactly 621,424
// floats, and with the classification's error for a span of the wrong size.
InterfaceReference prepare_interface_reference(std::span<const float> texels, std::uint32_t width,
                                               std::uint32_t height, std::span<const float> weights);
// (width x factor) x (height x factor) texels; "Invalid interface reference request" for a
// factor outside 1..4.
std::vector<float> interface_reference_image(const InterfaceReference& reference, std::uint32_t factor);

// Both steps; the request is checked before any other work.
std::vector<float> upscale_interface_reference(std::span<const float> texels, std::uint32_t width,
                                               std::uint32_t height, std::uint32_t factor,
                                               std::span<const float> weights,
                                               InterfaceClassification* classification = nullptr);

// The network's 48 outputs for every texel of the extent (width + 24) x (height + 24), fed
// with three channels per texel of `input` (R, G, B when `alpha` is false, A three times
// otherwise), its edge texels repeated across the halo.
std::vector<float> run_interface_network(std::span<const float> input, std::uint32_t width, std::uint32_t height,
                                         bool alpha, std::span<const float> weights);

} // namespace qorn::graphics_checks
