// The disc commands (list, extract, prepare, verify-disc, install-files, check-subtitles)
// as scripts see them: the real program on synthetic disc images, built for the release or
// with the inspection fixture as its supported release.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/file.h"
#include "io/text.h"
#include "settings/game_files.h"
#include "settings/settings.h"
#include "support/inspection_fixture.h"
#include "support/short_files.h"
#include "support/synthetic_target.h"
#include "support/temp_directory.h"
#include "tool_process.h"

namespace qorn {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using test::error_line;
using test::report_of;
using test::ToolOutcome;

// The runner's own check of the game files that an installation's settings name; returns
// the disc image it found.
fs::path runner_disc_of(const fs::path& installation)
{
    // The defaults go in before the file is read; the other order would let them overwrite what
    // the file names. Validation comes last, on the values that result from both.
    Settings settings;
    default_settings(settings, installation);
    read_settings(settings, installation / "data/local/settings.cfg");
    validate_game_files(settings, test::inspection_fixture_knowledge());
    return settings_disc_image_path(settings);
}

// The inode number tells whether a path still names the same file. A file that is written anew and
// moved into place has another number even when its bytes are equal, which a comparison of
// contents would miss.
ino_t inode_of(const fs::path& path)
{
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status.st_ino;
}

// Gives text the type that test::read_file() results are compared in, so that expected contents
// can be written as string literals.
std::vector<std::uint8_t> bytes_of(std::string_view text)
{
    return {text.begin(), text.end()};
}

// GoogleTest makes a new object of this class for each test, so the tests share neither folders
// nor images. Tool runs are given state, while images and outputs go into folder, which lets a
// test list folder and account for what it finds there.
class DiscCommands : public ::testing::Test {
protected:
    // For commands that work on any disc, such as list and extract, and for showing that the
    // others refuse the synthetic disc: the same image that passes verify-disc under fixture() is
    // turned down here.
    ToolOutcome release(const std::vector<std::string>& arguments) { return test::run_tool(arguments, state.path()); }
    ToolOutcome fixture(const std::vector<std::string>& arguments)
    {
        return test::run_fixture_tool(arguments, state.path());
    }

    // Returns the path as a string, ready to be an argument. A test that needs two images at the
    // same time must name the second one, since both would otherwise be game.iso.
    std::string write(const test::BuiltXiso& built, const std::string& name = "game.iso")
    {
        return built.write(folder / name).string();
    }

    test::TempDirectory state;
    test::TempDirectory folder;
    // Named here but not created, so a test can check that a refused command leaves no such folder
    // behind. It is built from folder and therefore has to be declared after it.
    const std::string out = (folder / "out").string();
    const std::vector<std::uint8_t> executable = test::inspection_fixture_executable().bytes;
    // Computed from the member above, and members are initialised in the order of their
    // declaration, so these two must not change places.
    const std::string executable_digest = test::sha256_text(executable);
};

TEST_F(DiscCommands, ListShowsOneDirectoryInNameOrder)
{
    // "media" and "Media" are one name on the disc.
    test::XisoBuilder twice = test::inspection_fixture_disc();
    twice.add_directory("Media/empty");
    EXPECT_EQ(release({"list", write(twice.build(), "twice.iso")}).out, error_line("Duplicate directory filename"));

    test::XisoBuilder plain = test::inspection_fixture_disc();
    // The names are chosen so that two orders differ: by plain bytes Zeta.bin would come first,
    // because 'Z' (5A) is below 'a' (61), while an order that ignores letter case puts it last,
    // after media.
    plain.add_file("Zeta.bin", "z").add_file("alpha.txt", "").add_directory("media/Empty");
    const test::BuiltXiso listed = plain.build();
    const std::string plain_iso = write(listed, "plain.iso");
    // Size and sector come from the places that the builder recorded, so the expectation follows
    // the image when the fixture disc changes. ordered_json keeps keys as inserted and compares
    // them in that order, so the order of the keys here is part of the check.
    auto listed_entry = [&](const std::string& name, const std::string& path, bool directory) {
        return ordered_json{{"name", name},
                            {"size", listed.places.at(path).second},
                            {"sector", listed.places.at(path).first},
                            {"directory", directory}};
    };
    const ordered_json expected_root = {
        {"format", "qorn-disc-v1"},
        {"entries",
         {listed_entry("alpha.txt", "alpha.txt", false), listed_entry("default.xbe", "default.xbe", false),
          listed_entry("media", "media", true), listed_entry("Zeta.bin", "Zeta.bin", false)}}};
    // Leaving the path out and giving an empty one must both list the root.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"list", plain_iso}, {"list", plain_iso, ""}}) {
        const ToolOutcome outcome = release(arguments);
        EXPECT_EQ(outcome.exit_code, 0);
        EXPECT_EQ(report_of(outcome), expected_root);
    }
    // Another letter case and the other separator find the same directory.
    const ordered_json empty = {{"format", "qorn-disc-v1"}, {"entries", ordered_json::array()}};
    EXPECT_EQ(report_of(release({"list", plain_iso, "MEDIA\\empty"})), empty);
    // Here too letter case does not count: by bytes Empty would stand before dlg.
    const ordered_json media = report_of(release({"list", plain_iso, "Media"}));
    ASSERT_EQ(media["entries"].size(), 2u);
    EXPECT_EQ(media["entries"][0]["name"], "dlg");
    EXPECT_EQ(media["entries"][1]["name"], "Empty");

