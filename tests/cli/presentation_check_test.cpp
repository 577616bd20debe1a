// The presentation check as the real tool runs it on a private X server: without the game
// every check passes and the report, the settings files and the window images are written;
// a directory that exists and an executable that is not the supported release are refused.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <set>
#include <string>

#include "render/image.h"
#include "support/private_display.h"
#include "support/synthetic_target.h"
#include "support/temp_directory.h"
#include "support/xbe_builder.h"
#include "tool_process.h"

namespace qorn::test {
namespace {

namespace fs = std::filesystem;

// The set sorts the names, so a comparison does not depend on the order in which the directory is
// listed. Only direct entries are taken, and a missing directory throws and fails the test.
std::set<std::string> names_in(const fs::path& directory)
{
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

std::array<std::uint8_t, 4> pixel(const RgbaImage& image, std::uint32_t x, std::uint32_t y)
{
    // Pixels are stored row by row, four bytes each. In a 96 pixel wide image, (48, 36) starts at
    // byte (36 * 96 + 48) * 4 = 14016. Nothing checks the range here, so callers assert the image
    // size first.
    const std::uint8_t* p = &image.pixels[(std::size_t{y} * image.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

class PresentationCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip inside SetUp returns from it and keeps the test body from running, so a machine
        // without a private display reports a skip and not a failure.
        if (!ensure_x_display(640, 480))
            GTEST_SKIP() << no_private_display;
        setenv("SDL_VIDEO_DRIVER", "x11", 1);
    }

    // Puts the command name before the arguments and hands the fixture's own folder to the tool as
    // its state home, so state from one test does not reach another.
    ToolOutcome run(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> line{"check-presentation"};
        line.insert(line.end(), arguments.begin(), arguments.end());
        return run_tool(line, folder.path());
    }

    // Must stay declared before the directory, whose initializer uses it. Neither level of that
    // directory is created here: a test that needs it to exist creates it itself.
    TempDirectory folder;
    fs::path directory = folder / "presentation" / "run";
};

TEST_F(PresentationCheck, WithoutTheGameEveryCheckPassesAndItsFilesAreWritten)
{
    const ToolOutcome outcome = run({directory.string()});
    ASSERT_EQ(outcome.exit_code, 0) << outcome.out;
    const nlohmann::ordered_json report = report_of(outcome);
    EXPECT_EQ(report["format"], "qorn-presentation-check-v1");
    EXPECT_EQ(report["passed"], true);
    // 53 of the settings file, then at each scale 51 of completed frames, 24 of texture
    // sampling and 14 of resizing.
    EXPECT_EQ(report["checks"], 231);
    EXPECT_FALSE(report["adapter"].get<std::string>().empty());
    EXPECT_EQ(report["hidden_window"], true);
    EXPECT_EQ(report["game_booted"], false);
    EXPECT_EQ(report["audio_output_muted"], true);
    EXPECT_EQ(report["live_graphics_changes"], 0);
    EXPECT_EQ(report["scales"], nlohmann::ordered_json::parse("[1,4]"));
    EXPECT_EQ(report["aspect_ratios"], nlohmann::ordered_json::parse("[\"4:3\",\"16:9\",\"21:9\"]"));

    // The saved report must equal the printed one, from which report_of has already removed the
    // elapsed time. The file therefore has to hold the same members without that field.
    const std::vector<std::uint8_t> saved = read_file(directory / "report.json");
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(saved.back(), '\n');
    EXPECT_EQ(nlohmann::ordered_json::parse(saved.begin(), saved.end()), report);

    // Comparing the whole set makes an unexpected extra file fail as well as a missing one.
    EXPECT_EQ(names_in(directory), (std::set<std::string>{"complete-1x-aspect-0.png", "complete-1x-aspect-1.png",
                                                          "complete-1x-aspect-2.png", "complete-4x-aspect-0.png",
                                                          "complete-4x-aspect-1.png", "complete-4x-aspect-2.png",
                                                          "invalid-bindings.cfg", "invalid.cfg", "report.json",
                                                          "settings.cfg"}));
    // The window showed the completed frame letterboxed at each aspect: the whole window at
    // 4:3, black bars above and below it at the wide ones.
    for (const char* scale : {"1", "4"}) {
        for (int aspect = 0; aspect < 3; ++aspect) {
            const RgbaImage image =
                decode_image_rgba(directory / (std::string("complete-") + scale + "x-aspect-" + std::to_string(aspect) + ".png"));
            // Asserted, not just expected, because the pixel reads below index the image by these
            // dimensions.
            ASSERT_EQ(image.width, 96u);
            ASSERT_EQ(image.height, 72u);
            // The centre lies inside the picture at each aspect. In a 96 by 72 window a 16:9
            // picture is 54 rows high and leaves bars of 9 rows, and a 21:9 picture is about 41
            // rows high, so row 36 is picture and row 0 is bar.
            EXPECT_EQ(pixel(image, 48, 36), (std::array<std::uint8_t, 4>{0x20, 0x40, 0x60, 0xFF})) << aspect;
            const std::array<std::uint8_t, 4> corner = pixel(image, 0, 0);
            if (aspect == 0)
                EXPECT_EQ(corner, (std::array<std::uint8_t, 4>{0x20, 0x40, 0x60, 0xFF}));
            else
                EXPECT_EQ(corner, (std::array<std::uint8_t, 4>{0, 0, 0, 0xFF})) << aspect;
        }
    }
    // The last settings file written is the one with the changed bindings.
    const std::vector<std::uint8_t> settings = read_file(directory / "settings.cfg");
    const std::string text(settings.begin(), settings.end());
    EXPECT_NE(text.find("key_a=13\npad_a=4\nkey_b=0\npad_b=0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("pad_left_stick_right=-5\n"), std::string::npos) << text;
}

TEST_F(PresentationCheck, AnExistingDirectoryIsRefusedBeforeAnythingIsWritten)
{
    fs::create_directories(directory);
    // This file lets the final comparison show both that nothing was added to the directory and
    // that its content was not cleared.
    write_file(directory / "kept.txt", "mine");
    const ToolOutcome outcome = run({directory.string()});
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.out, error_line("Use a fresh presentation diagnostic directory"));
    EXPECT_EQ(names_in(directory), std::set<std::string>{"kept.txt"});
}

TEST_F(PresentationCheck, ALiveRunRefusesAnotherExecutableAndKeepsWhatWasWritten)
{
    const fs::path xbe = folder / "other.xbe";
    XbeBuilder().build().write(xbe);
    const fs::path iso = folder / "other.iso";
    // Plain text is enough for the disc image, because the expected refusal is the one about the
    // executable.
    write_file(iso, "disc image");
    const ToolOutcome outcome = run({directory.string(), xbe.string(), iso.string()});
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.out, error_line("Live presentation checks require the verified game executable"));
    // The refusal comes after the checks that need no game: the image of the last scale and aspect
    // is already there, while the report and the live result are not.
    const std::set<std::string> names = names_in(directory);
    EXPECT_TRUE(names.contains("complete-4x-aspect-2.png"));
    EXPECT_FALSE(names.contains("report.json"));
    EXPECT_FALSE(names.contains("live-boot.json"));
}

} // namespace
} // namespace qorn::test
