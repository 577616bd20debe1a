/*
 * Gives each test a window on a display of its own; TearDown releases the window and the video
 * only if SetUp got that far.
 */
#include "window_fixture.h"

#include "render/readback.h"
#include "support/private_display.h"

#include <SDL3/SDL.h>


namespace qorn::test {

void WindowTest::SetUp()
{
    if (const std::string why = start_x_video(640, 480); !why.empty())
        GTEST_SKIP() << why;
    video = true;
    window = SDL_CreateWindow("qorn-window-test", window_width, window_height, SDL_WINDOW_OPENGL);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    SDL_SyncWindow(window);
    make(16, 12);
}

void WindowTest::TearDown()
{
    // The base fixture is torn down while the window still exists; the window then goes before the
    // video it lives on.
    RendererTest::TearDown();
    if (window)
        SDL_DestroyWindow(window);
    if (video)
        end_x_video();
}

std::vector<std::uint32_t> WindowTest::window_image()
{
    RgbaImage image;
    return words_of(read_window_image(*renderer, image));
}

} // namespace qorn::test