    // The form of a path is checked as well as its existence. media/../media would lead to an
    // existing folder if ".." were followed, yet it is refused; /media begins with an empty
    // component, and a separator at the end has a message of its own.
    const struct {
        std::vector<std::string> arguments;
        std::string out;
    } refusals[] = {
        {{"list", plain_iso, "alpha.txt"}, error_line("Path is not a directory")},
        {{"list", plain_iso, "nothing"}, error_line("Disc file not found: nothing")},
        {{"list", plain_iso, "/media"}, error_line("Invalid disc path component")},
        {{"list", plain_iso, "media/../media"}, error_line("Invalid disc path component")},
        {{"list", plain_iso, "media/"}, error_line("Trailing disc path separator")},
        {{"list", (folder / "absent.iso").string()}, error_line("Cannot open " + (folder / "absent.iso").string())},
    };
    for (const auto& refusal : refusals) {
        const ToolOutcome refused = release(refusal.arguments);
        EXPECT_EQ(refused.exit_code, 1) << refusal.arguments.back();
        EXPECT_EQ(refused.out, refusal.out) << refusal.arguments.back();
    }
    // These zero bytes get the message for a file of another kind, not the one for an image that
    // is cut short.
    test::write_file(folder / "short.iso", std::vector<std::uint8_t>(0x10800, 0));
    EXPECT_EQ(release({"list", (folder / "short.iso").string()}).out, error_line("Not an Xbox XISO image"));
}

TEST_F(DiscCommands, ExtractCopiesOneFileAndReportsThePathAsTyped)
{
    test::XisoBuilder builder = test::inspection_fixture_disc();
    builder.add_file("media/empty.bin", "");
    const std::string iso = write(builder.build());
    // The disc stores default.xbe, so the name is found in another letter case, and the report
    // repeats it as it was typed. The folder out/sub does not exist yet: extract has to make it.
    const ToolOutcome outcome = release({"extract", iso, "DEFAULT.XBE", out + "/sub/default.xbe"});
    EXPECT_EQ(outcome.exit_code, 0);
    const ordered_json expected = {{"format", "qorn-extract-v1"}, {"file", "DEFAULT.XBE"}, {"bytes", executable.size()}};
    EXPECT_EQ(report_of(outcome), expected);
    EXPECT_EQ(test::read_file(out + "/sub/default.xbe"), executable);

    // A file of no bytes must still be created. An empty read alone would not prove that much; the
    // listing of out at the end of the test does, since it names "empty".
    const ToolOutcome empty = release({"extract", iso, "Media\\EMPTY.bin", out + "/empty"});
    EXPECT_EQ(report_of(empty), (ordered_json{{"format", "qorn-extract-v1"}, {"file", "Media\\EMPTY.bin"}, {"bytes", 0}}));
    EXPECT_TRUE(test::read_file(out + "/empty").empty());

    test::write_file(out + "/taken", "mine");
    // The disc image exists too, but as an output it gets its own message, so that check comes
    // before the one for an existing output. A folder in the output's place, as out is here,
    // counts as existing output.
    const struct {
        std::vector<std::string> arguments;
        std::string out;
    } refusals[] = {
        {{"extract", iso, "media", out + "/media"}, error_line("Extract requires a file path")},
        {{"extract", iso, "media/none.bin", out + "/none"}, error_line("Disc file not found: media/none.bin")},
        {{"extract", iso, "default.xbe", out + "/taken"}, error_line("Output already exists")},
        {{"extract", iso, "default.xbe", out}, error_line("Output already exists")},
        {{"extract", iso, "default.xbe", iso}, error_line("Extracted file cannot replace the disc image")},
    };
    for (const auto& refusal : refusals) {
        const ToolOutcome refused = release(refusal.arguments);
        EXPECT_EQ(refused.exit_code, 1) << refusal.arguments[2];
        EXPECT_EQ(refused.out, refusal.out) << refusal.arguments[2];
    }
    EXPECT_EQ(test::read_file(out + "/taken"), bytes_of("mine"));
    // Neither "media" nor "none" is listed, so the refused calls created nothing, not even an
    // empty file.
    EXPECT_EQ(test::paths_below(out), (std::vector<std::string>{"empty", "sub/", "sub/default.xbe", "taken"}));
}

