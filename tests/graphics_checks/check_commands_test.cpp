// The graphics checks as the real tool runs them on the software rasterizer: each report is
// one JSON line whose cases all pass, written beside its images where the check writes files;
// the refusals leave nothing behind.
#include "render/image.h"
#include "support/image_inputs.h"
#include "support/program_run.h"
#include "support/temp_directory.h"
#include "tool_process.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <random>

namespace qorn::test {
namespace {

class CheckCommands : public ::testing::Test {
protected:
    void SetUp() override { setenv("SDL_VIDEO_DRIVER", "offscreen", 1); }

    // The report of a run that passed, every case with it.
    nlohmann::ordered_json passed_report(const std::vector<std::string>& arguments)
    {
        const ToolOutcome outcome = run_tool(arguments, folder.path());
        const nlohmann::ordered_json report = report_of(outcome);
        EXPECT_EQ(outcome.exit_code, 0) << outcome.out;
        EXPECT_EQ(report["passed"], true) << outcome.out;
        for (const auto& c : report["cases"])
            EXPECT_EQ(c["passed"], true) << c["name"];
        if (report.contains("errors")) {
            EXPECT_TRUE(report["errors"].empty()) << outcome.out;
        }
        return report;
    }

    std::vector<std::string> names(const nlohmann::ordered_json& report)
    {
        std::vector<std::string> out;
        for (const auto& c : report["cases"])
            out.push_back(c["name"]);
        return out;
    }

    // The saved report is the printed one without the tool's elapsed time.
    void expect_saved(const std::filesystem::path& directory, const nlohmann::ordered_json& report)
    {
        const std::vector<std::uint8_t> saved = read_file(directory / "report.json");
        ASSERT_FALSE(saved.empty());
        EXPECT_EQ(saved.back(), '\n');
        EXPECT_EQ(nlohmann::ordered_json::parse(saved.begin(), saved.end()), report);
    }

    TempDirectory folder;
};

TEST_F(CheckCommands, ImageBlitKeepsOneSurfaceImageAcrossBlitsTexturesAndTargets)
{
    const auto directory = folder / "blit";
    const auto report = passed_report({"check-image-blit", directory.string(), "--scale", "3", "--msaa", "4", "--warp"});
    EXPECT_EQ(report["resolution_scale"], 3);
    EXPECT_EQ(report["antialiasing"], 5);
    const std::vector<std::string> cases = names(report);
    ASSERT_EQ(cases.size(), 14u);
    EXPECT_EQ(cases[0], "ARGB8: first offset copy preserves pixels outside the rectangle");
    EXPECT_EQ(cases[13], "RGB565: D3D11 validation");
    expect_saved(directory, report);
    EXPECT_EQ(paths_below(directory), (std::vector<std::string>{"argb8.png", "report.json", "rgb565.png"}));

    const ToolOutcome again = run_tool({"check-image-blit", directory.string()}, folder.path());
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_EQ(again.out, error_line("Image-blit checks require a fresh output directory"));
}

TEST_F(CheckCommands, MultisamplingTheDeviceLacksIsRefused)
{
    // The software rasterizer offers 4 samples only.
    for (const char* samples : {"2", "8"}) {
        const ToolOutcome blit = run_tool({"check-image-blit", (folder / samples).string(), "--msaa", samples}, folder.path());
        EXPECT_EQ(blit.exit_code, 1);
        EXPECT_EQ(blit.out, error_line("This MSAA level is unavailable on your graphics device."));
        const ToolOutcome copy = run_tool({"check-image-copy", "--msaa", samples}, folder.path());
        EXPECT_EQ(copy.exit_code, 1);
        EXPECT_EQ(copy.out, error_line("This MSAA level is unavailable on your graphics device."));
    }
}

TEST_F(CheckCommands, BumpMappingTextureCacheAndImageCopyPass)
{
    const auto bump = passed_report({"check-bump-mapping"});
    ASSERT_EQ(bump["cases"].size(), 16u);
    EXPECT_EQ(bump["cases"][0]["expected"], "0x00909025");
    EXPECT_EQ(bump["cases"][0]["actual"], "0x00909025");

    const auto cache = passed_report({"check-texture-cache"});
    EXPECT_EQ(cache["reload_cycles"], 64);
    EXPECT_EQ(names(cache).size(), 27u);
    EXPECT_EQ(names(cache).back(), "D3D11 validation clean");

    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"check-image-copy"}, {"check-image-copy", "--msaa", "4", "--warp"}}) {
        const auto copy = passed_report(arguments);
        EXPECT_EQ(copy["msaa_supported"], nlohmann::json::array({4}));
        const std::vector<std::string> cases = names(copy);
        EXPECT_EQ(cases.front(), "copy destination uses only color storage");
        EXPECT_EQ(std::count(cases.begin(), cases.end(), "6912 distinct draw states share bounded state caches"), 1);
        // Rows asking for 2 or 8 samples are skipped.
        EXPECT_EQ(cases.size(), 21u);
    }
}

