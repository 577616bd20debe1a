/*
 * Finds a game frame's entry by searching from the newest back, and adds time-stamped GPU memory
 * samples up to a fixed limit.
 */
#include "diagnostics/performance_capture.h"

namespace qorn {

CaptureFrameEntry* find_capture_frame(PerformanceCapture& capture, std::uint64_t frame_id)
{
    for (auto entry = capture.frames.rbegin(); entry != capture.frames.rend(); ++entry)
        if (entry->frame_id == frame_id)
            return &*entry;
    return nullptr;
}

void record_memory_sample(PerformanceCapture& capture, GpuMemorySample sample)
{
    if (!capture.recording)
        return;
    std::uint64_t now = capture_clock_ns();
    // Set before the room check, so the due time moves on even when the sample is counted as lost.
    capture.next_memory_sample_ns = now + PerformanceCapture::memory_sample_interval_ns;
    if (capture.memory_samples.size() >= PerformanceCapture::memory_sample_limit) {
        ++capture.memory_samples_lost;
        return;
    }
    sample.time_ns = now - capture.start_ns;
    capture.memory_samples.push_back(sample);
}

} // namespace qorn