// Stored names are bytes. One that is not UTF-8 lists with each such byte as ':' and two
// digits, which no stored name can hold (the reader refuses ':'), so the byte FF and the
// UTF-8 pair C3 BF ("ÿ") list apart, and each listed name leads list and extract back to its
// own entry, folders on the way too. A ':' that begins no such byte is refused.
TEST_F(DiscCommands, NamesThatDifferInBytesListApartAndLeadBackToTheirEntries)
{
    test::XisoBuilder builder = test::inspection_fixture_disc();
    // A hexadecimal escape runs on for as long as hexadecimal digits follow. The 's' after FC and
    // the '.' after E9 end theirs; a letter from a to f in that place would become part of the
    // escape and change the name.
    builder.add_file("\xFF", "byte").add_file("\xC3\xBF", "pair").add_file("m\xFCsik/caf\xE9.bin", "latin");
    const std::string iso = write(builder.build());
    const ordered_json root = report_of(release({"list", iso}));
    std::vector<std::string> names;
    for (const auto& entry : root["entries"])
        names.push_back(entry["name"]);
    // The order follows the stored bytes, not the listed text. "media" comes before "m:FCsik"
    // because 'e' (65) is below FC, although ':' (3A) is below 'e'; in the same way C3 comes
    // before FF, and so ":FF" is last.
    EXPECT_EQ(names, (std::vector<std::string>{"default.xbe", "media", "m:FCsik", "\xC3\xBF", ":FF"}));
    const ordered_json folder_listing = report_of(release({"list", iso, "m:FCsik"}));
    ASSERT_EQ(folder_listing["entries"].size(), 1u);
    EXPECT_EQ(folder_listing["entries"][0]["name"], "caf:E9.bin");

    // The last row changes the case of the letters and of the hexadecimal digits, and uses the
    // other separator; it must still reach the same file as the row before it.
    const struct {
        std::string path;
        std::string bytes;
    } extracted[] = {
        {":FF", "byte"}, {"\xC3\xBF", "pair"}, {"m:FCsik/caf:E9.bin", "latin"}, {"M:fcSIK\\CAF:e9.BIN", "latin"}};
    int index = 0;
    for (const auto& c : extracted) {
        // A number for each output, because extract refuses a path that already exists.
        const std::string output = out + "/" + std::to_string(index++);
        const ToolOutcome outcome = release({"extract", iso, c.path, output});
        EXPECT_EQ(report_of(outcome),
                  (ordered_json{{"format", "qorn-extract-v1"}, {"file", c.path}, {"bytes", c.bytes.size()}}))
            << c.path;
        EXPECT_EQ(test::read_file(output), bytes_of(c.bytes)) << c.path;
    }

    // The character of a byte's number (U+00FC for FC) names other bytes; so does a byte that
    // no name holds.
    EXPECT_EQ(release({"list", iso, "m\u00FCsik"}).out, error_line("Disc file not found: m\u00FCsik"));
    EXPECT_EQ(release({"extract", iso, "m:FCsik/caf:E8.bin", out + "/none"}).out,
              error_line("Disc file not found: m:FCsik/caf:E8.bin"));
    // The rows fail for different reasons: "C:x", ":F" and "a:" lack two digits after the colon,
    // ":G0" has a character that is no hexadecimal digit, and ":7F" and ":2F" are well formed but
    // lie below 80, where a byte is listed as itself or cannot be in a name.
    for (const std::string path : {"C:x", ":F", "a:", ":7F", ":2F", ":G0"}) {
        const ToolOutcome refused = release({"extract", iso, path, out + "/refused"});
        EXPECT_EQ(refused.out, error_line("Disc path " + path + " holds a ':' that is not a byte as list shows it "
                                          "(':' and two hexadecimal digits, 80 to FF)"))
            << path;
    }
    EXPECT_FALSE(fs::exists(out + "/refused"));
    EXPECT_FALSE(fs::exists(out + "/none"));
}

