#pragma once
// A virtual game controller of the standard layout (26 buttons, 6 axes), attached to the
// window library's joystick subsystem, which the caller has started.
#include <SDL3/SDL.h>

namespace qorn::test {

using RumbleCallback = bool(SDLCALL*)(void* userdata, Uint16 low, Uint16 high);

// The controller's instance identifier (0 on failure); without `rumble` it has no motors.
SDL_JoystickID attach_virtual_gamepad(RumbleCallback rumble = nullptr, void* userdata = nullptr);

} // namespace qorn::test
