#pragma once
// A surface that the interface library draws on through the window library's 2D renderer:
// a window of the desktop, or a picture in memory drawn in software, which needs no display
// at all. The caller owns the interface library's context; the surface starts and stops the
// backends that draw it.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/events.h"
#include "host/window.h"

struct ImDrawData;
struct SDL_Renderer;
struct SDL_Surface;

namespace qorn::host {

class InterfaceSurface {
public:
    // A window of `width` × `height` pixels that cannot be resized, not shown yet. Nothing
    // when the window, its renderer or the backends cannot start; `error` says why.
    static std::unique_ptr<InterfaceSurface> open_window(const std::string& title, int width, int height,
                                                         std::string& error);
    // A picture of `width` × `height` pixels drawn by the processor.
    static std::unique_ptr<InterfaceSurface> open_picture(int width, int height, std::string& error);

    InterfaceSurface(const InterfaceSurface&) = delete;
    InterfaceSurface& operator=(const InterfaceSurface&) = delete;
    ~InterfaceSurface();

    // Null for a picture.
    Window* window() const { return window_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // The display's scale for the window (1 for a picture), and the window's pixels per
    // interface unit.
    float display_scale() const;
    float pixel_density() const;

    void show();
    // The window's new size in pixels.
    void resize(int width, int height);

    // An immutable RGBA image (rows top to bottom) as the interface library draws it; 0 when
    // it cannot be made. `smooth` filters it when it is drawn larger or smaller.
    std::uint64_t create_texture(int width, int height, std::span<const std::uint8_t> pixels, bool smooth);
    void destroy_texture(std::uint64_t texture);

    // Before the interface library's new frame; for a picture the caller sets the display
    // size and the frame's time itself.
    void new_frame();
    // Draws the frame: onto the window, shown at once, or into the picture.
    void render(ImDrawData* data);

    // The picture's pixels, rows top to bottom, 4 bytes each in the order blue, green, red and
    // an unused byte; false for a window or when they cannot be read.
    bool read_pixels(std::vector<std::uint8_t>& pixels) const;

    // The next event of the window's library within `timeout_ms`; false when none came.
    bool wait_event(Event& event, int timeout_ms);
    void forward_event(const Event& event);

private:
    InterfaceSurface() = default;

    Window* window_ = nullptr;
    SDL_Surface* picture_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    bool video_started_ = false;
    bool platform_backend_ = false;
    bool renderer_backend_ = false;
    int width_ = 0;
    int height_ = 0;
};

} // namespace qorn::host
