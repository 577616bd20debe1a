// The game files check: the executable and the disc's default.xbe must both be the supported
// release, and each refusal keeps its own message.
#include "settings/game_files.h"

#include <gtest/gtest.h>

#include "support/error_text.h"
#include "support/synthetic_target.h"
#include "support/temp_directory.h"
#include "support/xbe_builder.h"
#include "support/xiso_builder.h"

namespace qorn {
namespace {

// Builds two small executables and two disc images in a temporary folder, then runs the game files
// check on different pairings of them. The expected identity is derived from the first executable,
// so that one counts as supported and the other does not. Each step changes the same settings
// object, so the order of the steps matters.
TEST(GameFiles, BothFilesMustBeTheSupportedRelease)
{
    test::TempDirectory folder;
    const test::BuiltXbe game = test::XbeBuilder().build();
    test::XbeBuilder other_builder;
    // A different title is enough to make this executable fail the identity taken from the first
    // one.
    other_builder.title = u"Another game";
    const test::BuiltXbe other = other_builder.build();
    const TargetKnowledge knowledge = test::knowledge_for_executable(game.bytes);
    std::filesystem::create_directories(folder / "data/local");
    std::filesystem::create_directories(folder / "renamed");
    game.write(folder / "data/local/default.xbe");
    other.write(folder / "renamed/default.xbe");
    test::XisoBuilder disc;
    disc.add_file("default.xbe", game.bytes);
    disc.build().write(folder / "game.iso");
    test::XisoBuilder wrong_disc;
    wrong_disc.add_file("default.xbe", other.bytes);
    wrong_disc.build().write(folder / "wrong.iso");

    Settings settings;
    default_settings(settings, folder.path());
    // The name is relative to the folder given to default_settings. The executable needs no such
    // call, because its default path is where the good file was written.
    store_settings_path(settings.disc, "game.iso");
    EXPECT_EQ(test::error_of([&] { validate_game_files(settings, knowledge); }), "");

    store_settings_path(settings.executable, "renamed/default.xbe");
    EXPECT_EQ(test::error_of([&] { validate_game_files(settings, knowledge); }),
              "Select the supported US Xbox release of Tumblewick");
    // The good executable is put back so that the disc is the only fault. The disc message ends in
    // a full stop and the executable message does not, which tells the two refusals apart.
    store_settings_path(settings.executable, "data/local/default.xbe");
    store_settings_path(settings.disc, "wrong.iso");
    EXPECT_EQ(test::error_of([&] { validate_game_files(settings, knowledge); }),
              "Select the supported US Xbox release of Tumblewick.");
    store_settings_path(settings.disc, "missing.iso");
    EXPECT_NE(test::error_of([&] { validate_game_files(settings, knowledge); }), "");
    // The disc is still missing here, yet the executable message comes back, so the executable is
    // judged first.
    EXPECT_EQ(test::error_of([&] { validate_game_files(settings); }),
              "Select the supported US Xbox release of Tumblewick")
        << "the built-in release identity is not known, so nothing passes";
}

} // namespace
} // namespace qorn