TEST_F(CheckCommands, MovieUpscalingMeasuresEveryFactorAndDrawsTheCapturedFrame)
{
    std::vector<std::uint8_t> frame(640 * 480 * 4);
    std::mt19937 random(3);
    for (std::uint8_t& byte : frame)
        byte = static_cast<std::uint8_t>(random());
    write_file(folder / "texture-7.bin", frame);
    frame.pop_back();
    write_file(folder / "short.bin", frame);

    const ToolOutcome refused =
        run_tool({"check-movie-upscaling", (folder / "never").string(), (folder / "short.bin").string()}, folder.path());
    EXPECT_EQ(refused.out, error_line("A captured movie frame must be 640x480 linear ARGB"));
    EXPECT_FALSE(std::filesystem::exists(folder / "never"));

    const auto directory = folder / "movie";
    const auto report = passed_report(
        {"check-movie-upscaling", directory.string(), "--warp", (folder / "texture-7.bin").string()});
    ASSERT_EQ(report["scales"].size(), 3u);
    EXPECT_EQ(report["scales"][2]["output"], nlohmann::json::array({2560, 1920}));
    EXPECT_EQ(report["captured_frame"], (folder / "texture-7.bin").string());
    EXPECT_EQ(names(report).size(), 1u + 3 * 6 + 1);
    expect_saved(directory, report);
    EXPECT_EQ(paths_below(directory).size(), 3u * 6 + 1);
}

// A user texture is upscaled 4x into an image of at most 4096 texels a side. One with a side
// above 1024 is refused from its file's header, before the output folder or any upscaling:
// the 4096 x 4096 file declares 64 MiB of texels and holds one row of them. A side of 1024
// passes the header (the refusal names the next file).
TEST_F(CheckCommands, HudUpscalingRefusesATextureTooLargeForItsResultBeforeMakingAnything)
{
    encode_png(RgbaImage{1024, 1, std::vector<std::uint8_t>(1024 * 4, 255)}, folder / "edge.png", false);
    encode_png(RgbaImage{1025, 1, std::vector<std::uint8_t>(1025 * 4, 255)}, folder / "wide.png", false);
    encode_png(RgbaImage{1, 1025, std::vector<std::uint8_t>(1025 * 4, 255)}, folder / "tall.png", false);
    write_file(folder / "huge.png", png_declaring(4096, 4096));
    const struct {
        const char* name;
        const char* size;
    } cases[] = {{"wide.png", "1025 x 1"}, {"tall.png", "1 x 1025"}, {"huge.png", "4096 x 4096"}};
    const auto directory = folder / "hud";
    for (const auto& c : cases) {
        const std::string texture = (folder / c.name).string();
        const ToolOutcome outcome = run_tool(
            {"check-hud-upscaling", directory.string(), (folder / "edge.png").string(), texture, "--warp"},
            folder.path());
        EXPECT_EQ(outcome.exit_code, 1) << c.name;
        EXPECT_EQ(outcome.out, error_line("HUD texture " + texture + " is " + c.size +
                                          " texels: upscaled 4x it must fit an image of 4096 texels a side, so "
                                          "each side may be at most 1024"));
        EXPECT_FALSE(std::filesystem::exists(directory)) << c.name;
    }
}

