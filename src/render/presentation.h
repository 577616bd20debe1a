#pragma once
// The window: the renderer attaches to one SDL window, keeps a copy of the last completed
// main image (the presentation image), and shows it letterboxed at the display aspect, paced
// by the window's frame availability. One presented frame goes published (publish_main_image)
// -> waited (wait_window_frame or display_on_window) -> displayed (display_on_window) ->
// presented (present_window).
#include "render/renderer.h"

#include <functional>

namespace qorn {

void create_window_swapchain(Renderer& renderer, SDL_Window* window);
// (create_presentation_image is declared with the passes.)
void publish_main_image(Renderer& renderer);
// True when the next frame may be displayed; false when the wait timed out.
bool wait_window_frame(Renderer& renderer, std::uint32_t timeout_ms);
// published: the presentation image (false when none is published yet), else the main target
// as it is. block: wait for the window's frame (bounded, see below) instead of answering
// false at once. True when the image was drawn into the window buffer, which stays bound.
bool display_on_window(Renderer& renderer, bool published, bool block);
// The window while no game runs: the idle colour where an image would be shown, the bars
// black, without the main target (which a game's first frame fills). As display_on_window,
// true when it was drawn into the window buffer, which stays bound.
bool display_idle_screen(Renderer& renderer, bool block);
// True when the frame reached a visible window.
bool present_window(Renderer& renderer, bool vsync, bool block);

// How long a blocking display waits for the window's frame before it gives up with "Window
// frame availability wait failed": a lost device must not hang the caller.
inline constexpr std::uint32_t blocking_frame_wait_ms = 10000;
// How long the main loop's presentation waits for the window's frame before it skips.
inline constexpr std::uint32_t present_step_wait_ms = 25;
// The colour of the window while no game runs (A, R, G, B).
inline constexpr std::uint32_t idle_screen_colour = 0xFF100C06;

// The viewport that shows an image of that aspect as large as fits the window, centred.
gpu::Viewport letterbox_viewport(std::uint32_t window_width, std::uint32_t window_height, float aspect);
// The pixels of the window that the letterbox viewport covers.
gpu::Rect letterbox_pixels(std::uint32_t window_width, std::uint32_t window_height, float aspect);
// Refuses a window buffer larger than the device can make; false for a minimised window.
bool usable_window_size(std::uint32_t width, std::uint32_t height);
// The smoothed frame interval after a publish `elapsed_ms` after the previous one.
double smoothed_frame_interval(double smoothed_ms, double elapsed_ms);
// Milliseconds the HUD upscaler may take after a publish: the frame's spare GPU time, at most
// three quarters of the frame, at least an eighth of it within 0.25 to 2 ms.
double hud_upscaling_budget(double frame_interval_ms, double gpu_ms);

// Draws over the displayed image into the bound window buffer (the settings overlay). The
// GPU state it leaves is set again by the renderer's next draw.
using WindowOverlay = std::function<void(Renderer&)>;

// The main loop's presentation: waits up to 25 ms for the window's frame (skipping this
// presentation when it does not come), shows the published image, lets the overlay draw and
// presents. True when a frame was displayed.
bool present_step(Renderer& renderer, bool vsync, const WindowOverlay& overlay);
// The window while no game runs: the idle screen, the overlay over it, presented without
// vsync.
void present_idle_screen(Renderer& renderer, const WindowOverlay& overlay);

} // namespace qorn
