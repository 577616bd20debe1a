// Seeded mutations of a performance recording through the tool's inspection: every mutant is
// inspected or refused with the inspection's own message, and a refused one writes nothing.
#include <gtest/gtest.h>

#include "support/diagnostics_inputs.h"
#include "support/mutation.h"
#include "support/performance_inspection_inputs.h"
#include "support/temp_directory.h"

namespace qorn::test {
namespace {

TEST(PerformanceInspectionMutation, RecordingsAreInspectedOrRefusedCleanly)
{
    const std::vector<std::uint8_t> seed = seed_performance_capture();
    TempDirectory folder;
    ASSERT_EQ(check_performance_inspection_input(seed, folder / "seed.bin"), "");
    const std::vector<std::size_t> hot = performance_capture_hot_offsets(seed);
    const auto outcomes = run_mutants(seed, hot, 800, 0x5EED0151, check_performance_inspection_input);
    EXPECT_GT(outcomes.count(""), 0u) << describe(outcomes);
    EXPECT_GE(outcomes.size(), 5u) << describe(outcomes);
}

} // namespace
} // namespace qorn::test
