/*
 * Runs the subtitle check against a fixture disc image while one detail of the correction table is
 * altered, and compares the first error reported. The constructor writes the disc once per test,
 * and check then applies a change to a fresh copy of the fixture's knowledge, so cases in one loop
 * do not affect each other. An empty string from check means success, and the parsed report is
 * then left in a member for the test to read.
 */
#include "inspection/subtitle_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/error_text.h"
#include "support/inspection_fixture.h"
#include "support/temp_directory.h"

namespace qorn::inspection {
namespace {

using nlohmann::json;

class SubtitleCheck : public ::testing::Test {
protected:
    SubtitleCheck() { iso = test::inspection_fixture_disc().build().write(folder / "game.iso"); }

    // The check with the fixture's corrections changed by `change`.
    std::string check(const std::function<void(std::vector<DialogScriptPatch>&)>& change)
    {
        TargetKnowledge knowledge = test::inspection_fixture_knowledge();
        change(knowledge.dialog_script_patches);
        // The report is assigned only when the command returns and its output parses; after an
        // error it keeps its earlier value, which is why a test clears it before expecting a
        // refusal.
        return test::error_of([&] { report = json::parse(run_subtitle_check(iso, knowledge)); });
    }

    // The replacement rows need the offsets of the script as it was built, so the cases take them
    // from here.
    const test::BuiltSubtitleScript& first() const { return scripts[0].script; }

    // Declared before the path of the image, and ready by the time the constructor's body writes
    // into it.
    test::TempDirectory folder;
    std::filesystem::path iso;
    const std::vector<test::FixtureScript> scripts = test::inspection_fixture_scripts();
    json report;
};

TEST_F(SubtitleCheck, EveryScriptPassesItsNineChecksAndTwoPerEntry)
{
    ASSERT_EQ(check([](auto&) {}), "");
    // Two scripts at nine checks make 18; the other six are two for each of three entries.
    EXPECT_EQ(report["checks"], 24);
    EXPECT_EQ(report["files"], 2);
    // A table without rows would check nothing: it is refused, not passed.
    report = json();
    EXPECT_EQ(check([](auto& patches) { patches.clear(); }),
              "Subtitle check failed: the subtitle edit table is empty");
    EXPECT_TRUE(report.is_null());
}

TEST_F(SubtitleCheck, TheFirstFailedCheckNamesItself)
{
    const std::string failed = "Subtitle check failed: ";
    // The messages that start with the common prefix come from the check itself; the last two
    // cases fail with errors that lack it. Changes to p[1] also show that the first script gets
    // through before the second is reached.
    const struct {
        const char* what;
        std::function<void(std::vector<DialogScriptPatch>&)> change;
        std::string message;
    } cases[] = {
        {"another size", [](auto& p) { *p[0].expected_size += 1; }, failed + "scn1b_e.bin has the expected size"},
        {"no size", [](auto& p) { p[1].expected_size.reset(); }, failed + "scn3_e.bin has the expected size"},
        {"another digest", [](auto& p) { p[0].expected_sha256[5] ^= 1; }, failed + "scn1b_e.bin matches the verified disc"},
        {"edits out of order",
         [&](auto& p) {
             // A row for entry 1 is put in front of the fixture's own rows, so the offsets no
             // longer rise.
             p[0].replacements.insert(p[0].replacements.begin(),
                                      test::subtitle_replacement(first(), 1, 0, 1, "u"));
         },
         failed + "scn1b_e.bin edits are ordered"},
        {"a code dropped",
         [&](auto& p) { p[0].replacements = {test::subtitle_replacement(first(), 0, 6, 5, "")}; },
         failed + "scn1b_e.bin entry 0 keeps its timing and style codes"},
        {"a line break added",
         [&](auto& p) { p[0].replacements = {test::subtitle_replacement(first(), 1, 0, 0, "\n")}; },
         failed + "scn1b_e.bin entry 1 keeps its timing and style codes"},
        {"a letter outside the font",
         [&](auto& p) { p[0].replacements = {test::subtitle_replacement(first(), 0, 0, 1, "\xC3\x89")}; },
         failed + "scn1b_e.bin entry 0 contains only English font characters"},
        {"a cue label changed",
         [&](auto& p) {
             // The row is filled by hand because it aims at a label, while the helper used above
             // addresses an entry's text. One byte replaces one byte, so only the label's content
             // differs.
             DialogScriptReplacement row;
             row.offset = first().label_offsets[0];
             row.replaced_length = 1;
             row.text = {'C'};
             row.region_end = row.offset + 6;
             p[0].replacements = {row};
         },
         failed + "scn1b_e.bin keeps every cue label"},
        {"a script that is not on the disc",
         [](auto& p) { p[1].name = "scn9_e.bin"; }, "Disc file not found: media/dlg/scn9_e.bin"},
        {"a correction outside its script",
         [](auto& p) { p[0].replacements[0].region_end = *p[0].expected_size + 1; },
         "Dialog script correction lies outside the script"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check(c.change), c.message) << c.what;
}

TEST_F(SubtitleCheck, TheReleaseTableKnowsNoScriptYet)
{
    // The built-in table is not empty, or the message would say so. Its first row fails on the
    // size, which a missing and a different size report alike.
    EXPECT_EQ(test::error_of([&] { run_subtitle_check(iso, builtin_target_knowledge()); }),
              "Subtitle check failed: scn1b_e.bin has the expected size");
}

} // namespace
} // namespace qorn::inspection
