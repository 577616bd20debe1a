// The console tool's live presentation check on a translated game that presents frame after
// frame: the check boots it on the hidden window, changes the graphics settings and the
// aspect every 24th frame while it runs, and ends the run itself once enough frames were
// shown; the boot report and the last frame are written beside the report.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

#include "render/image.h"
#include "support/private_display.h"
#include "support/program_run.h"
#include "support/synthetic_target.h"
#include "support/temp_directory.h"
#include "support/xiso_builder.h"

namespace qorn::test {
namespace {

namespace fs = std::filesystem;

const fs::path presentation_tool = QORN_PRESENTATION_TOOL_PATH;
const fs::path presentation_game = QORN_PRESENTATION_GAME;

std::uint32_t argb_at(const RgbaImage& image, std::uint32_t x, std::uint32_t y)
{
    const std::uint8_t* p = &image.pixels[(std::size_t{y} * image.width + x) * 4];
    return std::uint32_t{p[3]} << 24 | std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
}

TEST(LivePresentationCheck, TheGameRunsThroughEveryChangeAndTheCheckEndsTheRun)
{
    if (!ensure_x_display(640, 480))
        GTEST_SKIP() << no_private_display;
    TempDirectory folder;
    const fs::path disc = folder / "game.iso";
    XisoBuilder().add_file("default.xbe", read_file(presentation_game)).build().write(disc);
    const fs::path directory = folder / "presentation";

    const ProgramOutcome outcome = run_program(
        presentation_tool, {"check-presentation", directory.string(), presentation_game.string(), disc.string()},
        {{"XDG_STATE_HOME", (folder / "state").string()}, {"SDL_VIDEO_DRIVER", "x11"}}, folder.path());
    ASSERT_EQ(outcome.exit_code, 0) << outcome.out;
    const nlohmann::json report = nlohmann::json::parse(outcome.out);
    EXPECT_EQ(report["passed"], true);
    EXPECT_EQ(report["game_booted"], true);
    // Rows whose sample count the device lacks are skipped; more than three must count.
    const int changes = report["live_graphics_changes"];
    EXPECT_GT(changes, 3);
    EXPECT_LE(changes, 7);

    const std::vector<std::uint8_t> boot_text = read_file(directory / "live-boot.json");
    ASSERT_FALSE(boot_text.empty());
    EXPECT_EQ(boot_text.back(), '\n');
    const nlohmann::json boot = nlohmann::json::parse(boot_text.begin(), boot_text.end());
    EXPECT_EQ(boot["format"], "qorn-boot-v1");
    EXPECT_EQ(boot["boundary"], "Native window closed");
    // The run ends at the first look after the 192nd frame; a game catching up on its clock
    // after a slow first frame may present more before it looks.
    const int frames = boot["graphics"]["frames"];
    EXPECT_GE(frames, 192);
    // Those without the game, one for each frame shown, ten for each change (the game's
    // refresh routines set its camera aspect and every copy of it) and four at the end.
    EXPECT_EQ(report["checks"], 231 + frames + 10 * changes + 4);

    // The last row runs at scale 1: the game's 640 x 480 frame, its clear colour around its
    // green quad.
    const RgbaImage last = decode_image_rgba(directory / "live-final.png");
    ASSERT_EQ(last.width, 640u);
    ASSERT_EQ(last.height, 480u);
    EXPECT_EQ(argb_at(last, 200, 150), 0xFF00FF00u);
    EXPECT_EQ(argb_at(last, 500, 400), 0xFF203040u);
}

} // namespace
} // namespace qorn::test
