#pragma once
// How a run that played the game ends: the "run_end" record of the session log, the summary
// line of an automated run on standard output, and the exit code its checks give.
#include <cstdint>
#include <filesystem>
#include <string>

#include "kernel/scheduler.h"

namespace qorn {

struct RendererStatus;

struct FrameCaptureOutcome {
    bool requested = false;
    std::filesystem::path directory;
    bool complete = false;
    bool truncated = false;
    bool pending = false;
    std::string error;
    std::string window_error;
};

struct RunSummary {
    const Xbox::BootResult* result = nullptr;
    std::uint64_t window_presentations = 0;
    std::uint64_t display_paced_frames = 0;
    std::int32_t refresh_rate = 0;
    double source_seconds = 0;
    double presentation_seconds = 0;
    bool timeline = false;
    std::uint64_t controller_steps = 0;
    std::uint64_t controller_waits = 0;
    bool controller_complete = true;
    // The motion sample at the end with a timeline, "null" without one.
    std::string controller_state = "null";
    bool audio_muted = false;
    const RendererStatus* renderer = nullptr;
    FrameCaptureOutcome frame_capture;
};

// {"type":"run_end",...} without its line feed.
std::string format_run_end_record(const Xbox::BootResult& result);
// The summary line with its line feed.
std::string format_run_summary(const RunSummary& summary);

// What the automation asked for and what the run achieved, for the exit code.
struct RunChecks {
    std::string last_error;
    bool benchmark = false;
    bool benchmark_complete = false;
    bool motion_report = false;
    std::uint64_t motion_samples = 0;
    std::uint64_t motion_frames = 0;
    bool performance = false;
    bool performance_saved = false;
    bool stop_after_input = false;
    bool timeline_complete = false;
    // --capture-frame, made absolute; empty without the option.
    std::filesystem::path capture_frame;
};

// 0 when the run ended by its window or its limits with every check met, else 3.
int run_exit_code(const RunSummary& summary, const RunChecks& checks);

} // namespace qorn
