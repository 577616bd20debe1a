// The frame clock check as scripts see it: one fixed report, whatever the machine.
#include <gtest/gtest.h>

#include <string>

#include "support/temp_directory.h"
#include "tool_process.h"

namespace qorn {
namespace {

TEST(TimingCheck, ReplaysTenSecondsOfEveryRefreshRateExactly)
{
    test::TempDirectory state;
    const test::ToolOutcome outcome = test::run_tool({"check-timing"}, state.path());
    EXPECT_EQ(outcome.exit_code, 0);
    std::string rates;
    // Ten seconds give ten times the rate in frames, for example 144 to 1440. The entry with rate
    // 0 has no such product and expects 100000 frames. Game steps stay at 600 for every rate,
    // which is 60 a second.
    for (const auto& [rate, frames] : {std::pair{30, 300}, {60, 600}, {75, 750}, {120, 1200}, {144, 1440},
                                       {165, 1650}, {240, 2400}, {360, 3600}, {1000, 10000}, {0, 100000}})
        rates += (rates.empty() ? "" : ",") + ("{\"refresh_rate\":" + std::to_string(rate) +
                                              ",\"seconds\":10,\"game_steps\":600,\"display_frames\":" +
                                              std::to_string(frames) + "}");
    const std::string expected =
        "{\"format\":\"qorn-timing-check-v1\",\"scope\":\"clock_scheduling_only\",\"game_booted\":false,"
        "\"scene_rendering_checked\":false,\"motion_sampling_checked\":false,\"passed\":true,\"checks\":38,"
        "\"simulation_hz\":60,\"interpolation\":false,\"late_frame_workloads_ms\":[[8,2],[20,2]],"
        "\"late_frame_ticks\":600,\"rates\":[" +
        rates + "],\"elapsed_ms\":";
    // Only the text up to the elapsed time can be compared exactly, since that time differs from
    // run to run.
    EXPECT_EQ(outcome.out.substr(0, expected.size()), expected);
    // Covers the rest of the output: report_of throws unless the line ends with a numeric elapsed
    // time.
    EXPECT_NO_THROW(test::report_of(outcome)) << "one line that ends in the elapsed time";
}

} // namespace
} // namespace qorn