// Each x4 result is written under its texture's name: textures whose images would share a
// name are refused before any texture is read (a file that cannot be decoded comes first on
// each command line), and so is a file of a side above 4096, by its path and size.
TEST_F(CheckCommands, HudUpscalingRefusesTexturesItCouldNotWriteBeforeMakingAnything)
{
    for (const char* name : {"a/x.png", "b/x.png", "c/outlined.png"}) {
        std::filesystem::create_directories((folder / name).parent_path());
        encode_png(pattern_image(8, 8), folder / name, false);
    }
    write_file(folder / "broken.png", "not a picture");
    write_file(folder / "wide.png", png_declaring(4097, 1));
    const auto at = [&](const char* name) { return (folder / name).string(); };
    const struct {
        std::vector<std::string> textures;
        std::string message;
    } cases[] = {
        {{at("broken.png"), at("a/x.png"), at("b/x.png")},
         "HUD textures " + at("a/x.png") + " and " + at("b/x.png") + " would both be written as x-4x.png"},
        {{at("broken.png"), at("a/x.png"), at("a/x.png")},
         "HUD texture " + at("a/x.png") + " is named twice: both would be written as x-4x.png"},
        {{at("broken.png"), at("c/outlined.png")},
         "HUD texture " + at("c/outlined.png") +
             " has the name of the built-in texture outlined: both would be written as outlined-4x.png"},
        {{at("a/x.png"), at("wide.png")}, "Image dimensions must be 1..4096: " + at("wide.png") + " is 4097 x 1 texels"},
    };
    const auto directory = folder / "hud";
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {"check-hud-upscaling", directory.string()};
        arguments.insert(arguments.end(), c.textures.begin(), c.textures.end());
        arguments.push_back("--warp");
        const ToolOutcome outcome = run_tool(arguments, folder.path());
        EXPECT_EQ(outcome.exit_code, 1) << c.message;
        EXPECT_EQ(outcome.out, error_line(c.message));
        EXPECT_FALSE(std::filesystem::exists(directory)) << c.message;
    }
}

TEST_F(CheckCommands, CompareImagesPrintsItsReportAndFailsOnDifferences)
{
    const auto reference = folder / "reference.png";
    const auto actual = folder / "actual.png";
    ASSERT_EQ(run_tool({"compare-images", "missing.png", "missing.png", (folder / "d0.png").string(), "0"},
                       folder.path())
                  .exit_code,
              1);
    // The tool's own images: one passes against itself, two differ.
    const auto blit = folder / "blit";
    ASSERT_EQ(run_tool({"check-image-blit", blit.string()}, folder.path()).exit_code, 0);
    const ToolOutcome same = run_tool({"compare-images", (blit / "argb8.png").string(), (blit / "argb8.png").string(),
                                       (folder / "d1.png").string(), "0x10"},
                                      folder.path());
    EXPECT_EQ(same.exit_code, 0);
    EXPECT_EQ(report_of(same)["tolerance"], 16);
    const ToolOutcome differ = run_tool({"compare-images", (blit / "argb8.png").string(), (blit / "rgb565.png").string(),
                                         (folder / "d2.png").string(), "0"},
                                        folder.path());
    EXPECT_EQ(differ.exit_code, 3);
    EXPECT_EQ(report_of(differ)["passed"], false);
    const ToolOutcome range = run_tool({"compare-images", (blit / "argb8.png").string(), (blit / "argb8.png").string(),
                                        (folder / "d3.png").string(), "256"},
                                       folder.path());
    EXPECT_EQ(range.out, error_line("Image tolerance must be 0..255"));
}

