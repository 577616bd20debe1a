#pragma once
// A virtual game controller of the standard layout (26 buttons, 6 axes) attached to the
// window library's joystick subsystem, which the caller has started: the controller that the
// tool's input check and the tests drive in place of real hardware. Failures return false,
// null or 0, and host_error() (host/gamepads.h) then holds the library's text.
#include <cstdint>

struct SDL_Joystick;

namespace qorn::host {

using VirtualJoystick = SDL_Joystick;

// Receives what the controller's motors are asked to do; returns whether it took it.
using VirtualRumble = bool (*)(void* userdata, std::uint16_t low, std::uint16_t high);

// The controller's instance identifier, or 0. Without `rumble` it has no motors.
std::uint32_t attach_virtual_gamepad(const char* name, VirtualRumble rumble, void* userdata);
bool detach_virtual_gamepad(std::uint32_t identifier);

// The joystick side of an attached controller, through which its inputs are set.
VirtualJoystick* open_virtual_joystick(std::uint32_t identifier);
void close_virtual_joystick(VirtualJoystick* joystick);
bool set_virtual_button(VirtualJoystick* joystick, int button, bool down);
bool set_virtual_axis(VirtualJoystick* joystick, int axis, std::int16_t value);

void delay_ms(std::uint32_t milliseconds);

} // namespace qorn::host
