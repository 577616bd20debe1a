// The rules by which the graphics checks judge what the renderer gave back: depth captures
// kept through growth and resampling, the movie upscaler's gradient and edge measures, the
// interface upscaler's comparison picture, colour read-backs kept through resampling, the
// sample-bounds frames, and the guard in front of pixels read at fixed places. Each is fed
// images made here, so that a rule that turns lenient fails.
#include "graphics_checks/check_draws.h"
#include "graphics_checks/hud_upscaling_check.h"
#include "graphics_checks/image_copy_check.h"
#include "graphics_checks/movie_upscaling_check.h"
#include "support/error_text.h"
#include "support/image_inputs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace qorn::test {
namespace {

using graphics_checks::edge_crossing_rms;
using graphics_checks::compare_grown_depth;
using graphics_checks::compare_scaled_depth;

// Packs each value into its first texel_bytes bytes in memory. On a little-endian host those are
// the low ones, so 0x1234 with two bytes a texel becomes 34 12, and the patterns can be edited as
// plain integers before packing.
std::vector<std::uint8_t> texels(const std::vector<std::uint32_t>& values, std::uint32_t texel_bytes)
{
    std::vector<std::uint8_t> bytes(values.size() * texel_bytes);
    for (std::size_t i = 0; i < values.size(); ++i)
        std::memcpy(&bytes[i * texel_bytes], &values[i], texel_bytes);
    return bytes;
}

// Distinct texels, so that a texel compared with the wrong neighbour fails.
std::vector<std::uint32_t> depth_pattern(std::uint32_t count, std::uint32_t texel_bytes)
{
    // Neighbouring depths lie 16 units apart, well beyond the one unit that resampling tolerates.
    // With four bytes the top byte holds the stencil and the low 24 bits the depth: texel 2 is
    // stencil 2 over depth 0x100020. With two bytes, texel 89 is 0x1590, still within 16 bits.
    std::vector<std::uint32_t> values(count);
    for (std::uint32_t i = 0; i < count; ++i)
        values[i] = texel_bytes == 4 ? (i % 251) << 24 | (0x100000 + 16 * i) : 0x1000 + 16 * i;
    return values;
}

// Growth is judged exactly, unlike resampling: a single unit of difference in a kept texel must
// fail, while texels outside the earlier picture may hold anything.
TEST(DepthComparison, GrowthKeepsTheEarlierTexelsInTheTopLeftCorner)
{
    for (const std::uint32_t bytes : {4u, 2u}) {
        // The 64 texels stand for 8 x 8 and the 90 for 10 x 9. The comparison receives only byte
        // counts and the texel size, so these counts cannot be changed freely.
        const std::vector<std::uint32_t> earlier = depth_pattern(64, bytes);
        std::vector<std::uint32_t> grown(90, 0);
        // Rows are copied one by one because the row length differs: the earlier texel (7, 7)
        // moves from index 63 to index 77.
        for (std::uint32_t y = 0; y < 8; ++y)
            for (std::uint32_t x = 0; x < 8; ++x)
                grown[y * 10 + x] = earlier[y * 8 + x];
        const auto matches = [&](std::vector<std::uint32_t> capture) {
            return compare_grown_depth(texels(earlier, bytes), texels(capture, bytes), bytes);
        };
        EXPECT_TRUE(matches(grown)) << bytes;
        std::vector<std::uint32_t> outside = grown;
        // Index 8 is column 8 of row 0 and index 89 is column 9 of row 8, both beyond the 8 x 8
        // corner. 0xFFFF fits either texel size, so packing does not cut it.
        outside[8] = outside[89] = 0xFFFF;
        EXPECT_TRUE(matches(outside)) << bytes;
        // The four corners of the kept area in rows of ten: (0, 0), (7, 0), (0, 7) and (7, 7). A
        // comparison that stops a row or column early would miss one of them.
        for (const std::uint32_t at : {0u, 7u, 70u, 77u}) {
            std::vector<std::uint32_t> changed = grown;
            ++changed[at];
            EXPECT_FALSE(matches(changed)) << bytes << " " << at;
        }
        // A wrong count must fail even though the remaining texels match: 89 texels in the later
        // capture here, then none at all, then 63 in the earlier one.
        std::vector<std::uint32_t> short_capture = grown;
        short_capture.pop_back();
        EXPECT_FALSE(matches(short_capture)) << bytes;
        EXPECT_FALSE(compare_grown_depth(texels(earlier, bytes), {}, bytes)) << bytes;
        EXPECT_FALSE(compare_grown_depth(texels(depth_pattern(63, bytes), bytes), texels(grown, bytes), bytes))
            << bytes;
    }
}

TEST(DepthComparison, ResamplingAllowsOneDepthUnitButNoStencilChange)
{
    // From factor 1 to factor 2 each new texel lies over the earlier texel (x / 2, y / 2).
    const auto resampled = [](const std::vector<std::uint32_t>& earlier) {
        // The 90 earlier texels are 10 x 9, which factor 2 turns into 20 x 18, or 360. Texel (19,
        // 17) therefore takes its value from (9, 8), the last earlier one.
        std::vector<std::uint32_t> scaled(20 * 18);
        for (std::uint32_t y = 0; y < 18; ++y)
            for (std::uint32_t x = 0; x < 20; ++x)
                scaled[y * 20 + x] = earlier[(y / 2) * 10 + x / 2];
        return scaled;
    };
    struct Case {
        const char* name;
        std::uint32_t texel_bytes;
        // Works on the unpacked value. The pattern's depths stay far from both ends of their
        // range, so adding or subtracting one or two never carries into the stencil byte.
        std::function<void(std::uint32_t&)> change;
        bool passes;
    };
    // The case that flips the stencil's top bit and also raises the depth by one makes sure that
    // the depth tolerance does not excuse a stencil change.
    const Case cases[] = {
        {"unchanged D24S8", 4, [](std::uint32_t&) {}, true},
        {"D24 depth one up", 4, [](std::uint32_t& t) { ++t; }, true},
        {"D24 depth one down", 4, [](std::uint32_t& t) { --t; }, true},
        {"D24 depth two up", 4, [](std::uint32_t& t) { t += 2; }, false},
        {"stencil byte changed", 4, [](std::uint32_t& t) { t ^= 0x01000000; }, false},
        {"stencil byte changed, depth kept within one", 4, [](std::uint32_t& t) { t = (t ^ 0x80000000) + 1; }, false},
        {"unchanged D16", 2, [](std::uint32_t&) {}, true},
        {"D16 depth one up", 2, [](std::uint32_t& t) { ++t; }, true},
        {"D16 depth one down", 2, [](std::uint32_t& t) { --t; }, true},
        {"D16 depth two down", 2, [](std::uint32_t& t) { t -= 2; }, false},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint32_t> earlier = depth_pattern(90, c.texel_bytes);
        // In rows of 20 these are (0, 0), (1, 1) and (19, 17). The middle one lies over earlier
        // texel 0 as well, so it shows that repeated texels are checked and not just the first of
        // each block.
        for (const std::uint32_t at : {0u, 21u, 359u}) {
            std::vector<std::uint32_t> scaled = resampled(earlier);
            c.change(scaled[at]);
            EXPECT_EQ(compare_scaled_depth(texels(earlier, c.texel_bytes), texels(scaled, c.texel_bytes), 1, 2,
                                           c.texel_bytes),
                      c.passes)
                << c.name << " at " << at;
        }
    }
    // A capture compared with the wrong texel fails: the right one, shifted by one column.
    const std::vector<std::uint32_t> earlier = depth_pattern(90, 4);
    std::vector<std::uint32_t> shifted = resampled(earlier);
    // Two new columns equal one earlier column. Index 0 now holds earlier texel 1 in place of
    // texel 0, which is 16 depth units and one stencil step away.
    std::rotate(shifted.begin(), shifted.begin() + 2, shifted.end());
    EXPECT_FALSE(compare_scaled_depth(texels(earlier, 4), texels(shifted, 4), 1, 2, 4));
    // Captures of another size than the factors give are not read.
    std::vector<std::uint32_t> scaled = resampled(earlier);
    scaled.pop_back();
    EXPECT_FALSE(compare_scaled_depth(texels(earlier, 4), texels(scaled, 4), 1, 2, 4));
    // Factor 3 would need 30 x 27, or 810 texels, and the capture has 360.
    EXPECT_FALSE(compare_scaled_depth(texels(earlier, 4), texels(resampled(earlier), 4), 1, 3, 4));
}

// Colour has no tolerance: one byte that differs by one is enough to fail. A pair whose sizes do
// not fit the factors simply fails, whereas an image with fewer bytes than its size declares is an
// error.
TEST(ColourComparison, ResamplingTakesThePixelUnderEachNewCentre)
{
    const RgbaImage earlier = pattern_image(10, 9);
    // From factor 1 to factor 2 each new pixel lies over the earlier pixel (x / 2, y / 2).
    RgbaImage scaled{20, 18, std::vector<std::uint8_t>(20 * 18 * 4)};
    for (std::uint32_t y = 0; y < 18; ++y)
        for (std::uint32_t x = 0; x < 20; ++x)
            std::memcpy(&scaled.pixels[(y * 20 + x) * 4], &earlier.pixels[((y / 2) * 10 + x / 2) * 4], 4);
    EXPECT_TRUE(graphics_checks::compare_scaled_colour(earlier, scaled, 1, 2));

    RgbaImage changed = scaled;
    // The last byte is the fourth channel of the last pixel, so the comparison has to reach the
    // very end and include that channel. Should the byte be 255 it wraps to 0, which is still a
    // change.
    ++changed.pixels.at(changed.pixels.size() - 1);
    RgbaImage shifted = scaled;
    // Eight bytes are two new pixels, the width of one earlier pixel.
    std::rotate(shifted.pixels.begin(), shifted.pixels.begin() + 8, shifted.pixels.end());
    const RgbaImage narrow = pattern_image(19, 18);
    // Both images declare their full size but hold less: this one lacks a single pixel, and the
    // next holds 4 of its 90.
    const RgbaImage short_scaled{20, 18, std::vector<std::uint8_t>(20 * 18 * 4 - 4)};
    const RgbaImage short_earlier{10, 9, std::vector<std::uint8_t>(16)};
    const struct {
        const char* name;
        const RgbaImage& earlier;
        const RgbaImage& scaled;
        std::uint32_t new_scale;
        const char* error;
    } cases[] = {
        {"one byte changed", earlier, changed, 2, ""},
        {"compared with the wrong pixel", earlier, shifted, 2, ""},
        {"another factor than the image's", earlier, scaled, 3, ""},
        {"one column short", earlier, narrow, 2, ""},
        {"pixels short of the size", earlier, short_scaled, 2,
         "Read-back image of 20x18 pixels has no 20x18 rectangle at (0, 0)"},
        {"earlier pixels short of the size", short_earlier, scaled, 2,
         "Read-back image of 10x9 pixels has no 10x9 rectangle at (0, 0)"},
    };
    for (const auto& c : cases) {
        // Starts as false so that a call ending in an error leaves it so. In the rows with an
        // empty error text, the false has to come from the comparison itself.
        bool passed = false;
        EXPECT_EQ(error_of([&] { passed = graphics_checks::compare_scaled_colour(c.earlier, c.scaled, 1, c.new_scale); }),
                  c.error)
            << c.name;
        EXPECT_FALSE(passed) << c.name;
    }
}

TEST(MovieMeasures, AGradientFailsFromALargestDifferenceOfSeven)
{
    // Both limits must hold. The mean may reach 1.0 exactly and the largest difference 6; 1.0001
    // fails even with a largest difference of 0, and 7 fails even with a mean of 0.2.
    const struct {
        double mean;
        std::uint32_t largest;
        bool passes;
    } cases[] = {{0.0, 0, true}, {1.0, 6, true}, {0.2, 7, false}, {1.0001, 0, false}, {0.5, 255, false}};
    for (const auto& c : cases)
        EXPECT_EQ(graphics_checks::keeps_smooth_gradients(c.mean, c.largest), c.passes) << c.mean << " " << c.largest;
}

// The colour frame's slanted edge (red to the left, green to the right, at column
// 0.37 y + 160 plus the row's offset) drawn at factor 1 as a linear ramp four columns wide,
// on the rows `edge_rows` picks; the other rows are red all across.
RgbaImage slanted_edge(const std::function<bool(std::uint32_t)>& edge_rows,
                       const std::function<double(std::uint32_t)>& offset = [](std::uint32_t) { return 0.0; })
{
    // All bytes start at 255 and only the red one is rewritten below, so the edge exists in the
    // red channel alone.
    RgbaImage image{640, 480, std::vector<std::uint8_t>(640 * 480 * 4, 255)};
    for (std::uint32_t y = 0; y < 480; ++y) {
        const double edge = 0.37 * y + 160 + offset(y);
        for (std::uint32_t x = 0; x < 640; ++x) {
            // Red runs from 200 down to 40 and is 120 exactly on the edge. In row 100 the edge is
            // at column 197, giving 200, 160, 120, 80 and 40 for columns 195 to 199. A row that is
            // not picked stays at 200 and has no crossing.
            const double v = edge_rows(y) ? std::clamp(0.5 - (x - edge) / 4, 0.0, 1.0) : 1.0;
            image.pixels[(y * 640 + x) * 4] = static_cast<std::uint8_t>(std::lround(40 + 160 * v));
        }
    }
    return image;
}

// With too few crossing rows the measure returns 99 instead of a scatter. Rows 100 to 114 are
// fifteen and give 99; adding row 115 makes sixteen and gives a real value. The border rows 0 to
// 15 and 464 to 479 number 32, so they would suffice if they were searched.
TEST(MovieMeasures, EdgeScatterNeedsSixteenCrossingRows)
{
    EXPECT_EQ(edge_crossing_rms(slanted_edge([](std::uint32_t) { return false; }), 1), 99);
    EXPECT_EQ(edge_crossing_rms(slanted_edge([](std::uint32_t y) { return y >= 100 && y < 115; }), 1), 99);
    // Rows outside 16..463 are not searched.
    EXPECT_EQ(edge_crossing_rms(slanted_edge([](std::uint32_t y) { return y < 16 || y >= 464; }), 1), 99);
    const double sixteen = edge_crossing_rms(slanted_edge([](std::uint32_t y) { return y >= 100 && y < 116; }), 1);
    // The ramp falls 40 red levels per column, so rounding to whole levels moves its midpoint by
    // at most about 0.0125 columns, well below this bound.
    EXPECT_LT(sixteen, 0.05);
    EXPECT_LT(edge_crossing_rms(slanted_edge([](std::uint32_t) { return true; }), 1), 0.05);
    // Rows that cross half a column to either side of the line scatter by half a column.
    const double scattered =
        edge_crossing_rms(slanted_edge([](std::uint32_t) { return true; },
                                       [](std::uint32_t y) { return y % 2 == 0 ? 0.5 : -0.5; }),
                          1);
    // Even rows lie half a column right and odd rows half a column left, so the offsets cancel on
    // average and their root mean square is 0.5.
    EXPECT_NEAR(scattered, 0.5, 0.05);
}

TEST(PixelGuard, ReadsOnlyPixelsThatTheImageHolds)
{
    const RgbaImage image{8, 8, std::vector<std::uint8_t>(8 * 8 * 4, 7)};
    // The last pixel is still readable. The result packs three channels and leaves out the fourth,
    // which is also 7 here.
    EXPECT_EQ(graphics_checks::rgb_at(image, 7, 7), 0x070707u);
    EXPECT_EQ(error_of([&] { graphics_checks::require_pixels(image, 0, 0, 8, 8); }), "");
    // An empty rectangle may start at the far corner, since 8 + 0 does not pass the edge.
    EXPECT_EQ(error_of([&] { graphics_checks::require_pixels(image, 8, 8, 0, 0); }), "");
    // The width 0xFFFFFFFF at column 1 would wrap to 0 in a 32-bit sum and look as if it fitted.
    // The last row holds 16 bytes, enough for pixel (0, 0), and is refused all the same: the image
    // must hold every pixel it declares, not just the rectangle asked for.
    const struct {
        RgbaImage image;
        std::uint32_t x, y, width, height;
        const char* error;
    } refused[] = {
        {image, 4, 4, 5, 1, "Read-back image of 8x8 pixels has no 5x1 rectangle at (4, 4)"},
        {image, 0, 8, 1, 1, "Read-back image of 8x8 pixels has no 1x1 rectangle at (0, 8)"},
        {image, 1, 0, 0xFFFFFFFF, 1, "Read-back image of 8x8 pixels has no 4294967295x1 rectangle at (1, 0)"},
        {RgbaImage{4, 4, std::vector<std::uint8_t>(64)}, 4, 4, 1, 1,
         "Read-back image of 4x4 pixels has no 1x1 rectangle at (4, 4)"},
        {RgbaImage{8, 8, std::vector<std::uint8_t>(16)}, 0, 0, 1, 1,
         "Read-back image of 8x8 pixels has no 1x1 rectangle at (0, 0)"},
    };
    for (const auto& r : refused)
        EXPECT_EQ(error_of([&] { graphics_checks::require_pixels(r.image, r.x, r.y, r.width, r.height); }), r.error);
    // The readers apply the same guard themselves, so callers get this message for an empty image
    // as well.
    EXPECT_EQ(error_of([&] { graphics_checks::rgb_at(RgbaImage{}, 0, 0); }),
              "Read-back image of 0x0 pixels has no 1x1 rectangle at (0, 0)");
    EXPECT_EQ(error_of([&] { edge_crossing_rms(RgbaImage{640, 480, {}}, 1); }),
              "Read-back image of 640x480 pixels has no 640x480 rectangle at (0, 0)");
}

// The sample-bounds frames at factor 3: the unbounded frame's right column green from the
// next cell, the bounded one's white, the interior columns 3 to 44 alike.
TEST(SampleBoundsFrames, EachRowIsReadOnlyWhereBothFramesHoldIt)
{
    const auto frame = [](std::uint8_t right_green) {
        RgbaImage image{48, 48, std::vector<std::uint8_t>(48 * 48 * 4, 90)};
        for (std::uint32_t y = 0; y < 48; ++y) {
            // Column 47 is the last. Its red, blue and fourth bytes are full, so green alone
            // decides whether the pixel is white: 255 is, 200 is not.
            std::uint8_t* right = &image.pixels[(y * 48 + 47) * 4];
            right[0] = right[2] = right[3] = 255;
            right[1] = right_green;
        }
        return image;
    };
    const RgbaImage unbounded = frame(200);
    const RgbaImage bounded = frame(255);
    // Row 5's edge is not white: row 6, where the interiors differ, is never looked at.
    RgbaImage stops = bounded;
    // Clears the red byte of the edge pixel. The case then expects white to be false but interior
    // to stay true, which holds only if the rows end here, before the difference in row 6.
    stops.pixels[(5 * 48 + 47) * 4] = 0;
    stops.pixels[(6 * 48 + 20) * 4] = 0;
    RgbaImage interior = bounded;
    // Column 44 is the last interior column, while column 2 in the next image lies just left of
    // the first. Together they pin both ends of the range.
    interior.pixels[(40 * 48 + 44) * 4] = 0;
    RgbaImage outside = bounded;
    outside.pixels[(40 * 48 + 2) * 4] = 0;
    const RgbaImage narrow = pattern_image(47, 48), low = pattern_image(48, 47);
    // The bounded image holds one row out of 48 and the unbounded one holds nothing, though both
    // declare 48 x 48.
    const RgbaImage short_bounded{48, 48, std::vector<std::uint8_t>(48 * 4)}, short_unbounded{48, 48, {}};
    const struct {
        const char* name;
        const RgbaImage& unbounded;
        const RgbaImage& bounded;
        bool bled, white, interior;
        const char* error;
    } cases[] = {
        {"bounded as it should be", unbounded, bounded, true, true, true, ""},
        {"no bleeding without bounds", bounded, bounded, false, true, true, ""},
        {"an edge that is not white stops the rows", unbounded, stops, true, false, true, ""},
        {"an interior pixel differs", unbounded, interior, true, true, false, ""},
        {"a pixel outside the interior differs", unbounded, outside, true, true, true, ""},
        {"another width", unbounded, narrow, false, false, false, ""},
        {"another height", unbounded, low, false, false, false, ""},
        {"bounded pixels short of the size", unbounded, short_bounded, false, false, false,
         "Read-back image of 48x48 pixels has no 48x48 rectangle at (0, 0)"},
        {"unbounded pixels short of the size", short_unbounded, bounded, false, false, false,
         "Read-back image of 48x48 pixels has no 48x48 rectangle at (0, 0)"},
    };
    for (const auto& c : cases) {
        // If the examination ends in an error, nothing is assigned, and the three flags compared
        // below are the defaults of the struct. They have to be false for those cases to pass.
        graphics_checks::SampleBoundsFrames seen;
        EXPECT_EQ(error_of([&] { seen = graphics_checks::examine_sample_bounds(c.unbounded, c.bounded); }), c.error)
            << c.name;
        EXPECT_EQ(seen.bled, c.bled) << c.name;
        EXPECT_EQ(seen.white, c.white) << c.name;
        EXPECT_EQ(seen.interior, c.interior) << c.name;
    }
}

// The texture is a single texel, so the size of the result alone decides the layout of the
// picture.
TEST(HudComparisonImage, APairThatFitsNoPictureLeavesTheResultAndALargerResultFails)
{
    graphics_checks::HudCheckTexture texture{"art", 1, 1, {1, 1, 1, 1}};
    const auto result_of = [](std::uint32_t width, std::uint32_t height) {
        return graphics_checks::HudCheckResult{width, height,
                                               std::vector<std::uint8_t>(std::size_t{width} * height * 4, 255), true};
    };
    // The pair is placed side by side with 4 texels between if that fits 4096: 2 x 2046 + 4 is
    // exactly 4096. At 2400 x 400 the width would be 4804, so the two are stacked, 2 x 400 + 4 =
    // 804 high. At 2400 x 2400 neither way fits and the picture has the size of the result alone.
    const struct {
        std::uint32_t width, height, picture_width, picture_height;
    } sizes[] = {{2046, 1, 4096, 1}, {2400, 400, 2400, 804}, {2400, 2400, 2400, 2400}, {4096, 4096, 4096, 4096}};
    for (const auto& s : sizes) {
        const RgbaImage picture = graphics_checks::comparison_image(texture, result_of(s.width, s.height));
        EXPECT_EQ(picture.width, s.picture_width) << s.width << "x" << s.height;
        EXPECT_EQ(picture.height, s.picture_height) << s.width << "x" << s.height;
    }
    // One texel above the limit on either side is an error, because even the result alone no
    // longer fits.
    for (const auto& [width, height] : {std::pair{4097u, 1u}, std::pair{1u, 4097u}})
        EXPECT_EQ(error_of([&] { graphics_checks::comparison_image(texture, result_of(width, height)); }),
                  "Image dimensions must be 1..4096")
            << width << "x" << height;
}

} // namespace
} // namespace qorn::test
