#pragma once
// Draws of already transformed vertices through the renderer's draw path, with a render
// state that starts as "vertex colour, no tests, no blending" and is changed per case.
#include "renderer_fixture.h"

#include "render/pipeline.h"

#include <array>
#include <vector>

namespace qorn::test {

// The 116-byte transformed vertex: position, two colours, four texture coordinates, fog.
struct Vertex {
    std::array<float, 4> position{0, 0, 0, 1};
    std::array<float, 4> colour{1, 1, 1, 1};
    std::array<float, 4> specular{};
    std::array<float, 4> uv0{0, 0, 0, 1};
    std::array<float, 4> uv1{0, 0, 0, 1};
    std::array<float, 4> uv2{0, 0, 0, 1};
    std::array<float, 4> uv3{0, 0, 0, 1};
    float fog = 1;
};
static_assert(sizeof(Vertex) == 116);

// The state of a draw that writes its vertex colour everywhere it covers.
DrawState colour_state(std::uint32_t width, std::uint32_t height);
// The same, with the colour taken from stage 0's 2D texture.
DrawState texture_state(std::uint32_t width, std::uint32_t height, std::uint32_t texture);

// A rectangle of clip space from (x0, y0) to (x1, y1), y up, as two triangles' worth of
// vertices in quad order (top left, top right, bottom right, bottom left).
std::vector<Vertex> quad(float x0, float y0, float x1, float y1, std::array<float, 4> colour = {1, 1, 1, 1},
                         float z = 0.5f);

class DrawTest : public RendererTest {
protected:
    // Prepares the pipeline, then draws in a frame of its own; the target keeps its content.
    void draw(const DrawState& state, const std::vector<Vertex>& vertices, std::vector<std::uint32_t> indices = {});
};

} // namespace qorn::test
