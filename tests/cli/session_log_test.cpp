/*
 * Checks the session log by comparing the complete file after each step. The log path belongs to
 * the whole process, so the test runs only if nothing has opened the log yet, and it sets the
 * state folder before the first open.
 */
#include "diagnostics/session_log.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "host/process.h"
#include "support/temp_directory.h"

namespace qorn {
namespace {

std::string text_of(const std::filesystem::path& path)
{
    const std::vector<std::uint8_t> bytes = test::read_file(path);
    return {bytes.begin(), bytes.end()};
}

TEST(SessionLog, OpensOnceAndBoundsEveryRecord)
{
    if (!session_log_path().empty())
        GTEST_SKIP() << "another test of this process opened the log first";
    test::TempDirectory state;
    ::setenv("XDG_STATE_HOME", state.path().c_str(), 1);

    open_session_log();
    const std::filesystem::path path = session_log_path();
    ASSERT_EQ(path.parent_path(), state.path() / "qorn" / "logs");
    const std::string name = path.filename().string();
    EXPECT_EQ(name.rfind("qorn-", 0), 0u);
    // The name ends with the process id and a four character extension: for id 1234 the last eight
    // characters are 1234.log.
    EXPECT_EQ(name.substr(name.size() - 4 - std::to_string(host::process_id()).size()),
              std::to_string(host::process_id()) + ".log");
    const std::string start = text_of(path);
    EXPECT_EQ(start.rfind("{\"type\":\"session_start\",\"pid\":" + std::to_string(host::process_id()), 0), 0u);

    // A second open must neither change the path nor add another start record.
    open_session_log();
    EXPECT_EQ(session_log_path(), path);
    EXPECT_EQ(text_of(path), start);

    // Exactly 256 KiB is written as it is; one byte more is replaced by an error record, and an
    // empty record leaves a bare line feed.
    const std::string largest(256 * 1024, 'a');
    write_log_record(largest);
    write_log_record(largest + "a");
    write_log_record("");
    EXPECT_EQ(text_of(path), start + largest + "\n" +
                                 "{\"type\":\"log_error\",\"message\":\"Record exceeds 256 KiB\"}\n" + "\n");
}

} // namespace
} // namespace qorn
