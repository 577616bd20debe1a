#pragma once
// A CPU model of the NV2A pixel pipeline that the combiner pixel shaders reproduce: texture
// stages, general combiner stages, the final combiner and the alpha test, read from the same
// `Factors` block the shaders get. Tests draw single pixels on the GPU and compare them with
// this model; it is written from the pipeline's description, not from the shader text.
#include "render/combiners.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace qorn::test {

using Vec4 = std::array<float, 4>;

// What one pixel receives from the vertex stage.
struct PixelInputs {
    Vec4 c{};
    Vec4 s{};
    std::array<Vec4, 4> t{};
    float fog = 0;
};

enum class ModelAddress { clamp, wrap, mirror, border };

// A point-sampled 2D image or volume: texels on the 0 to 1 scale, rows top first, slices
// front first.
struct ModelImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 1;
    std::vector<Vec4> texels;
    ModelAddress address = ModelAddress::clamp;
    Vec4 border{};

    Vec4 sample(float u, float v, float w = 0.5f) const;
};

// A point-sampled cube map: six square faces in the order +x, -x, +y, -y, +z, -z.
struct ModelCube {
    std::uint32_t size = 0;
    std::array<std::vector<Vec4>, 6> faces;

    Vec4 sample(float x, float y, float z) const;
};

// Texel values of 8-bit channels, as the GPU reads them.
Vec4 unorm_texel(std::uint32_t rgba);

// The textures of the four stages, as the shaders see them in t0-t3, t4-t7 and t8-t11.
struct CombinerTextures {
    std::array<ModelImage, 4> images;
    std::array<ModelCube, 4> cubes;
    std::array<ModelImage, 4> volumes;
};

// The colour the combiner shader with that many general stages writes for the pixel, or
// nothing when the pixel is discarded.
std::optional<Vec4> combiner_pixel(const render::Factors& factors, std::uint32_t stage_count, const PixelInputs& in,
                                   const CombinerTextures& textures);

// The same for the reduced shaders: kind 25 (vertex colour), 26 (times a 2D texture), 27
// (a cube) and 28 (a volume).
std::optional<Vec4> simple_combiner_pixel(std::uint32_t kind, const render::Factors& factors, const PixelInputs& in,
                                          const CombinerTextures& textures);

} // namespace qorn::test
