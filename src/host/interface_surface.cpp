/*
 * Puts the interface library's frames on a desktop window or into a picture in memory, both
 * through an SDL renderer. A factory builds the parts in order and records each in its member or
 * flag, so that on failure the destructor undoes just what was started. Each frame goes through
 * new_frame, the interface library's own frame, and render; read_pixels then copies out a picture.
 * Only a window has the platform backend, so forwarded events have an effect only there.
 */
#include "host/interface_surface.h"

#include <cmath>
#include <cstring>

#include <imgui.h>
#include <imgui_impl_sdl3.h>
#include <imgui_impl_sdlrenderer3.h>

#include <SDL3/SDL.h>

#include "host/window.h"

namespace qorn::host {

std::unique_ptr<InterfaceSurface> InterfaceSurface::open_window(const std::string& title, int width, int height,
                                                                std::string& error)
{
    std::unique_ptr<InterfaceSurface> surface(new InterfaceSurface);
    if (!start_video_system()) {
        error = SDL_GetError();
        return nullptr;
    }
    surface->video_started_ = true;
    surface->window_ =
        SDL_CreateWindow(title.c_str(), width, height, SDL_WINDOW_HIDDEN | SDL_WINDOW_HIGH_PIXEL_DENSITY);
    if (surface->window_ == nullptr) {
        error = SDL_GetError();
        return nullptr;
    }
    surface->renderer_ = SDL_CreateRenderer(surface->window_, nullptr);
    if (surface->renderer_ == nullptr) {
        error = SDL_GetError();
        return nullptr;
    }
    // After the renderer, which may make the window anew (for a visual of its own), titled
    // the window library's way again.
    set_window_title(surface->window_, title);
    // SDL_CreateWindow took the numbers as desktop units; resize turns them into pixels now that
    // the window's density can be asked for.
    surface->resize(width, height);
    if (!ImGui_ImplSDL3_InitForSDLRenderer(surface->window_, surface->renderer_)) {
        error = "The interface library cannot use the window";
        return nullptr;
    }
    surface->platform_backend_ = true;
    if (!ImGui_ImplSDLRenderer3_Init(surface->renderer_)) {
        error = "The interface library cannot draw on the window";
        return nullptr;
    }
    surface->renderer_backend_ = true;
    return surface;
}

// Starts neither the video system nor the platform backend; window_ stays null, by which methods
// such as show() and display_scale() tell a picture.
std::unique_ptr<InterfaceSurface> InterfaceSurface::open_picture(int width, int height, std::string& error)
{
    std::unique_ptr<InterfaceSurface> surface(new InterfaceSurface);
    surface->width_ = width;
    surface->height_ = height;
    // Blue, green, red and an unused byte in memory, as the picture's readers want them.
    surface->picture_ = SDL_CreateSurface(width, height, SDL_PIXELFORMAT_XRGB8888);
    if (surface->picture_ == nullptr) {
        error = SDL_GetError();
        return nullptr;
    }
    surface->renderer_ = SDL_CreateSoftwareRenderer(surface->picture_);
    if (surface->renderer_ == nullptr) {
        error = SDL_GetError();
        return nullptr;
    }
    if (!ImGui_ImplSDLRenderer3_Init(surface->renderer_)) {
        error = "The interface library cannot draw the picture";
        return nullptr;
    }
    surface->renderer_backend_ = true;
    return surface;
}

// Runs the construction backwards: backends before the renderer they use, the renderer before the
// picture or window it draws on, the video system last. Destroying the renderer frees its textures
// too, so identifiers from create_texture must not be used after that.
InterfaceSurface::~InterfaceSurface()
{
    if (renderer_backend_)
        ImGui_ImplSDLRenderer3_Shutdown();
    if (platform_backend_)
        ImGui_ImplSDL3_Shutdown();
    if (renderer_ != nullptr)
        SDL_DestroyRenderer(renderer_);
    if (picture_ != nullptr)
        SDL_DestroySurface(picture_);
    if (window_ != nullptr)
        SDL_DestroyWindow(window_);
    if (video_started_)
        stop_video_system();
}

float InterfaceSurface::display_scale() const
{
    if (window_ == nullptr)
        return 1.0f;
    const float scale = SDL_GetWindowDisplayScale(window_);
    // SDL answers 0 on failure, which is no usable scale; pixel_density falls back likewise, since
    // resize divides by it.
    return scale > 0.0f ? scale : 1.0f;
}

float InterfaceSurface::pixel_density() const
{
    if (window_ == nullptr)
        return 1.0f;
    const float density = SDL_GetWindowPixelDensity(window_);
    return density > 0.0f ? density : 1.0f;
}

void InterfaceSurface::show()
{
    if (window_ != nullptr)
        SDL_ShowWindow(window_);
}

void InterfaceSurface::resize(int width, int height)
{
    width_ = width;
    height_ = height;
    if (window_ == nullptr)
        return;
    // The window's size is given in the desktop's units, of which a dense display shows
    // several pixels each.
    const float density = pixel_density();
    // At density 1.5, 1200 pixels become 800 units, and 1000 become 667 after rounding.
    SDL_SetWindowSize(window_, static_cast<int>(std::lround(width / density)),
                      static_cast<int>(std::lround(height / density)));
}

std::uint64_t InterfaceSurface::create_texture(int width, int height, std::span<const std::uint8_t> pixels,
                                               bool smooth)
{
    // The size must match exactly, 4 bytes a pixel: 16 × 16 needs 1024. Widening before the
    // multiplication keeps large sizes from overflowing int.
    if (width <= 0 || height <= 0 || pixels.size() != static_cast<std::size_t>(width) * height * 4)
        return 0;
    SDL_Texture* texture =
        SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, width, height);
    if (texture == nullptr)
        return 0;
    // The first step that fails ends the chain, and the half-made texture is destroyed rather than
    // handed out.
    if (!SDL_UpdateTexture(texture, nullptr, pixels.data(), width * 4) ||
        !SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND) ||
        !SDL_SetTextureScaleMode(texture, smooth ? SDL_SCALEMODE_LINEAR : SDL_SCALEMODE_NEAREST)) {
        SDL_DestroyTexture(texture);
        return 0;
    }
    // The identifier is the texture's pointer, which the renderer backend casts back when it
    // draws.
    return reinterpret_cast<std::uintptr_t>(texture);
}

