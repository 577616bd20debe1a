// Graphics settings: what is refused (and that a refusal changes nothing), and what a change
// of scale or sample count does to every target and its content.
#include "renderer_fixture.h"

#include "render/msaa_transfer.h"
#include "render/readback.h"

#include <cmath>
#include <limits>
#include <cstring>

namespace qorn::test {
namespace {

// A full-screen blue draw into the chosen samples of the current target only.
void draw_blue_into_samples(Renderer& renderer, std::uint32_t sample_mask)
{
    // Clear colours are ARGB, so 0xFF0000FF is blue here, whereas the words read back hold blue in
    // bits 16 to 23. The unresolved flag is then set by hand so that the next readback resolves
    // the samples again instead of reusing an earlier result.
    draw_clear(renderer, 0xFF0000FF, 0.5f, 15, 0, 0,
               {0, 0, static_cast<std::int32_t>(renderer.current_width), static_cast<std::int32_t>(renderer.current_height)},
               sample_mask);
    *renderer.targets.at(renderer.current_target).unresolved = true;
    renderer.main_image_ready = true;
}

TEST_F(RendererTest, RefusedSettingsChangeNothingAtAll)
{
    // The rows reach three separate refusals. Antialiasing 7 is out of range, while 4 and 6 are
    // known levels that this device cannot provide. Level 5 means four samples and is available,
    // so the last row gets as far as the memory budget.
    struct Case {
        std::uint32_t scale, antialiasing, anisotropy;
        const char* error;
    } cases[] = {
        {0, 0, 0, "Invalid internal resolution or image quality."},
        {5, 0, 0, "Invalid internal resolution or image quality."},
        {1, 7, 0, "Invalid internal resolution or image quality."},
        {1, 0, 3, "Invalid internal resolution or image quality."},
        {1, 0, 32, "Invalid internal resolution or image quality."},
        // The software rasterizer has four samples only.
        {1, 4, 0, "This MSAA level is unavailable on your graphics device."},
        {2, 6, 0, "This MSAA level is unavailable on your graphics device."},
        {4, 5, 0, "Reduce internal resolution or MSAA to fit the graphics memory budget."},
    };
    // The size matters for the last row: at scale 4 the main target would be 4096 by 4096, about
    // 16.8 million pixels with four samples each. The default 8 by 8 target would be only 32 by
    // 32.
    make(1024, 1024);
    for (const Case& c : cases) {
        // An upscaling setting that would need refreshing rides along: it must not be kept
        // when the rest is refused, or the next accepted change would skip its refresh.
        EXPECT_EQ(error_of([&] {
                      apply_graphics_settings(*renderer, c.scale, c.antialiasing, c.anisotropy, false, true, true);
                  }),
                  c.error)
            << c.scale << " " << c.antialiasing << " " << c.anisotropy;
        // All rows share one renderer, so a value kept by one refused call would also show up in
        // the rows after it.
        EXPECT_FALSE(renderer->upscaled_hud);
        EXPECT_FALSE(renderer->upscaled_movies);
        EXPECT_EQ(renderer->scale, 1u);
        EXPECT_EQ(renderer->samples, 1u);
        EXPECT_EQ(renderer->msaa_transfer, nullptr);
    }
    // An accepted change after all the refusals shows that the renderer is still usable, and that
    // 16 is a valid anisotropy while 3 and 32 are not.
    EXPECT_NO_THROW(apply_graphics_settings(*renderer, 1, 0, 16, true, false, false));
    EXPECT_EQ(renderer->anisotropy, 16u);
    EXPECT_TRUE(renderer->unlimited_render_distance);
}

TEST_F(RendererTest, ScaleChangesCarryEveryTargetsContentAndSharing)
{
    clear_target(*renderer, 0xFF102030, 0.5f);
    std::uint32_t first = create_auxiliary_target(*renderer, 4, 2, 0, 0, new_colour_image, false);
    // Passing the first target's index in place of new_colour_image makes both targets use one
    // colour image, though each has its own depth.
    std::uint32_t sharing = create_auxiliary_target(*renderer, 4, 2, 0, 1, first, false);
    select_render_target(*renderer, first);
    // The mask 0xF3 joins the colour bits 0xF0 with depth and stencil 0x03, and the null rectangle
    // means the whole target.
    clear_with_constants(*renderer, 0xF3, 0xFF00FF00, 0.25f, 0x85, nullptr, 0);
    // Taken after both auxiliary targets exist, so the total covers everything that the scale
    // change has to rebuild.
    std::uint64_t before = renderer->target_bytes;
    select_render_target(*renderer, main_target);

    apply_graphics_settings(*renderer, 2, 0, 0, false, false, false);
    EXPECT_EQ(renderer->scale, 2u);
    // Colour of the shared image once, the two depth buffers, the main target: all times 4.
    EXPECT_EQ(renderer->target_bytes, before * 4);
    // The shared image must be rebuilt once and handed to both targets. Two separate copies would
    // look right at first but drift apart on the next draw.
    EXPECT_EQ(renderer->targets.at(first).colour, renderer->targets.at(sharing).colour);
    // The view table is a second reference to the same view, and must not keep pointing at the one
    // from before the change.
    EXPECT_EQ(renderer->texture_views.at(first), renderer->targets.at(first).texture_view);
    std::vector<std::uint32_t> main = frame();
    EXPECT_EQ(main.size(), 16u * 16u);
    EXPECT_TRUE(all(main, rgba(0x10, 0x20, 0x30, 0xFF)));
    // Only the first target was cleared to green, so reading green through the other one proves
    // that the sharing survived.
    EXPECT_TRUE(all(target(sharing), rgba(0, 0xFF, 0, 0xFF)));
    std::vector<std::uint8_t> depth;
    capture_depth(*renderer, depth, first);
    // A 4 by 2 target at scale 2 has 8 by 4 texels of four bytes, 128 bytes in all.
    ASSERT_EQ(depth.size(), 8u * 4u * 4u);
    for (std::size_t at = 0; at < depth.size(); at += 4) {
        std::uint32_t texel;
        std::memcpy(&texel, depth.data() + at, 4);
        // Stencil sits in the top byte and depth in the low 24 bits. A depth of 0.25 falls between
        // two 24-bit steps (0.25 * 0xFFFFFF = 4194303.75), hence the tolerance below.
        EXPECT_EQ(texel >> 24, 0x85u);
        EXPECT_NEAR(static_cast<double>(texel & 0xFFFFFF) / 0xFFFFFF, 0.25, 1e-6);
    }
}

TEST_F(RendererTest, FourSamplesResolveOnReadbackAndAverageWhenResampledToOne)
{
    clear_target(*renderer, 0xFFFF0000, 1.0f);
    apply_graphics_settings(*renderer, 1, 5, 0, false, false, false);
    EXPECT_EQ(renderer->samples, 4u);
    EXPECT_TRUE(*renderer->targets.at(main_target).unresolved);
    // The first readback resolves the samples with one copy and clears the need for another, so
    // the second readback must leave the counter alone.
    std::uint64_t copies = renderer->status.target_copies;
    EXPECT_TRUE(all(frame(), rgba(0xFF, 0, 0, 0xFF)));
    EXPECT_EQ(renderer->status.target_copies, copies + 1);
    frame();
    EXPECT_EQ(renderer->status.target_copies, copies + 1);

    // Two samples of each pixel made blue and two left red: going back to one sample
    // averages them.
    draw_blue_into_samples(*renderer, 0x3);
    apply_graphics_settings(*renderer, 1, 0, 0, false, false, false);
    EXPECT_EQ(renderer->samples, 1u);
    EXPECT_FALSE(*renderer->targets.at(main_target).unresolved);
    // Two red and two blue samples give (2 * 255 + 2 * 0) / 4 = 127.5 in both channels, which may
    // round either way, so a difference of 1 is accepted.
    for (std::uint32_t texel : frame()) {
        EXPECT_NEAR(texel & 0xFF, 128, 1);
        EXPECT_EQ((texel >> 8) & 0xFF, 0u);
        EXPECT_NEAR((texel >> 16) & 0xFF, 128, 1);
    }
    // One sample spread to four writes the same colour into every sample.
    clear_target(*renderer, 0xFF00FF00, 1.0f);
    apply_graphics_settings(*renderer, 1, 5, 0, false, false, false);
    // Mask 0 writes no sample but still marks the target unresolved. The readback therefore
    // averages the four samples themselves, and one without green would spoil the result.
    draw_blue_into_samples(*renderer, 0x0);
    EXPECT_TRUE(all(frame(), rgba(0, 0xFF, 0, 0xFF)));
}

std::vector<std::uint32_t> depth_words(Renderer& renderer, std::uint32_t index)
{
    std::vector<std::uint8_t> bytes;
    capture_depth(renderer, bytes, index);
    // Each word keeps the packed layout: stencil in the top byte, depth in the low 24 bits.
    std::vector<std::uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), bytes.size());
    return words;
}

