/*
 * Checks what a caller of the tool sees at the end of a command: the result line, the exit status,
 * the usage text and the progress lines. Results and statuses are tested by passing literal text
 * to the functions. Progress needs the real standard output, so that test redirects descriptor 1
 * and restores it before comparing.
 */
#include "cli/tool.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "checks/check_failure.h"
#include "cli/progress.h"
#include "cli/usage.h"
#include "support/temp_directory.h"

namespace qorn::cli {
namespace {

TEST(ToolOutput, ElapsedTimeIsAppendedInsideTheResultObject)
{
    const std::string result = "{\"format\":\"qorn-x-v1\",\"passed\":true}";
    // The time has six significant digits, so 1234567.8 turns into exponent form, while 0.000123
    // is still written out.
    EXPECT_EQ(with_elapsed_time(result, 1234567.8),
              "{\"format\":\"qorn-x-v1\",\"passed\":true,\"elapsed_ms\":1.23457e+06}\n");
    EXPECT_EQ(with_elapsed_time(result, 12.5), "{\"format\":\"qorn-x-v1\",\"passed\":true,\"elapsed_ms\":12.5}\n");
    EXPECT_EQ(with_elapsed_time(result, 0.000123), "{\"format\":\"qorn-x-v1\",\"passed\":true,\"elapsed_ms\":0.000123}\n");
}

TEST(ToolOutput, AFailedCheckEndsWithStatusThreeWhateverTheCommand)
{
    EXPECT_EQ(exit_status_of("{\"format\":\"qorn-input-check-v1\",\"passed\":false}", 0), 3);
    // One failed case inside a nested list is enough, even next to a passed one.
    EXPECT_EQ(exit_status_of("{\"format\":\"a\",\"cases\":[{\"passed\":true},{\"passed\":false}]}", 0), 3);
    EXPECT_EQ(exit_status_of("{\"format\":\"a\",\"passed\":true}", 0), 0);
    // A title that spells the words inside a string is escaped and cannot pass for a result.
    EXPECT_EQ(exit_status_of("{\"format\":\"a\",\"title\":\"\\\"passed\\\":false\"}", 0), 0);
    // The command's own refusal status stays.
    EXPECT_EQ(exit_status_of("{\"format\":\"qorn-xbe-v1\",\"supported\":false}", 2), 2);
    // A check whose own expectation fails ends the same way; one that could not run does not.
    EXPECT_EQ(failure_status_of(checks::CheckFailure("Offline audio check failed")), 3);
    EXPECT_EQ(failure_status_of(std::runtime_error("Use a fresh performance check directory")), 1);
}

TEST(ToolOutput, UsageTextHasItsTitleThirtySixCommandLinesAndFourLimits)
{
    const std::string usage(usage_text());
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < usage.size();) {
        const std::size_t end = usage.find('\n', at);
        // Also keeps the loop finite: without a line feed, end + 1 would wrap to 0 and the text
        // would be read from the start again.
        ASSERT_NE(end, std::string::npos) << "every line ends with a line feed";
        lines.push_back(usage.substr(at, end - at));
        at = end + 1;
    }
    // One title, 36 commands and four limits make 41. The assertion also protects the indexing
    // below.
    ASSERT_EQ(lines.size(), 41u);
    EXPECT_EQ(lines.front(), "Tumblewick native tools");
    for (std::size_t i = 1; i <= 36; ++i)
        EXPECT_EQ(lines[i].rfind("  qorn-tool ", 0), 0u) << lines[i];
    EXPECT_EQ(lines.back(), "Partial batches return 3 unless --allow-partial is explicitly supplied.");
}

TEST(ProgressLines, AreWrittenWholeAndFlushedToStandardOutput)
{
    test::TempDirectory folder;
    const std::filesystem::path capture = folder / "out.txt";
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int file = ::open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Checked before the redirection, so a failed open leaves standard output as it was.
    ASSERT_GE(file, 0);
    ::dup2(file, 1);
    // No flush follows these calls on purpose: report_progress has to flush by itself for the read
    // below to find the lines.
    report_progress(0, "Copying your game image");
    report_progress(100, "Game files ready");
    // Read while standard output still points at the file: the lines must already be there.
    std::ifstream in(capture, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ::dup2(saved, 1);
    ::close(saved);
    ::close(file);
    // Compared only after the restore, so that a failure message reaches the real standard output.
    EXPECT_EQ(written, "QORN_PROGRESS 0 Copying your game image\nQORN_PROGRESS 100 Game files ready\n");
}

} // namespace
} // namespace qorn::cli
