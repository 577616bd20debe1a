// The real setup program's window on a private X server, driven by the keyboard alone as the
// desktop's dialogs are: Tab and Shift+Tab go through the controls in their order and pass by
// those that take no input, Space and Enter press the focused button, Space toggles the focused
// check box, and Enter and Escape leave a box and a check box as they are. The focus starts on
// the image box of the install window and on the Uninstall button of the uninstall window, and
// a button shows its focus rectangle only once the keyboard has moved the focus, and only while
// it takes input. What the check boxes ask for is checked before the install moves anything.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "setup_on_screen.h"
#include "support/held_program.h"
#include "support/program_run.h"

namespace qorn::setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::SetupOnScreen;
using test::XScreen;

// Waits until the job has done what `done` tells, for two minutes at the most.
void wait_for(const std::function<bool()>& done)
{
    for (int i = 0; i < 1200 && !done(); ++i)
        std::this_thread::sleep_for(100ms);
}

// The install window started and shown with its default folder in its box, and the keyboard
// given to it once the image box takes the keys: it does from the frame after the first one,
// and a key that comes before is no text for it.
::testing::AssertionResult ready_for_keys(SetupOnScreen& setup)
{
    setup.start();
    if (!setup.show())
        return ::testing::AssertionFailure() << "the window did not show: " << setup.error_output();
    if (!setup.wait_for_text(test::folder_box, 60s))
        return ::testing::AssertionFailure() << "the default folder did not show";
    if (!setup.wait_for_cursor(test::image_box, 60s))
        return ::testing::AssertionFailure() << "the image box did not take the keys";
    if (!setup.take_keyboard())
        return ::testing::AssertionFailure() << "the window did not take the keyboard: " << setup.error_output();
    return ::testing::AssertionSuccess();
}

