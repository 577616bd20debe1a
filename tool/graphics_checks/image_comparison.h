#pragma once
// Two RGBA images compared pixel by pixel under a tolerance: the error of a pixel is the
// largest of its red, green and blue differences (alpha never counts), and the difference
// image shows those three differences, opaque.
#include "render/image.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace qorn::graphics_checks {

struct ImageComparison {
    RgbaImage difference; // the actual image's size
    std::uint64_t changed_pixels = 0;
    std::uint64_t pixels_over_tolerance = 0;
    std::uint64_t total_absolute_error = 0; // red, green and blue over all pixels
    std::uint32_t maximum_error = 0;
};

// Fails with "Image tolerance must be 0..255" and "Image dimensions differ; align reference
// viewpoint and size first".
ImageComparison compare_image_pixels(const RgbaImage& actual, const RgbaImage& reference, std::uint32_t tolerance);

// The "compare-images" command: decodes both files (the reference first), publishes the
// difference image at `difference` without replacing, and returns the report
// "qorn-image-compare-v1".
std::string compare_images(const std::filesystem::path& actual, const std::filesystem::path& reference,
                           const std::filesystem::path& difference, std::uint32_t tolerance);

} // namespace qorn::graphics_checks
