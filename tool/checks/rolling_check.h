#pragma once
// `check-rolling-sound XBE ISO NEW_OUTPUT_DIRECTORY`: the classic rolling sound rendered
// offline through the runtime's own player, voices and mixer over a fixed roll of eight and a
// half seconds, with how cleanly each recording loops, how the render sounds, and the render
// itself as "classic-rolling.wav". The parts below the command run on any recordings and
// curves, so that they are tested without the game.
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "audio/rolling_sound.h"

namespace qorn {
struct Xbe;
struct TargetKnowledge;
} // namespace qorn

namespace qorn::checks {

// How a recording joins its own start when it loops.
struct LoopSeam {
    std::uint64_t frames = 0;
    double seam_step = 0;
    double step_99_9 = 0;
    double seam_level_change_db = 0;
    double level_change_99_db = 0;

    // The seam is no larger a jump than the 99.9th percentile of ordinary steps.
    bool passed() const { return step_99_9 >= seam_step; }
};

LoopSeam measure_loop_seam(std::span<const std::int16_t> samples);

// The game's curves of the three layers' levels and of the pitch, 16-byte keys each.
struct RollingCurves {
    std::array<std::vector<std::uint8_t>, rolling_layers> levels;
    std::vector<std::uint8_t> doppler;
};

// The roll rendered at 48000 stereo frames per second, with where each segment of the sweep
// begins and ends (in frames) and the range of the pitch curve's values it played.
struct RollingRender {
    std::vector<float> samples;
    std::array<std::array<std::size_t, 2>, 6> segments{};
    double doppler_min = 1e9;
    double doppler_max = 0;
};

RollingRender render_rolling_sweep(RollingSoundPlayer& player, AudioEngine& engine, const RollingCurves& curves);

struct RenderMeasures {
    float peak = 0;
    std::uint64_t clipped = 0;
    bool silent_before_roll = false;
    bool silent_after_release = false;
    double slow_rms_db = 0;
    double fast_rms_db = 0;

    bool passed(const RollingRender& render) const;
};

// -1000 for an empty or silent range.
double level_db(std::span<const float> samples);
RenderMeasures measure_render(const RollingRender& render);

// A 16-bit stereo 48000 Hz WAV of the render; samples that are not finite are written as 0.
std::vector<std::uint8_t> rolling_wav(std::span<const float> samples);

// Everything after the executable's gate and the disc: the seams, the sweep, the measures,
// the WAV under `output_directory` (an existing directory is used) and the report.
std::string check_rolling_recordings(RollingSoundPlayer& player, const RollingCurves& curves,
                                     const std::filesystem::path& output_directory);

std::string check_rolling_sound(const Xbe& xbe, const std::filesystem::path& iso,
                                const std::filesystem::path& output_directory, const TargetKnowledge& knowledge);

} // namespace qorn::checks
