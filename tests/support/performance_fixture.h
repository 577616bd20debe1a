#pragma once
// A clock and process counters of the test's own for the performance recorder, and a small
// recording built through the recorder's own entry points.
#include <cstdint>

#include "recording/performance_recorder.h"

namespace qorn::test {

// One clock per process: the recorder reads it through a plain function.
class FakePerformanceClock {
public:
    static constexpr std::uint64_t working_set = 123ull << 20;
    static constexpr std::uint64_t private_bytes = 45ull << 20;

    explicit FakePerformanceClock(std::uint64_t start) : now(time()) { now = start; }
    FakePerformanceClock(const FakePerformanceClock&) = delete;
    FakePerformanceClock& operator=(const FakePerformanceClock&) = delete;

    std::uint64_t& now;

    // A recorder that reads this clock and reports memory and handles (and no CPU or I/O
    // times) for the process.
    PerformanceRecorder recorder() const;

private:
    static std::uint64_t& time();
};

// The used entry of (phase, id), found by scanning the whole table; null when absent.
const OperationEntry* find_operation_entry(const PerformanceRecord& record, std::uint32_t phase, std::uint32_t id);

// A stopped recording of a few frames: a partial first frame, game frames of 10, 20 and
// 30 ms with kernel, GPU-wait and pacing time, one frame slowed by a capture's own writing,
// checkpoint samples at two addresses, two resource samples and GPU timings.
PerformanceRecorder sample_performance_recording(FakePerformanceClock& clock);

} // namespace qorn::test
