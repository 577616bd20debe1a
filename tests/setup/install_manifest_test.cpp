// The installation manifest: the rules of one entry, the order the setup writes entries in,
// and the reading of an earlier installation's manifest.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "install/install_manifest.h"
#include "setup_bench.h"
#include "support/error_text.h"
#include "support/temp_directory.h"

namespace qorn::setup {
namespace {

namespace fs = std::filesystem;

// One string holds either the accepted path or the text of the exception, so a case pins why an
// entry is refused and not merely that it is. An entry refused under the wrong rule fails here
// too.
TEST(ManifestEntry, RulesJudgeThePathWithBackslashesReadAsSeparators)
{
    struct Case {
        std::string text;
        // With this set, the two game files pass in their exact spelling and nothing else under
        // data/local does in these cases: data/local/game.iso is accepted, while
        // DATA/local/game.iso and data/local/GAME.ISO stay private user data.
        bool game_files;
        std::string outcome; // the path accepted, or the refusal
    };
    // The private names are matched as whole path components: build\logs is refused, but
    // build/logs.txt and build/capturesx are accepted. Their letter case does not matter, so
    // Logs/session.log is refused like logs/session.log. Dot components are refused rather than
    // resolved, which is why ./qorn fails although it stays inside the folder.
    const std::vector<Case> cases = {
        {"qorn", false, "qorn"},
        {"knowledge/supported_target.json", false, "knowledge/supported_target.json"},
        {"resources\\qorn.png", false, "resources/qorn.png"},
        {"logs.txt", false, "logs.txt"},
        {"capturesx/a", false, "capturesx/a"},
        {"build/capturesx", false, "build/capturesx"},
        {"build/logs.txt", false, "build/logs.txt"},
        {"data/local/game.iso", true, "data/local/game.iso"},
        {"data\\local\\default.xbe", true, "data/local/default.xbe"},
        {"", false, "Invalid path in installation manifest."},
        {"folder/", false, "Invalid path in installation manifest."},
        {"folder\\", false, "Invalid path in installation manifest."},
        {"/etc/passwd", false, "Invalid path in installation manifest."},
        {"\\\\server\\share\\x", false, "Invalid path in installation manifest."},
        {"C:\\Windows\\x", false, "Invalid path in installation manifest."},
        {"a:b", false, "Invalid path in installation manifest."},
        {"a\tb", false, "Invalid path in installation manifest."},
        {"a\rb", false, "Invalid path in installation manifest."},
        {std::string("a\0b", 3), false, "Invalid path in installation manifest."},
        {"..", false, "Invalid installation path."},
        {"a/../../outside", false, "Invalid installation path."},
        {"..\\outside", false, "Invalid installation path."},
        {"a\\..\\..\\b", false, "Invalid installation path."},
        {"./qorn", false, "Invalid installation path."},
        {"name.", false, "Invalid installation path."},
        {"folder /x", false, "Invalid installation path."},
        {"Logs/session.log", false, "The installation manifest includes private user data."},
        {"captures\\frame.png", false, "The installation manifest includes private user data."},
        {"data/local/game.iso", false, "The installation manifest includes private user data."},
        {"DATA/local/game.iso", true, "The installation manifest includes private user data."},
        {"data/local/settings.cfg", true, "The installation manifest includes private user data."},
        {"data/local/GAME.ISO", true, "The installation manifest includes private user data."},
        // What the runner writes into the installation.
        {"build/captures/frame-1-2/window.png", false, "The installation manifest includes private user data."},
        {"build\\logs", false, "The installation manifest includes private user data."},
    };
    for (const Case& c : cases) {
        std::string outcome;
        try {
            outcome = parse_manifest_entry(c.text, c.game_files).native();
        } catch (const std::exception& error) {
            outcome = error.what();
        }
        EXPECT_EQ(outcome, c.outcome) << c.text;
    }
    // Text that is not UTF-8 is refused by its conversion.
    EXPECT_NE(test::error_of([] { parse_manifest_entry("bad\xFF", false); }), "");
}

TEST(ManifestEntry, EntriesAreOrderedBySeparatorFirstThenCodeUnits)
{
    // The set is filled out of order, so the order read back comes from its comparison. The
    // backslash in data\localx is an ordinary character to the host's paths; nothing converts it
    // here, as parse_manifest_entry would.
    const EntrySet entries = {"vcruntime140.dll", "data/local/game.iso", "qorn",       "LICENSE",
                              "qorn-tool",        "data/local/default.xbe", "Uninstall", "resources/qorn.png",
                              "knowledge/supported_target.json", "msvcp140_1.dll", "msvcp140.dll",
                              "THIRD_PARTY_NOTICES.txt", "data\\localx", "\xEF\xBC\xA1", "\xF0\x9F\x98\x80"};
    // Capitals sort before small letters, so Uninstall (U is 0x55) precedes data (d is 0x64). In
    // the last pair, U+1F600 begins with the code unit 0xD83D, below 0xFF21, while its first byte
    // 0xF0 is above 0xEF.
    const std::vector<std::string> expected = {
        "LICENSE", "THIRD_PARTY_NOTICES.txt", "Uninstall", "data/local/default.xbe", "data/local/game.iso",
        "data\\localx", "knowledge/supported_target.json", "msvcp140.dll", "msvcp140_1.dll", "qorn", "qorn-tool",
        "resources/qorn.png", "vcruntime140.dll",
        // By UTF-16 code units a character beyond the basic plane (a surrogate) sorts before
        // U+FF21, although its UTF-8 bytes sort after.
        "\xF0\x9F\x98\x80", "\xEF\xBC\xA1"};
    std::vector<std::string> order;
    for (const fs::path& entry : entries)
        order.push_back(entry.native());
    EXPECT_EQ(order, expected);
    // A folder sorts before what lies in it. Neither a//b nor a/b is less than the other, so the
    // set takes them for one entry and cannot hold both.
    EXPECT_TRUE(PathOrder()("a", "a/b"));
    EXPECT_FALSE(PathOrder()("a/b", "a"));
    EXPECT_FALSE(PathOrder()("a//b", "a/b"));
    EXPECT_FALSE(PathOrder()("a/b", "a//b"));
}

// A line feed at the end adds no empty line, but an empty line in the middle is kept, so that the
// entry rules can refuse it. A carriage return without a line feed after it stays in the line,
// even at the end of the text, and is refused there as well.
TEST(ManifestEntry, LinesDropOnlyTheCarriageReturnBeforeALineFeed)
{
    EXPECT_EQ(manifest_lines("A\r\nB\nC"), (std::vector<std::string_view>{"A", "B", "C"}));
    EXPECT_EQ(manifest_lines("A\n\nB\n"), (std::vector<std::string_view>{"A", "", "B"}));
    EXPECT_EQ(manifest_lines("A\rB\r"), (std::vector<std::string_view>{"A\rB\r"}));
    EXPECT_TRUE(manifest_lines("").empty());
}

class PreviousManifest : public ::testing::Test {
protected:
    // Replaces the manifest in the test's folder and reads it back, giving the refusal's text, or
    // an empty string when the manifest is accepted.
    std::string read(const std::string& text)
    {
        test::write_file(folder / "install-manifest.txt", text);
        return test::error_of([&] { entries = read_previous_manifest(folder.path()); });
    }

