#pragma once
// The draws the graphics checks make of already transformed vertices: the vertex record, the
// quad and the two triangles that cover the whole target, and one frame drawn on the main
// target and read back, and the guard in front of reading its pixels at fixed places.
#include "nv2a/draw_record.h"
#include "render/image.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace qorn {
struct Renderer;
}

namespace qorn::graphics_checks {

// 116 bytes: position, diffuse and specular colours, the four stages' coordinates and fog.
struct DrawVertex {
    std::array<float, 4> position{0, 0, 0, 1};
    std::array<float, 4> diffuse{1, 1, 1, 1};
    std::array<float, 4> specular{};
    std::array<std::array<float, 4>, 4> coordinates{};
    float fog = 1;
};
static_assert(sizeof(DrawVertex) == 116);

// Corners (-1, 1), (1, 1), (1, -1), (-1, -1): for a primitive of quads.
std::vector<DrawVertex> covering_quad();
// Two triangles over the target with stage 0's coordinates running 0 to 1, top to bottom.
std::vector<DrawVertex> covering_triangles();

// On the main target: the state's pipeline prepared, one frame cleared to opaque black and
// depth 1 with the vertices drawn (ended also when the draw fails), the frame read back.
RgbaImage draw_and_read_back(Renderer& renderer, const DrawState& state, std::span<const DrawVertex> vertices);

// A renderer that reads back an image of another size than its target's must fail the check,
// not make it read past the pixels: throws "Read-back image of {w}x{h} pixels has no {w}x{h}
// rectangle at ({x}, {y})" unless the pixels fill the image and the rectangle lies inside it.
void require_pixels(const RgbaImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                    std::uint32_t height);

// Red x 0x10000 + green x 0x100 + blue of pixel (x, y), after require_pixels.
std::uint32_t rgb_at(const RgbaImage& image, std::uint32_t x, std::uint32_t y);

} // namespace qorn::graphics_checks
