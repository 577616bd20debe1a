// A stop signal to the real setup window while it installs (its window on a private X server,
// the image chosen with a stand-in picker): the install is cancelled where it still can be, and
// the setup then ends on its own, leaving the folder as it was. The window of a setup that
// stayed open after it was asked to stop would keep the session that asked waiting.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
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

// The copy of the image goes in pieces of 1 MiB; the padding makes it many, so that the test
// finds it under way.
constexpr std::size_t padding_size = 32 << 20;

// The image's work file in the staging folder of the install in `folder`, once there is one.
std::optional<fs::path> image_copy_under_way(const fs::path& folder)
{
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        const fs::path copy = entry->path() / "data/local/game.iso.installing";
        if (entry->path().filename().string().starts_with(".installing-") && fs::exists(copy, error))
            return copy;
    }
    return std::nullopt;
}

// What the setup's runs logged, for a failure's message.
std::string setup_log(const fs::path& state)
{
    std::string text;
    std::error_code error;
    for (fs::recursive_directory_iterator entry(state, error), end; !error && entry != end; entry.increment(error))
        if (entry->is_regular_file()) {
            std::ifstream file(entry->path());
            text += std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
    return text;
}

// Whether the process is stopped (its stat line's state is 'T').
bool is_stopped(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t name_end = line.rfind(')');
    return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'T';
}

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
        // Watched from before the press, and the setup held still the moment the copy is seen,
        // so that the signal is known to come while the image is copied.
        std::optional<fs::path> copy;
        std::thread watch([&] {
            const auto deadline = std::chrono::steady_clock::now() + 120s;
            while (!(copy = image_copy_under_way(folder)) && !fs::exists(folder / "install-manifest.txt") &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(100us);
            if (copy)
                ::kill(setup.pid, SIGSTOP);
        });
        setup.click(test::primary_x, test::primary_y);
        watch.join();
        ASSERT_TRUE(copy) << setup.error_output() << setup_log(setup.bench.state_folder());
        for (int wait = 0; wait < 6000 && !is_stopped(setup.pid); ++wait)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(fs::exists(*copy));
        ASSERT_EQ(::kill(setup.pid, signal), 0);
        ASSERT_EQ(::kill(setup.pid, SIGCONT), 0);

        const std::optional<int> code = setup.finish_within(120s);
        ASSERT_TRUE(code) << "the setup stayed open after it was asked to stop";
        EXPECT_EQ(*code, 0) << setup.error_output();
        EXPECT_FALSE(fs::exists(folder)) << "the folder that the cancelled install made stays";
    }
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
