/*
 * Builds render states and quads for the draw tests and sends them through the renderer's draw
 * path. Both states start from the 16-bit copy's state and get a scissor covering the given size.
 * A draw translates the state before opening its frame, hands over the raw vertex bytes, then
 * executes and closes the frame.
 */
#include "draw_fixture.h"

namespace qorn::test {

// The 16-bit copy's state is the plainest one the renderer draws with: no tests, no
// blending, every channel written.
DrawState colour_state(std::uint32_t width, std::uint32_t height)
{
    DrawState s = sixteen_bit_copy_state(0);
    s.stage_programs[0] = 0;
    s.scissor_enable = true;
    s.scissor = {0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
    s.final_combiner = {0x4, 0x1400};
    return s;
}

DrawState texture_state(std::uint32_t width, std::uint32_t height, std::uint32_t texture)
{
    DrawState s = sixteen_bit_copy_state(texture);
    s.scissor_enable = true;
    s.scissor = {0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
    s.filters[0] = 0x01010000; // point sampling, one level
    s.controls[0] = 0x4003FFC0;
    return s;
}

std::vector<Vertex> quad(float x0, float y0, float x1, float y1, std::array<float, 4> colour, float z)
{
    std::vector<Vertex> v(4);
    // Each row is x, y, u, v. Clip space has y up while v grows downwards, so the y1 corners take
    // v = 0.
    const float corners[4][4] = {{x0, y1, 0, 0}, {x1, y1, 1, 0}, {x1, y0, 1, 1}, {x0, y0, 0, 1}};
    for (int i = 0; i < 4; ++i) {
        v[i].position = {corners[i][0], corners[i][1], z, 1};
        v[i].colour = colour;
        v[i].uv0 = {corners[i][2], corners[i][3], 0, 1};
    }
    return v;
}

void DrawTest::draw(const DrawState& state, const std::vector<Vertex>& vertices, std::vector<std::uint32_t> indices)
{
    PixelIds ids{};
    translate_pixel_state(*renderer, state, ids);
    begin_frame(*renderer, 0, 1.0f, false);
    DrawInputs inputs;
    inputs.state = &state;
    inputs.inline_bytes = {reinterpret_cast<const std::uint8_t*>(vertices.data()), vertices.size() * sizeof(Vertex)};
    inputs.vertex_count = static_cast<std::uint32_t>(vertices.size());
    inputs.indices = indices;
    // The frame is closed before the exception goes on, so tests that expect a refused draw do not
    // leave it open.
    try {
        execute_draw(*renderer, inputs);
    } catch (...) {
        end_frame(*renderer);
        throw;
    }
    end_frame(*renderer);
}

} // namespace qorn::test