TEST(SetupWindowKeyboard, TheKeyboardAloneInstalls)
{
    std::string why;
    if (!test::x_screen_usable(why))
        GTEST_SKIP() << why;
    const struct {
        const char* keys;
        std::function<void(XScreen&, const std::string& image)> press;
        bool shortcut;
    } cases[] = {
        {"the image typed, Tab six times, Space",
         [](XScreen& keys, const std::string& image) {
             keys.type(image);
             for (int i = 0; i < 6; ++i)
                 keys.tap("Tab");
             keys.tap("space");
         },
         false},
        // Enter and Escape in the image box keep its text and its editing; Enter on the first
        // check box leaves it marked, Space marks the second, Enter presses Install.
        {"Enter and Escape in the box, Enter and Space on the check boxes, Enter on Install",
         [](XScreen& keys, const std::string& image) {
             keys.type(image.substr(0, image.size() / 2));
             keys.tap("Return");
             keys.tap("Escape");
             keys.type(image.substr(image.size() / 2));
             for (int i = 0; i < 4; ++i)
                 keys.tap("Tab");
             keys.tap("Return");
             keys.tap("Tab");
             keys.tap("space");
             keys.tap("Tab");
             keys.tap("Return");
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        SetupOnScreen setup;
        const fs::path image = setup.bench.write_image();
        const fs::path folder = setup.bench.data_folder() / "Tumblewick";
        ASSERT_TRUE(ready_for_keys(setup));
        c.press(setup.screen(), image.string());

        // The registration is the install's last step.
        wait_for([&] { return fs::exists(setup.bench.registration()); });
        ASSERT_TRUE(fs::exists(setup.bench.registration())) << setup.error_output();
        EXPECT_TRUE(fs::exists(folder / "install-manifest.txt"));
        EXPECT_TRUE(fs::exists(folder / "data/local/game.iso")) << "the copy of the image, kept";
        EXPECT_EQ(test::read_key_values(setup.bench.registration())["DesktopShortcut"], c.shortcut ? "1" : "0");
        ::kill(setup.pid, SIGTERM);
        EXPECT_EQ(setup.finish(), 0) << setup.error_output();
    }
}

// Install disables itself when it starts the job: the focus goes on to Cancel, where Space asks
// for cancellation as the close request does, and stays there until the window is ready again,
// without a rectangle on the "Cancelling…" that takes no input.
TEST(SetupWindowKeyboard, FromInstallTheFocusGoesOnToCancelWhereSpaceCancels)
{
    std::string why;
    if (!test::x_screen_usable(why))
        GTEST_SKIP() << why;
    SetupOnScreen setup;
    const fs::path image = setup.bench.write_image();
    const fs::path folder = setup.bench.data_folder() / "Tumblewick";
    ASSERT_TRUE(ready_for_keys(setup));
    XScreen& keys = setup.screen();
    keys.type(image.string());
    // Back from the image box: Close, then Install, which takes input once the image is named.
    keys.tap("Tab", true);
    keys.tap("Tab", true);
    ASSERT_TRUE(setup.wait_for_focus(test::primary_face, test::ink, true, 60s));
    EXPECT_FALSE(setup.shows_focus(test::close_face, test::cream));

    // The job is held while it copies the image, so that it waits for what the keys do.
    test::HeldThread job(setup.pid);
    keys.tap("space");
    const fs::path copy =
        folder / (".installing-" + std::to_string(setup.pid)) / "data/local/game.iso.installing";
    ASSERT_TRUE(job.hold(test::HeldCall::installing_written, 1, copy.string())) << setup.error_output();
    ASSERT_TRUE(setup.wait_for_focus(test::close_face, test::cream, true, 60s)) << "the focus on Cancel";
    const std::vector<std::uint32_t> cancel = setup.pixels(test::close_face);
    keys.tap("space");
    EXPECT_TRUE(setup.wait_for_change(test::close_face, cancel, 60s)) << "Cancelling";
    EXPECT_FALSE(setup.wait_for_focus(test::close_face, test::cream, true, 2s)) << "a focus rectangle on Cancelling";
    job.release();

    wait_for([&] { return !fs::exists(folder); });
    EXPECT_FALSE(fs::exists(folder)) << "the cancelled install's folder";
    // Close takes input again once the job has ended, with the focus still on it: Space closes.
    ASSERT_TRUE(setup.wait_for_focus(test::close_face, test::cream, true, 60s)) << "the focus on Close";
    keys.tap("space");
    const std::optional<int> code = setup.finish_within(60s);
    ASSERT_TRUE(code) << "the window stayed open";
    EXPECT_EQ(*code, 0) << setup.error_output();
}

// The desktop launcher that the check box asks for is one of the files that the install checks
// before it moves anything: a desktop folder that is a link to nothing refuses the install with
// its path, where it would otherwise end complete but not registered, and again on every try.
TEST(SetupWindowKeyboard, ADesktopFolderThatLeadsNowhereStopsAnInstallThatWantsALauncher)
{
    std::string why;
    if (!test::x_screen_usable(why))
        GTEST_SKIP() << why;
    SetupOnScreen setup;
    const fs::path image = setup.bench.write_image();
    const fs::path folder = setup.bench.data_folder() / "Tumblewick";
    const fs::path desktop = setup.bench.desktop_folder();
    fs::create_directories(desktop.parent_path());
    fs::create_directory_symlink(setup.bench.work() / "nowhere", desktop);
    ASSERT_TRUE(ready_for_keys(setup));
    XScreen& keys = setup.screen();
    keys.type(image.string());
    // To the desktop launcher's check box, which Space marks, and on to Install.
    for (int i = 0; i < 5; ++i)
        keys.tap("Tab");
    keys.tap("space");
    keys.tap("Tab");
    keys.tap("space");

    const std::string refusal = "{\"type\":\"install_error\",\"message\":\"Cannot write in the folder " +
                                desktop.string() + " (it is a link whose target does not exist).\"}";
    const fs::path logs = setup.bench.state_folder() / "qorn/qorn-setup-logs";
    const auto logged = [&] {
        std::error_code error;
        for (fs::directory_iterator entry(logs, error), end; !error && entry != end; entry.increment(error))
            for (const std::string& line : test::lines_of(entry->path()))
                if (line.find("\"install_error\"") != std::string::npos)
                    return line;
        return std::string();
    };
    wait_for([&] { return !logged().empty() && !fs::exists(folder); });
    EXPECT_EQ(logged(), refusal);
    EXPECT_FALSE(fs::exists(folder)) << "the refused install's folder";
    EXPECT_FALSE(fs::exists(setup.bench.registration()));
    EXPECT_TRUE(fs::is_symlink(desktop));
    ::kill(setup.pid, SIGTERM);
    EXPECT_EQ(setup.finish(), 0) << setup.error_output();
}

// The uninstall window's focus starts on Uninstall, and goes on to Close when Uninstall takes no
// more input; no key has moved it, so it shows no rectangle.
TEST(SetupWindowKeyboard, TheUninstallWindowUninstallsWithSpaceAlone)
{
    std::string why;
    if (!test::x_screen_usable(why))
        GTEST_SKIP() << why;
    SetupOnScreen setup;
    const fs::path image = setup.bench.write_image();
    const fs::path folder = setup.bench.work() / "Tumblewick";
    ASSERT_EQ(setup.run_silent({"--silent-install", image.string(), folder.string()}), 0) << setup.error_output();
    ASSERT_TRUE(fs::exists(folder / "install-manifest.txt"));

    setup.start(false, {"--uninstall", folder.string()});
    ASSERT_TRUE(setup.show()) << setup.error_output();
    // The folder, shown where the install window has its box.
    ASSERT_TRUE(setup.wait_for_text(test::folder_box, 60s));
    const std::vector<std::uint32_t> close = setup.pixels(test::close_face);
    ASSERT_TRUE(setup.take_keyboard()) << setup.error_output();
    // Held at its first removal, the job is seen under way. A setup that has ended by then
    // cannot be held; its end and what it said are the reason.
    std::optional<test::HeldThread> job;
    try {
        job.emplace(setup.pid);
        setup.screen().tap("space");
        ASSERT_TRUE(job->hold(test::HeldCall::name_removal)) << setup.error_output();
    } catch (const std::exception& failure) {
        const std::optional<int> code = setup.finish_within(60s);
        FAIL() << failure.what() << "; the setup's exit code: " << (code ? std::to_string(*code) : "none yet")
               << ", what it said: " << setup.error_output();
    }
    EXPECT_TRUE(setup.wait_for_change(test::close_face, close, 60s)) << "Cancel, while the job runs";
    job->release();
    wait_for([&] { return !fs::exists(folder / "install-manifest.txt"); });
    EXPECT_FALSE(fs::exists(folder / "install-manifest.txt")) << setup.error_output();
    EXPECT_FALSE(fs::exists(folder / "qorn"));

    EXPECT_TRUE(setup.wait_for_pixels(test::close_face, close, 60s)) << "Close again, focused without a rectangle";
    setup.screen().tap("space");
    const std::optional<int> code = setup.finish_within(60s);
    ASSERT_TRUE(code) << "Space did not close the window";
    EXPECT_EQ(*code, 0) << setup.error_output();
}

} // namespace
} // namespace qorn::setup
