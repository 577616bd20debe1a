// A stop signal to the real setup window while it installs (its window on a private X server,
// the image chosen with a stand-in picker): the install is cancelled where it still can be, and
// the setup then ends on its own, leaving the folder as it was. The window of a setup that
// stayed open after it was asked to stop would keep the session that asked waiting. Also its
// uninstall window, held by a tracer at each call of the uninstall that changes a name and
// stopped or killed there.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "setup_on_screen.h"
#include "support/held_program.h"
#include "support/inspection_fixture.h"
#include "support/program_run.h"

namespace qorn::setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The copy of the image goes in pieces of 1 MiB; the padding makes it many, so that the
// cancellation comes while it is under way.
constexpr std::size_t padding_size = 32 << 20;

TEST(SetupWindowStop, AStopSignalDuringAnInstallCancelsItAndThenEndsTheSetup)
{
    std::string why;
    if (!test::x_screen_usable(why))
        GTEST_SKIP() << why;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        test::SetupOnScreen setup;
        const fs::path image = setup.bench.work() / "game.iso";
        test::XisoBuilder disc = test::inspection_fixture_disc();
        disc.add_file("padding.bin", std::vector<std::uint8_t>(padding_size, 0x5A));
        disc.build().write(image);
        // The install window's first folder, which the install makes.
        const fs::path folder = setup.bench.data_folder() / "Tumblewick";
        setup.start();
        ASSERT_TRUE(setup.show()) << setup.error_output();
        ASSERT_TRUE(setup.choose_image(image));
        // The window takes the signal as a request that its loop sees later: the job is held in
        // the copy of the image until the window shows that it asked to cancel, so that the
        // request comes while the install can still be cancelled.
        const std::vector<std::uint32_t> ready = setup.pixels(test::close_face);
        test::HeldThread job(setup.pid);
        setup.click(test::primary_x, test::primary_y);
        const fs::path copy = folder / (".installing-" + std::to_string(setup.pid)) / "data/local/game.iso.installing";
        ASSERT_TRUE(job.hold(test::HeldCall::installing_written, 1, copy.string())) << setup.error_output();
        ASSERT_TRUE(setup.wait_for_change(test::close_face, ready, 60s)) << "Cancel";
        const std::vector<std::uint32_t> cancel = setup.pixels(test::close_face);
        ASSERT_EQ(::kill(setup.pid, signal), 0);
        ASSERT_TRUE(setup.wait_for_change(test::close_face, cancel, 60s)) << "Cancelling";
        job.release();

        const std::optional<int> code = setup.finish_within(120s);
        ASSERT_TRUE(code) << "the setup stayed open after it was asked to stop";
        EXPECT_EQ(*code, 0) << setup.error_output();
        EXPECT_FALSE(fs::exists(folder)) << "the folder that the cancelled install made stays";
    }
}

// The uninstall window, held at its `call`-th call that changes a name below `within` and sent
// the signal there, the window's button pressed once it shows; a window that was not held and
// is still open once its uninstall is over is asked to close with SIGTERM. The wait status, or nothing when the
// uninstall ended before that call; the name that the call changed.
struct HeldUninstall {
    std::optional<int> status;
    std::string named;
};