TEST_F(RendererTest, StencilAndDepthTravelThroughEverySampleCount)
{
    // Mask 0x03 clears depth and stencil and leaves colour alone.
    clear_with_constants(*renderer, 0x03, 0, 0.75f, 0x85, nullptr, 0);
    apply_graphics_settings(*renderer, 1, 5, 0, false, false, false);
    // Read at four samples through a transfer into a single-sample copy.
    for (std::uint32_t word : depth_words(*renderer, main_target)) {
        EXPECT_EQ(word >> 24, 0x85u);
        EXPECT_NEAR(static_cast<double>(word & 0xFFFFFF) / 0xFFFFFF, 0.75, 1e-6);
    }
    // Scale and sample count change in the same call, so the four-sample depth has to become a
    // single-sample image of twice the width and height.
    apply_graphics_settings(*renderer, 2, 0, 0, false, false, false);
    std::vector<std::uint32_t> words = depth_words(*renderer, main_target);
    EXPECT_EQ(words.size(), 16u * 16u);
    for (std::uint32_t word : words) {
        EXPECT_EQ(word >> 24, 0x85u);
        EXPECT_NEAR(static_cast<double>(word & 0xFFFFFF) / 0xFFFFFF, 0.75, 1e-6);
    }
}

TEST_F(RendererTest, MultisampleRectanglesAreCopiedSampleBySample)
{
    // Four samples must be on before the targets are created: the copy needs the transfer object
    // and the source's multisample view.
    apply_graphics_settings(*renderer, 1, 5, 0, false, false, false);
    std::uint32_t source = create_auxiliary_target(*renderer, 8, 8, 0, 2, new_colour_image, false);
    std::uint32_t destination = create_auxiliary_target(*renderer, 8, 8, 0, 2, new_colour_image, false);
    select_render_target(*renderer, source);
    clear_target(*renderer, 0xFF0000FF, 1.0f);
    std::int32_t corner[] = {0, 0, 2, 2};
    clear_with_constants(*renderer, 0xF0, 0xFFFF0000, 1.0f, 0, corner, 4);
    select_render_target(*renderer, destination);
    clear_target(*renderer, 0xFF000000, 1.0f);
    // The copy reads the source through a shader view and writes the destination through its
    // target view, so earlier bindings of either must be gone.
    unbind_for_outside_work(*renderer);
    // The red corner of the source lands at (5, 6) of the destination.
    copy_multisample_rect(*renderer->msaa_transfer, renderer->targets.at(source).multisample_view,
                          renderer->targets.at(destination).target_view, 0, 0, 5, 6, 3, 2);
    *renderer->targets.at(destination).unresolved = true;
    select_render_target(*renderer, main_target);
    std::vector<std::uint32_t> texels = target(destination);
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 8; ++x) {
            // The 3 by 2 rectangle placed at (5, 6) fills exactly the bottom right corner. Pixel
            // (5, 6) comes from source (0, 0), which is red, and (7, 7) from source (2, 1), which
            // lies outside the red corner and is blue.
            bool copied = x >= 5 && y >= 6;
            std::uint32_t expected = !copied ? rgba(0, 0, 0, 255) : x < 7 ? rgba(255, 0, 0, 255) : rgba(0, 0, 255, 255);
            EXPECT_EQ(texels[y * 8 + x], expected) << x << "," << y;
        }
}

