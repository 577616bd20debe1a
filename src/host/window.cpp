/*
 * Puts the program's window calls onto SDL, mostly one call each, with SDL's missing values turned
 * into empty strings, zero or false. Both start functions settle the video driver hint before SDL
 * initialises and note a successful start; the stop functions note the end after SDL has shut
 * down. Windows are plain SDL pointers that the caller hands back to destroy_window.
 */
#include "host/window.h"

#include <SDL3/SDL.h>

#include "host/dialog_processes.h"
#include "host/gpu/gl.h"
#include "host/interrupts.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace qorn::host {

namespace {

// A variable that is set but empty counts as unset.
bool environment_names(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

constexpr const char* drivers_without_wayland = "x11,kmsdrm";

// Without a Wayland display its driver would only print complaints of its own on standard
// error (its library's, on an X desktop without XDG_RUNTIME_DIR) before the next driver is
// tried. A driver that the user or a test chose is left alone, also one chosen after this: the
// choice made here has the hints' lowest rank.
void prefer_drivers_of_the_session()
{
    if (SDL_GetHint(SDL_HINT_VIDEO_DRIVER) == nullptr && !environment_names("WAYLAND_DISPLAY"))
        SDL_SetHintWithPriority(SDL_HINT_VIDEO_DRIVER, drivers_without_wayland, SDL_HINT_DEFAULT);
}

// The hint being set does not prove a choice, because prefer_drivers_of_the_session stores its own
// list there. Only a different text counts, so a user who asks for exactly "x11,kmsdrm" is treated
// as having chosen nothing.
bool driver_chosen()
{
    const char* driver = SDL_GetHint(SDL_HINT_VIDEO_DRIVER);
    return driver != nullptr && std::string_view(driver) != drivers_without_wayland;
}

} // namespace

bool start_window_system()
{
    prefer_drivers_of_the_session();
    // SDL takes the application id while it initialises, so this has to come before SDL_Init.
    SDL_SetHint(SDL_HINT_APP_ID, game_window_class);
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) {
        note_window_library_started();
        return true;
    }
    // The plain message is used only when no driver was chosen and neither display variable is
    // set; otherwise SDL's own reason is kept. That reason is copied into a string first, because
    // SDL_SetError writes to the buffer that SDL_GetError points at.
    if (!driver_chosen() && !environment_names("WAYLAND_DISPLAY") && !environment_names("DISPLAY"))
        SDL_SetError("No display for the game window: neither DISPLAY nor WAYLAND_DISPLAY is set");
    else
        SDL_SetError("Cannot open the game window: %s", std::string(SDL_GetError()).c_str());
    return false;
}

void stop_window_system()
{
    // SDL_Quit ends all subsystems however often they were started, unlike SDL_QuitSubSystem in
    // stop_video_system, which counts starts and ends video with the last one.
    SDL_Quit();
    note_window_library_stopped(true);
}

bool start_video_system()
{
    prefer_drivers_of_the_session();
    // A failed start is not noted, so only a successful one is to be paired with
    // stop_video_system.
    if (!SDL_InitSubSystem(SDL_INIT_VIDEO))
        return false;
    note_window_library_started();
    return true;
}

void stop_video_system()
{
    end_open_file_dialogs();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    note_window_library_stopped();
}