HeldUninstall hold_uninstall_window(test::SetupOnScreen& setup, const fs::path& folder, int call, int signal,
                                    const fs::path& within)
{
    HeldUninstall outcome;
    std::promise<int> started;
    std::atomic<bool> ended{false};
    std::atomic<bool> held{false};
    std::exception_ptr failure;
    // Every request to the traced child comes from the thread that started it.
    std::thread tracer([&] {
        try {
            test::HeldChild child(setup.program({"--uninstall", folder.string()}), test::TracedThreads::all);
            started.set_value(child.pid());
            held = child.hold_again(test::HeldCall::name_change, call, 0, within.string());
            if (held) {
                outcome.named = child.named();
                child.release(signal);
            }
            const int status = child.wait();
            if (held)
                outcome.status = status;
        } catch (...) {
            failure = std::current_exception();
        }
        ended = true;
    });
    std::future<int> started_pid = started.get_future();
    while (!ended && started_pid.wait_for(20ms) != std::future_status::ready) {
    }
    const int pid = started_pid.wait_for(0s) == std::future_status::ready ? started_pid.get() : -1;
    // The process is there while it is traced, and the handle keeps naming it once it is gone.
    const int process = pid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1;
    const auto over = [&](std::chrono::seconds limit, const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!ended && !done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
    };
    bool shown = false;
    over(120s, [&] { return process >= 0 && (shown = setup.show_window(pid, 1s)); });
    if (shown) {
        setup.click(test::primary_x, test::primary_y);
        over(120s, [&] {
            return !fs::exists(folder / "install-manifest.txt") && !fs::exists(folder / ".setup-lock");
        });
    }
    if (process >= 0) {
        // A window that was held and sent a stop signal closes on its own, and a second signal
        // that came as it ends would end it instead.
        if (!ended && !held)
            ::syscall(SYS_pidfd_send_signal, process, shown ? SIGTERM : SIGKILL, nullptr, 0);
        ::close(process);
    }
    tracer.join();
    if (failure)
        std::rethrow_exception(failure);
    return outcome;
}

// At a call that changes a name of the installation or of its registration, a stop signal
// reaches the window, which takes it as a request to close: the uninstall goes on to its end,
// and the setup then ends on its own. A kill there leaves what the next uninstall finishes and
// the next install takes; a stop before the window is up leaves the installation whole.
TEST(SetupWindowStop, AnUninstallStoppedOrKilledAtAnyCallIsFinishedByTheNextRun)
{
    std::string why;
    if (!test::x_screen_usable(why))
        GTEST_SKIP() << why;
    test::SetupOnScreen setup;
    test::SetupBench& bench = setup.bench;
    const fs::path image = bench.write_image();
    const fs::path folder = bench.work() / "Tumblewick";
    const fs::path launcher = bench.menu_folder() / "Tumblewick.desktop";
    const auto silent = [&](const std::vector<std::string>& arguments) { return setup.run_silent(arguments); };
    const auto install = [&] { return silent({"--silent-install", image.string(), folder.string()}); };
    const auto uninstalled = [&] {
        const std::vector<std::string> kept = {"data/", "data/local/", "data/local/settings.cfg"};
        return test::paths_below(folder) == kept && !fs::exists(launcher) &&
               !fs::exists(bench.registration().parent_path());
    };
    ASSERT_EQ(install(), 0) << setup.error_output();
    const std::vector<std::string> whole = test::paths_below(folder);

    constexpr int stop_signals[] = {SIGTERM, SIGINT, SIGHUP};
    enum class Then { uninstall, install };
    int call = 1;
    for (bool held = true; held; ++call) {
        // Each a real window: the stop signals take turns, and so do the runs after a kill.
        const Then after_kill = call % 2 == 0 ? Then::uninstall : Then::install;
        const struct {
            int signal;
            Then then;
        } cases[] = {{stop_signals[call % 3], after_kill == Then::install ? Then::uninstall : Then::install},
                     {SIGKILL, after_kill}};
        for (const auto& c : cases) {
            std::string name = "call " + std::to_string(call) + ", signal " + std::to_string(c.signal);
            ASSERT_EQ(install(), 0) << name << ": " << setup.error_output();
            const HeldUninstall outcome =
                hold_uninstall_window(setup, folder, call, c.signal, bench.home().parent_path());
            held = outcome.status.has_value();
            if (!held) {
                EXPECT_TRUE(uninstalled()) << name << ": " << setup.error_output();
                break;
            }
            name += " at " + outcome.named;
            const bool done = uninstalled();
            if (c.signal == SIGKILL) {
                EXPECT_EQ(test::ending_signal_of(*outcome.status), SIGKILL) << name;
            } else if (outcome.named.starts_with(bench.state_folder().string() + "/")) {
                // The event log, opened before the window.
                EXPECT_TRUE(done || test::paths_below(folder) == whole) << name;
            } else {
                EXPECT_EQ(test::exit_code_of(*outcome.status), 0) << name << ": " << setup.error_output();
                EXPECT_TRUE(done) << name << ": " << ::testing::PrintToString(test::paths_below(folder));
            }
            if (c.then == Then::uninstall) {
                EXPECT_EQ(silent({"--uninstall", folder.string(), "--silent"}), done ? 1 : 0)
                    << name << ", then an uninstall: " << setup.error_output();
                EXPECT_TRUE(uninstalled()) << name << ", then an uninstall: "
                                           << ::testing::PrintToString(test::paths_below(folder));
            } else {
                EXPECT_EQ(install(), 0) << name << ", then an install: " << setup.error_output();
                EXPECT_EQ(test::paths_below(folder), whole) << name << ", then an install";
            }
            fs::remove_all(folder);
        }
    }
    EXPECT_GE(call, 20);
}