    test::TempDirectory folder;
    // Assigned only when a read succeeds: after a refusal it still holds the entries of the last
    // accepted manifest.
    EntrySet entries;
};

TEST_F(PreviousManifest, IsReadUpToItsSizeLimitWithEitherLineEnd)
{
    // This must come before the first read(), while the folder has no manifest: a missing one
    // means no earlier entries and is no error, unlike the empty file refused below.
    EXPECT_EQ(test::error_of([&] { entries = read_previous_manifest(folder.path()); }), "");
    EXPECT_TRUE(entries.empty());

    // Mixed line ends, a repeated entry and a last line without a line feed are all accepted. The
    // repeated qorn collapses in the set, and game.iso passes because the reader allows the game
    // files.
    EXPECT_EQ(read("QORN-INSTALL-V1\r\nqorn\r\nresources\\qorn.png\nqorn\ndata/local/game.iso"), "");
    EXPECT_EQ(entries, (EntrySet{"qorn", "resources/qorn.png", "data/local/game.iso"}));

    // 262,144 bytes are read; one more is refused before it is read.
    std::string text = "QORN-INSTALL-V1\n";
    // The header line takes 16 bytes, so 262,127 letters and a line feed fill the file to exactly
    // 262,144. They form a single entry, which shows that the length of one name is not limited
    // separately.
    text += std::string(262144 - text.size() - 1, 'a') + "\n";
    EXPECT_EQ(read(text), "");
    EXPECT_EQ(read(text + "b"), "Invalid previous installation manifest.");
}

TEST_F(PreviousManifest, AnotherProgramsFileOrAnyBadEntryIsRefused)
{
    // The first line must match exactly; even a trailing space makes the folder another program's.
    EXPECT_EQ(read("QORN-INSTALL-V1 \nqorn\n"), "This folder belongs to another program. Choose an empty installation folder.");
    EXPECT_EQ(read("QORN-INSTALL-V2\n"), "This folder belongs to another program. Choose an empty installation folder.");
    EXPECT_EQ(read(""), "This folder belongs to another program. Choose an empty installation folder.");
    // One bad line refuses the whole manifest, although the entries around it are valid.
    EXPECT_EQ(read("QORN-INSTALL-V1\nqorn\n\nqorn-tool\n"), "Invalid path in installation manifest.");
    EXPECT_EQ(read("QORN-INSTALL-V1\n..\\..\\home\\player\\.bashrc\n"), "Invalid installation path.");
    EXPECT_EQ(read("QORN-INSTALL-V1\nlogs/session.log\n"), "The installation manifest includes private user data.");
}

TEST_F(PreviousManifest, WrittenEntriesReadBackInTheirOrder)
{
    // Given out of order on purpose: the file lists them in the set's order after the header, with
    // Uninstall first.
    const EntrySet written = {"qorn", "Uninstall", "data/local/default.xbe", "resources/qorn.png"};
    write_install_manifest(folder / "install-manifest.txt", written);
    EXPECT_EQ(test::lines_of(folder / "install-manifest.txt"),
              (std::vector<std::string>{"QORN-INSTALL-V1", "Uninstall", "data/local/default.xbe", "qorn",
                                        "resources/qorn.png"}));
    EXPECT_EQ(test::error_of([&] { entries = read_previous_manifest(folder.path()); }), "");
    EXPECT_EQ(entries, written);
    // A manifest is published whole and never replaces one that is there.
    EXPECT_NE(test::error_of([&] { write_install_manifest(folder / "install-manifest.txt", written); }), "");
}

} // namespace
} // namespace qorn::setup
