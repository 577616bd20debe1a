// A performance recording of a run: the scheduler's guest-code and idle scopes, the scoped
// kernel services under their ordinals, and checkpoint samples from the periodic hook.
#include <gtest/gtest.h>

#include "diagnostics/performance_recorder.h"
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

} // namespace
} // namespace qorn::test