// A difference image that cannot be written says where and why: into a folder on a file
// system mounted read-only for this run alone (by a mount namespace of its own), and into a
// folder that this user may not write (which does not bind the superuser).
TEST_F(CheckCommands, CompareImagesIntoAFolderItCannotWriteSaysWhy)
{
    encode_png(pattern_image(4, 4), folder / "image.png", false);
    const std::string image = (folder / "image.png").string();
    const std::filesystem::path closed = folder / "closed";
    std::filesystem::create_directory(closed);
    const std::vector<std::string> compare = {QORN_TOOL_PATH, "compare-images", image, image,
                                              (closed / "difference.png").string(), "0"};
    const auto in_read_only_mount = [&](const std::vector<std::string>& command) {
        std::vector<std::string> all = {"--mount", "--fork", "sh", "-c",
                                        "mount --bind -o ro \"$1\" \"$1\" && shift && exec \"$@\"", "sh",
                                        closed.string()};
        all.insert(all.end(), command.begin(), command.end());
        return run_program("/usr/bin/unshare", all, {{"XDG_STATE_HOME", folder.path().string()}}, folder.path());
    };
    bool ran = false;
    if (std::filesystem::exists("/usr/bin/unshare") &&
        in_read_only_mount({"sh", "-c", "! touch \"$0/probe\" 2>/dev/null", closed.string()}).exit_code == 0) {
        const ToolOutcome outcome = in_read_only_mount(compare);
        EXPECT_EQ(outcome.exit_code, 1);
        EXPECT_EQ(outcome.out, error_line("Cannot create temporary output file for " + compare[4] +
                                          " (Read-only file system)."));
        ran = true;
    }
    if (::geteuid() != 0) {
        std::filesystem::permissions(closed, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        const ToolOutcome outcome = run_tool({compare.begin() + 1, compare.end()}, folder.path());
        std::filesystem::permissions(closed, std::filesystem::perms::owner_all);
        EXPECT_EQ(outcome.exit_code, 1);
        EXPECT_EQ(outcome.out,
                  error_line("Cannot create temporary output file for " + compare[4] + " (Permission denied)."));
        ran = true;
    }
    EXPECT_TRUE(std::filesystem::is_empty(closed));
    if (!ran)
        GTEST_SKIP() << "neither a read-only mount nor a folder closed to this user can be made here";
}

// Memory that an image's size asks for and that the process cannot have is refused with what
// it was for: the tool under the smallest bound of its address space (in steps of 16 MiB) that
// lets it compare two small images cannot also hold the 64 MiB of texels that a file of
// 4096 x 4096 declares.
TEST_F(CheckCommands, TexelsThatMemoryCannotHoldAreRefusedWithWhatTheyNeeded)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves far more address space than any bound here";
#endif
    const auto bounded = [&](std::uint64_t kib, const std::vector<std::string>& arguments) {
        std::vector<std::string> all = {"-c", "ulimit -v \"$1\" && shift && exec \"$@\"", "sh", std::to_string(kib),
                                        QORN_TOOL_PATH};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return run_program("/bin/sh", all, {{"XDG_STATE_HOME", folder.path().string()}}, folder.path());
    };
    encode_png(pattern_image(16, 16), folder / "small.png", false);
    const auto small = (folder / "small.png").string();
    std::uint64_t bound = 0;
    for (std::uint64_t kib = 32 * 1024; kib <= 2048 * 1024 && bound == 0; kib += 16 * 1024)
        if (bounded(kib, {"compare-images", small, small, (folder / ("d" + std::to_string(kib) + ".png")).string(), "0"})
                .exit_code == 0)
            bound = kib;
    ASSERT_NE(bound, 0u) << "the tool does not run below 2 GiB of address space";

    write_file(folder / "huge.png", png_declaring(4096, 4096));
    const auto huge = (folder / "huge.png").string();
    const ToolOutcome outcome = bounded(bound, {"compare-images", huge, huge, (folder / "never.png").string(), "0"});
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.out, error_line("Not enough memory to decode " + huge + ": it needs 67108864 bytes"));
    EXPECT_FALSE(std::filesystem::exists(folder / "never.png"));
}

} // namespace
} // namespace qorn::test
