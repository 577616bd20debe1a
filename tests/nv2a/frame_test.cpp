// A whole synthetic frame from a push-buffer: a clear, inline quads, an array draw from guest
// vertex memory and an indexed draw, flipped onto the main image and compared with the image
// a CPU draws from the same description.
#include "nv2a_fixture.h"

#include <array>

namespace qorn::test {
namespace {

struct Rectangle {
    int x0, y0, x1, y1;
    std::uint32_t rgba;
};

// The reference: a fill, then each rectangle over it in order.
std::vector<std::uint32_t> reference(int width, int height, std::uint32_t background,
                                     const std::vector<Rectangle>& rectangles)
{
    std::vector<std::uint32_t> image(width * height, background);
    for (const Rectangle& r : rectangles)
        for (int y = r.y0; y < r.y1; ++y)
            for (int x = r.x0; x < r.x1; ++x)
                image[y * width + x] = r.rgba;
    return image;
}

class FrameTest : public Nv2aTest {};

TEST_F(FrameTest, PushBufferFrameMatchesTheCpuImage)
{
    restart(16, 16);
    const std::uint32_t stride = 20;
    const float blue_quad[4][2] = {{0, 12}, {4, 12}, {4, 16}, {0, 16}};
    for (int i = 0; i < 4; ++i)
        store_vertex(*memory, vertex_area + stride * i, blue_quad[i][0], blue_quad[i][1], 0xFF0000FF);
    const float white_quad[4][2] = {{12, 0}, {16, 0}, {16, 4}, {12, 4}};
    for (int i = 0; i < 4; ++i)
        store_vertex(*memory, vertex_area + stride * (4 + i), white_quad[i][0], white_quad[i][1], 0xFFFFFFFF);

    PushBuffer buffer = commands();
    buffer.plain_state(16, 16, colour_area, depth_area);
    buffer.methods(0, 0x1D8C, {0xFFFFFF00, 0xFF204060});
    buffer.methods(0, 0x1D98, {15 << 16, 15 << 16});
    buffer.set(0x1D94, 0xF3);
    buffer.position_and_colour();
    buffer.inline_quads({{2, 2, 10, 8, 0xFFFF0000}, {6, 6, 14, 14, 0xFF00FF00}});
    buffer.position_and_colour(stride);
    buffer.set(0x1720, vertex_area);
    buffer.set(0x172C, vertex_area + 16);
    buffer.set(0x17FC, 8);
    buffer.set(0x1810, 3u << 24);
    buffer.set(0x17FC, 0);
    buffer.set(0x17FC, 8);
    buffer.repeat(0, 0x1800, {4 | 5 << 16, 6 | 7 << 16});
    buffer.set(0x17FC, 0);
    buffer.set(0x12C, 0);
    run(buffer);

    EXPECT_EQ(gpu->statistics.draws, 3u);
    EXPECT_EQ(gpu->statistics.presented_frames, 1u);
    EXPECT_EQ(gpu->statistics.clears, 1u);
    const std::vector<std::uint32_t> expected =
        reference(16, 16, rgba(0x20, 0x40, 0x60, 0xFF),
                  {{2, 2, 10, 8, rgba(0xFF, 0, 0, 0xFF)},
                   {6, 6, 14, 14, rgba(0, 0xFF, 0, 0xFF)},
                   {0, 12, 4, 16, rgba(0, 0, 0xFF, 0xFF)},
                   {12, 0, 16, 4, rgba(0xFF, 0xFF, 0xFF, 0xFF)}});
    const std::vector<std::uint32_t> image = frame();
    ASSERT_EQ(image.size(), expected.size());
    for (std::size_t i = 0; i < image.size(); ++i)
        EXPECT_EQ(image[i], expected[i]) << "pixel " << i % 16 << "," << i / 16;
}

} // namespace
} // namespace qorn::test
