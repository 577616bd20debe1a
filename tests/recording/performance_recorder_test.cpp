// The performance recorder on a clock of the test's own: scopes charge exclusive time to
// phases and operations, frames close into records, samples keep their rates, and every full
// array counts what it refuses.
#include "recording/performance_recorder.h"

#include <gtest/gtest.h>

#include "support/performance_fixture.h"

namespace qorn::test {
namespace {

// Drives the recorder by setting clock.now by hand, so the expected times are differences between
// clock values chosen in the test. After start_performance_capture, scopes and samples add to the
// live state and the record, perf_end_frame closes the running frame, and time outside a scope
// goes to phase_guest_code. To reach the limits, the tests write counts or entries straight into
// the record instead of filling it call by call. The frequency test stands apart and checks only
// the conversion of ticks to nanoseconds: a multiplier of 0 marks a frequency that does not divide
// a second into whole nanoseconds.
TEST(PerformanceFrequency, WholeMultipliersAndTheSplitFormula)
{
    EXPECT_EQ(performance_frequency_of(10'000'000).multiplier, 100u);
    EXPECT_EQ(performance_frequency_of(1'000'000'000).multiplier, 1u);
    const PerformanceFrequency odd = performance_frequency_of(3'000'000);
    EXPECT_EQ(odd.multiplier, 0u);
    // 1 s and one tick of 333.33 ns, without overflowing for large counts.
    EXPECT_EQ(performance_ticks_to_ns(3'000'001, odd), 1'000'000'333u);
    EXPECT_EQ(performance_ticks_to_ns(3'000'000ull * 86'400 * 365, odd), 1'000'000'000ull * 86'400 * 365);
    EXPECT_EQ(performance_ticks_to_ns(7, performance_frequency_of(10'000'000)), 700u);
}

TEST(PerformanceRecorder, ScopesChargeExclusiveTimeAndFramesCloseIntoRecords)
{
    // The clock does not start at 0, so the checks show that times in the record count from the
    // start of the capture: the frame closed at 2000 has time 1000.
    FakePerformanceClock clock(1000);
    PerformanceRecorder recorder = clock.recorder();
    // Counters start above zero to show that a frame holds differences, here 13 - 10 = 3, and not
    // totals.
    PerformanceCounters start{};
    start[0] = 10;
    start[5] = 50;
    start_performance_capture(recorder, "Test adapter", 144, 2, 1, start);
    ASSERT_EQ(recorder.capturing, 1);
    const PerformanceHeader& header = recorder.record->header;
    EXPECT_EQ(std::string_view(header.magic, 8), "QRNPERF1");
    EXPECT_EQ(header.frame_record_bytes, 376u);
    EXPECT_EQ(header.operation_entry_bytes, 32u);
    EXPECT_EQ(header.timing_model, 3u);
    EXPECT_EQ(header.vsync, 1u);
    EXPECT_EQ(header.recorder_bytes, performance_record_bytes);
    EXPECT_STREQ(header.gpu, "Test adapter");
    EXPECT_GT(header.logical_processors, 0u);

    // The 100 ns before the first scope belong to guest code, as do the 600 ns from 1400 to 2000.
    clock.now = 1100;
    {
        PerfScope kernel(&recorder, phase_kernel_services, 187);
        clock.now = 1200;
        {
            // An inner scope stops the charge to the outer one. The kernel scope lasts from 1100
            // to 1400 but is charged 300 - 50 = 250 ns, and the wait gets the 50.
            PerfScope wait(&recorder, phase_gpu_waits, 4);
            clock.now = 1250;
        }
        clock.now = 1400;
    }
    clock.now = 2000;
    PerformanceCounters end = start;
    end[0] = 13;
    // A counter that falls, here from 50 to 40, gives 0 for the frame instead of a wrapped or
    // negative difference.
    end[5] = 40; // went backwards
    perf_end_frame(recorder, 7, end);

    const PerformanceFrame& first = recorder.record->frames[0];
    EXPECT_EQ(header.frame_count, 1u);
    EXPECT_EQ(first.id, 7u);
    // The first frame began with the capture and not with the end of another frame, so it is
    // marked partial; the second is not.
    EXPECT_EQ(first.partial, 1u);
    EXPECT_EQ(first.time_ns, 1000u);
    EXPECT_EQ(first.interval_ns, 1000u);
    // The phases share out the interval without gap or overlap: 700 + 250 + 50 = 1000.
    EXPECT_EQ(first.phase_ns[phase_guest_code], 100u + 600u);
    EXPECT_EQ(first.phase_ns[phase_kernel_services], 100u + 150u);
    EXPECT_EQ(first.phase_ns[phase_gpu_waits], 50u);
    EXPECT_EQ(first.counters[0], 3u);
    EXPECT_EQ(first.counters[5], 0u);
    EXPECT_EQ(header.duration_ns, 1000u);

    // An operation is found by its phase and its number together.
    const OperationEntry* kernel = find_operation_entry(*recorder.record, phase_kernel_services, 187);
    ASSERT_NE(kernel, nullptr);
    EXPECT_EQ(kernel->calls, 1u);
    EXPECT_EQ(kernel->exclusive_ns, 250u);

    clock.now = 2500;
    perf_end_frame(recorder, 8, end);
    const PerformanceFrame& second = recorder.record->frames[1];
    EXPECT_EQ(second.partial, 0u);
    EXPECT_EQ(second.interval_ns, 500u);
    EXPECT_EQ(second.phase_ns[phase_guest_code], 500u);
    // The same counters are passed again, so a difference of 0 shows that the baseline moved on to
    // the end of the first frame.
    EXPECT_EQ(second.counters[0], 0u);

    clock.now = 3000;
    stop_performance_capture(recorder);
    EXPECT_EQ(recorder.capturing, 0);
    // The duration runs to the stop at 3000, past the last closed frame at 2500; the open rest
    // adds no frame.
    EXPECT_EQ(header.duration_ns, 2000u);
    // The record stays for writing; nothing more reaches it.
    perf_end_frame(recorder, 9, end);
    EXPECT_EQ(header.frame_count, 2u);
}

TEST(PerformanceRecorder, AScopeOfAnEarlierRecordingEndsWithoutEffect)
{
    FakePerformanceClock clock(0);
    PerformanceRecorder recorder = clock.recorder();
    start_performance_capture(recorder, "", 60, 1, 0, {});
    // Plain PerformanceScope values are used here, since PerfScope objects in one block would end
    // in reverse order and the older scope has to end first.
    PerformanceScope old;
    perf_scope_begin(old, &recorder, phase_display, 0);
    stop_performance_capture(recorder);
    start_performance_capture(recorder, "", 60, 1, 0, {});
    PerformanceScope current;
    perf_scope_begin(current, &recorder, phase_present, 0);
    // Both recordings use the same recorder, so its pointer alone cannot tell that this scope is
    // out of date. If the end took effect, it would switch the phase away from the scope still
    // open.
    perf_scope_end(old);
    EXPECT_EQ(recorder.record->live.current_phase, phase_present);
    perf_scope_end(current);
    EXPECT_EQ(recorder.record->live.current_phase, phase_guest_code);

    // Not recording: the scope is cleared and stays inactive.
    PerformanceRecorder idle;
    // Filled with leftover values on purpose, to show that beginning on an idle recorder clears
    // them.
    PerformanceScope scope{&recorder, 3, 4, 5};
    perf_scope_begin(scope, &idle, phase_display, 0);
    EXPECT_EQ(scope.recorder, nullptr);
}

TEST(PerformanceRecorder, FullArraysCountWhatTheyRefuse)
{
    FakePerformanceClock clock(0);
    PerformanceRecorder recorder = clock.recorder();
    start_performance_capture(recorder, "", 60, 1, 0, {});
    PerformanceRecord& record = *recorder.record;

    // Setting the count to the capacity makes the array look full without recording that many
    // frames.
    record.header.frame_count = performance_frame_capacity;
    clock.now = 10;
    perf_end_frame(recorder, 1, {});
    EXPECT_EQ(record.header.frame_count, performance_frame_capacity);
    EXPECT_EQ(record.header.frames_dropped, 1u);
    // The refused frame's time goes on into the next one.
    EXPECT_EQ(record.live.frame_phase_ns[phase_guest_code], 10u);

    clock.now = 1'000'000;
    perf_sample_checkpoint(recorder, 0x1000, 1);
    // One nanosecond short of a millisecond after the last sample, so this one is passed over. The
    // next call, at exactly one millisecond, is taken.
    clock.now = 1'999'999;
    perf_sample_checkpoint(recorder, 0x2000, 1);
    clock.now = 2'000'000;
    perf_sample_checkpoint(recorder, 0x3000, 2);
    ASSERT_EQ(record.header.checkpoint_count, 2u);
    EXPECT_EQ(record.checkpoints[1].address, 0x3000u);
    EXPECT_EQ(record.checkpoints[1].time_ns, 2'000'000u);
    record.header.checkpoint_count = performance_checkpoint_capacity;
    // Far enough on for a sample to be due, so it is the full array that refuses it. The drop
    // count of 1 also shows that the sample passed over for its rate was not counted.
    clock.now = 9'000'000;
    perf_sample_checkpoint(recorder, 0x4000, 1);
    EXPECT_EQ(record.header.samples_dropped, 1u);

    EXPECT_TRUE(perf_resource_sample_due(recorder));
    perf_sample_resources(recorder, 1, 2, 3, 1, 4, 5, 6, 7);
    ASSERT_EQ(record.header.resource_count, 1u);
    const ResourceSample& sample = record.resources[0];
    EXPECT_EQ(sample.local_gpu_bytes, 1u);
    EXPECT_EQ(sample.target_budget_bytes, 7u);
    EXPECT_EQ(sample.working_set_bytes, FakePerformanceClock::working_set);
    EXPECT_EQ(sample.valid_flags, resource_gpu_memory_valid | resource_memory_valid | resource_handles_valid);
    EXPECT_FALSE(perf_resource_sample_due(recorder));
    record.header.resource_count = performance_resource_capacity;
    // Half a second later a sample is due again, so the call reaches the full array.
    clock.now += 500'000'000;
    perf_sample_resources(recorder, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(record.header.resources_dropped, 1u);
    // A refused sample still moves the next one half a second on.
    EXPECT_EQ(record.live.next_resource_ns, clock.now + 500'000'000);
}

TEST(PerformanceRecorder, AFullOperationTableDropsTheCostsOfNewOperations)
{
    FakePerformanceClock clock(0);
    PerformanceRecorder recorder = clock.recorder();
    start_performance_capture(recorder, "", 60, 1, 0, {});
    PerformanceRecord& record = *recorder.record;
    clock.now = 5;
    { PerfScope known(&recorder, phase_display, 0); }
    // Every free entry taken by other operations.
    std::uint32_t id = 1000;
    // Entries already in use are left alone. The others get numbers from 1000 up under another
    // phase, so the lookup for operation 99 finds neither a match nor a free entry.
    for (OperationEntry& entry : record.operations)
        if (entry.used == 0)
            entry = {0, 0, phase_texture_uploads, id++, 1, 0};
    // The checks are relative to this count, so they do not rely on it being zero here.
    const std::uint32_t before = record.header.costs_dropped;
    {
        PerfScope fresh(&recorder, phase_kernel_services, 99);
        EXPECT_EQ(record.header.costs_dropped, before + 1);
        clock.now = 50;
    }
    // Beginning and ending the scope each count one refusal, so a single scope without an entry
    // adds two.
    EXPECT_EQ(record.header.costs_dropped, before + 2);
    // The phase's time is charged all the same.
    EXPECT_EQ(record.live.frame_phase_ns[phase_kernel_services], 45u);
}

} // namespace
} // namespace qorn::test
