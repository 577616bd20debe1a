/*
 * Takes a frame capture from the request to the saved window image, and presents finished frames
 * while measuring and pacing them. A request writes the game state and settings and leaves a path
 * in pending_window_image; later presentations look at that path and write the image once the
 * GPU's capture is complete. Both public presentation calls share one routine and differ in
 * waiting, in the frame rate count and in whether the pacing deadline moves. What must last
 * between calls is kept in CaptureRequestState.
 */
#include "diagnostics/capture_request.h"

#include <exception>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "diagnostics/game_state_capture.h"
#include "diagnostics/performance_files.h"
#include "io/publish.h"
#include "io/text.h"
#include "kernel/state.h"
#include "nv2a/gpu.h"
#include "recording/performance_recorder.h"
#include "recording/session_log.h"
#include "render/image.h"
#include "render/presentation.h"
#include "render/readback.h"
#include "render/renderer.h"
#include "settings/settings.h"

namespace qorn {
namespace {

constexpr std::int64_t second = 1'000'000'000;
// Compared with a strict greater-than, so a measurement falls due at exactly half a second.
constexpr std::int64_t rate_interval_ns = 499'999'999;

std::int64_t now(const CaptureRequestState& state)
{
    // All times stored in the state come from here, so the clock must not be exchanged for one
    // with another origin during a run.
    return state.clock ? state.clock() : static_cast<std::int64_t>(performance_counter_ns());
}

void show(const CaptureRequestState& state, const std::string& text)
{
    if (state.status)
        state.status(text);
}

const Gpu* capture_session(const CaptureRequestState& state)
{
    Xbox::State* kernel = state.kernel ? state.kernel() : nullptr;
    return kernel != nullptr ? kernel->gpu.get() : nullptr;
}

// The settings in force now: the renderer's effective quality and the run's aspect and
// render distance, in a copy of the record.
Settings settings_in_force(const CaptureRequestState& state)
{
    // A copy, so that the values in force do not overwrite the stored settings. The caller has
    // checked that the pointer is not null.
    Settings settings = *state.settings;
    if (state.renderer != nullptr) {
        RendererStatus status;
        renderer_info(*state.renderer, status);
        settings.resolution = static_cast<std::int32_t>(status.scale);
        settings.antialiasing = static_cast<std::int32_t>(status.antialiasing);
        settings.anisotropy = static_cast<std::int32_t>(status.anisotropy);
        settings.upscaled_movies = status.upscaled_movies;
        settings.upscaled_hud = status.upscaled_hud;
    }
    settings.aspect = static_cast<std::int32_t>(state.aspect_mode);
    settings.unlimited_render_distance = state.unlimited_render_distance;
    return settings;
}

} // namespace

std::filesystem::path window_error_path()
{
    return "window-error.json";
}

void on_capture_frame_request(CaptureRequestState& state, const std::filesystem::path& requested)
{
    Xbox::State* kernel = state.kernel ? state.kernel() : nullptr;
    // A request during a pending capture is dropped without a message, so it cannot disturb the
    // one under way.
    if (kernel == nullptr || (kernel->gpu && kernel->gpu->capture.pending))
        return;
    PerfScope scope(state.recorder, phase_capture_io);
    try {
        std::error_code error;
        const std::filesystem::path directory = std::filesystem::absolute(requested, error);
        // Turned into an exception so that this failure takes the same path as the others in the
        // block.
        if (error)
            throw std::filesystem::filesystem_error("absolute", requested, error);
        write_game_state_capture(*kernel, directory);
        state.capture_requested = true;
        if (performance_capturing(state.recorder))
            write_performance_capture(*state.recorder, directory);
        if (state.settings != nullptr)
            write_settings(settings_in_force(state), directory / "settings.cfg");
        const std::filesystem::path capture_directory = kernel->gpu->capture.directory;
        // Setting this path arms save_window_capture, which does nothing while it is empty.
        state.pending_window_image = capture_directory / "window.png";
        state.last_window_error.clear();
        publish_output_text(directory / "window.json", state.window_state ? state.window_state() : std::string("{}\n"),
                            true);
        write_log_record(fmt::format("{{\"type\":\"frame_capture_requested\",\"directory\":{}}}",
                                     json_escape(path_to_utf8(capture_directory))));
        show(state, "Capturing frame: " + path_to_utf8(capture_directory));
    } catch (const std::exception& failure) {
        const std::string message = failure.what();
        // Part of the capture may already be set up, so it is failed as a whole, and the cleared
        // path keeps later presentations from saving a window image for it.
        fail_requested_capture(*kernel, message);
        state.pending_window_image.clear();
        state.last_window_error = message;
        show(state, message);
        write_log_record("{\"type\":\"frame_capture_request_error\",\"message\":" + json_escape(message) + "}");
    }
}

void save_window_capture(CaptureRequestState& state, bool frame_shown)
{
    const Gpu* gpu = capture_session(state);
    // Runs on every presentation that gets this far; until the GPU's capture is complete the path
    // stays set and the next one tries again.
    if (state.pending_window_image.empty() || gpu == nullptr || !gpu->capture.complete)
        return;
    const std::filesystem::path path = state.pending_window_image;
    try {
        // Thrown inside the block so that a missing window picture is shown, logged and written to
        // the error file like a failed read.
        if (!frame_shown)
            throw std::runtime_error("The game window has no drawable area");
        RgbaImage image;
        read_window_image(*state.renderer, image);
        encode_png(image, path, true);
        show(state, std::string("Capture saved") + (gpu->capture.over_budget ? " (size limit reached): " : ": ")
                        + path_to_utf8(gpu->capture.directory));
    } catch (const std::exception& failure) {
        const std::string message = failure.what();
        state.last_window_error = message;
        show(state, "Window capture failed: " + message);
        write_log_record("{\"type\":\"window_capture_error\",\"message\":" + json_escape(message) + "}");
        // The error file is a last extra: if it cannot be written either, presentation must still
        // go on, and the message is already in the state and the log.
        try {
            publish_output_text(path.parent_path() / window_error_path(), "{\"error\":" + json_escape(message) + "}\n",
                                true);
        } catch (const std::exception&) {
        }
    }
    // Cleared after success and failure alike, so each request gets one attempt instead of an
    // error on every frame.
    state.pending_window_image.clear();
}

void advance_frame_pacing(FramePacing& pacing, std::int64_t time)
{
    // Rate 0 means no pacing: the deadline is always now.
    if (pacing.rate == 0) {
        pacing.deadline = time;
        return;
    }
    // Carries the nanoseconds lost by the integer division. At rate 60 a step is 16,666,666 with
    // 40 left over, so from remainder 0 the steps are 16,666,666, 16,666,667 and 16,666,667:
    // exactly 50,000,000 for three frames, with no drift.
    const std::uint64_t carried = std::uint64_t{pacing.remainder} + second % pacing.rate;
    pacing.deadline += second / pacing.rate + static_cast<std::int64_t>(carried / pacing.rate);
    pacing.remainder = static_cast<std::uint32_t>(carried % pacing.rate);
    // A frame that is already late restarts the schedule one interval from now. Keeping the old
    // deadline would let a burst of frames through without pause to catch up.
    if (time >= pacing.deadline) {
        pacing.deadline = time + second / pacing.rate;
        pacing.remainder = static_cast<std::uint32_t>(second % pacing.rate);
    }
}

namespace {

// A presentation of the finished frame; `game_frame` false for one shown again, which the
// game's frame rate does not count.
bool present_finished_frame(CaptureRequestState& state, bool wait_for_frame, bool game_frame)
{
    Renderer& renderer = *state.renderer;
    if (wait_for_frame) {
        PerfScope pacing(state.recorder, phase_frame_pacing);
        // When the wait gives up, nothing has been drawn, counted or paced yet, so the caller can
        // simply call again.
        if (renderer.swap_chain && !wait_window_frame(renderer, present_step_wait_ms))
            return false;
    }
    // The window's image stays readable after the display, for the window capture below.
    bool shown = false;
    {
        PerfScope display(state.recorder, phase_display);
        shown = display_on_window(renderer, true, false);
    }
    if (shown && state.draw_overlay) {
        PerfScope overlay(state.recorder, phase_settings_ui);
        state.draw_overlay();
    }
    // Has to come after the overlay, which therefore appears in the saved picture, and before the
    // presentation below. It is also called when nothing was shown, so that a pending capture ends
    // with an error.
    save_window_capture(state, shown);

    bool presented = false;
    if (shown) {
        PerfScope present(state.recorder, phase_present);
        const bool vsync = state.settings != nullptr && state.settings->vsync;
        presented = present_window(renderer, vsync, wait_for_frame && vsync);
    }
    const std::int64_t time = now(state);
    if (presented) {
        state.last_present_ns = time;
        if (state.presented_frames == 0)
            state.first_present_ns = time;
        ++state.presented_frames;
        if (game_frame)
            ++state.frames_since_measurement;
    }
    // Frames divided by the seconds that really passed: 30 in 0.5 s give 60. This also runs when
    // nothing was presented, so the rate falls to 0 instead of keeping its last value.
    if (time - state.last_measurement_ns > rate_interval_ns) {
        state.frames_per_second = static_cast<double>(state.frames_since_measurement)
                                / (static_cast<double>(time - state.last_measurement_ns) / 1e9);
        state.frames_since_measurement = 0;
        state.last_measurement_ns = time;
    }
    // The deadline moves on even if the presentation failed, but not for a repeated frame, which
    // would otherwise use up the next game frame's time.
    if (game_frame)
        advance_frame_pacing(state.pacing, time);
    return presented;
}

} // namespace

bool present_window_frame(CaptureRequestState& state, bool wait_for_frame)
{
    return present_finished_frame(state, wait_for_frame, true);
}

bool present_window_frame_again(CaptureRequestState& state)
{
    return present_finished_frame(state, false, false);
}

} // namespace qorn
