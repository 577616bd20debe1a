#pragma once
// The pacing of the runner's own window loop, before a game runs and after it stopped: held to
// the refresh rate the player chose, or left to the display's vertical sync when that paces at
// least as fast and the window is visible. A display whose presents do not wait for it (a
// driver or compositor that does not block) shows itself by frames that come faster than its
// period; the loop is then held to the display's rate as if vertical sync were off.
#include <cstdint>
#include <functional>

#include "diagnostics/capture_request.h"
#include "host/window.h"

namespace qorn {

struct Settings;

// Frames in a row, each begun within three quarters of a display period of the one before,
// that show the presents not to wait for the display.
inline constexpr std::uint32_t unpaced_frames_to_pace = 8;

struct FramePacer {
    FramePacing pacing;
    bool active = false;
    // While vertical sync is to pace the loop: the display rate watched, when the last frame
    // began and how many quick frames came in a row.
    std::uint32_t watched_rate = 0;
    std::int64_t last_frame = 0;
    std::uint32_t quick_frames = 0;
};

// The display rate as the refresh rate callbacks use it: the rate plus 0.5, cut to an
// integer, when it is at least 30 Hz; 0 otherwise.
std::uint32_t rounded_display_rate(float display_rate);

// The frame rate the game clock and the window loop aim for.
std::uint32_t target_refresh_rate(const Settings& settings, float display_rate);

// Whether the display's vertical sync alone paces at the target rate: vsync on, a display
// of 30 Hz or more, a refresh rate of 0 or at least the display's, and a visible window.
bool display_paces(const Settings& settings, float display_rate, const host::WindowState& window);

// One frame of the window (nanoseconds): at the target rate, else at the display's, else at
// 60 Hz. The overlay's redraws over a game that presents nothing keep to it.
std::int64_t window_frame_period(const Settings& settings, float display_rate);

struct PacerClock {
    std::function<std::int64_t()> now;
    std::function<void(std::int64_t nanoseconds)> sleep;
};

// Waits as needed before the next frame of the window loop and moves the deadline on.
void pace_window_frame(FramePacer& pacer, const Settings& settings, float display_rate,
                       const host::WindowState& window, const PacerClock& clock);

} // namespace qorn
