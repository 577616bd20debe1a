/*
 * Publishes small files into fresh temporary folders and checks the bytes, the names left beside
 * the target and the error texts. The third argument of the publish call decides whether an
 * existing target may be replaced. Several tests take away the folder's write permission to prove
 * that nothing was written or that a failure keeps the old file. Those tests give the permission
 * back before they read the results. The naming of temporaries is checked against a staged file as
 * well as against a table of names.
 */
#include "io/publish.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/error_text.h"
#include "support/temp_directory.h"

namespace qorn {
namespace {

// The span points into the text and copies nothing, so the text must outlive it; string literals
// do. A literal's closing NUL is not part of the view: "old" gives 3 bytes.
std::span<const std::uint8_t> bytes_of(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string text_of(const std::filesystem::path& path)
{
    std::vector<std::uint8_t> bytes = test::read_file(path);
    return {bytes.begin(), bytes.end()};
}

// Directory iteration has no defined order, so the names are sorted to make the result comparable
// with a fixed list.
std::vector<std::string> names_in(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PublishOutputFile, CreatesTheFolderChainAndTheFile)
{
    test::TempDirectory folder;
    std::filesystem::path target = folder / "data/local/settings.cfg";
    // Neither "data" nor "data/local" exists yet, so the call has to create both before it can
    // write the file.
    publish_output_file(target, bytes_of("volume=5\n"), true);
    EXPECT_EQ(text_of(target), "volume=5\n");
    // Comparing the whole listing, not just looking for the target, also shows that no temporary
    // file stayed in the folder.
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"settings.cfg"});
}

TEST(PublishOutputFile, ReplacesOrRefusesAnExistingTarget)
{
    test::TempDirectory folder;
    std::filesystem::path target = folder / "report.json";
    publish_output_file(target, bytes_of("old"), false);

    // The failure added after the call does not throw, so a publish that wrongly succeeds is
    // reported and the checks below still run.
    try {
        publish_output_file(target, bytes_of("new"), false);
        ADD_FAILURE() << "replaced a target without being allowed to";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Cannot publish output; destination may already exist");
    }
    EXPECT_EQ(text_of(target), "old");
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"report.json"}) << "no temporary file left";

    // With replacement allowed, the same target that was refused above now takes the new bytes,
    // again with nothing left beside it.
    publish_output_file(target, bytes_of("newer"), true);
    EXPECT_EQ(text_of(target), "newer");
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"report.json"});
}

TEST(PublishOutputFile, IdenticalBytesLeaveTheTargetUntouched)
{
    test::TempDirectory folder;
    std::filesystem::path target = folder / "same.bin";
    // The values wrap at 256, so the last byte, at index 19999, is 31. The size makes the
    // comparison run over far more than a few bytes.
    std::vector<std::uint8_t> data(20000);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i);
    publish_output_file(target, data, true);
    struct stat before {};
    ASSERT_EQ(::stat(target.c_str(), &before), 0);

    // A read-only folder would make any write fail, so success proves nothing was written.
    std::filesystem::permissions(folder.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // A failure here is recorded without leaving the test, so the next line still restores the
    // permissions. Without them the temporary folder could not be emptied.
    EXPECT_NO_THROW(publish_output_file(target, data, true));
    std::filesystem::permissions(folder.path(), std::filesystem::perms::owner_all);

    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    // A file moved over the target would bring another inode number, while a rewrite in place
    // would keep the inode but change the modification time. The two checks together cover both
    // ways of writing.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

    // Flipping the lowest bit turns the last byte from 31 into 30 and keeps the size. A comparison
    // that looked at the size or the first bytes alone would wrongly skip this publish.
    data.back() ^= 1;
    publish_output_file(target, data, true);
    EXPECT_EQ(test::read_file(target), data);
}

