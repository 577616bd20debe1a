// What the runner's automation measures in game steps, on a game presenting frame after frame
// on the game's frame clock: a frame captured at a step, which the console tool replays from
// the capture alone to the same image, and a benchmark window of steps after a controller
// timeline, which ends the run.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "render/image.h"
#include "runner_process.h"
#include "support/program_run.h"
#include "support/synthetic_target.h"
#include "support/temp_directory.h"
#include "support/xiso_builder.h"

namespace qorn::test {
namespace {

namespace fs = std::filesystem;

const fs::path presentation_runner = QORN_PRESENTATION_RUNNER_PATH;
const fs::path presentation_tool = QORN_PRESENTATION_TOOL_PATH;
const fs::path presentation_game = QORN_PRESENTATION_GAME;

// Packs a pixel's R, G, B, A bytes as 0xAARRGGBB, so that a colour can be compared as one number:
// the bytes 20 30 40 FF become 0xFF203040. The position is not checked against the image, so
// callers must make sure of its size first.
std::uint32_t argb_at(const RgbaImage& image, std::uint32_t x, std::uint32_t y)
{
    const std::uint8_t* p = &image.pixels[(std::size_t{y} * image.width + x) * 4];
    // Each shifted byte is widened to an unsigned 32-bit value first; promoted to int alone, an
    // alpha of 0xFF shifted by 24 would not fit.
    return std::uint32_t{p[3]} << 24 | std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
}

// The disc's default.xbe holds the same bytes as the executable the tests pass with --xbe, so the
// two agree.
fs::path write_disc(const RunnerInstall& install)
{
    const fs::path disc = install.scratch() / "game.iso";
    XisoBuilder().add_file("default.xbe", read_file(presentation_game)).build().write(disc);
    return disc;
}

TEST(StepAutomation, TheRunnersCaptureOfARunningGameReplaysToTheSameImage)
{
    RunnerInstall install(presentation_runner);
    const fs::path disc = write_disc(install);
    const fs::path capture = install.scratch() / "capture";

    // The capture is asked for at step 5, with a limit of 12 frames to end the run after it;
    // --seconds bounds a run that never gets that far.
    const RunnerOutcome outcome =
        run_runner(install, {"--xbe", presentation_game.string(), "--disc", disc.string(), "--capture-frame",
                             capture.string(), "--capture-at", "5", "--frames", "12", "--seconds", run_seconds_limit});
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err << outcome.out << session_log_of(install.state(), outcome.pid);
    const nlohmann::json summary = nlohmann::json::parse(outcome.out);
    EXPECT_EQ(summary["frame_capture"]["directory"], capture.string());
    EXPECT_EQ(summary["frame_capture"]["complete"], true);
    EXPECT_EQ(summary["frame_capture"]["truncated"], false);
    // A lower bound only: the run is limited in frames, not in steps, so the exact count is not
    // fixed.
    EXPECT_GE(summary["simulation_steps"].get<int>(), 5) << "the game's own steps were counted";

    const RgbaImage frame = decode_image_rgba(capture / "frame.png");
    // Asserted rather than expected, because the pixel reads below index straight into an image of
    // this size.
    ASSERT_EQ(frame.width, 640u);
    ASSERT_EQ(frame.height, 480u);
    // One point inside the quad and one outside it: a frame that was merely cleared, or filled
    // with a single colour, fails one of the two.
    EXPECT_EQ(argb_at(frame, 200, 150), 0xFF00FF00u) << "the game's green quad";
    EXPECT_EQ(argb_at(frame, 500, 400), 0xFF203040u) << "on its clear colour";

    const fs::path replay = install.scratch() / "replay";
    // The tool is given the executable, the capture and a folder for its output, but no disc
    // image. It shares the install's state folder and draws offscreen, so the replay needs no
    // display.
    const ProgramOutcome replayed =
        run_program(presentation_tool, {"replay-frame", presentation_game.string(), capture.string(), replay.string()},
                    {{"XDG_STATE_HOME", install.state().string()}, {"SDL_VIDEO_DRIVER", "offscreen"}},
                    install.scratch());
    ASSERT_EQ(replayed.exit_code, 0) << replayed.out;
    const nlohmann::json report = nlohmann::json::parse(replayed.out);
    EXPECT_EQ(report["passed"], true) << replayed.out;
    EXPECT_EQ(report["capture_complete"], true);
    EXPECT_EQ(report["image_verified"], true);
    // The count is checked beside the verdict, so a replay that passed with some pixels off would
    // still fail here.
    EXPECT_EQ(report["pixels_over_tolerance"], 0);
    EXPECT_EQ(report["draws"], 1);
}

TEST(StepAutomation, ABenchmarkWindowAfterTheTimelineCountsItsStepsAndEndsTheRun)
{
    RunnerInstall install(presentation_runner);
    const fs::path disc = write_disc(install);
    const fs::path timeline = install.scratch() / "timeline.txt";
    write_file(timeline, "0 a\n2 b\n");
    const fs::path performance = install.scratch() / "performance";
    // No --frames here: the benchmark window has to end the run by itself, and --seconds only
    // stops one that never completes.
    const RunnerOutcome outcome = run_runner(
        install, {"--xbe", presentation_game.string(), "--disc", disc.string(), "--input", timeline.string(),
                  "--performance", performance.string(), "--benchmark-ticks", "20", "--seconds", run_seconds_limit});
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err << outcome.out << session_log_of(install.state(), outcome.pid);
    EXPECT_EQ(nlohmann::json::parse(outcome.out)["boundary"], "Native window closed");
    const std::vector<std::uint8_t> text = read_file(performance / "benchmark.json");
    // An empty report stops the test here, before the parser would throw on it.
    ASSERT_FALSE(text.empty());
    const nlohmann::json benchmark = nlohmann::json::parse(text.begin(), text.end());
    EXPECT_EQ(benchmark["format"], "qorn-benchmark-window-v1");
    EXPECT_EQ(benchmark["complete"], true);
    EXPECT_EQ(benchmark["requested_ticks"], 20);
    // The window may run past the request but not fall short: from tick 3, a last tick of 23
    // passes and 22 fails.
    EXPECT_GE(benchmark["last_tick"].get<int>() - benchmark["first_tick"].get<int>(), 20);
    // Frames must advance as well as ticks, so a window in which steps ran but nothing new was
    // presented fails.
    EXPECT_GT(benchmark["last_frame"].get<int>(), benchmark["first_frame"].get<int>());
    // The game stays in its mode (8) throughout: nothing changed within the window.
    EXPECT_EQ(benchmark["mode_changes"], 0);
    EXPECT_EQ(benchmark["ball_state_changes"], 0);
    EXPECT_TRUE(fs::exists(performance / "performance.bin"));
}

} // namespace
} // namespace qorn::test
