// The offline audio check as the tool runs it: no device, no timing, the same report each time.
#include "checks/audio_check.h"

#include <gtest/gtest.h>

namespace qorn::checks {
namespace {

TEST(AudioCheck, EveryStepHoldsAndTheReportIsFixed)
{
    const std::string report =
        "{\"format\":\"qorn-audio-check-v1\",\"passed\":true,\"game_booted\":false,\"audio_device_opened\":false,"
        "\"cases\":39}";
    EXPECT_EQ(check_audio(), report);
    EXPECT_EQ(check_audio(), report);
}

} // namespace
} // namespace qorn::checks
