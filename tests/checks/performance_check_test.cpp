// The performance check as the tool runs it: the recording it writes, the inspection of it,
// the refused copy, and a directory that exists already.
#include "checks/performance_check.h"

#include <gtest/gtest.h>

#include "diagnostics/performance_files.h"
#include "support/error_text.h"
#include "support/temp_directory.h"

namespace qorn::checks {
namespace {

// Runs the whole check once into a fresh directory, then reads the recording back from disk to
// compare its fields with what the check put in. The files are tested before the contents, and the
// repeated run comes last because it needs the first run's output in place.
TEST(PerformanceCheck, TwoFramesAreRecordedWrittenInspectedAndTheLongerCopyRefused)
{
    test::TempDirectory folder;
    const std::filesystem::path out = folder / "check";
    EXPECT_EQ(run_performance_check(out), "{\"format\":\"qorn-performance-check-v1\",\"passed\":true,\"game_booted\":false}");
    for (const char* file : {"capture/performance.bin", "capture/performance.txt", "capture/performance.json",
                             "inspected/performance.txt", "inspected/performance.json", "invalid.bin"})
        EXPECT_TRUE(std::filesystem::exists(out / file)) << file;
    // The refused copy must not leave even an empty report directory.
    EXPECT_FALSE(std::filesystem::exists(out / "invalid-report"));
    // One extra byte is the copy's only difference in length.
    EXPECT_EQ(std::filesystem::file_size(out / "invalid.bin"), std::filesystem::file_size(out / "capture/performance.bin") + 1);

    const PerformanceFile written = read_performance_capture(out / "capture/performance.bin");
    EXPECT_EQ(written.header.refresh_rate, 60u) << "the unlimited rate is the summary's alone";
    // This stops the test on a mismatch, since the lines below index both frames.
    ASSERT_EQ(written.frames.size(), 2u);
    EXPECT_EQ(written.frames[0].partial, 1u);
    // No frame precedes the first, so its interval counts from time zero.
    EXPECT_EQ(written.frames[0].interval_ns, written.frames[0].time_ns);
    EXPECT_EQ(written.frames[0].gpu_status, 0u) << "only frame 2 has its GPU result";
    EXPECT_EQ(written.frames[1].gpu_ns[0], 1'000'000u);
    ASSERT_EQ(written.checkpoints.size(), 1u);
    EXPECT_EQ(written.checkpoints[0].address, 0x00001000u);
    EXPECT_EQ(written.resources.size(), 1u);
    EXPECT_EQ(written.resources[0].target_budget_bytes, 768u);

    // A second run into the same directory changes nothing there.
    const auto before = std::filesystem::last_write_time(out / "capture/performance.bin");
    // The refusal must come before any write, which the unchanged file time confirms.
    EXPECT_EQ(test::error_of([&] { run_performance_check(out); }), "Use a fresh performance check directory");
    EXPECT_EQ(std::filesystem::last_write_time(out / "capture/performance.bin"), before);
}

} // namespace
} // namespace qorn::checks
