// The presentation check runs until 192 frames were seen or its deadline has come.
#include "settings/presentation_check.h"

#include <gtest/gtest.h>

namespace qorn {
namespace {

TEST(PresentationCheck, RunsUntilEnoughFramesOrTheDeadline)
{
    using namespace std::chrono_literals;
    std::uint64_t frames = 191;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + 1h;
    const auto keep_running = presentation_run_predicate(frames, deadline);
    EXPECT_TRUE(keep_running(0));
    frames = 192;
    EXPECT_FALSE(keep_running(0)) << "enough frames, whatever the time";
    frames = 0;
    deadline = std::chrono::steady_clock::now();
    EXPECT_FALSE(keep_running(7)) << "the deadline itself has passed";
    deadline = std::chrono::steady_clock::now() - 1s;
    EXPECT_FALSE(keep_running(7));
}

} // namespace
} // namespace qorn