// The window that a stop signal closes goes on showing the job until it has ended: its Close
// button turns to "Cancelling…", and the progress of an install past its last chance to cancel
// goes on. The job is held at a step while its window is watched.
TEST(SetupWindowStop, TheWindowShowsTheJobUntilItEnds)
{
    std::string why;
    if (!test::x_screen_usable(why))
        GTEST_SKIP() << why;
    const struct {
        const char* step;
        test::HeldCall call;
        const char* name; // in the staging folder
        bool finishing;
    } cases[] = {
        {"copying the image", test::HeldCall::installing_written, "data/local/game.iso.installing", false},
        {"finishing the installation", test::HeldCall::name_moved, "install-manifest.pending", true},
    };
    const test::Box heading{40, 452, 800, 24};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        test::SetupOnScreen setup;
        const fs::path image = setup.bench.write_image();
        const fs::path folder = setup.bench.data_folder() / "Tumblewick";
        setup.start();
        ASSERT_TRUE(setup.show()) << setup.error_output();
        ASSERT_TRUE(setup.choose_image(image));
        const std::vector<std::uint32_t> ready = setup.pixels(test::close_face);
        test::HeldThread job(setup.pid);
        setup.click(test::primary_x, test::primary_y);
        const fs::path staging = folder / (".installing-" + std::to_string(setup.pid));
        ASSERT_TRUE(job.hold(c.call, 1, (staging / c.name).string())) << setup.error_output();

        // Close has turned to Cancel before the signal comes.
        ASSERT_TRUE(setup.wait_for_change(test::close_face, ready, 60s));
        const std::vector<std::uint32_t> close = setup.pixels(test::close_face);
        ASSERT_EQ(::kill(setup.pid, SIGTERM), 0);
        ASSERT_TRUE(setup.wait_for_change(test::close_face, close, 60s)) << "Cancelling";
        // Two steps of the files moved into place, so that the frames that the signal itself
        // brings cannot show both.
        for (int step = 0; c.finishing && step < 2; ++step) {
            const std::vector<std::uint32_t> shown = setup.pixels(heading);
            ASSERT_TRUE(job.hold(test::HeldCall::name_moved, 2));
            ASSERT_TRUE(setup.wait_for_change(heading, shown, 60s)) << "the finishing progress, step " << step;
        }
        job.release();

        const std::optional<int> code = setup.finish_within(120s);
        ASSERT_TRUE(code) << "the setup stayed open after it was asked to stop";
        EXPECT_EQ(*code, 0) << setup.error_output();
        EXPECT_EQ(fs::exists(folder / "install-manifest.txt"), c.finishing);
    }
}

} // namespace
} // namespace qorn::setup
