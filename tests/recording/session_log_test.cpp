/*
 * Checks the session log end to end: where the file is created, how a record is bounded, and that
 * appended records follow text put there by another writer. The log is state of the whole process,
 * so the two tests depend on which runs first. The first skips itself when a log is already open,
 * and the second opens one only when there is no descriptor yet. Both write through the log's
 * functions and compare the file's exact bytes afterwards.
 */
#include "recording/session_log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>

#include <string>

#include "host/file.h"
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
    // The tail is the process id plus the four characters of ".log". For a process id of 1234 the
    // last eight characters must be "1234.log".
    EXPECT_EQ(name.substr(name.size() - 4 - std::to_string(host::process_id()).size()),
              std::to_string(host::process_id()) + ".log");
    const std::string start = text_of(path);
    EXPECT_EQ(start.rfind("{\"type\":\"session_start\",\"pid\":" + std::to_string(host::process_id()), 0), 0u);

    // A second open must neither switch to another file nor add a second session_start record.
    open_session_log();
    EXPECT_EQ(session_log_path(), path);
    EXPECT_EQ(text_of(path), start);

    const std::string largest(256 * 1024, 'a');
    write_log_record(largest);
    // 262144 bytes is the largest record accepted. One byte more and the record is replaced by a
    // log_error line instead of being cut short, while an empty record still writes its newline.
    write_log_record(largest + "a");
    write_log_record("");
    EXPECT_EQ(text_of(path), start + largest + "\n" +
                                 "{\"type\":\"log_error\",\"message\":\"Record exceeds 256 KiB\"}\n" + "\n");
}

// The crash record writes through a descriptor of its own, and a reader may append notes:
// every record still lands whole after what is already there.
TEST(SessionLog, RecordsLandAtTheEndAfterAnotherWriter)
{
    test::TempDirectory state;
    if (session_log_descriptor() < 0) {
        ::setenv("XDG_STATE_HOME", state.path().c_str(), 1);
        open_session_log();
    }
    ASSERT_GE(session_log_descriptor(), 0);
    // Another open of the same file, found through the descriptor even when an earlier test
    // has removed the log's folder.
    const std::filesystem::path log = "/proc/self/fd/" + std::to_string(session_log_descriptor());
    const std::size_t start = text_of(log).size();

    write_log_record("{\"type\":\"first\"}");
    {
        const host::File other(::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
        ASSERT_TRUE(other.is_open());
        const std::string note = "{\"type\":\"other_writer\"}\n";
        ASSERT_TRUE(host::write_all(other, {reinterpret_cast<const std::uint8_t*>(note.data()), note.size()}));
    }
    write_log_record("{\"type\":\"second\"}");
    write_log_record("{\"type\":\"third\"}");
    EXPECT_EQ(text_of(log).substr(start), "{\"type\":\"first\"}\n{\"type\":\"other_writer\"}\n"
                                          "{\"type\":\"second\"}\n{\"type\":\"third\"}\n");
}

} // namespace
} // namespace qorn
