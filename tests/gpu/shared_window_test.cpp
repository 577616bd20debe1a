// One program window that devices attach to one after another, on SDL's offscreen driver,
// whose EGL surfaces only take contexts of their own configuration: the window must be made
// with the framebuffer the devices' contexts ask for.
#include "host/gpu/device.h"
#include "host/window.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include "support/private_display.h"

namespace qorn::test {
namespace {

using namespace host::gpu;

TEST(SharedWindow, DevicesAttachToTheProgramWindowOneAfterAnother)
{
    ASSERT_TRUE(test::use_video_driver("offscreen"));
    ASSERT_TRUE(host::start_video_system()) << SDL_GetError();
    host::Window* window = host::create_window("qorn-shared-window", 96, 72, true);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    for (int attach = 0; attach < 2; ++attach) {
        std::unique_ptr<Device> device;
        ASSERT_EQ(Device::create({}, device), result::ok) << attach;
        std::unique_ptr<SwapChain> chain;
        EXPECT_EQ(device->create_swap_chain(window, {}, chain), result::ok) << attach;
        chain.reset();
    }
    host::destroy_window(window);
    host::stop_video_system();
}

} // namespace
} // namespace qorn::test
