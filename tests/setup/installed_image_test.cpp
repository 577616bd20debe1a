// The disc image that an existing installation plays from: its settings' last "disc=" line,
// or its own copy.
#include <gtest/gtest.h>

#include <string>

#include "install/installed_image.h"
#include "support/error_text.h"
#include "support/temp_directory.h"

namespace qorn::setup {
namespace {

namespace fs = std::filesystem;

class InstalledImage : public ::testing::Test {
protected:
    InstalledImage()
    {
        fs::create_directories(folder / "data/local");
        test::write_file(elsewhere, "an image elsewhere");
    }

    void settings(const std::string& text) { test::write_file(folder / "data/local/settings.cfg", text); }
    void copy() { test::write_file(folder / "data/local/game.iso", "the copy"); }

    fs::path find(bool& holds_copy) { return find_installed_game_image(folder.path(), holds_copy); }

    test::TempDirectory folder;
    test::TempDirectory outside;
    fs::path elsewhere = outside / "game.iso";
};

TEST_F(InstalledImage, TheLastDiscLineWinsAndIsJudgedAlone)
{
    copy();
    bool holds_copy = true;
    settings("disc=data/local/game.iso\n");
    EXPECT_EQ(find(holds_copy), folder / "data/local/game.iso");
    EXPECT_TRUE(holds_copy);

    settings("disc=data/local/game.iso\r\nvolume=2\ndisc=" + elsewhere.string() + "\r\n");
    EXPECT_EQ(find(holds_copy), elsewhere);
    EXPECT_FALSE(holds_copy);

    // Keys are exact; a later refused line is not replaced by an earlier good one.
    holds_copy = true;
    settings("disc=" + elsewhere.string() + "\nDisc=other\n disc=other\ndisc=" + (outside / "missing").string() + "\n");
    EXPECT_EQ(find(holds_copy), folder / "data/local/game.iso");
    EXPECT_TRUE(holds_copy);

    // An empty value names the folder, which is no image.
    settings("disc=\n");
    EXPECT_EQ(find(holds_copy), folder / "data/local/game.iso");
    holds_copy = false;
    EXPECT_EQ(find(holds_copy), fs::path());
    EXPECT_FALSE(holds_copy);
}

TEST_F(InstalledImage, LinksOversizedSettingsAndBadTextAreNotTaken)
{
    fs::create_symlink(elsewhere, outside / "link.iso");
    bool holds_copy = true;
    settings("disc=" + (outside / "link.iso").string() + "\n");
    EXPECT_EQ(find(holds_copy), fs::path());
    EXPECT_TRUE(holds_copy);

    copy();
    const std::string line = "disc=" + elsewhere.string() + "\n";
    settings(line + std::string(16384 - line.size(), '#'));
    EXPECT_EQ(find(holds_copy), elsewhere);
    holds_copy = true;
    settings(line + std::string(16385 - line.size(), '#'));
    EXPECT_EQ(find(holds_copy), folder / "data/local/game.iso");

    // A damaged value names nothing; the copy is offered all the same.
    settings("disc=bad\xFF\n");
    holds_copy = true;
    EXPECT_EQ(find(holds_copy), folder / "data/local/game.iso");
    // Nor does a value holding a NUL, of which the host would read only what comes before it.
    settings("disc=" + elsewhere.string() + std::string(1, '\0') + "more\n");
    EXPECT_EQ(find(holds_copy), folder / "data/local/game.iso");
}

} // namespace
} // namespace qorn::setup
