// The input check on a virtual controller of the window library, twice in one process: the
// second run finds no controller or subsystem left over from the first.
#include "checks/input_check.h"

#include <gtest/gtest.h>

namespace qorn::checks {
namespace {

TEST(InputCheck, EveryCaseHoldsAndNothingIsLeftAttached)
{
    const std::string report = "{\"format\":\"qorn-input-check-v1\",\"backend\":\"SDL3\",\"passed_cases\":58}";
    EXPECT_EQ(check_input(), report);
    EXPECT_EQ(check_input(), report);
}

} // namespace
} // namespace qorn::checks
