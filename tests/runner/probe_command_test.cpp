// The console tool's processor probe as scripts run it: the tool built with the presentation
// game as its supported release and its translation, reading a recipe and the assets that it
// names.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "support/program_run.h"
#include "support/temp_directory.h"

namespace qorn::test {
namespace {

using namespace std::string_literals;

const std::filesystem::path presentation_tool = QORN_PRESENTATION_TOOL_PATH;
const std::filesystem::path presentation_game = QORN_PRESENTATION_GAME;

// The host stops reading a name at its first NUL: each of these names would open asset.bin,
// or the recipe's folder, if the probe took it.
TEST(ProbeCommand, AnAssetNameHoldingANulIsRefusedAndShownWhole)
{
    const TempDirectory folder;
    write_file(folder / "asset.bin", "\x10\x20\x30\x40");
    const std::filesystem::path home = folder / "home";
    std::filesystem::create_directories(home / "tmp");
    const std::vector<std::pair<std::string, std::string>> variables = {
        {"HOME", home.string()},
        {"XDG_STATE_HOME", (home / "state").string()},
        {"XDG_CACHE_HOME", (home / "cache").string()},
        {"XDG_CONFIG_HOME", (home / "config").string()},
        {"XDG_DATA_HOME", (home / "data").string()},
        {"TMPDIR", (home / "tmp").string()}};
    const std::pair<std::string, std::string> cases[] = {
        {"asset.bin\0more"s, "asset.bin\\x00more holds a NUL byte, so it cannot name a file"},
        {"\0asset.bin"s, "\\x00asset.bin holds a NUL byte, so it cannot name a file"},
        {"asset.bin\0"s, "asset.bin\\x00 holds a NUL byte, so it cannot name a file"},
        {"as-unti\x94\xDB" "5x000110\0\0" "20"s,
         "as-unti\\x94\\xDB5x000110\\x00\\x0020 is not UTF-8 text, so it cannot name a file"},
    };
    int index = 0;
    for (const auto& [name, error] : cases) {
        const std::string at = std::to_string(index++);
        const std::filesystem::path recipe = folder / ("recipe-" + at + ".txt");
        const std::filesystem::path report = folder / ("report-" + at + ".json");
        write_file(recipe, "read 0x00200000 4\nload 0x00200000 \"" + name + "\"\nread 0x00200000 4\n");
        const ProgramOutcome outcome =
            run_program(presentation_tool,
                        {"probe-cpu", presentation_game.string(), "-", recipe.string(), report.string()},
                        variables, folder.path());
        ASSERT_TRUE(std::filesystem::exists(report)) << outcome.out;
        const std::vector<std::uint8_t> written = read_file(report);
        const nlohmann::json parsed = nlohmann::json::parse(written.begin(), written.end(), nullptr, false);
        ASSERT_TRUE(parsed.is_object()) << testing::PrintToString(name) << ": " << outcome.out;
        EXPECT_EQ(outcome.exit_code, 3) << testing::PrintToString(name);
        EXPECT_EQ(parsed["passed"], false) << testing::PrintToString(name);
        EXPECT_EQ(parsed["line"], 2) << testing::PrintToString(name);
        EXPECT_EQ(parsed["error"], error) << testing::PrintToString(name);
        EXPECT_EQ(parsed["records"].size(), 1) << parsed["records"];
    }
}

} // namespace
} // namespace qorn::test
