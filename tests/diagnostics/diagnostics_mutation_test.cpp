// Seeded mutations of the files the diagnostics write: every mutant is read or refused with
// the reader's own message, and what is read can be reported.
#include <gtest/gtest.h>

#include "support/diagnostics_inputs.h"
#include "support/mutation.h"
#include "support/temp_directory.h"

namespace qorn::test {
namespace {

TEST(DiagnosticsMutation, PerformanceCapturesAreReadOrRefusedCleanly)
{
    const std::vector<std::uint8_t> seed = seed_performance_capture();
    EXPECT_EQ(check_performance_capture_input(seed, TempDirectory() / "seed.bin"), "");
    // The header's counts and sizes, and the first frame's and table entries' fields.
    std::vector<std::size_t> hot;
    for (std::size_t at = 0; at < 0xA0; at += 4)
        hot.push_back(at);
    for (std::size_t at = seed.size() - 65536; at < seed.size(); at += 32 * 61)
        hot.push_back(at + 16);
    const auto outcomes = run_mutants(seed, hot, 1500, 0x5EED0101, check_performance_capture_input);
    EXPECT_GT(outcomes.count(""), 0u) << describe(outcomes);
    EXPECT_GE(outcomes.size(), 5u) << describe(outcomes);
}

} // namespace
} // namespace qorn::test
