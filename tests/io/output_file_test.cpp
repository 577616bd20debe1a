#include "io/output_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "io/file_reader.h"
#include "io/publish.h"
#include "support/error_text.h"
#include "support/temp_directory.h"

namespace qorn {
namespace {

namespace fs = std::filesystem;

class WriteOutputFile : public ::testing::Test {
protected:
    WriteOutputFile()
    {
        source.resize(600000);
        for (std::size_t i = 0; i < source.size(); ++i)
            source[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
        test::write_file(folder / "source.bin", source);
        reader = open_input_file(folder / "source.bin");
    }

    std::vector<std::uint8_t> slice(std::size_t offset, std::size_t count) const
    {
        return {source.begin() + static_cast<std::ptrdiff_t>(offset),
                source.begin() + static_cast<std::ptrdiff_t>(offset + count)};
    }

    test::TempDirectory folder;
    std::vector<std::uint8_t> source;
    FileReader reader;
};

TEST_F(WriteOutputFile, CopiesTheRangeIntoANewFileAndItsNewFolders)
{
    // One chunk exactly, one byte more, and a range that ends at the file's end.
    for (const auto& [offset, count] : {std::pair<std::uint64_t, std::uint64_t>{0, 262144}, {5, 262145}, {337855, 262145}}) {
        const fs::path target = folder / "out" / std::to_string(count) / std::to_string(offset);
        write_output_file(reader, offset, count, target);
        EXPECT_EQ(test::read_file(target), slice(offset, count)) << offset << " " << count;
    }
    // Nothing to copy still makes the file, even at the very end of the input.
    write_output_file(reader, source.size(), 0, folder / "empty/at-end");
    EXPECT_TRUE(test::read_file(folder / "empty/at-end").empty());
    EXPECT_EQ(test::error_of([&] { write_output_file(reader, source.size() + 1, 0, folder / "past/end"); }),
              "Read outside file: offset 600001, size 0");
    EXPECT_EQ(test::error_of([&] { write_output_file(reader, 10, source.size(), folder / "past/long"); }),
              "Read outside file: offset 10, size 600000");
    EXPECT_FALSE(fs::exists(folder / "past")) << "a range outside the input creates nothing";
}

TEST_F(WriteOutputFile, NeverTouchesWhatAlreadyExists)
{
    test::write_file(folder / "empty.txt", "");
    fs::create_directory(folder / "folder");
    fs::create_symlink(folder / "source.bin", folder / "link");
    for (const char* name : {"empty.txt", "folder", "link", "source.bin"})
        EXPECT_EQ(test::error_of([&] { write_output_file(reader, 0, 16, folder / name); }), "Output already exists")
            << name;
    EXPECT_TRUE(test::read_file(folder / "empty.txt").empty());
    EXPECT_TRUE(fs::is_empty(folder / "folder"));
    EXPECT_EQ(test::read_file(folder / "source.bin"), source);
    // A link to nothing is no file to write through.
    fs::create_symlink(folder / "nowhere", folder / "dangling");
    EXPECT_EQ(test::error_of([&] { write_output_file(reader, 0, 16, folder / "dangling"); }), "Output already exists");
    EXPECT_FALSE(fs::exists(folder / "nowhere"));
}

TEST_F(WriteOutputFile, ACopyThatFailsHalfWayLeavesNothingBehind)
{
    // The input is cut after it was opened, as when its disc image shrinks during the copy:
    // the second chunk can no longer be read. The folders made for the file go with it; the
    // one that was there stays.
    ASSERT_EQ(::truncate((folder / "source.bin").c_str(), 300000), 0);
    fs::create_directory(folder / "there");
    for (const char* target : {"out/partial.bin", "out/deeper/partial.bin", "there/new/partial.bin"})
        EXPECT_EQ(test::error_of([&] { write_output_file(reader, 0, source.size(), folder / target); }),
                  "File read failed")
            << target;
    EXPECT_EQ(test::paths_below(folder.path()), (std::vector<std::string>{"source.bin", "there/"}));
}

TEST_F(WriteOutputFile, AFolderThatCannotBeWrittenRefusesTheFile)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the superuser";
    fs::create_directory(folder / "locked");
    fs::permissions(folder / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(test::error_of([&] { write_output_file(reader, 0, 16, folder / "locked/out"); }),
              "Cannot create output file " + (folder / "locked/out").string() + " (Permission denied).");
}

// The guard of a command that fails half-way removes the folder that it made by the path with
// "." and ".." resolved, and nothing else: after a link, the folder above the link's target.
TEST(NewOutputFolder, AFailureRemovesOnlyTheFolderItsResolvedPathNamed)
{
    test::TempDirectory folder;
    fs::create_directories(folder / "real/inner");
    fs::create_directory_symlink("real/inner", folder / "linked");
    const struct {
        const char* given;
        const char* made;
    } cases[] = {{"x/y/..", "x"}, {"x/./y/", "x/y"}, {"linked/../made/deeper/..", "linked/../made"}};
    for (const auto& c : cases) {
        EXPECT_EQ(test::error_of([&] {
                      const NewOutputFolder guard(folder / c.given, "Output already exists");
                      EXPECT_EQ(guard.path(), folder / c.made);
                      EXPECT_TRUE(fs::is_directory(guard.path())) << c.given;
                      throw std::runtime_error("Output write failed");
                  }),
                  "Output write failed")
            << c.given;
        EXPECT_EQ(test::paths_below(folder.path()), (std::vector<std::string>{"linked/", "real/", "real/inner/"}))
            << c.given;
    }
}

// The ".." that a relative path starts with climb out of the working folder; only the ones
// after a name take it back.
TEST(NewOutputFolder, ARelativePathKeepsTheParentsItStartsWith)
{
    test::TempDirectory folder;
    fs::create_directories(folder / "work/here");
    const fs::path previous = fs::current_path();
    fs::current_path(folder / "work/here");
    EXPECT_EQ(test::error_of([&] {
                  const NewOutputFolder guard("../../made/x/..", "Output already exists");
                  EXPECT_EQ(guard.path(), "../../made");
                  EXPECT_TRUE(fs::is_directory(folder / "made"));
                  throw std::runtime_error("Output write failed");
              }),
              "Output write failed");
    fs::current_path(previous);
    EXPECT_EQ(test::paths_below(folder.path()), (std::vector<std::string>{"work/", "work/here/"}));
}

// A failure removes what the command published and the folders it made, each only while
// empty: what another writer put there stays with the folders that hold it. The folder of a
// finished command within another's goes when the other fails; what is published goes with
// the innermost folder that holds it.
TEST(NewOutputFolder, AFailureRemovesOnlyWhatTheCommandWrote)
{
    test::TempDirectory folder;
    EXPECT_EQ(test::error_of([&] {
                  const NewOutputFolder guard(folder / "new/out", "Output already exists");
                  publish_output_text(guard.path() / "mine/report.json", "{}\n", false);
                  publish_output_text(guard.path() / "shared/report.json", "{}\n", false);
                  test::write_file(guard.path() / "shared/theirs.txt", "theirs");
                  throw std::runtime_error("Output write failed");
              }),
              "Output write failed");
    EXPECT_EQ(test::paths_below(folder.path()),
              (std::vector<std::string>{"new/", "new/out/", "new/out/shared/", "new/out/shared/theirs.txt"}));
    fs::remove_all(folder / "new");

    EXPECT_EQ(test::error_of([&] {
                  const NewOutputFolder outer(folder / "new/outer", "Output already exists");
                  {
                      const NewOutputFolder inner(outer.path() / "inner/deeper", "Output already exists");
                      publish_output_text(inner.path() / "report.json", "{}\n", false);
                  }
                  create_folders(outer.path() / "empty/below");
                  publish_output_text(outer.path() / "report.json", "{}\n", false);
                  throw std::runtime_error("Output write failed");
              }),
              "Output write failed");
    EXPECT_EQ(test::paths_below(folder.path()), std::vector<std::string>{});

    // Within a check's folder that keeps what it wrote, a folder that goes on a failure takes
    // what was published into it.
    EXPECT_EQ(test::error_of([&] {
                  const NewOutputFolder check(folder / "check", "Output already exists",
                                              NewOutputFolder::OnFailure::keep_written);
                  publish_output_text(check.path() / "evidence.txt", "kept\n", false);
                  const NewOutputFolder reports(check.path() / "reports", "Output already exists");
                  publish_output_text(reports.path() / "report.json", "{}\n", false);
                  throw std::runtime_error("Output write failed");
              }),
              "Output write failed");
    EXPECT_EQ(test::paths_below(folder.path()), (std::vector<std::string>{"check/", "check/evidence.txt"}));
}

TEST(PathExists, AbsenceIsNoErrorButOtherFailuresAre)
{
    test::TempDirectory folder;
    test::write_file(folder / "file", "x");
    EXPECT_TRUE(path_exists(folder / "file"));
    EXPECT_FALSE(path_exists(folder / "none"));
    EXPECT_FALSE(path_exists(folder / "none/deeper"));
    EXPECT_FALSE(path_exists(folder / "file/below"));
    fs::create_symlink("loop", folder / "loop");
    EXPECT_EQ(test::error_of([&] { path_exists(folder / "loop"); }),
              "Cannot tell whether " + (folder / "loop").string() + " exists (Too many levels of symbolic links).");
}

} // namespace
} // namespace qorn
