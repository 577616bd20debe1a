// The whole interface-upscaling command as the real tool runs it on the software rasterizer,
// benchmarks included: every case passes, the report is one JSON line with finite numbers,
// and a user's own texture adds one result and one image.
#include "render/image.h"
#include "support/temp_directory.h"
#include "tool_process.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qorn::test {
namespace {

TEST(HudUpscalingCommand, EveryCasePassesWithTheBenchmarksAndAUserTexture)
{
    setenv("SDL_VIDEO_DRIVER", "offscreen", 1);
    TempDirectory folder;
    RgbaImage texture{7, 9, std::vector<std::uint8_t>(7 * 9 * 4, 255)};
    encode_png(texture, folder / "button.png", false);
    const auto directory = folder / "hud";
    const ToolOutcome outcome =
        run_tool({"check-hud-upscaling", directory.string(), (folder / "button.png").string(), "--warp"}, folder.path());
    ASSERT_EQ(outcome.exit_code, 0) << outcome.out;
    const nlohmann::ordered_json report = report_of(outcome);
    EXPECT_EQ(report["passed"], true);
    EXPECT_TRUE(report["errors"].empty());
    for (const auto& c : report["cases"])
        EXPECT_EQ(c["passed"], true) << c["name"];
    ASSERT_EQ(report["benchmarks"].size(), 4u);
    EXPECT_EQ(report["benchmarks"][3]["size"], "16 x 32");
    for (const auto& b : report["benchmarks"])
        EXPECT_TRUE(b["gmac_per_s"].is_number());
    ASSERT_EQ(report["results"].size(), 13u);
    const auto& user = report["results"][12];
    EXPECT_EQ(user["texture"], "button");
    EXPECT_EQ(user["factor"], 4);
    EXPECT_EQ(user["max_difference"], 0);
    EXPECT_EQ(user["edge"], 0.0);
    EXPECT_EQ(report["cases"][0]["name"], "outlined 2x matches the reference");
    EXPECT_EQ(report["cases"][23]["name"], "sliver 4x chooses the reference path");
    EXPECT_EQ(report["cases"].back()["name"], "D3D11 validation clean");
    // No model is embedded in the test build: the report must not pass for the real network.
    EXPECT_EQ(report["model_sha256"], "synthetic");
    EXPECT_EQ(paths_below(directory), (std::vector<std::string>{"button-4x.png", "glow-4x.png", "opaque-4x.png",
                                                                "outlined-4x.png", "report.json", "sliver-4x.png"}));
    // The sliver's x4 result beside its enlargement.
    const RgbaImage sliver = decode_image_rgba(directory / "sliver-4x.png");
    EXPECT_EQ(sliver.width, 36u);
    EXPECT_EQ(sliver.height, 64u);
}

} // namespace
} // namespace qorn::test
