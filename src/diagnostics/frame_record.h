#pragma once
// The run's per-frame record, once for every game frame the renderer completes: the run's
// frame clock and counter, the progress and end of the renderer's interface-art upscaling as
// session-log events, the first game frame, the frame limit, and, while the motion log is
// on, one line a frame of the game's motion state with the values of the watched guest
// memory ranges. It then closes the frame in the performance recorder.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "recording/performance_recorder.h"

namespace qorn {

class Memory;

struct WatchRange {
    std::uint32_t address = 0;
    std::uint32_t length = 0;
};

// The renderer's interface-art upscaling, as the frame sees it.
struct UpscalingReport {
    std::uint64_t pending = 0;
    std::uint64_t finished = 0;
    double step_gpu_ms = 0;
    std::uint64_t budget = 0;
    std::uint64_t work = 0;
    std::uint64_t units = 0;
    double rate = 0;
    std::uint64_t waiting = 0;
    std::uint64_t network = 0;
    std::uint64_t textures = 0;
    std::uint64_t reused_total = 0;
    std::uint64_t bytes = 0;
};

struct RendererStatus;

// The report of the renderer's status: its queued jobs as pending, its retained upscales as
// finished, the last step's time, budget, work and units, its throughput as the rate, the
// jobs waiting for tiles and for the network's classification, the interface textures, the
// reuses and the bytes held.
UpscalingReport upscaling_report_of(const RendererStatus& status);

// The run's state of the record, kept from frame to frame.
struct FrameRecordState {
    std::int64_t frame_time_ns = 0;
    std::int64_t first_frame_time_ns = 0;
    std::uint64_t game_frames = 0;
    // The counter value at which the current upscaling burst began (0: none), and when.
    std::uint64_t burst_first_frame = 0;
    std::int64_t burst_start_ns = 0;
    // 0: no limit.
    std::uint64_t frame_limit = 0;
    bool limit_handled = false;
    bool motion_log = false;
    std::uint64_t motion_first_frame = 0;
    std::uint64_t motion_records = 0;
    std::uint64_t motion_record_limit = 0;
    std::vector<WatchRange> watches;
};

// What the run hands the record each frame.
struct FrameRecordInput {
    // Steady nanoseconds of this frame.
    std::int64_t now_ns = 0;
    // The run's tick count, the count the motion log's first frame is compared with.
    std::uint64_t ticks = 0;
    // The frame step of the game frame clock, in seconds.
    double delta_seconds = 0;
    UpscalingReport upscaling;
    const Memory* memory = nullptr;
    std::uint64_t movie_frames = 0;
    std::uint64_t movie_frames_skipped = 0;
    PerformanceRecorder* recorder = nullptr;
    PerformanceCounters counters{};
    // Where "first game frame" goes (the overlay's activity list).
    std::function<void(const std::string&)> activity;
    // Set when the frame limit is reached.
    std::function<void()> stop;
};

// One frame. Unmapped guest memory never stops it: values take their defaults, watches null.
void record_game_frame(FrameRecordState& state, const FrameRecordInput& input);

// The watch list's text: for each range, null when it is not readable, the 32-bit value for
// 4 bytes, the 64-bit FNV-1a hash as 16 quoted hexadecimal digits above 256 bytes, and the
// bytes as quoted hexadecimal otherwise; joined by commas.
std::string format_watch_list(const Memory& memory, std::span<const WatchRange> watches);

// The motion sample of the game's state in guest RAM, as the part of a motion line after
// its "watch" list.
std::string format_motion_sample(const Memory& memory, std::uint64_t frame, std::uint64_t ticks, double seconds,
                                 double delta_seconds, std::uint64_t movie_frames, std::uint64_t movie_frames_skipped);

} // namespace qorn