TEST_F(RendererTest, MainTargetResizesAreCheckedAgainstTheScaledSize)
{
    make(64, 64, 4);
    // The limit applies after scaling: 1025 * 4 = 4100 is above 4096. The stored width stays
    // unscaled, as the next check shows.
    EXPECT_EQ(error_of([&] { resize_main_target(*renderer, 1025, 1); }), "Image dimensions must be 1..4096");
    EXPECT_EQ(renderer->targets.at(main_target).width, 64u);
    // The same size creates nothing: a planted creation failure is never reached.
    renderer->device->fail_nth_creation(1, host::gpu::result::out_of_memory);
    EXPECT_NO_THROW(resize_main_target(*renderer, 64, 64));
    // The planted failure is still waiting because nothing was created, so it is removed before
    // the auxiliary target below needs a real creation.
    renderer->device->fail_nth_creation(0, host::gpu::result::ok);
    std::uint32_t aux = create_auxiliary_target(*renderer, 4, 4, 0, 2, new_colour_image, false);
    select_render_target(*renderer, aux);
    // Resizing is refused as long as an auxiliary target is selected, even for a valid size.
    EXPECT_EQ(error_of([&] { resize_main_target(*renderer, 32, 32); }), "Resize the main target outside frame submission");
    select_render_target(*renderer, main_target);
    resize_main_target(*renderer, 32, 16);
    // Scale 4 multiplies the pixel count by 16. The main target takes 8 bytes per pixel for colour
    // and depth, 65536 in total, and the auxiliary one 4 bytes for colour alone, 1024 in total.
    EXPECT_EQ(renderer->target_bytes, 32ull * 16 * 16 * 8 + 4ull * 4 * 16 * 4);
    EXPECT_EQ(error_of([&] { select_render_target(*renderer, 99); }), "Render target was not created");
}

TEST_F(RendererTest, DisplayAspectStaysWithinOneToFour)
{
    // NaN compares false with both bounds, so a check written as "below 1 or above 4" would let it
    // through.
    for (float bad : {0.5f, 4.5f, std::numeric_limits<float>::infinity(), std::nanf("")})
        EXPECT_EQ(error_of([&] { set_display_aspect(*renderer, bad); }), "Invalid display aspect ratio");
    set_display_aspect(*renderer, 7.0f / 3.0f);
    EXPECT_FLOAT_EQ(renderer->display_aspect, 7.0f / 3.0f);
}

} // namespace
} // namespace qorn::test
