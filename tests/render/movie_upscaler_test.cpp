// Movie frames uploaded with upscaled movies on: enlarged by the internal scale through the
// three passes, against the CPU model of the passes with the renderer's storage between them.
#include "render/movie_upscaler.h"
#include "render/texture_upload.h"
#include "renderer_fixture.h"
#include "support/movie_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace qorn::test {
namespace {

// Uploads small frames as movie textures, reads the enlarged images back and compares them with a
// CPU model or a plain expected image, within a few 8-bit steps. start() has to run first, because
// it makes the renderer at the wanted scale and sets its options; upload() then returns the index
// that image_of() looks up. Test frames come from fixed seeds, so a failure repeats. The last
// tests cover failed creation and refused sizes, where state from before the call must survive.
class MovieUpscalerTest : public RendererTest {
protected:
    void start(std::uint32_t scale)
    {
        make(8, 8, static_cast<std::int32_t>(scale));
        apply_graphics_settings(*renderer, scale, 0, 0, false, true, false);
    }

    // The frame as the game decodes it (linear BGRA), uploaded as a movie texture; the index.
    std::uint32_t upload(const FloatImage& frame)
    {
        bgra_.clear();
        // Float texels are RGBA, so the index list 2, 1, 0, 3 writes blue first: (120, 64, 200,
        // 255) becomes the bytes 200, 64, 120, 255. Rounding recovers n from n / 255 where
        // truncation could give n - 1.
        for (const Vec4& texel : frame.texels)
            for (int c : {2, 1, 0, 3})
                bgra_.push_back(static_cast<std::uint8_t>(std::lround(texel[c] * 255.0f)));
        TextureUpload u;
        u.width = frame.width;
        u.height = frame.height;
        u.format = 0x12;
        // The payload is a pointer into the member buffer, which stays valid until the next upload
        // refills it.
        u.payload = bgra_.data();
        u.payload_size = bgra_.size();
        u.movie = 1;
        return upload_texture(*renderer, u, false);
    }

    FloatImage image_of(std::uint32_t index)
    {
        const MovieImage& image = renderer->movie_images.at(index);
        return image_from_rgba8(image.width, image.height, texels(*image.texture));
    }

