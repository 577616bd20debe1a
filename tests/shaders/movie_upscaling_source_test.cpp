// The movie passes: each drawn on the GPU over a small frame against the CPU model of the
// same pass, on float targets so that the comparison is of the pass alone.
#include "gpu/gpu_fixture.h"
#include "render/movie_upscaler.h"
#include "shaders/builtin_shaders.h"
#include "support/movie_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

namespace qorn::test {
namespace {

using namespace host::gpu;

// Holds the parameter block in the three texts to a layout the compiler accepts. A three-component
// padding vector behind a scalar is refused by the offline compiler, as its own tests show, so the
// padding has to stay three separate scalars.
TEST(MovieUpscalingSource, TheParametersPadWithScalarsAndTheSharpeningNamesItsOwnLast)
{
    for (std::uint32_t kind : {37u, 38u, 39u}) {
        const std::string text = shaders::builtin_shader_source(kind);
        EXPECT_NE(text.find("float sharpness;float padding0;float padding1;float padding2;}"), std::string::npos)
            << kind;
        EXPECT_EQ(text.find("float3 padding"), std::string::npos) << kind;
        // Only kind 38 may declare this name; the equality also fails if one of the other two
        // passes starts to use it.
        EXPECT_EQ(text.find("int2 source_last;") != std::string::npos, kind == 38) << kind;
        EXPECT_EQ(text, shaders::builtin_shader_source(kind));
    }
}

// Draws a single movie pass over a float target and reads the result back. The inputs are plain
// CPU images, so a test can feed a pass from a model and keep the other passes out of the
// comparison.
class MovieShaderTest : public GpuTest {
protected:
    std::shared_ptr<ShaderView> image_view(const FloatImage& image)
    {
        TextureDesc desc;
        desc.width = image.width;
        desc.height = image.height;
        desc.format = Format::r32g32b32a32_float;
        // An immutable texture has to receive its contents when it is created, which suits inputs
        // that no pass writes.
        desc.usage = Usage::immutable;
        desc.bind_flags = bind::shader_resource;
        InitialData data{image.texels.data(), image.width * 16, 0};
        auto made = texture(desc, std::span(&data, 1));
        std::shared_ptr<ShaderView> view;
        EXPECT_EQ(device->create_shader_view(made, nullptr, view), result::ok);
        return view;
    }