// Disc images that try to lead the reader astray: each is refused with a clear error, and
// nothing is written anywhere but the output folder.
TEST_F(DiscCommands, HostileDirectoryTreesAreRefused)
{
    struct Hostile {
        std::string name;
        test::BuiltXiso image;
        // The directory that list is asked for. Extract asks for "x" inside it, a file that need
        // not exist, since the walk to it must fail first.
        std::string path;
        std::string message;
        // What a preparation of every file wrote before the walk reached the bad part.
        std::vector<std::string> prepared;
    };
    const std::vector<std::string> executable_only{"default.xbe"};
    // The walk writes the files of a directory before it opens the folders inside it, so loop/file
    // is already there when loop/self is found to be bad.
    const std::vector<std::string> loop_file{"default.xbe", "loop/", "loop/file"};
    std::vector<Hostile> cases;
    // Encodes the directory's table directly, because a name with a separator in it would be split
    // if it were given as part of a path. The rest of the disc stays intact, which is why
    // default.xbe is still extracted before the walk opens "bad".
    auto with_raw = [&](const std::string& name, std::string stored) {
        test::XisoNode node;
        node.name = std::move(stored);
        test::XisoBuilder builder = test::inspection_fixture_disc();
        builder.add_raw_directory("bad", test::encode_directory_nodes({{0, node}}, 64));
        cases.push_back({name, builder.build(), "bad", "Invalid directory filename", executable_only});
    };
    with_raw("slash", "..\\/etc");
    with_raw("backslash", "a\\b");
    with_raw("dots", "..");
    // The length is given because a string made from the pointer alone would end at the zero byte
    // and be the valid name "a".
    with_raw("nul", std::string("a\0b", 3));
    // A terminal escape sequence that would clear the screen if a listing printed the name as it
    // is stored.
    with_raw("control", "a\x1B[2Jb");
    with_raw("delete", "a\x7F");
    with_raw("drive", "C:x");
    {
        // A directory that contains itself, and one that contains its parent.
        test::XisoBuilder builder = test::inspection_fixture_disc();
        // The entry starts with sector 0 and size 0 because the place of "loop" is not known until
        // build() has laid out the image. redirect() then points the finished entry at it.
        builder.add_file("loop/file", "x").add_entry("loop/self", 0, 0, test::xiso_directory);
        test::BuiltXiso built = builder.build();
        built.redirect("loop/self", built.places.at("loop").first, built.places.at("loop").second);
        cases.push_back({"self", built, "loop/self", "Cyclic or shared directory node", loop_file});
        // Built afresh, so that this image has the second redirect and not the first. The place
        // under the empty path is the root directory, so loop/self/loop leads back to loop.
        test::BuiltXiso upward = builder.build();
        upward.redirect("loop/self", upward.places.at("").first, upward.places.at("").second);
        cases.push_back({"parent", upward, "loop/self/loop", "Cyclic or shared directory node", loop_file});
    }
    {
        // An entry whose data lies past the end of the image stops the root's listing, so
        // even the executable is never found.
        test::XisoBuilder builder = test::inspection_fixture_disc();
        builder.add_directory("far");
        test::BuiltXiso built = builder.build();
        // Sector 0x00100000 is 1048576; times 2048 bytes that is 2147483648, and the 2048 bytes of
        // the folder itself bring the end to 2147485696, the number in the message.
        built.redirect("far", 0x00100000, 2048);
        cases.push_back({"outside", built, "far",
                         (folder / "outside.iso").string() + " is too short for an Xbox disc image: it holds " +
                             std::to_string(built.bytes.size()) + " bytes, and its folder far ends at byte 2147485696",
                         {}});
    }

    for (const Hostile& hostile : cases) {
        const std::string iso = write(hostile.image, hostile.name + ".iso");
        const fs::path target = folder / ("out-" + hostile.name);
        const std::string expected = error_line(hostile.message);
        EXPECT_EQ(release({"list", iso, hostile.path}).out, expected) << hostile.name;
        EXPECT_EQ(release({"extract", iso, hostile.path + "/x", (target / "x").string()}).out, expected)
            << hostile.name;
        // This needs fixture(): under release() the disc would be refused for its executable
        // before the tree is walked, and the message would be another one.
        const ToolOutcome prepared = fixture({"prepare", iso, target.string(), "--extract-all"});
        EXPECT_EQ(prepared.exit_code, 1) << hostile.name;
        EXPECT_EQ(prepared.out, expected) << hostile.name;
        // No inventory stands in place of an incomplete one.
        EXPECT_EQ(test::paths_below(target), hostile.prepared) << hostile.name;
    }
    // Looks at the direct children of folder, where a name such as "..\/etc" could have put
    // something beside its target. Anything that is neither an image nor a target folder fails
    // here.
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name.ends_with(".iso") || name.starts_with("out-")) << name;
    }
}

// An image cut short is named with what it holds and the end of what it lacks, by list and
// extract alike, and extract makes nothing.
TEST_F(DiscCommands, AnImageCutShortIsNamedWithWhatItHolds)
{
    // Each short image comes with its bytes and with the figures its message needs, so the
    // expected text is made from the same record as the file.
    for (const test::ShortFile& image : test::short_disc_images(test::inspection_fixture_disc().build())) {
        const fs::path iso = folder / image.name;
        test::write_file(iso, image.bytes);
        const std::string expected = error_line(test::too_short_message(iso, test::disc_image_kind, image));
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{"list", iso.string()}, {"extract", iso.string(), "default.xbe", out + "/x.xbe"}}) {
            const ToolOutcome outcome = release(arguments);
            EXPECT_EQ(outcome.exit_code, 1) << image.name << " " << arguments[0];
            EXPECT_EQ(outcome.out, expected) << arguments[0];
        }
    }
    // Extract makes missing folders for its output, so the absence of out shows that the image was
    // refused before that step.
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(DiscCommands, ASharedDirectoryIsListedButNotWalkedTwice)
{
    test::XisoBuilder builder = test::inspection_fixture_disc();
    builder.add_file("one/file", "x").add_entry("two", 0, 0, test::xiso_directory);
    test::BuiltXiso built = builder.build();
    // "two" now has the sector and size of "one": two entries, one directory, and no loop. Listing
    // "two" passes through that directory once and works; prepare walks the whole tree, comes to
    // it a second time and stops.
    built.redirect("two", built.places.at("one").first, built.places.at("one").second);
    const std::string iso = write(built);
    EXPECT_EQ(report_of(release({"list", iso, "two"}))["entries"][0]["name"], "file");
    EXPECT_EQ(fixture({"prepare", iso, out}).out, error_line("Cyclic or shared directory node"));
}

