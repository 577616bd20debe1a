// Clears of the current target: the device's clears for whole surfaces, the masked draw for
// partial ones, rectangle clamping, and which depth parts a format has.
#include "renderer_fixture.h"

#include <cmath>
#include <cstring>

namespace qorn::test {
namespace {

constexpr std::uint32_t red = 0xFFFF0000, blue_half = 0x800000FF;

TEST_F(RendererTest, ClearTargetFillsColourAndDepthAndMarksTheImageReady)
{
    make(4, 3, 2);
    EXPECT_FALSE(renderer->main_image_ready);
    clear_target(*renderer, red, 0.25f);
    EXPECT_TRUE(renderer->main_image_ready);
    std::vector<std::uint32_t> texels = frame();
    EXPECT_EQ(texels.size(), 8u * 6u);
    EXPECT_TRUE(all(texels, rgba(255, 0, 0, 255)));
    std::vector<std::uint8_t> depth;
    capture_depth(*renderer, depth, main_target);
    ASSERT_EQ(depth.size(), 8u * 6u * 4u);
    std::uint32_t first;
    std::memcpy(&first, depth.data(), 4);
    EXPECT_NEAR(static_cast<double>(first & 0xFFFFFF) / 0xFFFFFF, 0.25, 1e-6);
    EXPECT_EQ(first >> 24, 0u);
    for (float bad : {1.0000001f, -0.5f, std::nanf("")})
        EXPECT_EQ(error_of([&] { clear_target(*renderer, 0, bad); }), "Invalid clear depth");
    EXPECT_NO_THROW(clear_target(*renderer, 0, -0.0f));
}

TEST_F(RendererTest, ChannelFlagsAndRectanglesPickTheClearPath)
{
    make(4, 4, 2);
    clear_target(*renderer, blue_half, 1.0f);
    // Red and green only: blue and alpha keep their values.
    clear_with_constants(*renderer, 0x30, 0xFF40C020, 1.0f, 0, nullptr, 0);
    EXPECT_TRUE(all(frame(), rgba(0x40, 0xC0, 0xFF, 0x80)));

    // Only the left half; the right keeps the old colour. Scaled by 2 in target pixels.
    std::int32_t half[] = {-5, -5, 2, 10000};
    clear_with_constants(*renderer, 0xF0, 0xFF000000, 1.0f, 0, half, 4);
    std::vector<std::uint32_t> texels = frame();
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 8; ++x)
            EXPECT_EQ(texels[y * 8 + x], x < 4 ? rgba(0, 0, 0, 255) : rgba(0x40, 0xC0, 0xFF, 0x80)) << x << "," << y;

    EXPECT_EQ(error_of([&] { clear_with_constants(*renderer, 0x04, 0, 1.0f, 0, nullptr, 0); }),
              "Invalid clear channel flags");
    std::int32_t three[] = {0, 0, 1};
    EXPECT_EQ(error_of([&] { clear_with_constants(*renderer, 0, 0, 1.0f, 0, three, 3); }),
              "A clear rectangle requires four coordinates");
    EXPECT_NO_THROW(clear_with_constants(*renderer, 0, 0, 1.0f, 0, nullptr, 0));
}

TEST_F(RendererTest, DepthAndStencilClearsFollowTheTargetsDepthFormat)
{
    std::uint32_t full = create_auxiliary_target(*renderer, 2, 2, 0, 0, new_colour_image, false);
    std::uint32_t shallow = create_auxiliary_target(*renderer, 2, 2, 0, 1, new_colour_image, false);
    select_render_target(*renderer, full);
    clear_with_constants(*renderer, 0x03, 0, 0.5f, 0x85, nullptr, 0);
    select_render_target(*renderer, shallow);
    clear_with_constants(*renderer, 0x01, 0, 1.0f, 0, nullptr, 0);
    // The stencil bit is dropped on a 16-bit depth target: its depth keeps the value.
    clear_with_constants(*renderer, 0x02, 0, 0.0f, 0x33, nullptr, 0);

    std::vector<std::uint8_t> bytes;
    capture_depth(*renderer, bytes, full);
    ASSERT_EQ(bytes.size(), 16u);
    std::uint32_t texel;
    std::memcpy(&texel, bytes.data(), 4);
    EXPECT_EQ(texel >> 24, 0x85u);
    EXPECT_NEAR(static_cast<double>(texel & 0xFFFFFF) / 0xFFFFFF, 0.5, 1e-6);
    capture_depth(*renderer, bytes, shallow);
    ASSERT_EQ(bytes.size(), 8u);
    std::uint16_t depth16;
    std::memcpy(&depth16, bytes.data(), 2);
    EXPECT_EQ(depth16, 0xFFFF);
    std::uint32_t none = create_auxiliary_target(*renderer, 2, 2, 0, 2, new_colour_image, false);
    EXPECT_TRUE(capture_depth(*renderer, bytes, none).empty());
}

} // namespace
} // namespace qorn::test
