// The image that qorn-setup-fixture-image writes for a trial of the setup by hand is one that
// the fixture setup installs, and the writer never replaces a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "setup_on_screen.h"
#include "support/program_run.h"

namespace qorn::setup {
namespace {

namespace fs = std::filesystem;

std::string text_of(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(FixtureImage, TheWrittenImageIsInstalledByTheFixtureSetupAndAnExistingFileStays)
{
    test::SetupOnScreen setup;
    const fs::path scratch = setup.bench.work() / "scratch";
    fs::create_directories(scratch);
    const fs::path image = setup.bench.work() / "trial.iso";
    ASSERT_EQ(test::run_program(QORN_SETUP_FIXTURE_IMAGE_PATH, {image.string()}, {}, scratch).exit_code, 0);

    const fs::path folder = setup.bench.work() / "Trial";
    ASSERT_EQ(setup.run_silent({"--silent-install", image.string(), folder.string()}), 0) << setup.error_output();
    EXPECT_TRUE(fs::exists(folder / "install-manifest.txt"));
    EXPECT_EQ(text_of(folder / "data/local/game.iso"), text_of(image));

    const fs::path taken = setup.bench.work() / "taken.iso";
    test::write_file(taken, "the player's own file");
    EXPECT_EQ(test::run_program(QORN_SETUP_FIXTURE_IMAGE_PATH, {taken.string()}, {}, scratch).exit_code, 1);
    EXPECT_EQ(text_of(taken), "the player's own file");
    EXPECT_EQ(test::run_program(QORN_SETUP_FIXTURE_IMAGE_PATH, {}, {}, scratch).exit_code, 2);
}

} // namespace
} // namespace qorn::setup
