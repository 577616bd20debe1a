// The real runner's Game Files page on a private X server, its Browse buttons pressed with the
// pointer, where the desktop's file picker is a stand-in zenity that answers as the test says
// (the session bus leads nowhere, so no portal comes first): a cancelled picker changes
// nothing, each picker opens beside the game files however the runner was started, and a
// picker still open goes when the runner ends.
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/process.h"
#include "runner_process.h"
#include "support/stand_in_picker.h"
#include "support/x_screen.h"

namespace qorn::test {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path runner = QORN_RUNNER_PATH;

// Where the Game Files page puts its two Browse buttons in the runner's 1280 x 720 window at
// interface scale 1.
constexpr int browse_x = 1043;
constexpr int browse_executable_y = 194;
constexpr int browse_disc_y = 266;

std::string text_of(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The path that the picker was asked to open with.
std::string start_of(const std::vector<std::string>& arguments)
{
    const auto at = std::find(arguments.begin(), arguments.end(), "--filename");
    return at == arguments.end() || at + 1 == arguments.end() ? std::string() : *(at + 1);
}

// A runner started the way a player starts it, its Game Files page up.
class RunnerOnScreen {
public:
    explicit RunnerOnScreen(const std::filesystem::path& working_folder = {})
        : child(install, {}, Display::x11, true, {}, picker.variables(), working_folder)
    {
    }

    // False, with the reason in `why`, when the page did not come up.
    bool show(std::string& why)
    {
        window = screen.window_of(child.pid(), 60s);
        if (!window) {
            why = "no window: " + child.log();
            return false;
        }
        // The page has been drawn once the start-up check of the game files has said its word.
        if (!child.wait_for_log("default.xbe", 60s)) {
            why = "no Game Files page: " + child.log();
            return false;
        }
        return true;
    }

    void browse(int y) { screen.click(*window, browse_x, y); }

    RunnerInstall install{runner};
    StandInPicker picker{install.scratch() / "picker"};
    RunnerChild child;
    XScreen screen;
    std::optional<XWindowPlace> window;
};

TEST(RunnerFilePicker, ACancelledPickerKeepsItsFieldAndEachPickerOpensBesideTheGameFilesWhereverTheRunnerStarted)
{
    std::string why;
    if (!x_screen_usable(why))
        GTEST_SKIP() << why;
    TempDirectory elsewhere;
    RunnerOnScreen run(elsewhere.path());
    const std::filesystem::path local = run.install.application() / "data" / "local";
    std::filesystem::create_directories(local);
    ASSERT_TRUE(run.show(why)) << why;

    struct Case {
        int y;
        std::string start;
        std::string answer;
    } cases[] = {
        // The default executable, in the application's folder of game files; Cancel.
        {browse_executable_y, (local / "default.xbe").string(), ""},
        // The default disc's folder is not there: the folder of game files itself.
        {browse_disc_y, (local / "").string(), "/discs/Picked Game.iso"},
    };
    for (const Case& c : cases) {
        run.browse(c.y);
        ASSERT_TRUE(run.picker.wait_for_start(60s)) << "no picker for the Browse button at " << c.y;
        EXPECT_EQ(start_of(run.picker.arguments()), c.start);
        run.picker.answer(c.answer);
    }
    // The disc's choice is saved after the cancel before it was taken.
    const std::filesystem::path settings = local / "settings.cfg";
    for (int i = 0; i < 600 && text_of(settings).find("\ndisc=/discs/Picked Game.iso\n") == std::string::npos; ++i)
        std::this_thread::sleep_for(100ms);
    const std::string saved = text_of(settings);
    EXPECT_NE(saved.find("\ndisc=/discs/Picked Game.iso\n"), std::string::npos) << saved;
    EXPECT_TRUE(saved.starts_with("executable=data/local/default.xbe\n")) << saved;

    run.child.signal(SIGTERM);
    EXPECT_EQ(run.child.finish().exit_code, 0);
    EXPECT_TRUE(records_of(run.child.log(), "error").empty()) << run.child.log();
}

// Ended by a quit (SIGTERM) or by a signal that takes its default action (SIGHUP).
TEST(RunnerFilePicker, APickerStillOpenWhenTheRunnerEndsGoesWithIt)
{
    std::string why;
    if (!x_screen_usable(why))
        GTEST_SKIP() << why;
    for (const int signal : {SIGTERM, SIGHUP}) {
        RunnerOnScreen run;
        ASSERT_TRUE(run.show(why)) << why;
        run.browse(browse_executable_y);
        ASSERT_TRUE(run.picker.wait_for_start(60s)) << strsignal(signal);
        const int picker = run.picker.pid();
        run.child.signal(signal);
        run.child.finish();
        EXPECT_TRUE(host::wait_for_process_end(static_cast<std::uint32_t>(picker), 30'000)) << strsignal(signal);
    }
}

} // namespace
} // namespace qorn::test
