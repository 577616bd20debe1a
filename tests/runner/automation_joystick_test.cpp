// The automation's controller: a timeline played through it reaches the input service's
// port 0 as a controller would, while a player's controller attached beside it is left out.
#include "runner/automation.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include "input/input_service.h"
#include "runtime/memory.h"
#include "support/virtual_gamepad.h"

namespace qorn::test {
namespace {

TEST(AutomationJoystick, TheTimelineDrivesPortZeroAndNothingElse)
{
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_GAMEPAD)) << SDL_GetError();
    const SDL_JoystickID player = attach_virtual_gamepad();
    ASSERT_NE(player, 0u) << SDL_GetError();
    // The test opens the player's pad itself because SDL sets virtual buttons through an open
    // joystick handle.
    SDL_Joystick* player_pad = SDL_OpenJoystick(player);

    AutomationJoystick automation = open_automation_joystick();
    ASSERT_NE(automation.identifier, 0u);
    EXPECT_STREQ(SDL_GetJoystickNameForID(automation.identifier), "Tumblewick automation");
    std::unique_ptr<InputService> service = create_input_service(false, false, automation.identifier);
    // SDL takes over the state set on a virtual joystick only at an update, so the update comes
    // before the poll. Clearing last_poll keeps the throttle from dropping a poll that closely
    // follows another.
    const auto poll = [&] {
        SDL_UpdateJoysticks();
        service->last_poll = 0;
        poll_input_throttled(*service);
    };

    std::vector<std::uint8_t> ram(0x1000, 0);
    Memory memory(0, std::span(ram));
    ControllerTimeline timeline;
    // Tick 1 holds A with the stick fully right and up; tick 3 lets go of A and centres the stick.
    timeline.entries = parse_controller_timeline("1 a 1 1\n3 none");
    const TimelineController controller = automation_controller(automation);
    // Pressed before the first poll and never let go, so a service that listened to the player's
    // pad would read 255 for A at tick 0.
    SDL_SetJoystickVirtualButton(player_pad, SDL_GAMEPAD_BUTTON_SOUTH, true);

    play_controller_timeline(timeline, 0, memory, controller);
    poll();
    EXPECT_EQ(service->pads[0].analog[0], 0) << "the player's A press is not the automation's";
    EXPECT_EQ(service->pads[0].analog[6], 0) << "the triggers start released";
    play_controller_timeline(timeline, 1, memory, controller);
    poll();
    EXPECT_EQ(service->pads[0].analog[0], 255);
    EXPECT_EQ(service->pads[0].thumbs[0], 32767);
    // The sign turns twice: 1 in the file is -32767 on the SDL stick, where up is negative, and
    // the service turns it back to 32767.
    EXPECT_EQ(service->pads[0].thumbs[1], 32767) << "up in the file is up on the pad";
    EXPECT_EQ(service->gamepads[1], nullptr) << "only the automation's controller is opened";
    play_controller_timeline(timeline, 3, memory, controller);
    poll();
    EXPECT_EQ(service->pads[0].analog[0], 0);
    EXPECT_EQ(service->pads[0].thumbs[0], 0);
    EXPECT_TRUE(timeline.complete());

    // The service lets go of its devices before the automation's joystick is closed, and the SDL
    // subsystem that both use ends last.
    close_input_devices(*service);
    close_automation_joystick(automation);
    EXPECT_EQ(automation.identifier, 0u);
    SDL_CloseJoystick(player_pad);
    SDL_DetachVirtualJoystick(player);
    SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
}

} // namespace
} // namespace qorn::test
