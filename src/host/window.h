#pragma once
// The program's window and the window system under it: starting and ending the system,
// making the window, what the runner and the settings overlay ask of it and of the display it
// is on (sizes, state, scale, refresh rates, fullscreen, the cursor, focus, the icon) and the
// library's own facts that reports name. Failures return
// false or null, and host_error() (host/gamepads.h) then holds the library's text.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct SDL_Window;

namespace qorn::host {

using Window = SDL_Window;

// The class of the game's windows (WM_CLASS on X11, the application id on Wayland), by which a
// desktop's dock and task switcher match them with the game's launchers: those name it.
inline constexpr const char* game_window_class = "qorn";

// Video and game controllers, for the game's windows. Ending the window system ends every part
// of it.
bool start_window_system();
void stop_window_system();
// Video alone, for programs that show no game and read no controller, and for each user of
// video within the window system (the GPU layer's device holds it so). A stop first ends the
// file dialogs that have not answered (host/file_dialog.h), which belong to the video's
// windows. Both starts take the same video driver: unless the user chose one, X11 (then the
// console) where no Wayland display is named.
bool start_video_system();
void stop_video_system();
// Controller events reach the program also while its window is not in front.
bool allow_background_controller_events();

// A window that can show the renderer's frames: resizable, at the display's pixel density,
// hidden when asked. Null on failure.
Window* create_window(const char* title, int width, int height, bool hidden);
void destroy_window(Window* window);
bool set_window_minimum_size(Window* window, int width, int height);

bool window_size(Window* window, int& width, int& height);
bool set_window_size(Window* window, int width, int height);
// Waits until the window system has carried out the window's pending changes (size, position,
// state); false when they did not all take effect in time.
bool sync_window(Window* window);
bool window_size_in_pixels(Window* window, int& width, int& height);
std::string window_title(Window* window);
// The title (UTF-8) as the window system's title bars and task lists show it, whatever the
// process's locale.
void set_window_title(Window* window, const std::string& title);

struct WindowState {
    bool fullscreen = false;
    bool occluded = false;
    bool hidden = false;
    bool minimized = false;
};
WindowState window_state(Window* window);

// The library's name of the platform, its version as major x 1,000,000 + minor x 1,000 +
// patch, and the video driver in use (empty before video starts).
std::string platform_name();
int library_version();
std::string video_driver_name();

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
// Which of the window system's inputs go to the window: the keyboard (input focus) and the
// pointer (mouse focus, lost whenever the pointer leaves the window).
struct WindowFocus {
    bool input = false;
    bool mouse = false;
};
WindowFocus window_focus(Window* window);
// Keyboard and mouse both on the window.
bool window_has_input_and_mouse_focus(Window* window);
void show_cursor(bool visible);

// RGBA pixels, 4 bytes each, rows top to bottom.
bool set_window_icon(Window* window, std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> pixels);

} // namespace qorn::host
