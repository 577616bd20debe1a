/*
 * Opens small files and reads ranges from them, checking both the bytes and the exact error
 * messages. The fixture gives each of its tests a ten-byte file whose digits equal their offsets,
 * so a wrong offset shows in the result. The tests cover ranges outside the file, a lack of
 * memory, a file cut after opening, a second process handle on it, and paths that cannot be
 * opened.
 */
#include "io/file_reader.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_directory.h"
#include "support/error_text.h"

namespace qorn {
namespace {

// Success yields "no error", which cannot be mistaken for an exception with an empty message.
std::string message_of(auto&& action) { return test::error_of(action, "no error"); }

class FileReaderTest : public testing::Test {
protected:
    void SetUp() override
    {
        test::write_file(path, "0123456789");
        reader = open_input_file(path);
    }

    // Must stay above the path, whose initializer uses it; members are initialized in the order of
    // declaration.
    test::TempDirectory folder;
    std::filesystem::path path = folder / "data.bin";
    FileReader reader;
};

TEST_F(FileReaderTest, ReadsInsideTheFile)
{
    EXPECT_EQ(reader.size, 10u);
    std::vector<std::uint8_t> middle = read_file_range(reader, 3, 4);
    EXPECT_EQ(std::string(middle.begin(), middle.end()), "3456");
    std::vector<std::uint8_t> all = read_file_range(reader, 0, 10);
    EXPECT_EQ(std::string(all.begin(), all.end()), "0123456789");
    // An empty range may start exactly at the end; one byte further it is refused, as the next
    // test shows.
    EXPECT_TRUE(read_file_range(reader, 10, 0).empty());
}

TEST_F(FileReaderTest, RefusesRangesOutsideTheFile)
{
    struct Case {
        std::uint64_t offset, size;
        const char* message;
    };
    // The two largest values guard against overflow: 5 + UINT64_MAX wraps to 4 and UINT64_MAX + 1
    // to 0, and both sums would seem to lie inside the file.
    const Case cases[] = {
        {10, 1, "Read outside file: offset 10, size 1"},
        {11, 0, "Read outside file: offset 11, size 0"},
        {0, 11, "Read outside file: offset 0, size 11"},
        {5, UINT64_MAX, "Read outside file: offset 5, size 18446744073709551615"},
        {UINT64_MAX, 1, "Read outside file: offset 18446744073709551615, size 1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(message_of([&] { check_file_range(reader, c.offset, c.size); }), c.message);
        EXPECT_EQ(message_of([&] { read_file_range(reader, c.offset, c.size); }), c.message);
    }
}

// The address space that this process has mapped, in bytes.
std::uint64_t address_space_in_use()
{
    // The first number in statm is the total program size, counted in pages. If it cannot be read,
    // the result is 0.
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Memory for a range is asked for once the range is checked, and memory that cannot be had is
// refused with the file and the bytes that the range needs: a child of this process reads a
// range of a sparse file under a bound of its address space that cannot hold it.
TEST_F(FileReaderTest, MemoryThatARangeCannotHaveIsRefusedWithThePathAndTheNeed)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer ends a process whose allocation fails rather than fail the allocation";
#endif
    const std::filesystem::path large = folder / "large.bin";
    test::write_file(large, "");
    // Growing an empty file by truncation gives it 1073741824 bytes without writing data, and the
    // reader is opened afterwards so that it sees this size.
    ASSERT_EQ(::truncate(large.c_str(), 1 << 30), 0);
    const FileReader sparse = open_input_file(large);
    const std::string expected = "Not enough memory to read " + large.string() + ": it needs 1073741824 bytes";
    // Runs only in the child that EXPECT_EXIT starts, so the lowered limit never binds the test
    // process.
    const auto read_bounded = [&] {
        rlimit bound{};
        // Leaves 256 MiB above what is already mapped: room for ordinary small allocations, but
        // only a quarter of what the range needs.
        bound.rlim_cur = bound.rlim_max = address_space_in_use() + (256 << 20);
        if (::setrlimit(RLIMIT_AS, &bound) != 0)
            std::_Exit(2);
        const std::string message = message_of([&] { read_file_range(sparse, 0, sparse.size); });
        std::fputs(message.c_str(), stderr);
        // Code 1 means a wrong message and code 2 that the limit could not be set. The message
        // goes to stderr first, because the exit code alone would not show it.
        std::_Exit(message == expected ? 0 : 1);
    };
    EXPECT_EXIT(read_bounded(), testing::ExitedWithCode(0), "");
}

TEST_F(FileReaderTest, SizeIsTakenOnceAndAShrunkFileFailsTheRead)
{
    ASSERT_EQ(::truncate(path.c_str(), 4), 0);
    EXPECT_EQ(reader.size, 10u);
    // Bytes 2 to 7 pass the range check against the remembered size of 10, but only two of them
    // are still there.
    std::vector<std::uint8_t> buffer(6);
    EXPECT_EQ(message_of([&] { read_file_into(reader, 2, buffer); }), "File read failed");
    // The reader stays usable after a failed read.
    std::vector<std::uint8_t> head = read_file_range(reader, 0, 4);
    EXPECT_EQ(std::string(head.begin(), head.end()), "0123");
}

TEST_F(FileReaderTest, OpensAFileThatAnotherWriterHolds)
{
    // The descriptor stays open for writing while the file is opened again, so opening must not
    // depend on exclusive access.
    int writer = ::open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(writer, 0);
    FileReader second = open_input_file(path);
    EXPECT_EQ(second.size, 10u);
    ::close(writer);
}

TEST(FileReader, OpenFailures)
{
    test::TempDirectory folder;
    EXPECT_EQ(message_of([&] { open_input_file(folder / "missing.xbe"); }),
              "Cannot open " + (folder / "missing.xbe").string());
    // Linux lets a directory be opened for reading, so a successful open alone does not show that
    // the path is a file.
    EXPECT_EQ(message_of([&] { open_input_file(folder.path()); }), "Cannot open " + folder.path().string());
}

} // namespace
} // namespace qorn