TEST_F(DiscCommands, PrepareWritesTheInventorySummaryAndExecutableReport)
{
    // The files try the selection rule from several sides. Of the .xvu files the one under media/
    // is extracted, whatever the case of its extension; of the .xbe files those in the root are,
    // but not media/nested.xbe. media/void has no file and so appears in the directory count
    // alone.
    test::XisoBuilder builder = test::inspection_fixture_disc();
    builder.add_file("media/Intro.XVU", "vertex program")
        .add_file("MEDIA2/skip.xvu", "not under media/")
        .add_file("media/sub/readme", "")
        .add_file("extra.xbe", "another executable")
        .add_file("media/nested.xbe", "only with --extract-all")
        .add_directory("media/void");
    const test::BuiltXiso built = builder.build();
    const std::string iso = write(built);

    const ToolOutcome outcome = fixture({"prepare", iso, out, "--extract-shaders"});
    ASSERT_EQ(outcome.exit_code, 0) << outcome.out;
    const ordered_json summary = report_of(outcome);
    // Takes the expected digest from the image's own bytes, at the sector times 2048. The sector
    // is widened to std::size_t first, so that the product is not computed in a narrower type.
    auto file_sha = [&](const std::string& path) {
        const auto [sector, size] = built.places.at(path);
        return test::sha256_text(std::span(built.bytes).subspan(std::size_t{sector} * 2048, size));
    };
    std::uint64_t script_bytes = 0;
    for (const test::FixtureScript& script : test::inspection_fixture_scripts())
        script_bytes += script.script.bytes.size();
    // The eight files are the five added above, default.xbe and the two scripts. The six
    // directories are the root, media, media/dlg, media/sub, media/void and MEDIA2. The numbers
    // 14, 16, 18 and 23 are the lengths of the texts added above. Extensions are counted in lower
    // case, so .XVU and .xvu share a row.
    const ordered_json expected = {
        {"format", "qorn-disc-preparation-v1"},
        {"complete", true},
        {"disc_size", built.bytes.size()},
        {"disc_sha256", test::sha256_text(built.bytes)},
        {"executable_sha256", executable_digest},
        {"files", 8},
        {"directories", 6},
        {"file_bytes", executable.size() + 14 + 16 + 18 + 23 + script_bytes},
        {"extracted", 3},
        {"reused", 0},
        {"extract_all", false},
        {"extensions",
         {{{"extension", ""}, {"files", 1}, {"bytes", 0}},
          {{"extension", ".bin"}, {"files", 2}, {"bytes", script_bytes}},
          {{"extension", ".xbe"}, {"files", 3}, {"bytes", executable.size() + 18 + 23}},
          {{"extension", ".xvu"}, {"files", 2}, {"bytes", 14 + 16}}}}};
    EXPECT_EQ(summary, expected);
    // The printed report ends with the elapsed time, which the file leaves out: cutting at that
    // key and closing the object again gives the file's exact bytes. With a time in it, the file
    // would differ after every run.
    const std::size_t elapsed = outcome.out.rfind(",\"elapsed_ms\":");
    EXPECT_EQ(test::read_file(out + "/disc-summary.json"), bytes_of(outcome.out.substr(0, elapsed) + "}\n"));
    EXPECT_EQ(test::paths_below(out), (std::vector<std::string>{"default.xbe", "disc-index.tsv", "disc-summary.json",
                                                      "executable.json", "extra.xbe", "media/", "media/Intro.XVU"}));
    EXPECT_EQ(test::read_file(out + "/default.xbe"), executable);
    EXPECT_EQ(ordered_json::parse(test::read_file(out + "/executable.json"))["sha256"], executable_digest);

    // Breadth first, names in case-insensitive order within each directory.
    std::string inventory = "path\tsector\tbytes\tsha256\n";
    // media and MEDIA2 are both visited before the folders inside media, so MEDIA2/skip.xvu stands
    // ahead of media/dlg/scn1b_e.bin. The size-zero readme gets a line like any other file.
    for (const std::string path : {"default.xbe", "extra.xbe", "media/Intro.XVU", "media/nested.xbe",
                                   "MEDIA2/skip.xvu", "media/dlg/scn1b_e.bin", "media/dlg/scn3_e.bin",
                                   "media/sub/readme"}) {
        const auto [sector, size] = built.places.at(path);
        inventory += path + "\t" + std::to_string(sector) + "\t" + std::to_string(size) + "\t" + file_sha(path) + "\n";
    }
    EXPECT_EQ(test::read_file(out + "/disc-index.tsv"), bytes_of(inventory));

    // A second run reuses what the first extracted. A third finds nothing different, and the
    // summary and the report stay the very files they were.
    const ino_t report_file = inode_of(out + "/executable.json");
    const ordered_json again = report_of(fixture({"prepare", iso, out, "--extract-shaders"}));
    EXPECT_EQ(again["extracted"], 0);
    EXPECT_EQ(again["reused"], 3);
    EXPECT_EQ(test::read_file(out + "/disc-index.tsv"), bytes_of(inventory));
    EXPECT_EQ(inode_of(out + "/executable.json"), report_file);
    // Read after the second run, not the first: that run changed the counts from 3 extracted and 0
    // reused to 0 and 3, so its summary differs. The executable's report has no such counts and
    // could be compared from the first run on.
    const ino_t summary_file = inode_of(out + "/disc-summary.json");
    EXPECT_EQ(report_of(fixture({"prepare", iso, out, "--extract-shaders"})), again);
    EXPECT_EQ(inode_of(out + "/disc-summary.json"), summary_file);

    // Everything, into the same folder.
    const ordered_json all = report_of(fixture({"prepare", iso, out, "--extract-all"}));
    // Of the eight files, three are in the folder from the earlier runs and are reused; the other
    // five are new.
    EXPECT_EQ(all["extracted"], 5);
    EXPECT_EQ(all["reused"], 3);
    EXPECT_EQ(all["extract_all"], true);
    EXPECT_EQ(test::read_file(out + "/media/dlg/scn3_e.bin"), test::inspection_fixture_scripts()[1].script.bytes);
}

