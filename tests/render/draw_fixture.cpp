#include "draw_fixture.h"

namespace qorn::test {

DrawState colour_state(std::uint32_t width, std::uint32_t height)
{
    DrawState s;
    s.primitive = 5;
    s.depth_function = 0x207;
    s.alpha_function = 0x207;
    s.blend_source_factor = 1;
    s.blend_destination_factor = 0;
    s.blend_equation = 0x8006;
    s.cull_face = 0x405;
    s.colour_write_mask = 0x01010101;
    s.scissor_enable = true;
    s.scissor = {0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
    s.stencil_function = 0x207;
    s.stencil_function_mask = 0xFF;
    s.stencil_write_mask = 0xFF;
    s.stencil_operations = {0x1E00, 0x1E00, 0x1E00};
    for (std::uint32_t stage = 0; stage < 4; ++stage) {
        s.address_modes[stage] = 0x30303;
        s.controls[stage] = 0x3FFC0;
    }
    s.fog_mode = 0x2601;
    s.final_combiner = {0x4, 0x1400};
    return s;
}

DrawState texture_state(std::uint32_t width, std::uint32_t height, std::uint32_t texture)
{
    DrawState s = colour_state(width, height);
    s.stage_programs[0] = 1;
    s.texture_ids[0] = static_cast<std::int32_t>(texture);
    s.filters[0] = 0x01010000; // point sampling, one level
    s.controls[0] = 0x4003FFC0;
    s.final_combiner = {0x8, 0x1800};
    return s;
}

std::vector<Vertex> quad(float x0, float y0, float x1, float y1, std::array<float, 4> colour, float z)
{
    std::vector<Vertex> v(4);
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
    try {
        execute_draw(*renderer, inputs);
    } catch (...) {
        end_frame(*renderer);
        throw;
    }
    end_frame(*renderer);
}

} // namespace qorn::test
