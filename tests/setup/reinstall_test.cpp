// An installation into the folder that an uninstall left, through the real setup program as a
// script runs it (its silent install) and as the player does (its window on a private X
// server, in the window's own default folder, the image chosen with a stand-in file picker):
// the install succeeds and the settings, the saves and the runner's captures and reports that
// the uninstall kept stay byte for byte. Once also with what the real runner writes there when
// the player starts it from the menu, changes a setting, captures a frame and closes its window.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "install/shortcuts.h"
#include "render/hud/cache_file.h"
#include "setup_on_screen.h"
#include "support/hud_cache_inputs.h"
#include "support/program_run.h"
#include "support/setup_inputs.h"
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

// Where the runner's 1280 x 720 window at interface scale 1 shows the General page in its list
// of pages, and the "Show frame rate" box on that page.
constexpr int general_page_x = 206;
constexpr int general_page_y = 189;
constexpr int show_frame_rate_x = 386;
constexpr int show_frame_rate_y = 336;

// Waits, a minute at most, until the condition holds; whether it does.
bool wait_until(const std::function<bool()>& holds)
{
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

class Reinstall : public ::testing::Test {
protected:
    int run(const std::vector<std::string>& arguments) { return setup.run_silent(arguments); }

    std::string error_output() const { return setup.error_output(); }

    // An installation in the folder that the player gave a setting and a save, and in which the
    // game ran (leaving something in each of the runner's outputs), then uninstalled.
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
        kept.insert(kept.end(), {"data/user/saves/", "data/user/saves/slot1.sav"});
        std::sort(kept.begin(), kept.end());
        ASSERT_EQ(test::paths_below(folder), kept);
    }

    void expect_installed_with_what_was_kept() const
    {
        EXPECT_TRUE(fs::exists(folder / "install-manifest.txt"));
        EXPECT_TRUE(fs::exists(folder / "qorn"));
        EXPECT_EQ(text_of(folder / "data/local/settings.cfg"), settings);
        EXPECT_EQ(text_of(folder / "data/user/saves/slot1.sav"), save);
        EXPECT_EQ(now(runner_output), runner_output);
    }

    // The setup's window started, the image chosen and Install pressed; the window ended once
    // the installation is whole.
    void install_through_the_window()
    {
        setup.start();
        ASSERT_TRUE(setup.show()) << setup.error_output();
        ASSERT_TRUE(setup.choose_image(image));
        setup.click(test::primary_x, test::primary_y);

        // The install is over when the lock of the folder has gone after the manifest came, or
        // once the window has told the setup's log why it did not install.
        const auto installed = [&] {
            return fs::exists(folder / "install-manifest.txt") && !fs::exists(folder / ".setup-lock");
        };
        const auto refusal = [&] {
            std::string records;
            std::error_code error;
            for (const fs::directory_entry& log : fs::directory_iterator(bench.state_folder() / "qorn/qorn-setup-logs", error))
                for (const std::string& line : test::lines_of(log.path()))
                    if (line.starts_with("{\"type\":\"install_error\""))
                        records += line + "\n";
            return records;
        };
        for (int wait = 0; wait < 1200 && !installed() && refusal().empty(); ++wait)
            std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(installed()) << refusal() << setup.error_output();
        ::kill(setup.pid, SIGTERM);
        EXPECT_EQ(setup.finish(), 0) << setup.error_output();
    }

    // The same files as they are now.
    std::map<std::string, std::string> now(const std::map<std::string, std::string>& files) const
    {
        std::vector<std::string> paths;
        for (const auto& [path, bytes] : files)
            paths.push_back(path);
        return contents_of(paths);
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

    ASSERT_NO_FATAL_FAILURE(install_through_the_window());
    expect_installed_with_what_was_kept();
    // The window showed no error: the registration that only a finished install writes is there.
    EXPECT_TRUE(fs::exists(bench.registration()));
}

// The real runner in a fixture installation, started from its menu entry as the desktop starts
// it, on the test's own X server, and ended as a window manager ends it: what it wrote there
// (its settings after a change, its HUD cache folder, an F8 capture) and one HUD cache file as
// its cache writes them are the player's, which the uninstall keeps and an install into the
// folder, through the window and silently, takes and leaves as they are.
class RunnerInTheInstallation : public Reinstall {
protected:
    // The session log of the runner with that process id, whole; empty before it has one.
    std::string runner_log(int pid) const
    {
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator(bench.state_folder() / "qorn/logs", error))
            if (entry.path().filename().string().ends_with("-" + std::to_string(pid) + ".log"))
                return text_of(entry.path());
        return "";
    }

    void play_from_the_menu()
    {
        test::put_the_release_runner(folder);
        std::vector<std::pair<std::string, std::string>> variables = setup.environment();
        variables.insert(variables.end(),
                         {{"DISPLAY", std::getenv("DISPLAY")}, {"SDL_VIDEO_DRIVER", "x11"}, {"SDL_AUDIO_DRIVER", "dummy"}});
        const fs::path err = bench.work() / "gio-stderr.txt";
        ASSERT_EQ(test::launch_as_a_desktop(bench, bench.menu_folder() / shortcut_name, variables, err), 0)
            << text_of(err);

        test::XScreen screen;
        std::uint64_t window = 0;
        ASSERT_TRUE(wait_until([&] { return (window = screen.window_titled("Tumblewick")) != 0; }))
            << "the runner showed no window";
        const int pid = screen.process_of(window);
        ASSERT_NE(pid, 0);
        const std::optional<test::XWindowPlace> place = screen.window_of(pid, 60s);
        ASSERT_TRUE(place.has_value());
        // Its first page has been drawn once it has said its word about the game files.
        ASSERT_TRUE(wait_until([&] { return runner_log(pid).find("\"settings_activity\"") != std::string::npos; }))
            << runner_log(pid);

        screen.click(*place, general_page_x, general_page_y);
        screen.click(*place, show_frame_rate_x, show_frame_rate_y);
        const fs::path settings = folder / "data/local/settings.cfg";
        EXPECT_TRUE(wait_until([&] { return text_of(settings).find("\nshow_fps=1\n") != std::string::npos; }))
            << text_of(settings);
        ASSERT_TRUE(screen.focus(window)) << runner_log(pid);
        screen.tap("F8");
        EXPECT_TRUE(wait_until([&] { return runner_log(pid).find("Frame captured: ") != std::string::npos; }))
            << runner_log(pid);

        screen.close(window);
        EXPECT_TRUE(wait_until([&] { return runner_log(pid).ends_with("{\"type\":\"session_end\"}\n"); }))
            << runner_log(pid);
        ASSERT_TRUE(test::wait_until_unused(folder / "qorn"));
        EXPECT_EQ(runner_log(pid).find("{\"type\":\"error\""), std::string::npos) << runner_log(pid);
        fs::remove(folder / "libSDL3.so.0");
    }

    // One upscaled picture of the interface as the HUD cache writes it: its name, its header,
    // its texels.
    void add_a_hud_cache_file() const
    {
        test::write_file(folder / "data/local/hud-cache" / hud_cache_file_name(0x0123456789ABCDEFull, 2),
                         test::seed_hud_cache_file());
    }

    // Every file below the folder that the installation does not list, with its bytes.
    std::map<std::string, std::string> players_files() const
    {
        const std::vector<std::string> listed = test::lines_of(folder / "install-manifest.txt");
        std::map<std::string, std::string> files;
        for (const std::string& path : test::paths_below(folder))
            if (!path.ends_with('/') && path != "install-manifest.txt" &&
                std::find(listed.begin(), listed.end(), path) == listed.end())
                files[path] = text_of(folder / path);
        return files;
    }

    // After an uninstall the folder holds what the runner wrote and nothing else.
    void uninstall()
    {
        ASSERT_EQ(run({"--uninstall", folder.string(), "--silent"}), 0) << error_output();
        std::map<std::string, std::string> left;
        for (const std::string& path : test::paths_below(folder))
            if (!path.ends_with('/'))
                left[path] = text_of(folder / path);
        EXPECT_EQ(left, written);
    }

    std::map<std::string, std::string> written;
};

