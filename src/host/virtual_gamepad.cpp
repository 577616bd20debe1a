#include "host/virtual_gamepad.h"

#include <SDL3/SDL.h>

namespace qorn::host {

std::uint32_t attach_virtual_gamepad(const char* name, VirtualRumble rumble, void* userdata)
{
    // The descriptor's version is its size in the headers this build is compiled against,
    // which the library checks against its own.
    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
    desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
    // Every button and axis in the standard order, so that joystick and gamepad numbers agree.
    desc.button_mask = (1u << SDL_GAMEPAD_BUTTON_COUNT) - 1;
    desc.axis_mask = (1u << SDL_GAMEPAD_AXIS_COUNT) - 1;
    desc.name = name;
    desc.userdata = userdata;
    desc.Rumble = rumble;
    return SDL_AttachVirtualJoystick(&desc);
}

bool detach_virtual_gamepad(std::uint32_t identifier)
{
    return SDL_DetachVirtualJoystick(identifier);
}

VirtualJoystick* open_virtual_joystick(std::uint32_t identifier)
{
    return SDL_OpenJoystick(identifier);
}

void close_virtual_joystick(VirtualJoystick* joystick)
{
    SDL_CloseJoystick(joystick);
}

bool set_virtual_button(VirtualJoystick* joystick, int button, bool down)
{
    return SDL_SetJoystickVirtualButton(joystick, button, down);
}

bool set_virtual_axis(VirtualJoystick* joystick, int axis, std::int16_t value)
{
    return SDL_SetJoystickVirtualAxis(joystick, axis, value);
}

void delay_ms(std::uint32_t milliseconds)
{
    SDL_Delay(milliseconds);
}

} // namespace qorn::host
