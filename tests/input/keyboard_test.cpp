// The keyboard on port 0 through a real window: key presses sent to it through the X
// display's test extension (an Xvfb server of the test's own; skipped without Xvfb) reach
// the pad state through the service's own poll.
#include "input/input_service.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include "support/private_display.h"
#include "support/x_screen.h"

namespace qorn {
namespace {

class Keyboard : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string why = test::start_x_video(); !why.empty())
            GTEST_SKIP() << why;
        window = SDL_CreateWindow("qorn-keyboard-test", 64, 64, 0);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        SDL_SyncWindow(window);
        keys = std::make_unique<test::XScreen>();
        if (!keys->usable())
            GTEST_SKIP() << "the X server has no test extension";
        keys->focus(static_cast<std::uint64_t>(
            SDL_GetNumberProperty(SDL_GetWindowProperties(window), SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0)));
        ASSERT_TRUE(wait_for([&] { return SDL_GetKeyboardFocus() == window; })) << "the window has the keyboard";
    }
    void TearDown() override
    {
        if (service)
            close_input_devices(*service);
        keys.reset();
        if (window)
            SDL_DestroyWindow(window);
        test::end_x_video();
    }

    template <class Condition> bool wait_for(Condition condition)
    {
        for (int i = 0; i < 400; ++i) {
            SDL_PumpEvents();
            if (condition())
                return true;
            SDL_Delay(5);
        }
        return false;
    }
    // Polls until the left stick's X reads `value`.
    bool left_x_reads(std::int16_t value)
    {
        return wait_for([&] {
            service->last_poll = 0;
            poll_input_throttled(*service);
            return service->pads[0].thumbs[0] == value;
        });
    }

    SDL_Window* window = nullptr;
    std::unique_ptr<test::XScreen> keys;
    std::unique_ptr<InputService> service;
};

TEST_F(Keyboard, KeysDriveTheLeftStickAndButtonsOfPortZero)
{
    service = create_input_service(true, false, 0);
    keys->press("a", true);
    EXPECT_TRUE(left_x_reads(-32767));
    keys->press("d", true);
    EXPECT_TRUE(left_x_reads(0)) << "A and D together";
    keys->press("a", false);
    EXPECT_TRUE(left_x_reads(32767));
    keys->press("d", false);
    EXPECT_TRUE(left_x_reads(0));

    keys->press("space", true);
    EXPECT_TRUE(wait_for([&] {
        service->last_poll = 0;
        poll_input_throttled(*service);
        return service->pads[0].analog[0] == 255;
    })) << "space is A";
    keys->press("space", false);

    // Suspended keys leave the pad alone.
    service->keyboard_suspended = 1;
    keys->press("a", true);
    SDL_Delay(50);
    SDL_PumpEvents();
    service->last_poll = 0;
    poll_input_throttled(*service);
    EXPECT_EQ(service->pads[0].thumbs[0], 0);
}

} // namespace
} // namespace qorn
