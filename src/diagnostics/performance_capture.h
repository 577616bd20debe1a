#pragma once
// The part of a performance capture that the renderer writes: per game frame the GPU time of
// its renderer frames, and GPU memory samples. Work-area scopes charge main-thread time to an
// area while a capture records and do nothing otherwise.
#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

namespace qorn {

struct CaptureFrameEntry {
    std::uint64_t frame_id = 0;
    std::array<std::uint64_t, 3> gpu_ns{};
    std::uint32_t gpu_spans = 0;
    std::uint32_t gpu_dropped = 0;
    std::uint32_t gpu_status = 0;
};

struct GpuMemorySample {
    std::uint64_t time_ns = 0; // since the capture began
    std::uint64_t local_gpu_bytes = 0;
    std::uint64_t local_gpu_budget = 0;
    std::uint64_t shared_gpu_bytes = 0;
    bool valid = false;
    std::uint64_t texture_view_count = 0;
    std::uint64_t target_count = 0;
    std::uint64_t texture_source_bytes = 0;
    std::uint64_t target_budget_bytes = 0;
};

struct PerformanceCapture {
    static constexpr std::size_t memory_sample_limit = 128;
    static constexpr std::uint64_t memory_sample_interval_ns = 500'000'000;

    bool recording = false;
    std::uint64_t start_ns = 0;
    std::vector<CaptureFrameEntry> frames;
    std::uint64_t next_memory_sample_ns = 0;
    std::vector<GpuMemorySample> memory_samples;
    std::uint64_t memory_samples_lost = 0;
};

// Nanoseconds of the monotonic clock the capture measures with.
inline std::uint64_t capture_clock_ns()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// The newest entry of that game frame, or null.
CaptureFrameEntry* find_capture_frame(PerformanceCapture& capture, std::uint64_t frame_id);
// Only while recording; the sample's time is taken now and the next one is due 500 ms later.
void record_memory_sample(PerformanceCapture& capture, GpuMemorySample sample);

// A work-area scope (ids as the capture's report names them: 3 submission, 4 draw-queue
// flush, 5 texture uploads, 7 draw planning and uploads, 8 completion waits, 15 recorder
// overhead). Without a recording capture it does nothing.
class PerfScope {
public:
    PerfScope(PerformanceCapture* capture, std::uint32_t area, std::uint32_t sub = 0)
        : active_(capture && capture->recording), area_(area), sub_(sub)
    {
    }
    ~PerfScope() = default;
    PerfScope(const PerfScope&) = delete;
    PerfScope& operator=(const PerfScope&) = delete;

private:
    bool active_;
    std::uint32_t area_;
    std::uint32_t sub_;
};

} // namespace qorn
