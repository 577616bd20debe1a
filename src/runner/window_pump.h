#pragma once
// The run's per-tick callback, which the scheduler calls on every pass of its loop and whose
// answer decides whether the game loop goes on: it plays the controller timeline, drains the
// window's events into the overlay and the input service, serves the capture and performance
// keys (F8, F9), ends a recording after 60 seconds, hands the settings to the input service,
// the audio and the kernel state, keeps Discord presence up to date, reports a failed frame
// capture, keeps the overlay drawn while the game presents nothing, polls input and enforces
// the run's limits.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/events.h"
#include "host/window.h"
#include "presence/discord_activity.h"

namespace qorn {

struct CaptureRequestState;
struct InputService;
struct PerformanceRecorder;
struct Settings;
struct SettingsOverlay;
namespace Xbox {
class State;
}

inline constexpr std::uint32_t f8_scancode = 65;
inline constexpr std::uint32_t f9_scancode = 66;
inline constexpr std::int64_t quiet_periods_before_redraw = 4;

struct WindowPumpState {
    // The tick of the latest call, read by the frame-end callback.
    std::uint64_t tick = 0;
    // Plays one tick of the controller timeline; empty without one.
    std::function<void(std::uint64_t tick)> play_timeline;
    // With --stop-after-input: the run ends once this says the timeline is played.
    std::function<bool()> timeline_played;

    Xbox::State* game = nullptr;
    SettingsOverlay* overlay = nullptr;
    InputService* input = nullptr;
    Settings* settings = nullptr;
    host::Window* window = nullptr;
    // The window system as the pump reads it: its next pending event and which inputs go to
    // the window. The host's own; a test that plays the window's part sets its own.
    std::function<bool(host::Event& event)> next_event = host::poll_event;
    std::function<host::WindowFocus(host::Window* window)> focus = host::window_focus;
    CaptureRequestState* capture = nullptr;
    PerformanceRecorder* recorder = nullptr;

    // F8: a frame capture into a new directory; F9: a recording started or stopped; and the
    // stop of a recording that ran for 60 seconds.
    std::function<void()> capture_request;
    std::function<void()> toggle_performance;
    std::function<void()> stop_performance;

    float applied_gain = -1.0f;

    // The open overlay stays live over a game that presents nothing: once the game's last
    // frame (`last_game_frame`, steady clock) is `quiet_periods_before_redraw` frame periods
    // (`frame_period`, ns) old, `redraw` shows it again with the overlay over it, and again each
    // period after, whether or not that reached the window. A game that presents at the
    // window's rate, a little late at times, never sees a redraw race its own frames.
    std::function<void()> redraw;
    std::function<std::int64_t()> frame_period;
    std::function<std::int64_t()> last_game_frame;
    std::int64_t last_redraw = 0;

    // Presence: the disc the stage names come from, and what was shown last.
    std::filesystem::path disc_image;
    bool presence_off = false;
    bool stage_names_loaded = false;
    std::vector<std::string> stage_names;
    GuestActivity activity;
    bool activity_valid = false;

    // The run's stop rules: the benchmark recording has run and stopped, the frame limit (0:
    // none) of presented frames, the steady-clock deadline.
    std::function<bool()> benchmark_done;
    std::uint64_t frame_limit = 0;
    std::function<std::uint64_t()> presented_frames;
    std::int64_t deadline = 0;
    std::function<std::int64_t()> clock;
};

// False ends the game loop.
bool window_pump(WindowPumpState& state, std::uint64_t tick);

// When the pump is next to draw the window again (see `redraw`); the largest time while it is
// not to.
std::int64_t next_window_redraw(const WindowPumpState& state);

} // namespace qorn
