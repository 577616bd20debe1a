#pragma once
// The "check-movie-upscaling" command: for internal resolutions 1x to 4x, 640 x 480 movie
// frames drawn enlarged by the movie upscaler and stretched by bilinear filtering, judged
// against each other with fixed metrics, with the upload time of both roads.
#include "render/image.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace qorn::graphics_checks {

// Writes the images and "report.json" into the new directory and returns the report
// "qorn-movie-upscaling-v1". Refusals before anything is written: "Use a fresh movie upscaling
// diagnostic directory", and "A captured movie frame must be 640x480 linear ARGB" for a
// captured frame of another size.
std::string check_movie_upscaling(const std::filesystem::path& output_directory,
                                  const std::filesystem::path& movie_texture, bool warp, bool debug_layer);

// The distance, in source texels, by which the half-level crossings of the colour frame's
// slanted edge scatter around their best-fitting line in an image drawn at factor k; 99 when
// fewer than 16 rows cross.
double edge_crossing_rms(const RgbaImage& image, std::uint32_t factor);

// The gradient rule of an upscaled frame against the stretched one: a mean byte difference of
// at most 1 and a largest one below 7.
bool keeps_smooth_gradients(double mean_difference, std::uint32_t largest_difference);

} // namespace qorn::graphics_checks
