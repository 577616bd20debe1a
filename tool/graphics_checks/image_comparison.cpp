/*
 * Turns two images of equal size into a count of differing pixels, error totals and a picture of
 * the differences, then into one JSON object. compare_images decodes the files and hands the
 * pixels to compare_image_pixels, which does the arithmetic in memory. The verdict rests on the
 * largest channel error of each pixel, so one pixel over tolerance fails the comparison however
 * small the mean is.
 */
#include "graphics_checks/image_comparison.h"

#include "graphics_checks/check_report.h"
#include "io/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace qorn::graphics_checks {

ImageComparison compare_image_pixels(const RgbaImage& actual, const RgbaImage& reference, std::uint32_t tolerance)
{
    if (tolerance > 255)
        throw std::runtime_error("Image tolerance must be 0..255");
    if (actual.width != reference.width || actual.height != reference.height)
        throw std::runtime_error("Image dimensions differ; align reference viewpoint and size first");
    ImageComparison result;
    result.difference.width = actual.width;
    result.difference.height = actual.height;
    result.difference.pixels.assign(actual.pixels.size(), 0);
    // Both sides are read over the bytes both hold, so that an image whose pixels do not
    // match its size is never read past its end.
    const std::size_t bytes = std::min(actual.pixels.size(), reference.pixels.size()) / 4 * 4;
    for (std::size_t at = 0; at < bytes; at += 4) {
        std::uint32_t e[3];
        // Both bytes widen to int before the subtraction, so 10 against 250 gives 240 and not a
        // wrapped unsigned value.
        for (int c = 0; c < 3; ++c)
            e[c] = static_cast<std::uint32_t>(std::abs(int{actual.pixels[at + c]} - int{reference.pixels[at + c]}));
        std::uint8_t* out = &result.difference.pixels[at];
        out[0] = static_cast<std::uint8_t>(e[0]);
        out[1] = static_cast<std::uint8_t>(e[1]);
        out[2] = static_cast<std::uint8_t>(e[2]);
        out[3] = 255;
        // An error equal to the tolerance still passes: channel errors 2, 5 and 0 under tolerance
        // 5 add 7 to the total and count as a changed pixel, but not as one over tolerance.
        const std::uint32_t largest = std::max({e[0], e[1], e[2]});
        result.changed_pixels += largest != 0;
        result.pixels_over_tolerance += largest > tolerance;
        result.total_absolute_error += e[0] + e[1] + e[2];
        result.maximum_error = std::max(result.maximum_error, largest);
    }
    return result;
}

std::string compare_images(const std::filesystem::path& actual, const std::filesystem::path& reference,
                           const std::filesystem::path& difference, std::uint32_t tolerance)
{
    ImageComparison comparison;
    {
        // The scope frees both decoded images before the PNG is encoded; the comparison holds what
        // is still needed.
        const RgbaImage reference_image = decode_image_rgba(reference);
        const RgbaImage actual_image = decode_image_rgba(actual);
        comparison = compare_image_pixels(actual_image, reference_image, tolerance);
    }
    encode_png(comparison.difference, difference, false);
    const RgbaImage& image = comparison.difference;
    // The mean is per channel, not per pixel: a 2 x 2 image with a total error of 24 has a mean of
    // 2.
    const double mean = static_cast<double>(comparison.total_absolute_error) /
                        (static_cast<double>(image.width) * image.height * 3.0);
    return fmt::format("{{\"format\":\"qorn-image-compare-v1\",\"passed\":{},\"width\":{},\"height\":{},"
                       "\"tolerance\":{},\"pixels_over_tolerance\":{},\"maximum_error\":{},"
                       "\"mean_absolute_error\":{},\"difference\":{}}}",
                       json_bool(comparison.pixels_over_tolerance == 0), image.width, image.height, tolerance,
                       comparison.pixels_over_tolerance, comparison.maximum_error, json_shortest(mean),
                       json_escape(path_to_utf8(difference)));
}

} // namespace qorn::graphics_checks
