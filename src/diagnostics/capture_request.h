#pragma once
// The desktop side of a frame capture, two callbacks of the runner's main loop: the request
// arms a capture into a new directory and writes what is known at once (the game state, an
// active performance recording, the settings in force, the window state); the presentation
// shows every finished frame and, once the armed capture has completed, saves a screenshot of
// the window beside it. Both run on the main thread between guest frames.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace qorn {

namespace Xbox {
class State;
}
struct PerformanceRecorder;
struct Renderer;
struct Settings;

struct FramePacing {
    // Frames per second; 0 unpaced.
    std::uint32_t rate = 0;
    std::uint32_t remainder = 0;
    std::int64_t deadline = 0;
};

// The state the two callbacks share; the run owns it and what it points to.
struct CaptureRequestState {
    // The kernel state of the run; null before the game starts.
    std::function<Xbox::State*()> kernel;
    PerformanceRecorder* recorder = nullptr;
    Settings* settings = nullptr;
    Renderer* renderer = nullptr;
    std::uint32_t aspect_mode = 0;
    bool unlimited_render_distance = false;
    // The settings window's status line.
    std::function<void(const std::string&)> status;
    // The window-state text of the request ("qorn-window-state-v1").
    std::function<std::string()> window_state;
    // Draws the settings overlay over a shown frame.
    std::function<void()> draw_overlay;
    // Steady nanoseconds.
    std::function<std::int64_t()> clock;

    bool capture_requested = false;
    // Where the window image goes once the frame capture completes; empty when none waits.
    std::filesystem::path pending_window_image;
    std::string last_window_error;

    std::int64_t last_present_ns = 0;
    std::int64_t first_present_ns = 0;
    std::uint64_t presented_frames = 0;
    std::uint64_t frames_since_measurement = 0;
    std::int64_t last_measurement_ns = 0;
    double frames_per_second = 0;
    FramePacing pacing;
};

// Arms a capture into `directory` and writes its request-time files; ignored while the game
// has not started or a capture is pending. Failures are reported (status line and a
// "frame_capture_request_error" event), never thrown.
void on_capture_frame_request(CaptureRequestState& state, const std::filesystem::path& directory);

// Presents the finished frame; false when nothing was presented (the window's frame did not
// come within 25 ms, or nothing was shown). Throws "Window frame availability wait failed".
bool present_window_frame(CaptureRequestState& state, bool wait_for_frame);
// The last finished frame shown again, with the overlay over it, while the game presents
// nothing: a presentation of the window that the game's frame rate does not count. Waits for
// nothing; false when nothing was presented.
bool present_window_frame_again(CaptureRequestState& state);

// The window capture's step of a presentation: when a window image waits and the capture has
// completed, saves `window.png` (or, on failure, `window-error.json`).
void save_window_capture(CaptureRequestState& state, bool frame_shown);

// Moves the pacing deadline on by one frame at its rate, carrying the remainder exactly.
void advance_frame_pacing(FramePacing& pacing, std::int64_t now);

// "window-error.json".
std::filesystem::path window_error_path();

} // namespace qorn
