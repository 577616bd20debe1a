/*
 * Checks which symbolic link a path is reported to cross, what is said when links cannot be
 * followed, and how text is appended to a path, with real links made in a fresh temporary folder
 * for the link tests.
 */
#include "io/paths.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/error_text.h"
#include "support/temp_directory.h"

namespace qorn {
namespace {

// A folder whose links cannot be followed is named with the reason, in a sentence.
TEST(CrossesLink, AFolderWhoseLinksCannotBeFollowedIsNamedWithTheReason)
{
    const test::TempDirectory folder;
    // The target is the relative name "loop", so the link points at itself and following it never
    // ends.
    std::filesystem::create_directory_symlink("loop", folder / "loop");
    // A name of 300 characters is past the usual limit of 255 bytes for one name, so the lookup
    // fails before "data" matters.
    const struct {
        std::filesystem::path path;
        const char* reason;
    } cases[] = {
        {folder / std::string(300, 'x') / "data", "File name too long"},
        {folder / "loop/data", "Too many levels of symbolic links"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(test::error_of([&] { crosses_link(c.path); }),
                  "Cannot follow the links of " + c.path.string() + " (" + c.reason + ").");
}

// A refusal names the link that the path crosses: the first on it, wherever it leads.
TEST(CrossedLink, TheFirstEntryThatIsALink)
{
    const test::TempDirectory folder;
    std::filesystem::create_directories(folder / "real/inner");
    test::write_file(folder / "file", "x");
    std::filesystem::create_directory_symlink(folder / "real", folder / "outer");
    std::filesystem::create_directory_symlink(folder / "real/inner", folder / "real/link");
    const struct {
        std::filesystem::path path;
        // Empty means that no link is crossed. For "file/.." the answer is the whole path,
        // although "file" is a plain file.
        std::optional<std::filesystem::path> link;
    } cases[] = {
        {folder / "real/inner/missing", std::nullopt},
        {folder / "outer", folder / "outer"},
        {folder / "outer/link/missing/deeper", folder / "outer"},
        {folder / "real/link/missing", folder / "real/link"},
        {folder / "file/..", folder / "file/.."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(crossed_link(c.path), c.link) << c.path;
}

TEST(AppendNarrowPath, AppendsTheTextToTheLastName)
{
    std::filesystem::path path = "/data/settings.cfg";
    // The text joins the last name; operator/= would give "/data/settings.cfg/.tmp" instead.
    append_narrow_path(path, ".tmp");
    EXPECT_EQ(path, "/data/settings.cfg.tmp");
}

} // namespace
} // namespace qorn
