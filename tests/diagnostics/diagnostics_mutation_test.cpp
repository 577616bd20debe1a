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
    // The unchanged seed must be read without a message first; otherwise refused mutants would say
    // nothing about the mutations.
    EXPECT_EQ(check_performance_capture_input(seed, TempDirectory() / "seed.bin"), "");
    const std::vector<std::size_t> hot = performance_capture_hot_offsets(seed);
    const auto outcomes = run_mutants(seed, hot, 800, 0x5EED0101, check_performance_capture_input);
    EXPECT_GT(outcomes.count(""), 0u) << describe(outcomes);
    // The empty outcome is one of the five, so at least four different refusals must turn up;
    // mutants that all failed at one early check would not reach that.
    EXPECT_GE(outcomes.size(), 5u) << describe(outcomes);
}

TEST(DiagnosticsMutation, FrameCapturesAreReadOrRefusedCleanly)
{
    const std::vector<std::uint8_t> seed = seed_frame_capture();
    TempDirectory folder;
    EXPECT_EQ(check_frame_capture_input(seed, folder / "input"), "");
    // Quotes, braces, separators and the characters of file names.
    std::vector<std::size_t> hot;
    // In a text such as {"a":1} the offsets 0, 1, 3, 4 and 6 are hot, while the letter and the
    // digit are not.
    for (std::size_t at = 0; at < seed.size(); ++at)
        if (std::string_view("\"{}[]:,/.\n").find(static_cast<char>(seed[at])) != std::string_view::npos)
            hot.push_back(at);
    const auto outcomes = run_mutants(seed, hot, 2000, 0x5EED0102, check_frame_capture_input);
    EXPECT_GT(outcomes.count(""), 0u) << describe(outcomes);
    EXPECT_GE(outcomes.size(), 4u) << describe(outcomes);
}

TEST(DiagnosticsMutation, PageRunsAreReadOrRefusedCleanly)
{
    const std::vector<std::uint8_t> seed = seed_virtual_memory();
    EXPECT_EQ(check_virtual_memory_input(seed, TempDirectory() / "seed.bin"), "");
    // The offsets 4112 and 4116 are fixed and fit only the layout that the seed has now, so a
    // change to the seed's contents must be followed here. The last two count from the end and
    // need a seed of at least 8 bytes, or the unsigned subtraction wraps.
    const std::vector<std::size_t> hot = {0, 8, 10, 12, 14, 8 + 8 + 0x1000, 8 + 8 + 0x1000 + 4,
                                          seed.size() - 8, seed.size() - 4};
    const auto outcomes = run_mutants(seed, hot, 600, 0x5EED0103, check_virtual_memory_input);
    EXPECT_GT(outcomes.count(""), 0u) << describe(outcomes);
    EXPECT_GE(outcomes.size(), 5u) << describe(outcomes);
}

} // namespace
} // namespace qorn::test