TEST_F(DiscCommands, PrepareRefusesWhatItCannotStandBehind)
{
    test::XisoBuilder builder = test::inspection_fixture_disc();
    builder.add_file("extra.xbe", "another executable");
    const std::string iso = write(builder.build());
    // The inventory written before the failure is not kept.
    fs::create_directories(folder / "changed");
    test::write_file(folder / "changed/extra.xbe", "changed");
    const ToolOutcome differs = fixture({"prepare", iso, (folder / "changed").string()});
    EXPECT_EQ(differs.exit_code, 1);
    EXPECT_EQ(differs.out, error_line("Existing extracted file differs from disc: extra.xbe"));
    // default.xbe comes before extra.xbe in the walk, so it was already extracted when the
    // difference was found, and it stays.
    EXPECT_EQ(test::paths_below(folder / "changed"), (std::vector<std::string>{"default.xbe", "extra.xbe"}));

    // The release is checked before the output folder is made, as the next line shows.
    EXPECT_EQ(release({"prepare", iso, out}).out, error_line("Select the supported US Xbox release of Tumblewick."));
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(release({"prepare", iso, out, "--extract-everything"}).exit_code, 1);
}

TEST_F(DiscCommands, VerifyDiscAnswersWhetherTheImageIsTheSupportedRelease)
{
    // A disc with nothing but the executable, under a name in capitals, is enough: the check looks
    // for default.xbe without regard to letter case.
    test::XisoBuilder upper;
    upper.add_file("DEFAULT.XBE", executable);
    const test::BuiltXiso built = upper.build();
    const std::string iso = write(built);
    const ToolOutcome outcome = fixture({"verify-disc", iso});
    EXPECT_EQ(outcome.exit_code, 0);
    const ordered_json expected = {{"format", "qorn-install-disc-v1"},
                                   {"passed", true},
                                   {"source_sha256", executable_digest},
                                   {"disc_bytes", built.bytes.size()}};
    EXPECT_EQ(report_of(outcome), expected);
    // The output is the report alone, without the progress lines that install-files prints.
    EXPECT_EQ(outcome.out.find("QORN_PROGRESS"), std::string::npos);

    const std::string refusal = error_line("Select the supported US Xbox release of Tumblewick.");
    EXPECT_EQ(release({"verify-disc", iso}).out, refusal);
    std::vector<std::uint8_t> altered = executable;
    // One flipped bit keeps the size and the name, so the refusal must come from the contents.
    altered.back() ^= 1;
    test::XisoBuilder other;
    other.add_file("default.xbe", altered);
    EXPECT_EQ(fixture({"verify-disc", write(other.build(), "altered.iso")}).out, refusal);
    test::XisoBuilder none;
    // The right bytes under another name are not searched for: the executable is found by its name
    // or not at all.
    none.add_file("game.xbe", executable);
    EXPECT_EQ(fixture({"verify-disc", write(none.build(), "none.iso")}).out, error_line("Disc file not found: default.xbe"));
}

