#pragma once
// What the settings overlay asks of the program's window and the display it is on: scale,
// refresh rates, fullscreen, the cursor, focus and the window icon. Failures return false,
// and host_error() (host/gamepads.h) then holds the library's text.
#include <cstdint>
#include <span>
#include <vector>

struct SDL_Window;

namespace qorn::host {

using Window = SDL_Window;

// The identifier that the window's events carry.
std::uint32_t window_identifier(Window* window);
// The display's content scale for the window, and the window's pixels per point; 0 when unknown.
float window_display_scale(Window* window);
float window_pixel_density(Window* window);

// The refresh rate of the current mode of the window's display (0 when unknown) and those
// of its fullscreen modes.
float window_display_refresh_rate(Window* window);
std::vector<float> window_fullscreen_refresh_rates(Window* window);

bool set_window_fullscreen(Window* window, bool fullscreen);
// Keyboard and mouse both on the window.
bool window_has_input_and_mouse_focus(Window* window);
void show_cursor(bool visible);

// RGBA pixels, 4 bytes each, rows top to bottom.
bool set_window_icon(Window* window, std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> pixels);

} // namespace qorn::host
