#include "support/virtual_gamepad.h"

namespace qorn::test {

SDL_JoystickID attach_virtual_gamepad(RumbleCallback rumble, void* userdata)
{
    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
    desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
    // Every button and axis in the standard order, so that joystick and gamepad numbers agree.
    desc.button_mask = (1u << SDL_GAMEPAD_BUTTON_COUNT) - 1;
    desc.axis_mask = (1u << SDL_GAMEPAD_AXIS_COUNT) - 1;
    desc.name = "qorn virtual pad";
    desc.userdata = userdata;
    desc.Rumble = rumble;
    return SDL_AttachVirtualJoystick(&desc);
}

} // namespace qorn::test