TEST_F(DiscCommands, InstallFilesPreparesAFolderTheRunnerAccepts)
{
    const std::string iso = write(test::inspection_fixture_disc().build());
    const fs::path install = folder / "install";
    fs::create_directories(install / "data/local");
    // The input mixes what a settings file may hold: both keys that the installation replaces, one
    // of them with a CR LF ending, an empty line, and a last line without a line end.
    test::write_file(install / "data/local/settings.cfg", "volume=40\nexecutable=old.xbe\r\ndisc=old.iso\n\nkey_a=13");

    std::vector<std::string> progress;
    // Appending an empty path adds a separator at the end; the report is expected to name the
    // folder without it.
    const ToolOutcome outcome = fixture({"install-files", iso, (install / "").string()});
    ASSERT_EQ(outcome.exit_code, 0) << outcome.out;
    const ordered_json expected = {{"format", "qorn-install-files-v1"},
                                   {"passed", true},
                                   {"source_sha256", executable_digest},
                                   {"copied_disc", false},
                                   {"directory", install.string()}};
    EXPECT_EQ(report_of(outcome, &progress), expected);
    EXPECT_EQ(progress, (std::vector<std::string>{"QORN_PROGRESS 0 Preparing game files",
                                                  "QORN_PROGRESS 100 Game files ready"}));
    // The two new lines come first and the old ones for the same keys are gone. volume=40, the
    // empty line and key_a=13 keep their order, and the last line gets the line end that it
    // lacked.
    EXPECT_EQ(test::read_file(install / "data/local/settings.cfg"),
              bytes_of("executable=data/local/default.xbe\ndisc=" + iso + "\nvolume=40\n\nkey_a=13\n"));
    EXPECT_EQ(test::paths_below(install), (std::vector<std::string>{"data/", "data/local/", "data/local/default.xbe",
                                                          "data/local/settings.cfg"}));
    // Without --copy-disc the settings name the image where it already was, and the folder holds
    // no copy of it.
    EXPECT_EQ(runner_disc_of(install), fs::path(iso));

    // With a copy of the image, reported per changed percent.
    const fs::path copied = folder / "copied";
    progress.clear();
    const ToolOutcome copy = fixture({"install-files", iso, copied.string(), "--copy-disc"});
    ASSERT_EQ(copy.exit_code, 0) << copy.out;
    EXPECT_EQ(report_of(copy, &progress)["copied_disc"], true);
    // An image as small as this one goes from 0 to 100 in one step, so no percentage between them
    // is reported.
    EXPECT_EQ(progress, (std::vector<std::string>{"QORN_PROGRESS 0 Copying your game image",
                                                  "QORN_PROGRESS 100 Copying your game image",
                                                  "QORN_PROGRESS 100 Game files ready"}));
    EXPECT_EQ(test::read_file(copied / "data/local/game.iso"), test::read_file(iso));
    EXPECT_EQ(runner_disc_of(copied), copied / "data/local/game.iso");
    EXPECT_EQ(test::paths_below(copied), (std::vector<std::string>{"data/", "data/local/", "data/local/default.xbe",
                                                         "data/local/game.iso", "data/local/settings.cfg"}));

    // The image already in place is not copied again.
    progress.clear();
    // Source and destination are the same file here. The line for 100 percent of copying is
    // absent, which shows that no copy ran, yet copied_disc is still true because the folder holds
    // its own image.
    const ToolOutcome in_place =
        fixture({"install-files", (copied / "data/local/game.iso").string(), copied.string(), "--copy-disc"});
    EXPECT_EQ(report_of(in_place, &progress)["copied_disc"], true);
    EXPECT_EQ(progress, (std::vector<std::string>{"QORN_PROGRESS 0 Copying your game image",
                                                  "QORN_PROGRESS 100 Game files ready"}));
}

