// The window: attaching, the idle screen's colour in a screenshot, letterboxing of the image
// and of the idle screen at each aspect, the published -> waited -> displayed -> presented
// states of one frame, frame waits that fail or time out, the window buffer following the
// window's size, and what publishing does to a multisampled or anti-aliased main image.
#include "window_fixture.h"

#include "render/colour_images.h"
#include "render/fxaa.h"
#include "render/presentation.h"
#include "support/temp_directory.h"

#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace qorn::test {
namespace {

using host::gpu::result::out_of_memory;

// Drives the window through its life and checks both the pixels in the window buffer and the
// renderer's state flags. create_window_swapchain() comes first; a completed main image can then
// be published as a copy or displayed directly, and present_window() ends the frame. The window
// buffer can be read only between display and present, so tests call window_image() in that gap.
// Failures are injected through the device and the swap chain, and later calls in the same test
// check that the renderer recovers. paint_halves() and covered() serve the letterbox tests.
constexpr std::uint32_t black = rgba(0, 0, 0, 0xFF);

// Top half red, bottom half green, into the main target, which is then complete.
void paint_halves(Renderer& renderer)
{
    const std::uint32_t w = renderer.current_width, h = renderer.current_height;
    // The vector starts zeroed, so the loop sets only one colour byte and alpha in each pixel.
    std::vector<std::uint8_t> guest(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &guest[(std::size_t{y} * w + x) * 4];
            // Bytes run blue, green, red, alpha: index 2 is red for the top half and index 1 green
            // for the bottom.
            p[y < h / 2 ? 2 : 1] = 0xFF;
            p[3] = 0xFF;
        }
    draw_guest_color_image(renderer, main_target, 0, 0, w, h, guest, w * 4);
    // An empty frame follows the upload because publishing and displaying refuse a main image that
    // is not complete.
    begin_frame(renderer, 0, 1.0f, false);
    end_frame(renderer);
}

// A pixel counts as covered when its centre lies in the half-open span. At 16:9 in a 420 x 240
// window the image starts at y = 1.875 and is 236.25 high: row 1 (centre 1.5) is out, rows 2 to
// 237 are in, and row 238 (centre 238.5) is out.
bool covered(std::uint32_t pixel, float start, float length)
{
    return pixel + 0.5f >= start && pixel + 0.5f < start + length;
}

TEST(Letterbox, ShowsTheAspectAsLargeAsFitsCentred)
{
    // At 1600 x 900 and 4:3 the height limits: 900 x 4 / 3 = 1200 wide, and the spare 400 is split
    // into 200 on each side. At 7:3 the width limits: 1600 x 3 / 7 = 685.71 high, leaving 107.14
    // above and below.
    struct Case {
        std::uint32_t w, h;
        float aspect;
        host::gpu::Viewport expected;
    } cases[] = {
        {1600, 900, 4.0f / 3.0f, {200, 0, 1200, 900}},
        {1600, 900, 16.0f / 9.0f, {0, 0, 1600, 900}},
        {1600, 900, 7.0f / 3.0f, {0, 107.142857f, 1600, 685.714286f}},
        {640, 960, 4.0f / 3.0f, {0, 240, 640, 480}},
    };
    for (const Case& c : cases) {
        host::gpu::Viewport v = letterbox_viewport(c.w, c.h, c.aspect);
        EXPECT_NEAR(v.x, c.expected.x, 1e-3) << c.w << "x" << c.h << " at " << c.aspect;
        EXPECT_NEAR(v.y, c.expected.y, 1e-3) << c.w << "x" << c.h << " at " << c.aspect;
        EXPECT_NEAR(v.width, c.expected.width, 1e-3) << c.w << "x" << c.h << " at " << c.aspect;
        EXPECT_NEAR(v.height, c.expected.height, 1e-3) << c.w << "x" << c.h << " at " << c.aspect;
        EXPECT_EQ(v.min_depth, 0.0f);
        EXPECT_EQ(v.max_depth, 1.0f);
    }
}

TEST(WindowPacing, SizesIntervalsAndTheHudBudget)
{
    // A zero side is an ordinary state and returns false; a side over 16384 throws. Each side is
    // tested alone.
    EXPECT_FALSE(usable_window_size(0, 600)) << "minimised";
    EXPECT_FALSE(usable_window_size(800, 0));
    EXPECT_TRUE(usable_window_size(16384, 16384));
    EXPECT_EQ(error_of([] { usable_window_size(16385, 16); }), "Window dimensions exceed the Direct3D 11 limit");
    EXPECT_EQ(error_of([] { usable_window_size(16, 16385); }), "Window dimensions exceed the Direct3D 11 limit");

    // A long gap counts as 100 ms, a short one as 1 ms.
    EXPECT_DOUBLE_EQ(smoothed_frame_interval(1000.0 / 60, 250), 0.9 * 1000.0 / 60 + 10);
    // The new value is nine tenths of the old plus a tenth of the clamped gap: 0.2 counts as 1, so
    // 18 + 0.1 = 18.1.
    EXPECT_DOUBLE_EQ(smoothed_frame_interval(20, 0.2), 18.1);
    EXPECT_DOUBLE_EQ(smoothed_frame_interval(20, 30), 21);

    // The usual budget is three quarters of the unused time: 0.75 x (16.7 - 4) = 9.525. With 16 ms
    // used that gives only 0.525, so the floor applies: a quarter of the interval, 4.175, capped
    // at 2. At an interval of 1 ms the same quarter is 0.25.
    EXPECT_NEAR(hud_upscaling_budget(16.7, 16), 2.0, 1e-9) << "the floor, clamped to 2 ms";
    EXPECT_NEAR(hud_upscaling_budget(16.7, 4), 9.525, 1e-9);
    EXPECT_NEAR(hud_upscaling_budget(16.7, 0), 0.75 * 16.7, 1e-9);
    EXPECT_NEAR(hud_upscaling_budget(1, 1), 0.25, 1e-9);
}

TEST_F(RendererTest, WithoutAWindowNothingIsPublishedOrShown)
{
    // The clear completes the main image, so the refusals below come from the missing window
    // alone.
    clear_target(*renderer, 0xFF0000FF, 1.0f);
    EXPECT_EQ(error_of([&] { publish_main_image(*renderer); }), "Publish a completed main image on an attached window");
    // The second argument picks the published copy. Having none is answered with false, while
    // asking for the main image without a window is an error.
    EXPECT_FALSE(display_on_window(*renderer, true, true));
    EXPECT_EQ(error_of([&] { display_on_window(*renderer, false, true); }),
              "Display a completed image on its attached window");
    EXPECT_FALSE(wait_window_frame(*renderer, 0));
    EXPECT_EQ(error_of([&] { present_window(*renderer, false, true); }), "Display a frame before presenting");
    RgbaImage image;
    EXPECT_EQ(error_of([&] { read_window_image(*renderer, image); }), "Display a frame before reading the window image");
    EXPECT_EQ(error_of([&] { create_window_swapchain(*renderer, nullptr); }),
              "Attach one valid SDL window to the renderer");
}

TEST_F(WindowTest, TheIdleScreenShowsTheStartUpColourUnderTheOverlay)
{
    create_window_swapchain(*renderer, window);
    // The presentation image has the main target's size, 16 x 12, not the window's.
    EXPECT_EQ(renderer->presentation_bytes, 16u * 12u * 4u);
    TempDirectory folder;
    bool overlay_drawn = false;
    // The callback runs after the idle screen is drawn and before it is presented, the only time
    // its pixels can be read; the same read after the call returns is refused.
    present_idle_screen(*renderer, [&](Renderer& r) {
        // The overlay draws with the host API into the bound window buffer: a white square
        // in the top-left corner.
        auto scissor = reinterpret_cast<void(APIENTRY*)(GLint, GLint, GLsizei, GLsizei)>(SDL_GL_GetProcAddress("glScissor"));
        auto enable = reinterpret_cast<void(APIENTRY*)(GLenum)>(SDL_GL_GetProcAddress("glEnable"));
        auto disable = reinterpret_cast<void(APIENTRY*)(GLenum)>(SDL_GL_GetProcAddress("glDisable"));
        auto clear_colour = reinterpret_cast<void(APIENTRY*)(GLfloat, GLfloat, GLfloat, GLfloat)>(
            SDL_GL_GetProcAddress("glClearColor"));
        auto clear = reinterpret_cast<void(APIENTRY*)(GLbitfield)>(SDL_GL_GetProcAddress("glClear"));
        // glClear ignores the viewport but obeys the scissor rectangle, which is what keeps the
        // white inside a 10 x 10 square.
        enable(GL_SCISSOR_TEST);
        // OpenGL places the origin at the first row of the buffer. That row is the top of the
        // screenshot, so the window buffer is stored top row first.
        scissor(0, 0, 10, 10);
        clear_colour(1, 1, 1, 1);
        clear(GL_COLOR_BUFFER_BIT);
        // Scissor state belongs to the context; left on, it would clip whatever is drawn there
        // next.
        disable(GL_SCISSOR_TEST);
        RgbaImage screenshot;
        read_window_image(r, screenshot);
        encode_png(screenshot, folder / "window.png", false);
        overlay_drawn = true;
    });
    // Without this a callback that never ran would show up only as a missing picture file.
    ASSERT_TRUE(overlay_drawn);
    EXPECT_FALSE(renderer->displayed);
    RgbaImage image;
    EXPECT_EQ(error_of([&] { read_window_image(*renderer, image); }), "Display a frame before reading the window image");

    RgbaImage screenshot = decode_image_rgba(folder / "window.png");
    ASSERT_EQ(screenshot.width, static_cast<std::uint32_t>(window_width));
    ASSERT_EQ(screenshot.height, static_cast<std::uint32_t>(window_height));
    // 420 x 240 at 4:3: a 320-pixel image between two bars of 50.
    for (std::uint32_t y = 0; y < screenshot.height; ++y)
        for (std::uint32_t x = 0; x < screenshot.width; ++x) {
            const std::uint8_t* p = &screenshot.pixels[(std::size_t{y} * screenshot.width + x) * 4];
            const std::uint32_t texel = rgba(p[0], p[1], p[2], p[3]);
            // White is tested first because the square lies in the left bar: the overlay may draw
            // outside the letterboxed image.
            const std::uint32_t expected = x < 10 && y < 10 ? rgba(0xFF, 0xFF, 0xFF, 0xFF)
                                           : x >= 50 && x < 370 ? rgba(0x10, 0x0C, 0x06, 0xFF)
                                                                : black;
            ASSERT_EQ(texel, expected) << x << "," << y;
        }
}

TEST_F(WindowTest, TheImageIsLetterboxedAtEveryAspect)
{
    create_window_swapchain(*renderer, window);
    paint_halves(*renderer);
    for (float aspect : {4.0f / 3.0f, 16.0f / 9.0f, 7.0f / 3.0f}) {
        // Only the aspect changes between rounds; the painted image is displayed again without
        // being redrawn.
        set_display_aspect(*renderer, aspect);
        ASSERT_TRUE(display_on_window(*renderer, false, true));
        std::vector<std::uint32_t> image = window_image();
        ASSERT_TRUE(present_window(*renderer, false, true));
        // The expected area comes from the same function the Letterbox test checks against fixed
        // numbers, so a fault in it shows there and not here.
        const host::gpu::Viewport v = letterbox_viewport(window_width, window_height, aspect);
        for (std::uint32_t y = 0; y < static_cast<std::uint32_t>(window_height); ++y)
            for (std::uint32_t x = 0; x < static_cast<std::uint32_t>(window_width); ++x) {
                const std::uint32_t texel = image[y * window_width + x];
                if (!covered(x, v.x, v.width) || !covered(y, v.y, v.height)) {
                    ASSERT_EQ(texel, black) << x << "," << y << " at " << aspect;
                    continue;
                }
                // The image is stretched with filtering; away from its middle row it is plain.
                const float row = (y + 0.5f - v.y) / v.height;
                // The main image has 12 rows, so filtering mixes red and green only between the
                // centres of rows 5 and 6, at 0.458 and 0.542 of the height. Skipping 0.4 to 0.6
                // leaves room around that.
                if (row < 0.4f) {
                    ASSERT_EQ(texel, rgba(0xFF, 0, 0, 0xFF)) << x << "," << y << " at " << aspect;
                } else if (row > 0.6f) {
                    ASSERT_EQ(texel, rgba(0, 0xFF, 0, 0xFF)) << x << "," << y << " at " << aspect;
                }
            }
    }
}

// The idle screen covers the pixels that an image at that aspect would, black around them,
// and leaves the main target as it was.
TEST_F(WindowTest, TheIdleScreenIsLetterboxedAtEveryAspectAndLeavesTheMainImage)
{
    create_window_swapchain(*renderer, window);
    paint_halves(*renderer);
    // Taken before the first idle screen and compared after the last, so a change made at any
    // aspect is caught.
    const std::vector<std::uint32_t> main_image = frame();
    for (float aspect : {4.0f / 3.0f, 16.0f / 9.0f, 7.0f / 3.0f}) {
        set_display_aspect(*renderer, aspect);
        ASSERT_TRUE(display_idle_screen(*renderer, true));
        std::vector<std::uint32_t> image = window_image();
        ASSERT_TRUE(present_window(*renderer, false, true));
        const host::gpu::Viewport v = letterbox_viewport(window_width, window_height, aspect);
        for (std::uint32_t y = 0; y < static_cast<std::uint32_t>(window_height); ++y)
            for (std::uint32_t x = 0; x < static_cast<std::uint32_t>(window_width); ++x) {
                const bool inside = covered(x, v.x, v.width) && covered(y, v.y, v.height);
                ASSERT_EQ(image[y * window_width + x], inside ? rgba(0x10, 0x0C, 0x06, 0xFF) : black)
                    << x << "," << y << " at " << aspect;
            }
    }
    EXPECT_EQ(frame(), main_image);
}

TEST_F(WindowTest, OneFrameIsPublishedWaitedDisplayedAndPresented)
{
    create_window_swapchain(*renderer, window);
    // A second attach is refused even for the same window, with the message a null window gets.
    EXPECT_EQ(error_of([&] { create_window_swapchain(*renderer, window); }),
              "Attach one valid SDL window to the renderer");
    EXPECT_FALSE(display_on_window(*renderer, true, true)) << "nothing published yet";
    // No image has been completed yet, so displaying the main image directly is an error, where
    // the missing published copy above was only a false.
    EXPECT_EQ(error_of([&] { display_on_window(*renderer, false, true); }),
              "Display a completed image on its attached window");
    EXPECT_EQ(error_of([&] { publish_main_image(*renderer); }), "Publish a completed main image on an attached window");

    clear_target(*renderer, 0xFF0000FF, 1.0f);
    publish_main_image(*renderer);
    EXPECT_TRUE(renderer->published);
    EXPECT_DOUBLE_EQ(renderer->smoothed_frame_interval_ms, 1000.0 / 60) << "the first publish has no interval";
    EXPECT_TRUE(wait_window_frame(*renderer, 25));
    EXPECT_TRUE(renderer->frame_waited);
    ASSERT_TRUE(display_on_window(*renderer, true, false));
    EXPECT_TRUE(renderer->displayed);
    // The middle pixel of the 420 x 240 window, which lies inside the image at any aspect. The
    // clear colour is ARGB, so 0xFF0000FF is blue.
    EXPECT_EQ(window_image()[120 * window_width + 210], rgba(0, 0, 0xFF, 0xFF));
    EXPECT_TRUE(present_window(*renderer, false, true));
    // Presenting resets both flags, so the next frame has to be waited for and displayed anew.
    EXPECT_FALSE(renderer->displayed);
    EXPECT_FALSE(renderer->frame_waited);
    EXPECT_EQ(error_of([&] { present_window(*renderer, false, true); }), "Display a frame before presenting");
    EXPECT_EQ(error_of([&] { window_image(); }), "Display a frame before reading the window image");

    // The published copy stays what it was while the main target moves on.
    clear_target(*renderer, 0xFFFF0000, 1.0f);
    ASSERT_TRUE(display_on_window(*renderer, true, true));
    EXPECT_EQ(window_image()[120 * window_width + 210], rgba(0, 0, 0xFF, 0xFF));
    present_window(*renderer, true, true);
    // With false the main image itself is shown, already red, although the published copy was
    // still blue.
    ASSERT_TRUE(display_on_window(*renderer, false, true));
    EXPECT_EQ(window_image()[120 * window_width + 210], rgba(0xFF, 0, 0, 0xFF));
    present_window(*renderer, false, false);

    // Sleeping past 100 ms makes the interval hit its upper clamp, so the result is exactly 0.9 x
    // 16.667 + 10 = 25 however slow the machine is.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    publish_main_image(*renderer);
    EXPECT_DOUBLE_EQ(renderer->smoothed_frame_interval_ms, smoothed_frame_interval(1000.0 / 60, 100));

    // A new main target size makes a new presentation image, with nothing published in it.
    resize_main_target(*renderer, 20, 10);
    EXPECT_FALSE(renderer->published);
    EXPECT_EQ(renderer->presentation_bytes, 20u * 10u * 4u);
    EXPECT_FALSE(display_on_window(*renderer, true, true));
}

TEST_F(WindowTest, FrameWaitsThatTimeOutSkipAndOnesThatFailAreReported)
{
    create_window_swapchain(*renderer, window);
    clear_target(*renderer, 0xFF00FF00, 1.0f);
    publish_main_image(*renderer);
    host::gpu::SwapChain& chain = *renderer->swap_chain;
    using host::gpu::result::wait_timeout;

    // Makes the next wait return the given result. A timeout is a normal answer for a polling
    // caller: the wait returns false and leaves frame_waited unset.
    chain.fail_frame_waits(1, wait_timeout);
    EXPECT_FALSE(wait_window_frame(*renderer, 25));
    EXPECT_FALSE(renderer->frame_waited);
    chain.fail_frame_waits(1, wait_timeout);
    EXPECT_FALSE(display_on_window(*renderer, true, false));
    // A blocking display waits a bounded time only, then gives up loudly.
    chain.fail_frame_waits(1, wait_timeout);
    EXPECT_EQ(error_of([&] { display_on_window(*renderer, true, true); }), "Window frame availability wait failed");
    // Any result other than a timeout is an error, even from the call that answers a timeout with
    // false.
    chain.fail_frame_waits(1, host::gpu::result::failure);
    EXPECT_EQ(error_of([&] { wait_window_frame(*renderer, 25); }), "Window frame availability wait failed");
    EXPECT_FALSE(renderer->displayed);

    // Once waited, neither the next wait nor the display waits again.
    ASSERT_TRUE(wait_window_frame(*renderer, 25));
    // Two failures are armed and two calls follow: if either waited again, it would throw. Neither
    // uses them up, so they are disarmed before presenting.
    chain.fail_frame_waits(2, host::gpu::result::failure);
    EXPECT_TRUE(wait_window_frame(*renderer, 25));
    EXPECT_TRUE(display_on_window(*renderer, true, false));
    chain.fail_frame_waits(0, host::gpu::result::ok);
    EXPECT_TRUE(present_window(*renderer, false, true));
}

TEST_F(WindowTest, TheWindowBufferFollowsTheWindowsSize)
{
    create_window_swapchain(*renderer, window);
    clear_target(*renderer, 0xFF00FF00, 1.0f);
    ASSERT_TRUE(display_on_window(*renderer, false, true));
    RgbaImage image;
    EXPECT_EQ(read_window_image(*renderer, image).width, static_cast<std::uint32_t>(window_width));
    present_window(*renderer, false, true);

    // SDL_SetWindowSize is only a request. SDL_SyncWindow waits for it to take effect, and the
    // size is read back because the window system may refuse.
    ASSERT_TRUE(SDL_SetWindowSize(window, 300, 200));
    SDL_SyncWindow(window);
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(window, &w, &h);
    ASSERT_EQ(w, 300) << "the X server kept the old size";
    // Nothing announces the new size to the renderer; the display call notices it and resizes the
    // buffer before drawing.
    ASSERT_TRUE(display_on_window(*renderer, false, true));
    read_window_image(*renderer, image);
    EXPECT_EQ(image.width, 300u);
    EXPECT_EQ(image.height, 200u);
    EXPECT_EQ(renderer->window_width, 300u);
    present_window(*renderer, false, true);
}

TEST_F(WindowTest, PublishingResolvesAndAntiAliasesTheMainImage)
{
    create_window_swapchain(*renderer, window);
    // Scale 2 doubles both sides of the 16 x 12 target, so the presentation image is 32 x 24 at
    // four bytes a pixel, 3,072 bytes.
    apply_graphics_settings(*renderer, 2, 5, 0, false, false, false);
    EXPECT_EQ(renderer->presentation_bytes, 32u * 24u * 4u);
    clear_target(*renderer, 0xFF0000FF, 1.0f);
    // Clearing a multisampled target leaves samples that are not yet resolved. Publishing must
    // resolve them with exactly one copy and lower the flag.
    ASSERT_TRUE(*renderer->targets.at(main_target).unresolved);
    const std::uint64_t copies = renderer->status.target_copies;
    publish_main_image(*renderer);
    EXPECT_EQ(renderer->status.target_copies, copies + 1);
    EXPECT_FALSE(*renderer->targets.at(main_target).unresolved);

    // The settings change precedes the painting because it resizes the main target, and
    // paint_halves() fills whatever size is current.
    apply_graphics_settings(*renderer, 1, 3, 0, false, false, false);
    paint_halves(*renderer);
    publish_main_image(*renderer);
    RgbaImage anti_aliased, published;
    read_fxaa_image(*renderer->fxaa, anti_aliased);
    // Reads the presentation image itself, not the window, so letterboxing and stretching play no
    // part. It must equal the FXAA output byte for byte.
    StagingCopy(*renderer->device, *renderer->context, *renderer->presentation_image, "Presentation readback",
                "Presentation map")
        .read_rgba(published);
    EXPECT_EQ(published.pixels, anti_aliased.pixels);
}

TEST_F(WindowTest, AFailedAttachLeavesNoWindow)
{
    // Created without SDL_WINDOW_OPENGL, so it has no OpenGL surface to attach to. The fixture
    // does not know this window, so the test destroys it.
    SDL_Window* plain = SDL_CreateWindow("qorn-plain", 16, 16, SDL_WINDOW_HIDDEN);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(error_of([&] { create_window_swapchain(*renderer, plain); }), "SDL did not provide an OpenGL window");
    SDL_DestroyWindow(plain);

    const std::uint64_t budget = renderer->memory_budget;
    // The presentation image needs 16 x 12 x 4 = 768 bytes beyond the targets, and the budget is
    // set one byte short of that.
    renderer->memory_budget = renderer->target_bytes + 16 * 12 * 4 - 1;
    EXPECT_EQ(error_of([&] { create_window_swapchain(*renderer, window); }),
              "Presentation image exceeds the graphics memory budget");
    // Both pointers must be null again after a failure, or the later attach of the same window
    // would be refused as a second one.
    EXPECT_EQ(renderer->window, nullptr);
    EXPECT_EQ(renderer->swap_chain, nullptr);
    // Restored first, so the next failure comes from the injected error and not from the budget.
    renderer->memory_budget = budget;

    // The first creation in an attach is the swap chain, as the message shows; a creation placed
    // before it would fail in its place.
    renderer->device->fail_nth_creation(1, out_of_memory);
    EXPECT_EQ(error_of([&] { create_window_swapchain(*renderer, window); }), "Window swapchain failed: 0x8007000E");
    EXPECT_EQ(renderer->window, nullptr);
    // Drops whatever the provoked failure left in the queue before the attach that has to succeed.
    renderer->debug_queue->clear();

    create_window_swapchain(*renderer, window);
    EXPECT_EQ(renderer->window, window);
    EXPECT_EQ(renderer->swap_chain_flags, 0x840u) << "this host tears";
}

} // namespace
} // namespace qorn::test
