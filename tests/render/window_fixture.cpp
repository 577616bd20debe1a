#include "window_fixture.h"

#include "render/readback.h"
#include "support/private_display.h"

#include <SDL3/SDL.h>

#include <cstring>

namespace qorn::test {

void WindowTest::SetUp()
{
    static PrivateDisplay display("640x480x24"); // started by the first window test of the process only
    if (!display.usable())
        GTEST_SKIP() << "no X display and no Xvfb";
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "x11");
    if (!SDL_InitSubSystem(SDL_INIT_VIDEO))
        GTEST_SKIP() << "no X11 video: " << SDL_GetError();
    video = true;
    window = SDL_CreateWindow("qorn-window-test", window_width, window_height, SDL_WINDOW_OPENGL);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    SDL_SyncWindow(window);
    make(16, 12);
}

void WindowTest::TearDown()
{
    RendererTest::TearDown();
    if (window)
        SDL_DestroyWindow(window);
    if (video)
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

std::vector<std::uint32_t> WindowTest::window_image()
{
    RgbaImage image;
    read_window_image(*renderer, image);
    std::vector<std::uint32_t> words(image.pixels.size() / 4);
    std::memcpy(words.data(), image.pixels.data(), image.pixels.size());
    return words;
}

} // namespace qorn::test
