#pragma once
// A renderer beside a real SDL window on an X server of the test's own (a private Xvfb), for
// the presentation tests; they skip where Xvfb is missing.
#include "renderer_fixture.h"

struct SDL_Window;

namespace qorn::test {

class WindowTest : public RendererTest {
protected:
    static constexpr int window_width = 420, window_height = 240;
    void SetUp() override;
    void TearDown() override;
    // The window's image as the next present would show it; 0xAABBGGRR words.
    std::vector<std::uint32_t> window_image();

    SDL_Window* window = nullptr;

private:
    bool video = false;
};

} // namespace qorn::test
