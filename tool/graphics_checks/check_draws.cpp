/*
 * Builds vertices that cover the whole target, draws them as one frame on the main target and
 * hands back the pixels. The vertices reach the renderer as raw inline bytes, so the layout of
 * DrawVertex is part of the contract with the draw state. Pixel reads go through require_pixels,
 * which turns an image of unexpected size into an error.
 */
#include "graphics_checks/check_draws.h"

#include "render/pipeline.h"
#include "render/readback.h"
#include "render/renderer.h"

#include <fmt/format.h>

#include <stdexcept>

namespace qorn::graphics_checks {

std::vector<DrawVertex> covering_quad()
{
    std::vector<DrawVertex> vertices(4);
    const float corners[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
    for (int i = 0; i < 4; ++i)
        vertices[i].position = {corners[i][0], corners[i][1], 0, 1};
    return vertices;
}

std::vector<DrawVertex> covering_triangles()
{
    std::vector<DrawVertex> vertices(6);
    // Rows hold x, y, u, v. Since y points up and v down, corner (-1, 1) takes (0, 0) and (1, -1)
    // takes (1, 1).
    const float corners[6][4] = {{-1, -1, 0, 1}, {1, -1, 1, 1}, {1, 1, 1, 0}, {-1, -1, 0, 1}, {1, 1, 1, 0}, {-1, 1, 0, 0}};
    for (int i = 0; i < 6; ++i) {
        vertices[i].position = {corners[i][0], corners[i][1], 0, 1};
        vertices[i].coordinates[0] = {corners[i][2], corners[i][3], 0, 1};
    }
    return vertices;
}

RgbaImage draw_and_read_back(Renderer& renderer, const DrawState& state, std::span<const DrawVertex> vertices)
{
    select_render_target(renderer, main_target);
    PixelIds ids{};
    translate_pixel_state(renderer, state, ids);
    begin_frame(renderer, 0xFF000000, 1.0f, true);
    DrawInputs inputs;
    inputs.state = &state;
    inputs.inline_bytes = {reinterpret_cast<const std::uint8_t*>(vertices.data()), vertices.size_bytes()};
    inputs.vertex_count = static_cast<std::uint32_t>(vertices.size());
    try {
        execute_draw(renderer, inputs);
    } catch (...) {
        // The frame is closed before the error goes on, so the renderer is not left inside an open
        // frame.
        end_frame(renderer);
        throw;
    }
    end_frame(renderer);
    RgbaImage image;
    read_back_frame(renderer, image);
    return image;
}

void require_pixels(const RgbaImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                    std::uint32_t height)
{
    const bool filled = image.pixels.size() == std::size_t{image.width} * image.height * 4;
    // Testing x first keeps image.width - x from wrapping, and subtracting avoids the wrap of x +
    // width: 5 + 0xFFFFFFFF would come out as 4.
    if (!filled || x > image.width || width > image.width - x || y > image.height || height > image.height - y)
        throw std::runtime_error(fmt::format("Read-back image of {}x{} pixels has no {}x{} rectangle at ({}, {})",
                                             image.width, image.height, width, height, x, y));
}

std::uint32_t rgb_at(const RgbaImage& image, std::uint32_t x, std::uint32_t y)
{
    require_pixels(image, x, y, 1, 1);
    const std::uint8_t* p = &image.pixels[(std::size_t{y} * image.width + x) * 4];
    // Bytes 255, 128, 0 give 0xFF8000; alpha is left out.
    return p[0] * 0x10000u + p[1] * 0x100u + p[2];
}

} // namespace qorn::graphics_checks