    std::vector<std::uint8_t> bgra_;
};

FloatImage random_frame(std::uint32_t width, std::uint32_t height, std::uint32_t seed)
{
    std::mt19937 random(seed);
    FloatImage frame(width, height);
    // The engine's raw output is used because the standard fixes it for a given seed, while the
    // results of its distributions differ between libraries.
    for (Vec4& texel : frame.texels)
        for (float& v : texel)
            v = static_cast<float>(random() % 256) / 255.0f;
    return frame;
}

// Colour stored at half resolution: each 2 x 2 block repeats one colour difference.
FloatImage half_colour_frame(std::uint32_t width, std::uint32_t height, std::uint32_t seed)
{
    std::mt19937 random(seed);
    FloatImage frame(width, height);
    // The std::min bounds cut the last block short on odd sizes: at width 641 the block at x = 640
    // has one column.
    for (std::uint32_t by = 0; by < height; by += 2)
        for (std::uint32_t bx = 0; bx < width; bx += 2) {
            // With tint in -20..19 and grey in 60..179, red and blue stay within 40..199, so
            // nothing needs clamping and the colour difference survives exactly.
            const int tint = static_cast<int>(random() % 40) - 20;
            for (std::uint32_t y = by; y < std::min(by + 2, height); ++y)
                for (std::uint32_t x = bx; x < std::min(bx + 2, width); ++x) {
                    // Grey is drawn per pixel and tint per block: brightness varies inside a block
                    // while red minus green stays constant.
                    const int grey = 60 + static_cast<int>(random() % 120);
                    frame.at(x, y) = {static_cast<float>(grey + tint) / 255.0f, static_cast<float>(grey) / 255.0f,
                                      static_cast<float>(grey - tint) / 255.0f, 1};
                }
        }
    return frame;
}

TEST_F(MovieUpscalerTest, FramesAreEnlargedByTheScaleThroughAllThreePasses)
{
    for (std::uint32_t scale : {2u, 3u, 4u}) {
        SCOPED_TRACE(scale);
        start(scale);
        for (const FloatImage& frame : {random_frame(10, 6, scale), half_colour_frame(10, 6, scale)}) {
            const std::uint32_t index = upload(frame);
            EXPECT_TRUE(images_near(image_of(index), movie_frame_model(frame, scale), 3.0f / 255.0f));
            release_texture(*renderer, index);
        }
        // Two frames at each scale, not a running total: start() makes a renderer for every scale,
        // and its counters begin at zero.
        EXPECT_EQ(renderer->status.movie_frames_upscaled, 2u);
        EXPECT_EQ(renderer->status.shader_compilations, 0u);
    }
}

TEST_F(MovieUpscalerTest, AFlatFrameComesOutUnchanged)
{
    start(3);
    FloatImage frame(6, 4);
    for (Vec4& texel : frame.texels)
        texel = {120 / 255.0f, 64 / 255.0f, 200 / 255.0f, 1};
    // 6 x 4 enlarged three times. A filter whose weights sum to one returns a flat colour as it
    // was, so no model is needed and the tolerance can be a single step.
    FloatImage expected(18, 12);
    expected.texels.assign(18 * 12, frame.texels[0]);
    EXPECT_TRUE(images_near(image_of(upload(frame)), expected, 1.0f / 255.0f));
}

TEST_F(MovieUpscalerTest, AnOddWidthGetsAColourPlaneThatRepeatsTheLastColumn)
{
    start(2);
    const FloatImage frame = half_colour_frame(641, 2, 7);
    const std::uint32_t index = upload(frame);
    ASSERT_TRUE(renderer->movie_upscaler);
    const MovieUpscaler& upscaler = *renderer->movie_upscaler;
    // Half of 641 rounds up to 321; rounding down would leave the last column without a colour
    // sample.
    EXPECT_EQ(upscaler.colour_plane.width, 321u);
    EXPECT_EQ(upscaler.colour_plane.height, 1u);
    EXPECT_EQ(upscaler.intermediate.width, 1282u);
    EXPECT_TRUE(images_near(image_of(index), movie_frame_model(frame, 2), 3.0f / 255.0f));

    // The upscaler's own images count as texture memory beside the movie image.
    RendererStatus status;
    renderer_info(*renderer, status);
    // The three extra terms are the intermediate image (1282 x 4 at four bytes, 20,512), the
    // source (641 x 2 at four bytes, 5,128) and the colour plane (321 x 1 at eight bytes, 2,568).
    EXPECT_EQ(status.texture_bytes, renderer->texture_bytes + 1282u * 4 * 4 + 641 * 2 * 4 + 321 * 1 * 8);
    EXPECT_EQ(renderer->texture_bytes, 1282u * 4 * 4);
}

TEST_F(MovieUpscalerTest, AFailedCreationIsReportedInThePassesForm)
{
    start(2);
    // The count depends on the order in which the upscaler creates its objects: another creation
    // placed ahead of the vertex shader would change which one fails and so the message.
    renderer->device->fail_nth_creation(2, 0x8007000E);
    EXPECT_EQ(error_of([&] { upload(random_frame(4, 4, 1)); }), "Movie vertex shader failed (0x8007000E)");
    EXPECT_EQ(renderer->texture_views.size(), 1u) << "nothing was registered";
}

TEST_F(MovieUpscalerTest, ADestinationOfAnotherSizeIsRefusedBeforeAnythingChanges)
{
    start(2);
    upload(random_frame(640, 4, 1));
    MovieUpscaler& upscaler = *renderer->movie_upscaler;
    // Kept as a raw pointer only to compare identity later: a refused call must not have replaced
    // the source image.
    const auto* source = upscaler.source.get();
    // A 640 x 4 frame doubled needs 1280 x 8, so this target is one row too tall.
    MovieImage wrong = create_movie_target(upscaler, 1280, 9, host::gpu::Format::r8g8b8a8_unorm);
    std::vector<std::uint8_t> frame(640 * 4 * 4);
    // The first case is wrong only in its destination; the others add a factor of 1 or 5, or a
    // zero width. All of them share one message.
    struct Case {
        std::uint32_t width, height, factor;
    } cases[] = {{640, 4, 2}, {640, 4, 1}, {640, 4, 5}, {0, 4, 2}};
    for (const Case& c : cases)
        EXPECT_EQ(error_of([&] {
                      upscale_movie_frame(upscaler, frame.data(), 640 * 4, host::gpu::Format::b8g8r8a8_unorm, c.width,
                                          c.height, c.factor, wrong);
                  }),
                  "Invalid movie upscaling dimensions.");
    EXPECT_EQ(upscaler.source.get(), source);
    // Still 4 x 2 rows, from the upload that succeeded.
    EXPECT_EQ(upscaler.intermediate.height, 8u);
    bind_current_target(*renderer);
}

} // namespace
} // namespace qorn::test
