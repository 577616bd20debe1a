/*
 * Runs the disc preparation command on disc images built in a temporary folder, and checks the
 * extension rule for disc names by itself. The fixture builds one executable and the knowledge
 * that accepts it; prepare puts it on a disc, runs the command and returns the error text, empty
 * on success. The output folder lasts for the whole test, so a second run meets the files of the
 * first.
 */
#include "inspection/disc_preparation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/error_text.h"
#include "support/synthetic_target.h"
#include "support/temp_directory.h"
#include "support/xbe_builder.h"
#include "support/xiso_builder.h"

namespace qorn::inspection {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(DiscNameExtension, FromTheLastDotInLowerCase)
{
    // A leading dot starts no extension, so .hidden has none but .a.b has .b. A colon ends the
    // name: name.c:data.d gives .c and a:b.c nothing.
    const struct {
        const char* name;
        const char* extension;
    } cases[] = {
        {"default.XBE", ".xbe"}, {"a.b.Xvu", ".xvu"}, {"noext", ""},   {".hidden", ""}, {"x", ""},
        {".", ""},               {"..", ""},          {"trail.", "."}, {"a..", "."},    {"a:b.c", ""},
        {"name.c:data.d", ".c"}, {"ab", ""},          {".a.b", ".b"},  {"Ä.BIN", ".bin"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(disc_name_extension(c.name), c.extension) << c.name;
}

class DiscPreparation : public ::testing::Test {
protected:
    DiscPreparation()
    {
        executable = test::XbeBuilder().build().bytes;
        knowledge = test::knowledge_for_executable(executable);
    }

    // The disc is taken by value, so default.xbe goes into a copy and a test can pass the same
    // builder again. After an error, summary still holds the previous result.
    std::string prepare(test::XisoBuilder disc, PreparationMode mode)
    {
        disc.add_file("default.xbe", executable);
        const fs::path iso = disc.build().write(folder / "game.iso");
        return test::error_of([&] { summary = json::parse(run_prepare_command(iso, folder / "out", mode, knowledge)); });
    }

    test::TempDirectory folder;
    std::vector<std::uint8_t> executable;
    TargetKnowledge knowledge;
    json summary;
};

TEST_F(DiscPreparation, AtMost65536DirectoriesWithTheRoot)
{
    // Empty directories take no sectors: 64 folders of 1022 or 1023 each, and the root.
    auto disc = [](int total) {
        test::XisoBuilder builder;
        // Counts the root and the 64 folders, so the loop adds 65536 - 65 = 65471 more for the
        // largest disc allowed.
        int made = 1 + 64;
        for (int folder = 0; folder < 64; ++folder)
            builder.add_directory("f" + std::to_string(folder));
        for (int index = 0; made < total; ++index, ++made)
            builder.add_directory("f" + std::to_string(index % 64) + "/d" + std::to_string(index));
        return builder;
    };
    EXPECT_EQ(prepare(disc(65536), PreparationMode::executable), "");
    EXPECT_EQ(summary["directories"], 65536);
    EXPECT_EQ(summary["files"], 1);
    EXPECT_EQ(prepare(disc(65537), PreparationMode::executable), "Disc exceeds directory limit");
}

TEST_F(DiscPreparation, AnExtractedFileThatLaterDiffersIsRefused)
{
    test::XisoBuilder disc;
    disc.add_file("media/a.xvu", "shader");
    ASSERT_EQ(prepare(disc, PreparationMode::shaders), "");
    // The shader and default.xbe, which prepare added.
    EXPECT_EQ(summary["extracted"], 2);
    // Same length with one byte changed, so comparing sizes alone would miss it; the next case is
    // one byte longer.
    test::write_file(folder / "out/media/a.xvu", "shadeR");
    EXPECT_EQ(prepare(disc, PreparationMode::shaders), "Existing extracted file differs from disc: media/a.xvu");
    test::write_file(folder / "out/media/a.xvu", "shader!");
    EXPECT_EQ(prepare(disc, PreparationMode::shaders), "Existing extracted file differs from disc: media/a.xvu");
    test::write_file(folder / "out/media/a.xvu", "shader");
    EXPECT_EQ(prepare(disc, PreparationMode::shaders), "");
    EXPECT_EQ(summary["reused"], 2);
}

TEST_F(DiscPreparation, TheExecutableMustBeTheSupportedOne)
{
    // The disc's default.xbe is verified before anything is written.
    test::XisoBuilder disc;
    // The command is called directly here, since prepare would add the accepted executable to the
    // disc.
    disc.add_file("default.xbe", "not the one");
    const fs::path iso = disc.build().write(folder / "other.iso");
    EXPECT_EQ(test::error_of([&] { run_prepare_command(iso, folder / "out", PreparationMode::executable, knowledge); }),
              "Select the supported US Xbox release of Tumblewick.");
    EXPECT_FALSE(fs::exists(folder / "out"));
}

} // namespace
} // namespace qorn::inspection
