/*
 * Turns the outcome of a finished run into two JSON texts and a process exit code. The short
 * run-end record and the longer summary both read the same boot result, and the exit code judges
 * that result together with the checks the run was started with. Nothing here keeps state or
 * writes output: the callers get strings and a number.
 */
#include "runner/run_end.h"

#include <fmt/format.h>

#include "io/text.h"
#include "render/renderer.h"

namespace qorn {
namespace {

std::string number(double value)
{
    return json_general(value, 6);
}

} // namespace

// The text has no line break at its end, unlike the summary, so whoever writes it as a line must
// add one.
std::string format_run_end_record(const Xbox::BootResult& result)
{
    return "{\"type\":\"run_end\",\"boundary\":" + json_escape(result.boundary) +
           ",\"guest_eip\":" + json_escape(hex32(result.cpu.eip)) + ",\"frames\":" + std::to_string(result.frames) +
           ",\"draws\":" + std::to_string(result.draws) + "}";
}

// `summary.result` must be set, since it is dereferenced unchecked; `summary.renderer` may be
// null, and the HUD values then come from a default `RendererStatus`.
std::string format_run_summary(const RunSummary& summary)
{
    const Xbox::BootResult& result = *summary.result;
    RendererStatus empty;
    const RendererStatus& hud = summary.renderer != nullptr ? *summary.renderer : empty;
    const FrameCaptureOutcome& capture = summary.frame_capture;
    std::string line = "{\"boundary\":" + json_escape(result.boundary);
    line += ",\"eip\":" + json_escape(hex32(result.cpu.eip));
    line += ",\"frames\":" + std::to_string(result.frames);
    line += ",\"draws\":" + std::to_string(result.draws);
    line += ",\"presented_frames\":" + std::to_string(summary.window_presentations);
    line += ",\"display_paced_frames\":" + std::to_string(summary.display_paced_frames);
    // The first three values are constants in the text, not measurements; only the refresh rate
    // comes from the run.
    line += ",\"logic_hz\":60,\"native_scene_steps\":true,\"interpolation\":false,\"refresh_rate\":" +
            std::to_string(summary.refresh_rate);
    line += ",\"source_seconds\":" + number(summary.source_seconds);
    line += ",\"presentation_seconds\":" + number(summary.presentation_seconds);
    line += ",\"simulation_steps\":" + std::to_string(result.steps);
    line += ",\"simulation_ms\":" + number(result.milliseconds);
    line += ",\"timing_epochs\":" + std::to_string(result.epochs);
    line += ",\"controller_steps\":" + std::to_string(summary.controller_steps);
    line += ",\"controller_waits\":" + std::to_string(summary.controller_waits);
    // Booleans go through fmt because it prints `true` and `false`, where `std::to_string` would
    // give 1 and 0.
    line += fmt::format(",\"controller_complete\":{}", summary.controller_complete);
    // Appended without escaping, so `controller_state` must already be a complete JSON value; an
    // empty string would break the line.
    line += ",\"controller_state\":" + summary.controller_state;
    line += fmt::format(",\"audio_muted\":{}", summary.audio_muted);
    // Doubled braces print as single ones. Arguments match the keys by position, and several names
    // differ: `enabled` takes `upscaled_hud`, `upscaled` takes `hud_networked`.
    line += fmt::format(",\"hud\":{{\"enabled\":{},\"marked\":{},\"upscaled\":{},\"filtered\":{},\"reused\":{},"
                        "\"pending\":{},\"evicted\":{},\"bytes\":{},\"disk_loads\":{},\"disk_saves\":{},"
                        "\"step_gpu_ms\":{}}}",
                        hud.upscaled_hud, hud.interface_textures, hud.hud_networked, hud.hud_filtered, hud.hud_reuses,
                        hud.hud_jobs, hud.hud_evictions, hud.hud_bytes, hud.hud_disk_loads, hud.hud_disk_saves,
                        json_fixed(hud.hud_step_gpu_milliseconds, 3));
    line += fmt::format(",\"capture_written\":{}", result.capture_written);
    line += ",\"capture_error\":" + json_escape(result.capture_error);
    line += ",\"frame_capture\":{\"directory\":" + json_escape(path_to_utf8(capture.directory));
    line += fmt::format(",\"complete\":{},\"truncated\":{}", capture.complete, capture.truncated);
    line += ",\"error\":" + json_escape(capture.error);
    line += ",\"window_error\":" + json_escape(capture.window_error);
    // Closes `frame_capture` first, then the whole record.
    line += "}}\n";
    return line;
}

// Returns 0 when everything asked for succeeded, otherwise 3. Optional checks can only turn a pass
// into a failure.
int run_exit_code(const RunSummary& summary, const RunChecks& checks)
{
    const Xbox::BootResult& result = *summary.result;
    // Any ending other than the closed window fails, even with no error recorded.
    bool passed =
        result.boundary == Xbox::window_closed_boundary && result.capture_error.empty() && checks.last_error.empty();
    if (checks.benchmark)
        passed = passed && checks.benchmark_complete;
    // Every frame needs its sample: 599 samples for 600 frames give 3.
    if (checks.motion_report)
        passed = passed && checks.motion_samples == checks.motion_frames;
    if (checks.performance)
        passed = passed && checks.performance_saved;
    if (checks.stop_after_input)
        passed = passed && checks.timeline_complete;
    if (!checks.capture_frame.empty()) {
        const FrameCaptureOutcome& capture = summary.frame_capture;
        // The capture must be the one asked for, in that same directory, and finished: one still
        // pending or cut short fails the run.
        passed = passed && capture.requested && capture.directory == checks.capture_frame && capture.complete &&
                 !capture.truncated && !capture.pending && capture.window_error.empty();
    }
    return passed ? 0 : 3;
}

} // namespace qorn
