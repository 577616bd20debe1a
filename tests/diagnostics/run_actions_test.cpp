// The run's small actions: directory names, the pacing wait's bound and the recording limit.
#include "diagnostics/run_actions.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/performance_fixture.h"

namespace qorn::test {
namespace {

TEST(RunActions, NewDirectoriesAreNamedAfterBothClocks)
{
    EXPECT_EQ(new_capture_directory("/app", "frame", 1700000000123, 456),
              std::filesystem::path("/app/build/captures/frame-1700000000123-456"));
    // Without explicit clock values the numbers differ on every run, so only the prefix can be
    // checked.
    const std::string name = new_capture_directory("/app", "performance").filename().string();
    EXPECT_EQ(name.rfind("performance-", 0), 0u);
}

TEST(RunActions, APacingWaitSleepsAtMostEightMilliseconds)
{
    const auto start = std::chrono::steady_clock::now();
    // Uncapped, this call would sleep a full second, which the 500 ms bound below would catch
    // while leaving room for a busy machine. The second call has a deadline that is already past.
    pacing_wait(1'000'000'000, 0);
    pacing_wait(0, 5);
    const auto slept = std::chrono::steady_clock::now() - start;
    EXPECT_GE(slept, std::chrono::milliseconds(8));
    EXPECT_LT(slept, std::chrono::milliseconds(500));
}

TEST(RunActions, RecordingsEndAfterSixtySeconds)
{
    FakePerformanceClock clock(1000);
    PerformanceRecorder recorder = clock.recorder();
    EXPECT_FALSE(performance_recording_expired(recorder));
    start_performance_capture(recorder, "", 60, 1, 0, {});
    // One nanosecond short of 60 s after the start at 1000. The next nanosecond makes it exactly
    // 60 s, which already counts as expired.
    clock.now = 1000 + 59'999'999'999;
    EXPECT_FALSE(performance_recording_expired(recorder));
    clock.now += 1;
    EXPECT_TRUE(performance_recording_expired(recorder));
    stop_performance_capture(recorder);
    // The clock is still past the limit, but a stopped recording no longer expires.
    EXPECT_FALSE(performance_recording_expired(recorder));
}

} // namespace
} // namespace qorn::test
