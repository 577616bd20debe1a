// An installation into the folder that an uninstall left, through the real setup program as a
// script runs it (its silent install) and as the player does (its window on a private X
// server, in the window's own default folder, the image chosen with a stand-in file picker):
// the install succeeds and the settings, the saves and the runner's captures and reports that
// the uninstall kept stay byte for byte.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "setup_on_screen.h"
#include "support/program_run.h"
#include "support/setup_inputs.h"

namespace qorn::setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string text_of(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class Reinstall : public ::testing::Test {
protected:
    int run(const std::vector<std::string>& arguments) { return setup.run_silent(arguments); }

    std::string error_output() const { return setup.error_output(); }

    // An installation in the folder that the player gave a setting and a save, and in which the
    // game ran (leaving a capture and a stopped game's report), then uninstalled.
    void leave_an_uninstalled_copy()
    {
        ASSERT_EQ(run({"--silent-install", image.string(), folder.string()}), 0) << error_output();
        settings = text_of(folder / "data/local/settings.cfg") + "volume=3\n";
        test::write_file(folder / "data/local/settings.cfg", settings);
        fs::create_directories(folder / "data/user/saves");
        test::write_file(folder / "data/user/saves/slot1.sav", save);
        std::vector<std::string> kept = test::write_runner_output(folder);
        runner_output = contents_of(kept);
        ASSERT_EQ(run({"--uninstall", folder.string(), "--silent"}), 0) << error_output();
        kept.insert(kept.end(), {"data/", "data/local/", "data/local/settings.cfg", "data/user/", "data/user/saves/",
                                 "data/user/saves/slot1.sav"});
        std::sort(kept.begin(), kept.end());
        ASSERT_EQ(test::paths_below(folder), kept);
    }

    void expect_installed_with_what_was_kept() const
    {
        EXPECT_TRUE(fs::exists(folder / "install-manifest.txt"));
        EXPECT_TRUE(fs::exists(folder / "qorn"));
        EXPECT_EQ(text_of(folder / "data/local/settings.cfg"), settings);
        EXPECT_EQ(text_of(folder / "data/user/saves/slot1.sav"), save);
        std::vector<std::string> output;
        for (const auto& [path, text] : runner_output)
            output.push_back(path);
        EXPECT_EQ(contents_of(output), runner_output);
    }

    // The files among the paths with their bytes.
    std::map<std::string, std::string> contents_of(const std::vector<std::string>& paths) const
    {
        std::map<std::string, std::string> contents;
        for (const std::string& path : paths)
            if (!path.ends_with('/'))
                contents[path] = fs::exists(folder / path) ? text_of(folder / path) : "(missing)";
        return contents;
    }

    test::SetupOnScreen setup;
    test::SetupBench& bench = setup.bench;
    fs::path image = bench.write_image();
    // The install window's first folder.
    fs::path folder = bench.data_folder() / "Tumblewick";
    std::string settings;
    std::map<std::string, std::string> runner_output;
    const std::string save = std::string("the player's progress\0\xff", 23);
};

TEST_F(Reinstall, TheSilentInstallTakesTheFolderOfAnUninstalledCopyAndKeepsItsSettingsAndSaves)
{
    leave_an_uninstalled_copy();
    ASSERT_EQ(run({"--silent-install", image.string(), folder.string()}), 0) << error_output();
    expect_installed_with_what_was_kept();
}

TEST_F(Reinstall, TheWindowInstallsIntoTheFolderOfAnUninstalledCopyAndKeepsItsSettingsAndSaves)
{
    std::string why;
    if (!test::x_screen_usable(why))
        GTEST_SKIP() << why;
    leave_an_uninstalled_copy();

    setup.start();
    ASSERT_TRUE(setup.show()) << setup.error_output();
    ASSERT_TRUE(setup.choose_image(image));
    setup.click(test::primary_x, test::primary_y);

    // The install is over when the lock of the folder has gone after the manifest came.
    const auto installed = [&] {
        return fs::exists(folder / "install-manifest.txt") && !fs::exists(folder / ".setup-lock");
    };
    for (int wait = 0; wait < 1200 && !installed(); ++wait)
        std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(installed()) << setup.error_output();
    ::kill(setup.pid, SIGTERM);
    EXPECT_EQ(setup.finish(), 0) << setup.error_output();
    expect_installed_with_what_was_kept();
    // The window showed no error: the registration that only a finished install writes is there.
    EXPECT_TRUE(fs::exists(bench.registration()));
}

} // namespace
} // namespace qorn::setup
