/*
 * Drives a real PerformanceRecorder from a clock that moves only when the test moves it, so the
 * durations in a recording are exact. The recorder's sources are captureless functions that read
 * one static value, and the clock object's now member is a reference to that value. Sample times
 * therefore follow from the order of the clock steps.
 */
#include "support/performance_fixture.h"

namespace qorn::test {

// A function-local static, shared by all clock objects: constructing another one resets the time
// for recorders already made.
std::uint64_t& FakePerformanceClock::time()
{
    static std::uint64_t value = 0;
    return value;
}

PerformanceRecorder FakePerformanceClock::recorder() const
{
    PerformanceRecorder recorder;
    recorder.sources.now = [] { return time(); };
    recorder.sources.resources = [] {
        ProcessResources resources;
        resources.working_set_bytes = working_set;
        resources.private_bytes = private_bytes;
        resources.page_faults = 77;
        resources.handles = 12;
        resources.valid_flags = resource_memory_valid | resource_handles_valid;
        return resources;
    };
    return recorder;
}

const OperationEntry* find_operation_entry(const PerformanceRecord& record, std::uint32_t phase, std::uint32_t id)
{
    // Unused slots are skipped first, since their phase and id may equal the ones searched for.
    for (const OperationEntry& entry : record.operations)
        if (entry.used != 0 && entry.phase == phase && entry.id == id)
            return &entry;
    return nullptr;
}

PerformanceRecorder sample_performance_recording(FakePerformanceClock& clock)
{
    constexpr std::uint64_t ms = 1'000'000;
    PerformanceRecorder recorder = clock.recorder();
    clock.now = 100 * ms;
    PerformanceCounters counters{};
    start_performance_capture(recorder, "Sample \"GPU\"", 60, 2, 1, counters);

    const auto frame = [&](std::uint64_t id, std::uint64_t length, std::uint32_t phase, std::uint64_t in_phase) {
        // The end is fixed before the scope advances the clock, so in_phase is part of the frame's
        // length. Frame 2 runs from 105 to 115 ms with 2 ms of it in the kernel phase.
        const std::uint64_t end = clock.now + length;
        {
            PerfScope scope(&recorder, phase, phase == phase_kernel_services ? 187 : 1);
            clock.now += in_phase;
        }
        perf_sample_checkpoint(recorder, id % 2 == 0 ? 0x00011000 : 0x00012000, 0);
        clock.now = end;
        counters[0] += id;
        counters[17] += 1;
        perf_end_frame(recorder, id, counters);
    };
    frame(1, 5 * ms, phase_kernel_services, 1 * ms);
    perf_sample_resources(recorder, 1000, 4000, 10, 1, 3, 2, 500, 600);
    frame(2, 10 * ms, phase_kernel_services, 2 * ms);
    frame(3, 20 * ms, phase_gpu_waits, 4 * ms);
    frame(4, 30 * ms, phase_frame_pacing, 8 * ms);
    frame(5, 25 * ms, phase_capture_io, 6 * ms);
    perf_sample_checkpoint(recorder, 0x00011000, 0);
    clock.now += 1 * ms;
    perf_sample_checkpoint(recorder, 0x00011000, 0);
    // Moves the clock from 191 to 791 ms, so the second resource sample lies well apart from the
    // first.
    clock.now += 600 * ms;
    perf_sample_resources(recorder, 2000, 4000, 20, 1, 4, 2, 700, 600);

    PerformanceFrame& timed = *find_performance_frame(recorder, 3);
    timed.gpu_ns[0] = 3 * ms;
    timed.gpu_spans = 2;
    timed.gpu_status = 1;
    find_performance_frame(recorder, 4)->gpu_status = 2;
    clock.now += 4 * ms;
    stop_performance_capture(recorder);
    return recorder;
}

} // namespace qorn::test
