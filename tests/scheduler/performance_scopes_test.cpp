// A performance recording of a run: the scheduler's pass, frame-pacing and guest-code
// scopes, the scoped kernel services under their ordinals, and checkpoint samples from the
// periodic hook.
#include <gtest/gtest.h>

#include "recording/performance_recorder.h"
#include "support/guest_program.h"
#include "support/performance_fixture.h"

namespace qorn::test {
namespace {

TEST(PerformanceScopes, TheRunChargesServicesUnderTheirOrdinals)
{
    FakePerformanceClock clock(0);
    PerformanceRecorder recorder = clock.recorder();
    start_performance_capture(recorder, "", 60, 1, 0, {});
    GuestProgram p;
    p.boot([&](Cpu& cpu) {
        for (int i = 0; i < 2048; ++i)
            GuestProgram::checkpoint_at(cpu, 0x00301234);
        p.yield(cpu);
        p.kernel(cpu, 186, {guest_scratch});
        p.kernel(cpu, 186, {guest_scratch});
    });
    p.start([&](Xbox::HostProvider& host) { host.performance = &recorder; });
    p.run();

    const PerformanceRecord& record = *recorder.record;
    const OperationEntry* yield = find_operation_entry(record, phase_kernel_services, 238);
    ASSERT_NE(yield, nullptr);
    EXPECT_EQ(yield->calls, 1u);
    const OperationEntry* clear = find_operation_entry(record, phase_kernel_services, 186);
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(clear->calls, 2u);
    ASSERT_NE(find_operation_entry(record, phase_guest_code, 0), nullptr);
    EXPECT_GE(find_operation_entry(record, phase_guest_code, 0)->calls, 2u);
    ASSERT_NE(find_operation_entry(record, phase_scheduler_idle, 0), nullptr);
    // The clock stands still: one sample, at the guest address the hook saw.
    ASSERT_EQ(record.header.checkpoint_count, 1u);
    EXPECT_EQ(record.checkpoints[0].address, 0x00301234u);
    EXPECT_EQ(record.checkpoints[0].tag, p.thread(0).id);
    // Every scope has ended: guest code is current again.
    EXPECT_EQ(record.live.current_phase, phase_guest_code);
}

TEST(PerformanceScopes, PassWorkIsSchedulerTimeAndIdleWaitsAreFramePacing)
{
    constexpr std::uint64_t pump_ns = 100, idle_ns = 10'000, guest_ns = 7;
    constexpr std::uint32_t event = objects_area;
    FakePerformanceClock clock(0);
    PerformanceRecorder recorder = clock.recorder();
    start_performance_capture(recorder, "", 60, 1, 0, {});
    GuestProgram p;
    std::uint64_t pumps = 0;
    std::uint64_t idles = 0;
    p.boot([&](Cpu& cpu) {
        p.kernel(cpu, 108, {event, 1, 0});
        clock.now += guest_ns;
        std::int64_t timeout = -10'000;
        p.wait(cpu, event, &timeout);
    });
    p.start([&](Xbox::HostProvider& host) {
        host.performance = &recorder;
        host.window_pump = [&](std::uint64_t) {
            ++pumps;
            clock.now += pump_ns;
            return true;
        };
        host.idle_wait = [&, wait = host.idle_wait](std::int64_t deadline) {
            ++idles;
            clock.now += idle_ns;
            wait(deadline);
        };
    });
    EXPECT_EQ(p.run().boundary, "");
    ASSERT_GE(idles, 1u);

    // Every pass is one scheduler scope that holds its own work (here the window pump), and so
    // is the thread's one wait; the idle wait inside a pass and the guest thread's slice are
    // charged apart from it.
    const PerformanceRecord& record = *recorder.record;
    const OperationEntry* scheduler = find_operation_entry(record, phase_scheduler_idle, 0);
    ASSERT_NE(scheduler, nullptr);
    EXPECT_EQ(pumps, p.state->scheduler_passes);
    EXPECT_EQ(scheduler->calls, p.state->scheduler_passes + 1);
    EXPECT_EQ(scheduler->exclusive_ns, pump_ns * pumps);
    const OperationEntry* pacing = find_operation_entry(record, phase_frame_pacing, 0);
    ASSERT_NE(pacing, nullptr);
    EXPECT_EQ(pacing->calls, idles);
    EXPECT_EQ(pacing->exclusive_ns, idle_ns * idles);
    const OperationEntry* guest = find_operation_entry(record, phase_guest_code, 0);
    ASSERT_NE(guest, nullptr);
    EXPECT_EQ(guest->exclusive_ns, guest_ns);
    EXPECT_EQ(record.live.current_phase, phase_guest_code);
}

} // namespace
} // namespace qorn::test
