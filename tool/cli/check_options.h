#pragma once
// Options of the graphics and frame checks, given in free order after their fixed operands.
// A malformed option fails with the usage text.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace qorn::cli {

// Stands for a replay option that was not given.
inline constexpr std::uint32_t option_not_given = 0xFFFFFFFFu;

struct ImageCheckOptions {
    bool warp = false;
    std::uint32_t antialiasing = 0; // 0, or 4, 5, 6 for 2, 4, 8 samples
    std::uint32_t scale = 1;
};

// "--warp", "--msaa 2|4|8" and, with `accepts_scale`, "--scale 1..4"; the last one given
// wins.
ImageCheckOptions parse_image_check_options(std::span<const std::string> options, bool accepts_scale);

struct UpscalingCheckOptions {
    bool warp = false;
    std::vector<std::filesystem::path> images;
};

// Each argument is "--warp" or one more image path; at most `largest_image_count` paths.
UpscalingCheckOptions parse_upscaling_check_options(std::span<const std::string> options,
                                                    std::size_t largest_image_count);

struct ReplayOptions {
    std::uint32_t through = option_not_given;
    std::uint32_t draw = option_not_given;
    bool join_arrays = false;
    std::uint32_t antialiasing = option_not_given;
    std::uint32_t anisotropy = option_not_given;
    std::uint32_t unlimited_render_distance = option_not_given;
    std::uint32_t upscaled_movies = option_not_given;
    std::uint32_t upscaled_hud = option_not_given;
    std::uint32_t sample_bounds = option_not_given;
    std::uint32_t tolerance = 0;
};

// "--join-arrays", and options that each take a Number; the ranges are the replay's own.
ReplayOptions parse_replay_options(std::span<const std::string> options);

} // namespace qorn::cli
