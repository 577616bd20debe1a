#pragma once
// Host game controllers in the standard layout (26 buttons, 6 axes), the keyboard state and
// the window library's clock. Controllers are named by the library's instance identifiers;
// an open controller is an opaque handle. Failures return false or null, and host_error()
// then holds the library's text.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct SDL_Gamepad;

namespace qorn::host {

using Gamepad = SDL_Gamepad;

bool start_gamepads();
void stop_gamepads();

// The instance identifiers of the attached controllers, in the library's order.
bool list_gamepads(std::vector<std::uint32_t>& identifiers);
Gamepad* open_gamepad(std::uint32_t identifier);
void close_gamepad(Gamepad* gamepad);
bool gamepad_connected(Gamepad* gamepad);
std::uint32_t gamepad_identifier(Gamepad* gamepad);
bool gamepad_can_rumble(Gamepad* gamepad);
// Low-frequency and high-frequency motor speeds for the given time.
bool rumble_gamepad(Gamepad* gamepad, std::uint16_t low, std::uint16_t high, std::uint32_t milliseconds);
bool gamepad_button(Gamepad* gamepad, int button);
std::int16_t gamepad_axis(Gamepad* gamepad, int axis);

// One flag per key position; true while the key is held.
std::span<const bool> keyboard_state();

// Hands what was set on virtual controllers to the library's event queue.
void update_joysticks();

std::uint64_t ticks_ns();
std::uint64_t ticks_ms();
std::string host_error();

// The library's name of the key that the position gives without modifiers (possibly empty).
std::string key_name(int scancode);
// The library's mapping name of a controller button, or empty when it has none.
std::string gamepad_button_mapping_name(int button);

} // namespace qorn::host