void InterfaceSurface::destroy_texture(std::uint64_t texture)
{
    if (texture != 0)
        SDL_DestroyTexture(reinterpret_cast<SDL_Texture*>(static_cast<std::uintptr_t>(texture)));
}

void InterfaceSurface::new_frame()
{
    ImGui_ImplSDLRenderer3_NewFrame();
    if (platform_backend_)
        ImGui_ImplSDL3_NewFrame();
}

// Null data still clears and presents, giving a black frame. Presenting also flushes SDL's queued
// drawing, so a picture's pixels are complete only afterwards.
void InterfaceSurface::render(ImDrawData* data)
{
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    if (data != nullptr)
        ImGui_ImplSDLRenderer3_RenderDrawData(data, renderer_);
    SDL_RenderPresent(renderer_);
}

bool InterfaceSurface::read_pixels(std::vector<std::uint8_t>& pixels) const
{
    if (picture_ == nullptr || !SDL_LockSurface(picture_))
        return false;
    const std::size_t row = static_cast<std::size_t>(width_) * 4;
    pixels.resize(row * static_cast<std::size_t>(height_));
    const auto* source = static_cast<const std::uint8_t*>(picture_->pixels);
    // Copied by row since the surface's pitch may exceed width × 4; the result is packed without
    // gaps.
    for (int y = 0; y < height_; ++y)
        std::memcpy(pixels.data() + row * static_cast<std::size_t>(y),
                    source + static_cast<std::size_t>(picture_->pitch) * static_cast<std::size_t>(y), row);
    SDL_UnlockSurface(picture_);
    return true;
}

bool InterfaceSurface::wait_event(Event& event, int timeout_ms)
{
    // Qualified, as the bare name would find this member and call itself.
    return host::wait_event(event, timeout_ms);
}

void InterfaceSurface::forward_event(const Event& event)
{
    if (platform_backend_)
        ImGui_ImplSDL3_ProcessEvent(reinterpret_cast<const SDL_Event*>(event.native.data()));
}

} // namespace qorn::host
