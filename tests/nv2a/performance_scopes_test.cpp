// The interpreter's work areas in a performance recording: push-buffer interpretation, the
// submission of queued draws and the waits for GPU completion.
#include "nv2a_fixture.h"

#include "recording/performance_recorder.h"
#include "render/renderer.h"
#include "support/performance_fixture.h"

namespace qorn::test {
namespace {

using InterpreterScopes = Nv2aTest;

// One submission is followed by an explicit wait, so that interpretation, draw submission and
// waiting each leave an entry in the same recording.
TEST_F(InterpreterScopes, CommandsDrawsAndWaitsAreChargedToTheirAreas)
{
    FakePerformanceClock clock(0);
    PerformanceRecorder recorder = clock.recorder();
    start_performance_capture(recorder, "", 60, 1, 0, {});
    // The renderer holds a bare pointer to a local recorder, so it has to be cleared before the
    // test returns.
    renderer->performance = &recorder;
    PushBuffer buffer = commands();
    buffer.plain_state(8, 8, colour_area, depth_area);
    buffer.position_and_colour();
    buffer.inline_quads({{1, 1, 5, 5, 0xFF00FF00}});
    buffer.set(0x12C, 0);
    run(buffer);
    flush_and_wait(*gpu);
    renderer->performance = nullptr;

    const PerformanceRecord& record = *recorder.record;
    ASSERT_NE(find_operation_entry(record, phase_gpu_commands, 0), nullptr);
    // One run gives one call, however many packets the buffer holds.
    EXPECT_EQ(find_operation_entry(record, phase_gpu_commands, 0)->calls, 1u);
    ASSERT_NE(find_operation_entry(record, phase_draw_submission, 0), nullptr);
    ASSERT_NE(find_operation_entry(record, phase_gpu_waits, 4), nullptr);
    // Each area has to hand the phase back when it ends, or later guest time would be charged to
    // the GPU.
    EXPECT_EQ(record.live.current_phase, phase_guest_code);
}

} // namespace
} // namespace qorn::test
