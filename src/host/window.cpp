#include "host/window.h"

#include <SDL3/SDL.h>

namespace qorn::host {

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
    const SDL_DisplayMode* mode = SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(window));
    return mode == nullptr ? 0.0f : mode->refresh_rate;
}

std::vector<float> window_fullscreen_refresh_rates(Window* window)
{
    std::vector<float> rates;
    int count = 0;
    SDL_DisplayMode** modes = SDL_GetFullscreenDisplayModes(SDL_GetDisplayForWindow(window), &count);
    if (modes == nullptr)
        return rates;
    for (int i = 0; i < count; ++i)
        rates.push_back(modes[i]->refresh_rate);
    SDL_free(modes);
    return rates;
}

bool set_window_fullscreen(Window* window, bool fullscreen)
{
    return SDL_SetWindowFullscreen(window, fullscreen);
}

bool window_has_input_and_mouse_focus(Window* window)
{
    const SDL_WindowFlags flags = SDL_GetWindowFlags(window);
    return (flags & SDL_WINDOW_INPUT_FOCUS) && (flags & SDL_WINDOW_MOUSE_FOCUS);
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
    if (pixels.size() < std::size_t{width} * height * 4)
        return false;
    SDL_Surface* surface = SDL_CreateSurfaceFrom(static_cast<int>(width), static_cast<int>(height),
                                                 SDL_PIXELFORMAT_RGBA32, const_cast<std::uint8_t*>(pixels.data()),
                                                 static_cast<int>(width * 4));
    if (surface == nullptr)
        return false;
    const bool set = SDL_SetWindowIcon(window, surface);
    SDL_DestroySurface(surface);
    return set;
}

} // namespace qorn::host
