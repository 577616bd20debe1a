#pragma once
// The pacing of the runner's own window loop, before a game runs and after it stopped: held to
// the refresh rate the player chose, or left to the display's vertical sync when that paces at
// least as fast and the window is visible.
#include <cstdint>
#include <functional>

#include "diagnostics/capture_request.h"
#include "host/window.h"

namespace qorn {

struct Settings;

struct FramePacer {
    FramePacing pacing;
    bool active = false;
};

// The display rate as the refresh rate callbacks use it: the rate plus 0.5, cut to an
// integer, when it is at least 30 Hz; 0 otherwise.
std::uint32_t rounded_display_rate(float display_rate);

// The frame rate the game clock and the window loop aim for.
std::uint32_t target_refresh_rate(const Settings& settings, float display_rate);

// Whether the display's vertical sync alone paces at the target rate: vsync on, a display
// of 30 Hz or more, a refresh rate of 0 or at least the display's, and a visible window.
bool display_paces(const Settings& settings, float display_rate, const host::WindowState& window);

struct PacerClock {
    std::function<std::int64_t()> now;
    std::function<void(std::int64_t nanoseconds)> sleep;
};

// Waits as needed before the next frame of the window loop and moves the deadline on.
void pace_window_frame(FramePacer& pacer, const Settings& settings, float display_rate,
                       const host::WindowState& window, const PacerClock& clock);

} // namespace qorn