bool allow_background_controller_events()
{
    // The override rank wins even over a value from the environment, which a hint of normal rank
    // would not.
    return SDL_SetHintWithPriority(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1", SDL_HINT_OVERRIDE);
}

Window* create_window(const char* title, int width, int height, bool hidden)
{
    SDL_WindowFlags flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIGH_PIXEL_DENSITY;
    if (hidden)
        flags |= SDL_WINDOW_HIDDEN;
    // SDL reads the OpenGL attributes when it creates the window, so the framebuffer has to be
    // requested before that.
    gpu::request_program_framebuffer();
    SDL_Window* window = SDL_CreateWindow(title, width, height, flags);
    // The title is set a second time because set_window_title also writes the X11 properties,
    // which need an existing window. `title` must not be null, as it becomes a std::string here.
    if (window != nullptr)
        set_window_title(window, title);
    return window;
}

void destroy_window(Window* window)
{
    SDL_DestroyWindow(window);
}

bool set_window_minimum_size(Window* window, int width, int height)
{
    return SDL_SetWindowMinimumSize(window, width, height);
}

bool window_size(Window* window, int& width, int& height)
{
    return SDL_GetWindowSize(window, &width, &height);
}

bool set_window_size(Window* window, int width, int height)
{
    return SDL_SetWindowSize(window, width, height);
}

bool sync_window(Window* window)
{
    return SDL_SyncWindow(window);
}

bool window_size_in_pixels(Window* window, int& width, int& height)
{
    return SDL_GetWindowSizeInPixels(window, &width, &height);
}

std::string window_title(Window* window)
{
    const char* title = SDL_GetWindowTitle(window);
    return title == nullptr ? std::string() : std::string(title);
}

WindowState window_state(Window* window)
{
    const SDL_WindowFlags flags = SDL_GetWindowFlags(window);
    // The values follow the field order of WindowState, so reordering that struct means reordering
    // these.
    return {(flags & SDL_WINDOW_FULLSCREEN) != 0, (flags & SDL_WINDOW_OCCLUDED) != 0, (flags & SDL_WINDOW_HIDDEN) != 0,
            (flags & SDL_WINDOW_MINIMIZED) != 0};
}

std::string platform_name()
{
    return SDL_GetPlatform();
}

int library_version()
{
    return SDL_GetVersion();
}

std::string video_driver_name()
{
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver == nullptr ? std::string() : std::string(driver);
}

std::uint32_t window_identifier(Window* window)
{
    return SDL_GetWindowID(window);
}

float window_display_scale(Window* window)
{
    return SDL_GetWindowDisplayScale(window);
}

float window_pixel_density(Window* window)
{
    return SDL_GetWindowPixelDensity(window);
}

float window_display_refresh_rate(Window* window)
{
    // A window without a known display gives display 0, for which SDL has no mode, and so the
    // result is 0.
    const SDL_DisplayMode* mode = SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(window));
    return mode == nullptr ? 0.0f : mode->refresh_rate;
}

std::vector<float> window_fullscreen_refresh_rates(Window* window)
{
    std::vector<float> rates;
    int count = 0;
    // There is one entry per mode, so a rate can repeat: 1920x1080 and 1280x720, both at 60 Hz,
    // give 60 twice.
    SDL_DisplayMode** modes = SDL_GetFullscreenDisplayModes(SDL_GetDisplayForWindow(window), &count);
    if (modes == nullptr)
        return rates;
    for (int i = 0; i < count; ++i)
        rates.push_back(modes[i]->refresh_rate);
    // The list and the modes it points at are a single allocation, so this one call frees
    // everything, and no mode may be used after it.
    SDL_free(modes);
    return rates;
}

bool set_window_fullscreen(Window* window, bool fullscreen)
{
    // The change may still be pending on return; sync_window waits for it.
    return SDL_SetWindowFullscreen(window, fullscreen);
}

WindowFocus window_focus(Window* window)
{
    const SDL_WindowFlags flags = SDL_GetWindowFlags(window);
    return {(flags & SDL_WINDOW_INPUT_FOCUS) != 0, (flags & SDL_WINDOW_MOUSE_FOCUS) != 0};
}

bool window_has_input_and_mouse_focus(Window* window)
{
    const WindowFocus focus = window_focus(window);
    return focus.input && focus.mouse;
}

void show_cursor(bool visible)
{
    if (visible)
        SDL_ShowCursor();
    else
        SDL_HideCursor();
}

bool set_window_icon(Window* window, std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> pixels)
{
    // Widening before the multiplication keeps large sizes from wrapping at 32 bits. A 32 x 32
    // icon needs 4096 bytes; surplus bytes are ignored.
    if (pixels.size() < std::size_t{width} * height * 4)
        return false;
    // The surface borrows the caller's pixels instead of copying them, with rows of width * 4
    // bytes and no padding. The const_cast only satisfies the signature, since the pixels are just
    // read.
    SDL_Surface* surface = SDL_CreateSurfaceFrom(static_cast<int>(width), static_cast<int>(height),
                                                 SDL_PIXELFORMAT_RGBA32, const_cast<std::uint8_t*>(pixels.data()),
                                                 static_cast<int>(width * 4));
    if (surface == nullptr)
        return false;
    // SDL keeps its own copy of the icon, so the surface can go at once and the caller's pixels
    // need not outlive the call.
    const bool set = SDL_SetWindowIcon(window, surface);
    SDL_DestroySurface(surface);
    return set;
}

} // namespace qorn::host