TEST_F(RunnerInTheInstallation, WhatTheRunnerWroteIsKeptAndTheFolderTakenAgainThroughTheWindowAndSilently)
{
    std::string why;
    if (!test::x_screen_usable(why))
        GTEST_SKIP() << why;
    ASSERT_NO_FATAL_FAILURE(install_through_the_window());
    ASSERT_NO_FATAL_FAILURE(play_from_the_menu());
    add_a_hud_cache_file();
    written = players_files();
    std::vector<std::string> captures;
    for (const auto& [path, bytes] : written)
        if (path.starts_with("build/captures/frame-") && path.ends_with("/window.png"))
            captures.push_back(path);
    EXPECT_EQ(captures.size(), 1u) << ::testing::PrintToString(written);
    EXPECT_NE(written["data/local/settings.cfg"].find("\nshow_fps=1\n"), std::string::npos);

    ASSERT_NO_FATAL_FAILURE(uninstall());
    ASSERT_NO_FATAL_FAILURE(install_through_the_window());
    EXPECT_TRUE(fs::exists(bench.registration())) << "the window showed no error";
    EXPECT_EQ(now(written), written);

    ASSERT_NO_FATAL_FAILURE(uninstall());
    ASSERT_EQ(run({"--silent-install", image.string(), folder.string()}), 0) << error_output();
    EXPECT_EQ(now(written), written);
}

} // namespace
} // namespace qorn::setup
