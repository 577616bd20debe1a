// The real setup program's window on a private X server, its buttons pressed with the
// pointer, where the desktop's file picker is a stand-in zenity that answers as the test says
// (the session bus leads nowhere, so no portal comes first): a cancelled picker keeps its box,
// a chosen path shows without any other input, each picker opens where its box points, the
// game that Play starts is not left a zombie, and a picker still open goes when the setup
// ends.
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "host/process.h"
#include "setup_on_screen.h"
#include "support/program_run.h"

namespace qorn::setup {
namespace {

using namespace std::chrono_literals;

using test::Box;
using test::browse_folder_y;
using test::browse_image_y;
using test::folder_box;
using test::image_box;
using test::primary_x;
using test::primary_y;
using test::SetupOnScreen;
using test::x_screen_usable;

// The processes running `program`.
std::vector<int> processes_running(const std::filesystem::path& program)
{
    std::vector<int> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path() / "exe", error) == program)
            found.push_back(std::stoi(name));
    }
    return found;
}

bool wait_for(const std::filesystem::path& path, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

bool asks_for_folder(const std::vector<std::string>& arguments)
{
    return std::find(arguments.begin(), arguments.end(), "--directory") != arguments.end();
}

TEST(SetupWindowPickers, ACancelledPickerKeepsItsBoxAndAChosenPathShowsWithoutOtherInput)
{
    std::string why;
    if (!x_screen_usable(why))
        GTEST_SKIP() << why;
    SetupOnScreen setup;
    setup.start();
    ASSERT_TRUE(setup.show());
    ASSERT_TRUE(setup.wait_for_text(folder_box, 60s)) << "the default folder";
    const std::vector<std::uint32_t> folder = setup.pixels(folder_box);

    setup.browse(browse_folder_y);
    ASSERT_TRUE(setup.picker.wait_for_start(60s));
    EXPECT_TRUE(asks_for_folder(setup.picker.arguments()));
    setup.picker.answer("");

    setup.browse(browse_image_y);
    ASSERT_TRUE(setup.picker.wait_for_start(60s));
    EXPECT_FALSE(asks_for_folder(setup.picker.arguments()));
    // The pointer rests on the button from now on, and nothing else happens.
    setup.picker.answer("/discs/Picked Game.iso");
    EXPECT_TRUE(setup.wait_for_text(image_box, 30s)) << "the chosen image";
    EXPECT_TRUE(setup.pixels(folder_box) == folder) << "the folder box changed with the cancelled picker";

    ::kill(setup.pid, SIGTERM);
    EXPECT_EQ(setup.finish(), 0) << setup.error_output();
}

// The path that the picker was asked to open with.
std::string start_of(const std::vector<std::string>& arguments)
{
    const auto at = std::find(arguments.begin(), arguments.end(), "--filename");
    return at == arguments.end() || at + 1 == arguments.end() ? std::string() : *(at + 1);
}

TEST(SetupWindowPickers, EachPickerOpensWhereItsBoxPoints)
{
    std::string why;
    if (!x_screen_usable(why))
        GTEST_SKIP() << why;
    SetupOnScreen setup;
    // A desktop's data folder, before the first install has made the default folder in it.
    std::filesystem::create_directories(setup.bench.data_folder());
    const std::filesystem::path games = setup.bench.work() / "Games";
    std::filesystem::create_directories(games);
    const std::filesystem::path image = setup.bench.write_image();
    setup.start();
    ASSERT_TRUE(setup.show());
    ASSERT_TRUE(setup.wait_for_text(folder_box, 60s));

    struct Case {
        int y;
        std::string start;
        std::string answer;
        Box shows;
    } cases[] = {
        // The default folder is not there yet: its nearest parent that is.
        {browse_folder_y, (std::filesystem::canonical(setup.bench.data_folder()) / "").string(), games.string(),
         folder_box},
        // A folder that is there: in it.
        {browse_folder_y, (games / "").string(), "", folder_box},
        // No image chosen yet: where the desktop chooses.
        {browse_image_y, "", image.string(), image_box},
        // In the chosen image's folder, the image filled in.
        {browse_image_y, image.string(), "", image_box},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint32_t> before = setup.pixels(c.shows);
        setup.browse(c.y);
        ASSERT_TRUE(setup.picker.wait_for_start(60s)) << c.start;
        EXPECT_EQ(start_of(setup.picker.arguments()), c.start);
        setup.picker.answer(c.answer);
        // The next picker opens once the box shows the answer.
        if (!c.answer.empty()) {
            ASSERT_TRUE(setup.wait_for_change(c.shows, before, 30s)) << c.answer;
        }
    }
    ::kill(setup.pid, SIGTERM);
    EXPECT_EQ(setup.finish(), 0) << setup.error_output();
}

// Play starts the installed runner, which the setup does not leave behind as a zombie of its
// own once it has ended, however long the setup stays open.
TEST(SetupWindowPickers, TheGameThatPlayStartedIsNotLeftAZombieOfTheSetup)
{
    std::string why;
    if (!x_screen_usable(why))
        GTEST_SKIP() << why;
    SetupOnScreen setup;
    setup.start(true);
    const std::filesystem::path image = setup.bench.write_image();
    const std::filesystem::path folder = setup.bench.data_folder() / "Tumblewick";
    ASSERT_TRUE(setup.show());
    ASSERT_TRUE(setup.wait_for_text(folder_box, 60s));
    setup.browse(browse_image_y);
    ASSERT_TRUE(setup.picker.wait_for_start(60s));
    setup.picker.answer(image.string());
    ASSERT_TRUE(setup.wait_for_text(image_box, 30s));

    setup.click(primary_x, primary_y);
    ASSERT_TRUE(wait_for(folder / "install-manifest.txt", 120s)) << setup.error_output();
    // The stand-in runner waits for the test once started; the button plays once the install's
    // end has been shown.
    test::write_file(folder / "hold", "");
    const std::filesystem::path started = folder / "started-qorn.txt";
    for (int i = 0; i < 120 && !std::filesystem::exists(started); ++i) {
        setup.click(primary_x, primary_y);
        wait_for(started, 1s);
    }
    const std::vector<int> runners = processes_running(std::filesystem::canonical(folder / "qorn"));
    ASSERT_FALSE(runners.empty()) << "no runner started";
    test::write_file(folder / "release", "");
    for (const int runner : runners)
        ASSERT_TRUE(host::wait_for_process_end(static_cast<std::uint32_t>(runner), 60'000));
    const auto zombies = [&] {
        const std::vector<test::ChildProcess> children = test::child_processes(setup.pid);
        return std::count_if(children.begin(), children.end(),
                             [](const test::ChildProcess& child) { return child.state == 'Z'; });
    };
    for (int i = 0; i < 600 && zombies() != 0; ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(zombies(), 0);
    ::kill(setup.pid, SIGTERM);
    EXPECT_EQ(setup.finish(), 0) << setup.error_output();
}

// Ended by a stop signal, which the setup takes as a request to close its window.
TEST(SetupWindowPickers, APickerStillOpenWhenTheSetupEndsGoesWithIt)
{
    std::string why;
    if (!x_screen_usable(why))
        GTEST_SKIP() << why;
    for (const int signal : {SIGTERM, SIGHUP}) {
        SetupOnScreen setup;
        setup.start();
        ASSERT_TRUE(setup.show()) << strsignal(signal);
        ASSERT_TRUE(setup.wait_for_text(folder_box, 60s)) << strsignal(signal);
        setup.browse(browse_image_y);
        ASSERT_TRUE(setup.picker.wait_for_start(60s)) << strsignal(signal);
        const int picker = setup.picker.pid();
        ::kill(setup.pid, signal);
        setup.finish();
        EXPECT_TRUE(host::wait_for_process_end(static_cast<std::uint32_t>(picker), 30'000)) << strsignal(signal);
    }
}

} // namespace
} // namespace qorn::setup