// A folder reached through a link is refused, also by a ".." after one, which the system
// resolves from the link's target: by name it would name a folder that "ls" does not look in.
// A work file that a running install holds is refused as that install's.
TEST_F(DiscCommands, InstallFilesRefusesLinksLeftoversAndOtherReleases)
{
    const std::string iso = write(test::inspection_fixture_disc().build());
    fs::create_directories(folder / "real/data");
    fs::create_directory_symlink(folder / "real", folder / "linked");
    // Its ".." is "real", as the system reads it, not the folder that holds the link.
    fs::create_directory_symlink(folder / "real/data", folder / "deep");
    // Here the installation folder itself is an ordinary one and the link lies deeper, at
    // data/local, so the check has to go on below the folder that was named.
    fs::create_directories(folder / "game/data");
    fs::create_directories(folder / "elsewhere");
    fs::create_directory_symlink(folder / "elsewhere", folder / "game/data/local");
    // The work file of an install that still runs: it holds the file's lock (here this
    // process does).
    fs::create_directories(folder / "leftover/data/local");
    test::write_file(folder / "leftover/data/local/default.xbe.installing", "partial");
    // A flock lock belongs to the open file, so the tool, which opens the path for itself,
    // conflicts with it. O_CLOEXEC keeps the started tool from inheriting this descriptor and with
    // it a share in the lock.
    host::File running(::open((folder / "leftover/data/local/default.xbe.installing").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(running.descriptor(), LOCK_EX), 0);
    fs::create_directories(folder / "big/data/local");
    // 16 KiB is 16384 bytes, so this file is one byte over the limit.
    test::write_file(folder / "big/data/local/settings.cfg", std::string(16385, 'x'));
    fs::create_directories(folder / "zero/data/local");
    test::write_file(folder / "zero/data/local/settings.cfg", std::string("volume=3\n\0\n", 12));

    // The row for the running installation is the one whose output starts with a progress line:
    // the lock is met once the work has begun, whereas links, settings and arguments are checked
    // before it.
    const struct {
        std::vector<std::string> arguments;
        std::string out;
    } refusals[] = {
        {{"install-files", iso, "/"}, error_line("Choose an installation folder without links or junctions.")},
        {{"install-files", iso, (folder / "linked").string()},
         error_line("Choose an installation folder without links or junctions.")},
        {{"install-files", iso, (folder / "linked/sub").string()},
         error_line("Choose an installation folder without links or junctions.")},
        {{"install-files", iso, (folder / "deep/../beside").string()},
         error_line("Choose an installation folder without links or junctions.")},
        {{"install-files", iso, (folder / "game").string()},
         error_line("The game-data folder crosses a link or junction. This folder holds " +
                    (folder / "game/data/local").string() + ".")},
        {{"install-files", iso, (folder / "leftover").string()},
         "QORN_PROGRESS 0 Preparing game files\n" +
             error_line("Another installation is writing " +
                        (folder / "leftover/data/local/default.xbe.installing").string() +
                        ". Let it finish, or stop it, and try again.")},
        {{"install-files", iso, (folder / "big").string()},
         error_line("Existing settings file exceeds 16 KiB. " + (folder / "big/data/local/settings.cfg").string() +
                    " holds 16385 bytes: shorten it, or remove it, and try again.")},
        {{"install-files", iso, (folder / "zero").string()},
         error_line("Settings contain an embedded zero byte. Line 2 of " +
                    (folder / "zero/data/local/settings.cfg").string() +
                    " reads \"\\x00\": remove the zero byte, or the file, and try again.")},
        {{"install-files", iso, (folder / "fresh").string(), "--copy"},
         error_line("Unknown command or incorrect arguments; use --help")},
    };
    for (const auto& refusal : refusals) {
        const ToolOutcome refused = fixture(refusal.arguments);
        EXPECT_EQ(refused.exit_code, 1) << refusal.arguments[2];
        EXPECT_EQ(refused.out, refusal.out) << refusal.arguments[2];
    }
    // The refused run must leave the other installation's work file as it was and add nothing
    // beside it.
    EXPECT_EQ(test::read_file(folder / "leftover/data/local/default.xbe.installing"), bytes_of("partial"));
    EXPECT_EQ(test::paths_below(folder / "leftover"), (std::vector<std::string>{"data/", "data/local/",
                                                                      "data/local/default.xbe.installing"}));
    // Once that install is gone, its work file is a leftover that the next one takes over.
    running.close();
    EXPECT_EQ(fixture({"install-files", iso, (folder / "leftover").string()}).exit_code, 0);
    EXPECT_EQ(test::paths_below(folder / "leftover"), (std::vector<std::string>{"data/", "data/local/",
                                                                      "data/local/default.xbe",
                                                                      "data/local/settings.cfg"}));
    // Nothing was written through a link: "elsewhere" is still empty, and neither reading of
    // deep/../beside, in folder or in "real", has left a folder.
    EXPECT_TRUE(fs::is_empty(folder / "elsewhere"));
    EXPECT_FALSE(fs::exists(folder / "beside"));
    EXPECT_EQ(test::paths_below(folder / "real"), std::vector<std::string>{"data/"});
    EXPECT_EQ(release({"install-files", iso, (folder / "fresh").string()}).out,
              error_line("Select the supported US Xbox release of Tumblewick."));
    EXPECT_FALSE(fs::exists(folder / "fresh"));
}

TEST_F(DiscCommands, CheckSubtitlesProvesTheCorrectionsAgainstTheDisc)
{
    const std::string iso = write(test::inspection_fixture_disc().build());
    const ToolOutcome outcome = fixture({"check-subtitles", iso});
    ASSERT_EQ(outcome.exit_code, 0) << outcome.out;
    // Nine checks per script and two per entry: 9 + 4 and 9 + 2.
    const ordered_json expected = {
        {"format", "qorn-subtitle-check-v1"},
        {"passed", true},
        {"files", 2},
        {"checks", 24},
        {"changed_entries", 2},
        {"unchanged_entries", 1},
        {"changes",
         {{{"file", "scn1b_e.bin"}, {"entry", 0}, {"before", "Hello, world / Bye"}, {"after", "Hello world / Bye"}},
          {{"file", "scn3_e.bin"}, {"entry", 0}, {"before", "Go now"}, {"after", "Go now on"}}}}};
    // The two scripts have three entries together: entry 0 of each is changed, and the second
    // entry of scn1b_e.bin is the one that is not.
    EXPECT_EQ(report_of(outcome), expected);

    // The release's corrections know no script of any disc here.
    EXPECT_EQ(release({"check-subtitles", iso}).out,
              error_line("Subtitle check failed: scn1b_e.bin has the expected size"));
    test::XisoBuilder altered = test::inspection_fixture_disc();
    std::vector<std::uint8_t> changed = test::inspection_fixture_scripts()[1].script.bytes;
    // The size stays the same, so the script passes the size check and fails at the comparison
    // with the verified contents.
    changed[changed.size() - 1] ^= 0x20;
    // The path is spelled as the fixture disc has it, so this replaces the script. Another letter
    // case would add a second entry, as "Media" does in the list test.
    altered.add_file("media/dlg/scn3_e.bin", changed);
    EXPECT_EQ(fixture({"check-subtitles", write(altered.build(), "altered.iso")}).out,
              error_line("Subtitle check failed: scn3_e.bin matches the verified disc"));
    test::XisoBuilder missing;
    // The executable alone satisfies the release check, so the command gets as far as looking for
    // the first script.
    missing.add_file("default.xbe", executable);
    EXPECT_EQ(fixture({"check-subtitles", write(missing.build(), "missing.iso")}).out,
              error_line("Disc file not found: media/dlg/scn1b_e.bin"));
}

} // namespace
} // namespace qorn