    // The pass of that kind over a float target of the size, reading the images from t0 on.
    FloatImage run(std::uint32_t kind, std::uint32_t width, std::uint32_t height, std::vector<FloatImage> inputs,
                   std::uint32_t factor, float sharpness = movie_sharpness)
    {
        // The parameters describe the first image only, so the frame has to come first in the list
        // and any colour plane after it.
        const FloatImage& frame = inputs.front();
        // The values are given by position and have to follow the order of the structure. For a 6
        // by 5 frame at factor 3 they are steps of 1/3 and a last texel of (5, 4).
        MovieParameters parameters{
            {1.0f / static_cast<float>(factor), 1.0f / static_cast<float>(factor)},
            {static_cast<std::int32_t>(frame.width) - 1, static_cast<std::int32_t>(frame.height) - 1},
            sharpness,
            {0, 0, 0}};
        auto buffer = constants(&parameters, sizeof parameters);
        std::vector<std::shared_ptr<ShaderView>> views;
        for (const FloatImage& image : inputs)
            views.push_back(image_view(image));
        // The target's size comes from the caller and not from the factor, because the colour
        // plane is smaller than its frame while the upscaled image is larger.
        Target t = target(width, height, Format::r32g32b32a32_float);
        bind_target(t);
        context->set_constant_buffers(ShaderStage::pixel, 0, std::span(&buffer, 1));
        context->set_shader_views(ShaderStage::pixel, 0, views);
        draw_fullscreen(shader(ShaderStage::pixel, shaders::builtin_shader_source(kind)));
        FloatImage out(width, height);
        out.texels = read_float4(*t.texture);
        return out;
    }
};

FloatImage random_frame(std::uint32_t width, std::uint32_t height, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    FloatImage frame(width, height);
    for (Vec4& texel : frame.texels)
        texel = {unit(random), unit(random), unit(random), unit(random)};
    return frame;
}

// Half-resolution colour: every 2 x 2 block shares its colour differences, the brightness
// varies texel by texel.
FloatImage shared_colour_frame(std::uint32_t width, std::uint32_t height, std::uint32_t seed)
{
    std::mt19937 random(seed);
    // The ranges keep each channel between 0 and 1 without clamping: red and blue stay within 0.15
    // to 0.85 and green within about 0.19 to 0.81. Clamping would break the shared colour
    // differences.
    std::uniform_real_distribution<float> unit(0.3f, 0.7f), tint(-0.15f, 0.15f);
    FloatImage frame(width, height);
    for (std::uint32_t by = 0; by < height; by += 2)
        for (std::uint32_t bx = 0; bx < width; bx += 2) {
            const float blue = tint(random), red = tint(random);
            // The limits cut the blocks at an odd edge: in a frame of 6 by 5 the last row of
            // blocks is one texel high.
            for (std::uint32_t y = by; y < std::min(by + 2, height); ++y)
                for (std::uint32_t x = bx; x < std::min(bx + 2, width); ++x) {
                    const float luma = unit(random);
                    const float r = luma + red, b = luma + blue;
                    // Green is solved from the brightness formula so that the texel's brightness
                    // is exactly the drawn value. With luma 0.5, red difference 0.1 and blue
                    // difference 0, red is 0.6 and green about 0.449.
                    frame.at(x, y) = {r, (luma - 0.299f * r - 0.114f * b) / 0.587f, b, 1};
                }
        }
    return frame;
}

TEST_F(MovieShaderTest, ColourPlaneAveragesEachBlockAndTrustsOnlyRepeatedColour)
{
    // Odd sides: the last column and row read the frame's last texels twice.
    FloatImage frame = random_frame(5, 3, 1);
    // One block gets a single colour, so its expected plane texel can be worked out by hand; the
    // other blocks stay random.
    for (std::uint32_t y = 0; y < 2; ++y)
        for (std::uint32_t x = 0; x < 2; ++x)
            frame.at(x, y) = {0.8f, 0.4f, 0.2f, 1};
    // Half of 5 by 3, rounded up, is 3 by 2, so the odd column and row still get plane texels of
    // their own.
    const FloatImage plane = run(39, 3, 2, {frame}, 2);
    EXPECT_TRUE(images_near(plane, movie_colour_plane_model(frame), 1e-5f));
    // The brightness is 0.4968, which gives a blue difference of -0.2968 and a red difference of
    // 0.3032. The plane stores them in that order, followed by the brightness and the trust value.
    const float luma = 0.8f * 0.299f + 0.4f * 0.587f + 0.2f * 0.114f;
    EXPECT_NEAR(plane.at(0, 0)[0], 0.2f - luma, 1e-6f);
    EXPECT_NEAR(plane.at(0, 0)[1], 0.8f - luma, 1e-6f);
    EXPECT_NEAR(plane.at(0, 0)[2], luma, 1e-6f);
    EXPECT_EQ(plane.at(0, 0)[3], 1.0f);
    EXPECT_EQ(plane.at(1, 0)[3], 0.0f) << "random colour is full-resolution colour";
}

TEST_F(MovieShaderTest, UpscalingFollowsTheEdgesAndRebuildsRepeatedColour)
{
    for (std::uint32_t factor : {2u, 3u, 4u}) {
        SCOPED_TRACE(factor);
        for (const FloatImage& frame : {random_frame(6, 5, factor), shared_colour_frame(6, 5, factor)}) {
            // The plane comes from the model and not from pass 39, so an error in that pass cannot
            // show up here as an upscaling error.
            const FloatImage plane = movie_colour_plane_model(frame);
            const FloatImage out = run(37, 6 * factor, 5 * factor, {frame, plane}, factor);
            EXPECT_TRUE(images_near(out, movie_upscale_model(frame, plane, factor), 2e-4f));
        }
        // The rebuild is what the repeated colour changes.
        const FloatImage frame = shared_colour_frame(6, 5, factor);
        const FloatImage plane = movie_colour_plane_model(frame);
        // Setting the trust to 0 switches the rebuild off in the model. The two results have to
        // differ by more than 0.01 somewhere, otherwise the comparison above would pass without
        // testing the rebuild.
        FloatImage untrusted = plane;
        for (Vec4& texel : untrusted.texels)
            texel[3] = 0;
        EXPECT_FALSE(images_near(movie_upscale_model(frame, plane, factor),
                                 movie_upscale_model(frame, untrusted, factor), 0.01f));
    }
}

TEST_F(MovieShaderTest, UpscalingStaysWithinTheFourNearestTexels)
{
    const FloatImage frame = random_frame(7, 6, 9);
    const FloatImage plane = movie_colour_plane_model(frame); // random colour: no rebuild
    const FloatImage out = run(37, 21, 18, {frame, plane}, 3);
    for (std::uint32_t y = 0; y < out.height; ++y)
        for (std::uint32_t x = 0; x < out.width; ++x) {
            // Maps the centre of an output texel back into the frame: column 4 gives 4.5 / 3 - 0.5
            // = 1, and column 0 gives about -0.33.
            const float sx = (static_cast<float>(x) + 0.5f) / 3 - 0.5f, sy = (static_cast<float>(y) + 0.5f) / 3 - 0.5f;
            // Rounding has to go down and not towards zero: -0.33 belongs to the pair of columns
            // -1 and 0, and the clamped read then takes column 0 twice.
            const auto fx = static_cast<std::int64_t>(std::floor(sx)), fy = static_cast<std::int64_t>(std::floor(sy));
            for (int c = 0; c < 4; ++c) {
                // Both starts lie outside the frame's range of 0 to 1, so the first texel replaces
                // them.
                float low = 2, high = -1;
                for (int n = 0; n < 4; ++n) {
                    // The low bit of n picks the column and the next bit the row, which visits the
                    // four corners of the cell.
                    const float v = frame.clamped(fx + (n & 1), fy + (n >> 1))[c];
                    low = std::min(low, v);
                    high = std::max(high, v);
                }
                EXPECT_GE(out.at(x, y)[c], low - 1e-6f);
                EXPECT_LE(out.at(x, y)[c], high + 1e-6f);
            }
        }
}

TEST_F(MovieShaderTest, SharpeningFollowsTheModelAndWithoutSharpnessReturnsItsInput)
{
    const FloatImage image = random_frame(9, 7, 4);
    EXPECT_TRUE(images_near(run(38, 9, 7, {image}, 2), movie_sharpen_model(image, movie_sharpness), 1e-5f));
    // With sharpness 0 the pass has to hand back its input, alpha included, so any filtering that
    // remains shows as a difference.
    EXPECT_TRUE(images_near(run(38, 9, 7, {image}, 2, 0.0f), image, 1e-6f));
}

} // namespace
} // namespace qorn::test
