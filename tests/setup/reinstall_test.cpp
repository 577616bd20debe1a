// An installation into the folder that an uninstall left, through the real setup program as a
// script runs it (its silent install) and as the player does (its window on a private X
// server, in the window's own default folder, the image chosen with a stand-in file picker):
// the install succeeds and the settings and saves that the uninstall kept stay byte for byte.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "setup_bench.h"
#include "support/private_display.h"
#include "support/program_run.h"
#include "support/stand_in_picker.h"
#include "support/x_screen.h"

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
    std::vector<std::pair<std::string, std::string>> environment() const
    {
        return {{"HOME", bench.home().string()},
                {"XDG_DATA_HOME", bench.data_folder().string()},
                {"XDG_CONFIG_HOME", (bench.home() / ".config").string()},
                {"XDG_STATE_HOME", bench.state_folder().string()},
                {"TMPDIR", bench.work().string()},
                {"DISPLAY", ""},
                {"SDL_VIDEO_DRIVER", "dummy"}};
    }

    int start(const std::vector<std::string>& arguments, std::vector<std::pair<std::string, std::string>> variables)
    {
        return test::start_program(QORN_SETUP_FIXTURE_PATH, arguments, variables, {"WAYLAND_DISPLAY"},
                                   bench.work() / "stdout.txt", bench.work() / "stderr.txt");
    }

    int run(const std::vector<std::string>& arguments)
    {
        return test::wait_for_program(start(arguments, environment()));
    }

    std::string error_output() const { return text_of(bench.work() / "stderr.txt"); }

    // An installation in the folder that the player gave a setting and a save, then uninstalled.
    void leave_an_uninstalled_copy()
    {
        ASSERT_EQ(run({"--silent-install", image.string(), folder.string()}), 0) << error_output();
        settings = text_of(folder / "data/local/settings.cfg") + "volume=3\n";
        test::write_file(folder / "data/local/settings.cfg", settings);
        fs::create_directories(folder / "data/user/saves");
        test::write_file(folder / "data/user/saves/slot1.sav", save);
        ASSERT_EQ(run({"--uninstall", folder.string(), "--silent"}), 0) << error_output();
        ASSERT_EQ(test::paths_below(folder),
                  (std::vector<std::string>{"data/", "data/local/", "data/local/settings.cfg", "data/user/",
                                            "data/user/saves/", "data/user/saves/slot1.sav"}));
    }

    void expect_installed_with_what_was_kept() const
    {
        EXPECT_TRUE(fs::exists(folder / "install-manifest.txt"));
        EXPECT_TRUE(fs::exists(folder / "qorn"));
        EXPECT_EQ(text_of(folder / "data/local/settings.cfg"), settings);
        EXPECT_EQ(text_of(folder / "data/user/saves/slot1.sav"), save);
    }

    test::SetupBench bench;
    fs::path image = bench.write_image();
    // The install window's first folder.
    fs::path folder = bench.data_folder() / "Tumblewick";
    std::string settings;
    const std::string save = std::string("the player's progress\0\xff", 23);
};

TEST_F(Reinstall, TheSilentInstallTakesTheFolderOfAnUninstalledCopyAndKeepsItsSettingsAndSaves)
{
    leave_an_uninstalled_copy();
    ASSERT_EQ(run({"--silent-install", image.string(), folder.string()}), 0) << error_output();
    expect_installed_with_what_was_kept();
}

// The window's places at 96 DPI: the inside of the image box, and the buttons.
constexpr int image_box_x = 54, image_box_y = 176, image_box_width = 656, image_box_height = 26;
constexpr int browse_image_x = 780, browse_image_y = 189;
constexpr int install_x = 684, install_y = 657;

TEST_F(Reinstall, TheWindowInstallsIntoTheFolderOfAnUninstalledCopyAndKeepsItsSettingsAndSaves)
{
    if (!test::ensure_x_display(1920, 1080) || !test::XScreen().usable())
        GTEST_SKIP() << "no X display with the test extension";
    leave_an_uninstalled_copy();

    test::StandInPicker picker(bench.work() / "picker");
    std::vector<std::pair<std::string, std::string>> variables = environment();
    std::erase_if(variables, [](const auto& variable) {
        return variable.first == "DISPLAY" || variable.first == "SDL_VIDEO_DRIVER";
    });
    variables.emplace_back("DISPLAY", std::getenv("DISPLAY"));
    variables.emplace_back("SDL_VIDEO_DRIVER", "x11");
    for (const auto& variable : picker.variables())
        variables.push_back(variable);
    int pid = start({}, variables);
    struct Ended {
        int& pid;
        ~Ended()
        {
            if (pid != 0) {
                ::kill(pid, SIGKILL);
                test::wait_for_program(pid);
            }
        }
    } ended{pid};

    test::XScreen screen;
    const std::optional<test::XWindowPlace> window = screen.window_of(pid, 60s);
    ASSERT_TRUE(window) << error_output();
    screen.click(*window, browse_image_x, browse_image_y);
    ASSERT_TRUE(picker.wait_for_start(60s));
    picker.answer(image.string());
    // Install takes a press only once the chosen image shows in its box: cream letters on the
    // dark box.
    const auto image_shown = [&] {
        const std::vector<std::uint32_t> shown =
            screen.pixels(*window, image_box_x, image_box_y, image_box_width, image_box_height);
        return std::count_if(shown.begin(), shown.end(), [](std::uint32_t p) {
                   return (p >> 16 & 0xFF) > 160 && (p >> 8 & 0xFF) > 140;
               }) > 100;
    };
    for (int wait = 0; wait < 600 && !image_shown(); ++wait)
        std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(image_shown());
    screen.click(*window, install_x, install_y);

    // The install is over when the lock of the folder has gone after the manifest came.
    const auto installed = [&] {
        return fs::exists(folder / "install-manifest.txt") && !fs::exists(folder / ".setup-lock");
    };
    for (int wait = 0; wait < 1200 && !installed(); ++wait)
        std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(installed()) << error_output();
    ::kill(pid, SIGTERM);
    EXPECT_EQ(test::wait_for_program(std::exchange(pid, 0)), 0) << error_output();
    expect_installed_with_what_was_kept();
    // The window showed no error: the registration that only a finished install writes is there.
    EXPECT_TRUE(fs::exists(bench.registration()));
}

} // namespace
} // namespace qorn::setup