TEST(PublishOutputFile, AStaleTemporaryFileDoesNotBlock)
{
    // A crash between creating the temporary file and the rename leaves it behind; the next
    // publish of the same target must still go through.
    test::TempDirectory folder;
    std::filesystem::path target = folder / "storage.key";
    // The leftover has the target's name with a plain ".tmp" and no tag. The publish must neither
    // stop at it nor touch it, hence the check for "half" at the end.
    test::write_file(folder / "storage.key.tmp", "half");
    publish_output_file(target, bytes_of("0123456789abcdef0123456789abcdef"), false, true);
    EXPECT_EQ(text_of(target), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(text_of(folder / "storage.key.tmp"), "half");
}

// What a writer killed before its move leaves is known for a temporary of that target and of
// no other: by the name that a staged file really takes, and by near misses of it.
TEST(PublishOutputFile, ATemporaryIsKnownByItsTargetsNameAndTag)
{
    test::TempDirectory folder;
    // The staged file stays in scope while its name is examined, so the name tested is one that
    // the writer really chose.
    std::optional<StagedFile> staged = StagedFile::create(folder / "settings.cfg");
    ASSERT_TRUE(staged.has_value());
    // This ties the recogniser to the writer: if the naming changed on one side alone, the table
    // below could still pass but this check would fail.
    EXPECT_TRUE(is_publish_temporary(staged->temporary().filename().native(), "settings.cfg"))
        << staged->temporary();

    // An accepted name is the target's name, a dot, sixteen lower-case hexadecimal digits and
    // ".tmp", with nothing before or after. Each refused row breaks one part of that shape.
    const struct {
        const char* name;
        bool temporary;
    } cases[] = {
        {"settings.cfg.0123456789abcdef.tmp", true},
        {"settings.cfg.0123456789abcde.tmp", false},   // a digit short
        {"settings.cfg.0123456789abcdef0.tmp", false}, // a digit more
        {"settings.cfg.0123456789ABCDEF.tmp", false},  // the tag is written in lower case
        {"settings.cfg.0123456789abcdeg.tmp", false},
        {"settings.cfg_0123456789abcdef.tmp", false},
        {"settings.cfg.0123456789abcdef.tmq", false},
        {"settings.cfh.0123456789abcdef.tmp", false},  // another target's
        {"settings.0123456789abcdef.tmp", false},
        {"xsettings.cfg.0123456789abcdef.tmp", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_publish_temporary(c.name, "settings.cfg"), c.temporary) << c.name;
}

TEST(PublishOutputFile, FailuresLeaveTheOldTarget)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "a read-only folder does not stop root";
    test::TempDirectory folder;
    std::filesystem::path target = folder / "out.txt";
    publish_output_file(target, bytes_of("kept"), true);
    // Read and search permission remain, so the existing target can still be opened and compared;
    // creating a new name in the folder is what fails.
    std::filesystem::permissions(folder.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    try {
        publish_output_file(target, bytes_of("lost"), true);
        ADD_FAILURE() << "published into a read-only folder";
    } catch (const std::runtime_error& error) {
        // The message names the target that the caller asked for, not the temporary file whose
        // creation failed.
        EXPECT_EQ(error.what(), "Cannot create temporary output file for " + target.string() + " (Permission denied).");
    }
    std::filesystem::permissions(folder.path(), std::filesystem::perms::owner_all);
    EXPECT_EQ(text_of(target), "kept");
}

TEST(PublishOutputFile, AFileInPlaceOfTheFolderFailsWithTheFolderAndTheReason)
{
    test::TempDirectory folder;
    test::write_file(folder / "data", "not a folder");
    // "data" is a plain file, so "data/local" cannot be made below it. The error names the folder
    // that was to be created, and the file in the way keeps its content.
    EXPECT_EQ(test::error_of([&] { publish_output_file(folder / "data/local/settings.cfg", bytes_of("x"), true); }),
              "Cannot create the folder " + (folder / "data/local").string() + " (Not a directory).");
    EXPECT_EQ(text_of(folder / "data"), "not a folder");
}

} // namespace
} // namespace qorn
