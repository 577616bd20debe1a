// Pixel comparison under a tolerance: the error of a pixel is its largest colour difference,
// alpha never counts, and the report and difference image of the command.
#include "graphics_checks/image_comparison.h"

#include "renderer_fixture.h"
#include "support/temp_directory.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qorn::test {
namespace {

using graphics_checks::compare_image_pixels;
using graphics_checks::compare_images;

// Checks the comparison at two levels. The first tests build small RGBA images in memory and pass
// them straight to compare_image_pixels, so that counts, errors and the difference pixels can be
// read from the returned result. The tests on the fixture store such images as PNG files in a
// temporary folder, run compare_images on the paths, and then read back both the JSON report and
// the written difference image. Refusals are compared by their exact text.
RgbaImage image_of(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixels)
{
    return {width, height, std::move(pixels)};
}

RgbaImage filled(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 4> rgba)
{
    RgbaImage image{width, height, {}};
    // The same four bytes are appended for each pixel, so the vector ends with width * height * 4
    // entries.
    for (std::uint32_t i = 0; i < width * height; ++i)
        image.pixels.insert(image.pixels.end(), rgba.begin(), rgba.end());
    return image;
}

TEST(ImageComparison, ErrorsCountTheLargestColourDifferenceAgainstTheTolerance)
{
    // One row per case, with the counts given for a single pixel. The images hold two equal
    // pixels, so the checks double the counts but not the maximum.
    const struct {
        const char* name;
        std::array<std::uint8_t, 4> actual, reference;
        std::uint32_t tolerance;
        // A pixel is changed as soon as a colour differs, but over only when its error exceeds the
        // tolerance: an error of 10 against 10 gives 1 and 0, an error of 11 gives 1 and 1.
        std::uint64_t changed, over;
        std::uint32_t maximum;
    } cases[] = {
        {"identical", {1, 2, 3, 4}, {1, 2, 3, 4}, 0, 0, 0, 0},
        {"alpha alone", {1, 2, 3, 0}, {1, 2, 3, 255}, 0, 0, 0, 0},
        {"at the tolerance", {10, 0, 0, 255}, {0, 0, 0, 255}, 10, 1, 0, 10},
        {"one level over", {0, 11, 0, 255}, {0, 0, 0, 255}, 10, 1, 1, 11},
        {"tolerance 255 still measures", {255, 0, 0, 255}, {0, 0, 0, 255}, 255, 1, 0, 255},
    };
    for (const auto& c : cases) {
        const auto result = compare_image_pixels(filled(2, 1, c.actual), filled(2, 1, c.reference), c.tolerance);
        EXPECT_EQ(result.changed_pixels, 2 * c.changed) << c.name;
        EXPECT_EQ(result.pixels_over_tolerance, 2 * c.over) << c.name;
        EXPECT_EQ(result.maximum_error, c.maximum) << c.name;
    }
    // Errors are absolute: the sides can be swapped.
    const auto one = compare_image_pixels(image_of(1, 1, {10, 0, 250, 7}), image_of(1, 1, {0, 0, 0, 200}), 200);
    const auto other = compare_image_pixels(image_of(1, 1, {0, 0, 0, 200}), image_of(1, 1, {10, 0, 250, 7}), 200);
    // The difference image stores the error of each colour channel and an alpha of 255, whatever
    // the alphas of the inputs (7 and 200 here).
    EXPECT_EQ(one.difference.pixels, (std::vector<std::uint8_t>{10, 0, 250, 255}));
    // 10 + 0 + 250; the alpha difference of 193 is not added.
    EXPECT_EQ(one.total_absolute_error, 260u);
    EXPECT_EQ(one.pixels_over_tolerance, 1u);
    EXPECT_EQ(other.difference.pixels, one.difference.pixels);
}

TEST(ImageComparison, RefusesATooLargeToleranceAndImagesOfDifferentSizes)
{
    const RgbaImage square = filled(2, 2, {0, 0, 0, 255});
    EXPECT_EQ(error_of([&] { compare_image_pixels(square, square, 256); }), "Image tolerance must be 0..255");
    // Each image differs from the square in one dimension, first the height and then the width, so
    // neither check can stand in for the other.
    for (const RgbaImage& other : {filled(2, 3, {0, 0, 0, 255}), filled(3, 2, {0, 0, 0, 255})})
        EXPECT_EQ(error_of([&] { compare_image_pixels(square, other, 0); }),
                  "Image dimensions differ; align reference viewpoint and size first");
}

class CompareImagesCommand : public ::testing::Test {
protected:
    std::filesystem::path png(const char* name, const RgbaImage& image)
    {
        const std::filesystem::path path = folder / name;
        encode_png(image, path, false);
        return path;
    }
    // GoogleTest builds a new fixture object for each test, so no test sees the files of another.
    TempDirectory folder;
};

TEST_F(CompareImagesCommand, ReportsTheComparisonAndPublishesTheDifferenceImage)
{
    const auto actual = png("actual.png", image_of(1, 1, {10, 0, 250, 255}));
    const auto reference = png("reference.png", image_of(1, 1, {0, 0, 0, 9}));
    // The folder "out" does not exist yet, so the command has to create it. The quotes in the name
    // force the report to escape the path.
    const auto difference = folder / "out" / "difference \"1\".png";
    const std::string report = compare_images(actual, reference, difference, 200);
    // The whole string is compared, which also fixes the key order and number format. The mean is
    // taken over the three colours: (10 + 0 + 250) / 3 = 86.67, and 250 > 200 fails the
    // comparison.
    EXPECT_EQ(report, "{\"format\":\"qorn-image-compare-v1\",\"passed\":false,\"width\":1,\"height\":1,\"tolerance\":200,"
                      "\"pixels_over_tolerance\":1,\"maximum_error\":250,\"mean_absolute_error\":86.66666666666667,"
                      "\"difference\":" +
                          nlohmann::json(difference.string()).dump() + "}");
    EXPECT_EQ(nlohmann::json::parse(report)["difference"], difference.string());
    EXPECT_EQ(decode_image_rgba(difference).pixels, (std::vector<std::uint8_t>{10, 0, 250, 255}));
}

TEST_F(CompareImagesCommand, FailsBeforeWritingAndNeverReplacesTheDifference)
{
    const auto good = png("good.png", filled(2, 2, {5, 5, 5, 255}));
    const auto tall = png("tall.png", filled(2, 3, {5, 5, 5, 255}));
    write_file(folder / "bad.png", "not an image");
    write_file(folder / "worse.png", "");
    const auto difference = folder / "difference.png";
    // The reference is decoded first, so its failure is the one reported.
    EXPECT_EQ(error_of([&] { compare_images(folder / "bad.png", folder / "worse.png", difference, 0); }),
              error_of([&] { decode_image_rgba(folder / "worse.png"); }));
    // The two images are the same file, so the tolerance alone can cause the refusal.
    EXPECT_EQ(error_of([&] { compare_images(good, good, difference, 256); }), "Image tolerance must be 0..255");
    EXPECT_EQ(error_of([&] { compare_images(good, tall, difference, 0); }),
              "Image dimensions differ; align reference viewpoint and size first");
    // Just the four inputs remain: the refused calls left neither a difference image nor a partial
    // file behind.
    EXPECT_TRUE(paths_below(folder.path()) == (std::vector<std::string>{"bad.png", "good.png", "tall.png", "worse.png"}));

    // The images would pass, so the existing destination is the one reason left to fail.
    write_file(difference, "kept");
    EXPECT_EQ(error_of([&] { compare_images(good, good, difference, 0); }),
              "Cannot publish output; destination may already exist");
    EXPECT_EQ(read_file(difference), (std::vector<std::uint8_t>{'k', 'e', 'p', 't'}));
}

TEST_F(CompareImagesCommand, IdenticalImagesPassWithAnOpaqueBlackDifference)
{
    const auto image = png("image.png", filled(3, 2, {90, 80, 70, 60}));
    // Tolerance 0 still passes, because an error of 0 does not exceed it.
    const nlohmann::json report = nlohmann::json::parse(compare_images(image, image, folder / "d.png", 0));
    EXPECT_EQ(report["passed"], true);
    EXPECT_EQ(report["mean_absolute_error"], 0);
    // The inputs have alpha 60, yet the difference is opaque, so it shows as black instead of
    // see-through.
    EXPECT_EQ(decode_image_rgba(folder / "d.png").pixels, filled(3, 2, {0, 0, 0, 255}).pixels);
}

} // namespace
} // namespace qorn::test
