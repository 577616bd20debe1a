/*
 * Checks the rolling sound in two ways: how well the recordings loop, and how a scripted roll
 * sounds when played through the mixer. check_rolling_sound first confirms the executable, the
 * disc and the game's tables, then loads curves and recordings. check_rolling_recordings measures
 * the seams, has render_rolling_sweep drive the player frame by frame, passes the samples to
 * measure_render and rolling_wav, and returns a JSON report. A poor measurement turns "passed"
 * false in that report, while wrong input or a failed write throws.
 */
#include "checks/rolling_check.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "audio/rolling_recordings.h"
#include "io/disc_image.h"
#include "io/file_reader.h"
#include "io/output_file.h"
#include "io/publish.h"
#include "io/text.h"
#include "io/xbe.h"

namespace qorn::checks {
namespace {

namespace fs = std::filesystem;

// The game's tables that the player was built from: the rolling layers' records (8 bytes,
// the layer's sound number first), the sound table (16 bytes a sound, its bank entry first),
// the addresses of the layers' level curves, and the pitch curve.
constexpr std::uint32_t layer_table = 0x00581624;
constexpr std::uint32_t sound_table = 0x00579960;
constexpr std::uint32_t level_curve_table = 0x00581740;
constexpr std::uint32_t doppler_curve = 0x0058174C;
// Two keys of 16 bytes.
constexpr std::uint32_t curve_bytes = 32;
// Expected bank entries, compared with the sound table before anything is rendered; layer_entries
// below just labels the layers in the report.
constexpr std::uint16_t layer_sounds[rolling_layers] = {248, 273, 274};
constexpr std::uint32_t layer_entries[rolling_layers] = {111, 2, 118};

// Window and step, in samples, for comparing loudness along a recording. A step of a quarter
// window makes the measured pairs overlap.
constexpr std::size_t level_window = 220;
constexpr std::size_t level_stride = 55;
// One sixtieth of a second at 48000 frames per second, matching the 60 steps per second that
// render_rolling_sweep takes.
constexpr std::uint32_t game_frame_output_frames = 800;
// The fade of a stop, rounded up to whole mixer batches.
constexpr std::size_t release_tail_frames = 1472;

// The speed runs in a straight line from start_speed towards end_speed; off the ground the ball
// makes no rolling sound at any speed.
struct Segment {
    double seconds;
    double start_speed;
    double end_speed;
    bool on_ground;
};

// The order matters: measure_render picks segments 0, 1, 3 and 5 by index. The lengths give 30,
// 240, 9, 81, 120 and 30 game frames, 510 in all, or 408,000 output frames.
constexpr Segment sweep[6] = {
    {0.5, 0, 0, true},      // standing ball
    {4.0, 10, 100, true},   // accelerating roll
    {0.15, 100, 100, false}, // jump
    {1.35, 100, 100, true}, // fast roll
    {2.0, 100, 15, true},   // slowing roll
    {0.5, 15, 15, false},   // release
};

// Decibels relative to a sample value of 1, so a constant 1000 gives 60. The 1e-9 keeps silence
// finite, at -90. The caller must leave a full window after start.
double window_level(std::span<const std::int16_t> samples, std::size_t start)
{
    double sum = 0;
    for (std::size_t k = start; k < start + level_window; ++k)
        sum += static_cast<double>(samples[k]) * samples[k];
    return 10 * std::log10(sum / level_window + 1e-9);
}

std::vector<std::uint8_t> read_guest(const Xbe& xbe, std::uint32_t address, std::uint32_t length)
{
    return read_file_range(xbe.file, xbe_section_for_address(xbe, address, length), length);
}

// Needs at least four bytes and takes them in the host's byte order, unlike put16 and put32, which
// write the low byte first on any host.
std::uint32_t read_u32(const std::vector<std::uint8_t>& bytes)
{
    std::uint32_t value;
    std::memcpy(&value, bytes.data(), 4);
    return value;
}

void put16(std::vector<std::uint8_t>& out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    put16(out, static_cast<std::uint16_t>(value));
    put16(out, static_cast<std::uint16_t>(value >> 16));
}

void put_text(std::vector<std::uint8_t>& out, const char* text) { out.insert(out.end(), text, text + std::strlen(text)); }

std::span<const float> frames_of(const RollingRender& render, std::size_t first, std::size_t end)
{
    const std::size_t total = render.samples.size() / 2;
    // first is limited before end, because std::clamp requires its lower bound not to exceed the
    // upper. A range past the render comes out empty, and level_db treats that as silence.
    first = std::min(first, total);
    end = std::clamp(end, first, total);
    return std::span<const float>(render.samples).subspan(2 * first, 2 * (end - first));
}

} // namespace

LoopSeam measure_loop_seam(std::span<const std::int16_t> s)
{
    LoopSeam seam;
    const std::size_t n = s.size();
    seam.frames = n;
    // Returns zeros for an empty recording, before n - 1 could wrap round and before the remainder
    // by n below.
    if (n == 0)
        return seam;
    std::vector<double> steps;
    steps.reserve(n - 1);
    for (std::size_t k = 1; k < n; ++k)
        steps.push_back(std::fabs(static_cast<double>(s[k]) - s[k - 1]));
    std::sort(steps.begin(), steps.end());
    // There are n - 1 steps, so the index stays inside them. With 10,001 samples it is 9990 of
    // 10,000, leaving nine steps above it. A single sample has no step and keeps 0.
    if (!steps.empty())
        seam.step_99_9 = steps[(n - 1) * 999 / 1000];
    seam.seam_step = std::fabs(static_cast<double>(s[0]) - s[n - 1]);
    // Indices wrap, so a recording shorter than a window still measures its loop.
    auto level = [&](std::size_t start) {
        double sum = 0;
        for (std::size_t k = start; k < start + level_window; ++k)
            sum += static_cast<double>(s[k % n]) * s[k % n];
        return sum / level_window;
    };
    // Compares the first window with the one that ends on the last sample; positive means the loop
    // starts louder than it ends. For n = 1000 the last window starts at 780. For n = 100 it
    // starts at 80 and wraps through 220 samples to end on sample 99.
    seam.seam_level_change_db =
        10 * std::log10(level(0) + 1e-9) - 10 * std::log10(level((n - level_window % n) % n) + 1e-9);
    std::vector<double> changes;
    // Compares windows that touch, the later starting at p and the earlier ending there. Below 440
    // samples there is no such pair and the result stays 0. It is reported for comparison and does
    // not decide LoopSeam::passed.
    for (std::size_t p = level_window; p + level_window <= n; p += level_stride)
        changes.push_back(std::fabs(window_level(s, p) - window_level(s, p - level_window)));
    std::sort(changes.begin(), changes.end());
    if (!changes.empty())
        seam.level_change_99_db = changes[changes.size() * 99 / 100];
    return seam;
}

RollingRender render_rolling_sweep(RollingSoundPlayer& player, AudioEngine& engine, const RollingCurves& curves)
{
    RollingRender render;
    std::vector<float> block(2 * game_frame_output_frames, 0.0f);
    std::uint64_t frame = 0;
    bool playing = false;
    for (std::size_t segment = 0; segment < std::size(sweep); ++segment) {
        const Segment& part = sweep[segment];
        render.segments[segment][0] = render.samples.size() / 2;
        const auto count = static_cast<std::uint32_t>(part.seconds * 60);
        for (std::uint32_t j = 0; j < count; ++j) {
            // Dividing by count leaves end_speed itself unreached: the accelerating roll gains
            // 0.375 a frame and its last frame has 99.625.
            const double speed = part.start_speed + j * (part.end_speed - part.start_speed) / count;
            std::int32_t index = 0;
            std::int32_t strength = 0;
            if (speed > 10 && part.on_ground) {
                const double t = speed - 10;
                // At speed 10.75, t is 0.75, so index is 1 and strength is floor(11.25 * 0.85) =
                // 9. At speed 100 index stops at 127 and strength at 68. Just above speed 10 index
                // is still 0, which counts as a stop.
                index = static_cast<std::int32_t>(std::floor(std::min(127.0, 1.5 * t)));
                strength = static_cast<std::int32_t>(
                    std::floor(static_cast<float>(std::min(80.0, 15 * t)) * 0.85f));
            }
            // A rolling ball's voices change every eighth game frame; a stop is at once.
            if (frame % 8 == 0 || index == 0) {
                // Strength 9 gives 13 and strength 68 gives 102, so this sweep does not reach the
                // cap of 127.
                const float scale = std::floor(std::min(1.5f * static_cast<float>(strength), 127.0f));
                if (index != 0 && scale != 0) {
                    const double pitch = rolling_curve_value(curves.doppler, static_cast<float>(index));
                    for (std::uint32_t layer = 0; layer < rolling_layers; ++layer) {
                        const double level = rolling_curve_value(curves.levels[layer], static_cast<float>(index));
                        // Scales the curve's level by scale / 127: a level of 100 at scale 102
                        // becomes 80. The signed step avoids converting a negative floating value
                        // straight to unsigned, which is undefined.
                        const auto volume = static_cast<std::uint32_t>(
                            static_cast<std::int64_t>(std::floor(level * (scale * (1.0f / 127.0f)))));
                        if (!playing)
                            rolling_trigger_voice(player, engine, 0, layer, volume, strength, pitch);
                        else
                            rolling_adjust_voice(player, engine, 0, layer, volume, strength, pitch);
                    }
                    render.doppler_min = std::min(render.doppler_min, pitch);
                    render.doppler_max = std::max(render.doppler_max, pitch);
                    // Set after the loop, so that all the layers are triggered in the same pass.
                    // Set inside it, the later layers would be adjusted without having been
                    // triggered.
                    playing = true;
                } else {
                    // The release is sent once per stop, because playing is cleared right after
                    // it. After the jump the ball lands on frame 279, and the voices are triggered
                    // again on frame 280, the next multiple of eight.
                    if (playing && player.active[0] != 0)
                        rolling_release_voices(player, engine, 0);
                    playing = false;
                }
            }
            engine.mix_audio_frames(block);
            render.samples.insert(render.samples.end(), block.begin(), block.end());
            ++frame;
        }
        render.segments[segment][1] = render.samples.size() / 2;
    }
    return render;
}

double level_db(std::span<const float> samples)
{
    double sum = 0;
    for (float value : samples)
        sum += static_cast<double>(value) * value;
    // Also keeps log10 away from zero. measure_render compares with exactly -1000, so silence
    // there means that the samples are all zero, not merely quiet.
    if (samples.empty() || sum == 0)
        return -1000;
    return 10 * std::log10(sum / static_cast<double>(samples.size()));
}

RenderMeasures measure_render(const RollingRender& render)
{
    RenderMeasures measures;
    for (float value : render.samples) {
        measures.peak = std::max(measures.peak, std::fabs(value));
        if (std::fabs(value) >= 1.0f)
            ++measures.clipped;
    }
    const auto& s = render.segments;
    measures.silent_before_roll = level_db(frames_of(render, s[0][0], s[0][1])) == -1000;
    // The release starts with segment 5, so the fade is skipped before silence is demanded of the
    // rest.
    measures.silent_after_release = level_db(frames_of(render, s[5][0] + release_tail_frames, s[5][1])) == -1000;
    // The first second of the accelerating roll, while the speed climbs from 10 to about 32.
    measures.slow_rms_db = level_db(frames_of(render, s[1][0], s[1][0] + 48000));
    measures.fast_rms_db = level_db(frames_of(render, s[3][0], s[3][1]));
    return measures;
}

bool RenderMeasures::passed(const RollingRender& render) const
{
    // The pitch range comes from the render, so pass the one that was measured. If nothing played,
    // doppler_min is still 1e9 and the check fails.
    return clipped == 0 && silent_before_roll && silent_after_release && slow_rms_db < fast_rms_db
        && render.doppler_min < 5000 && render.doppler_max > 15000;
}

std::vector<std::uint8_t> rolling_wav(std::span<const float> samples)
{
    const std::uint32_t data_size = static_cast<std::uint32_t>(2 * samples.size()) & ~1u;
    std::vector<std::uint8_t> out;
    out.reserve(44 + data_size);
    put_text(out, "RIFF");
    // The RIFF size counts what follows its own field: 36 bytes of header and the data. For the
    // full sweep the data is 1,632,000 bytes.
    put32(out, data_size + 36);
    put_text(out, "WAVEfmt ");
    put32(out, 16);
    put16(out, 1);
    put16(out, 2);
    put32(out, 48000);
    // Bytes per second: 48000 frames of 4 bytes, the frame size written next.
    put32(out, 192000);
    put16(out, 4);
    put16(out, 16);
    put_text(out, "data");
    put32(out, data_size);
    for (std::size_t k = 0; k < data_size / 2; ++k) {
        // Clamped before rounding, and a sample that is not a number is silence.
        const float value = std::isfinite(samples[k]) ? std::clamp(samples[k], -1.0f, 1.0f) : 0.0f;
        // Scaling by 32767 keeps both ends within 16 bits: 1.0 becomes 32767 and -1.0 becomes
        // -32767. Halves round away from zero, so 0.5 gives 16384.
        put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lroundf(value * 32767.0f))));
    }
    return out;
}

std::string check_rolling_recordings(RollingSoundPlayer& player, const RollingCurves& curves,
                                     const fs::path& output_directory)
{
    std::string layers;
    bool passed = true;
    for (std::uint32_t layer = 0; layer < rolling_layers; ++layer) {
        const LoopSeam seam = measure_loop_seam(player.recordings[layer]);
        // A bad seam does not end the loop, so the report has figures for all layers and the WAV
        // is still written to listen to.
        passed = passed && seam.passed();
        layers += fmt::format("{}{{\"entry\":{},\"loop_start\":{},\"loop_frames\":{},\"seam_step\":{:.0f},"
                              "\"step_99_9\":{:.0f},\"seam_level_change_db\":{:.2f},\"level_change_99_db\":{:.2f}}}",
                              layer == 0 ? "" : ",", layer_entries[layer], 0, seam.frames, seam.seam_step,
                              seam.step_99_9, seam.seam_level_change_db, seam.level_change_99_db);
    }

    AudioEngine engine(false, false);
    const RollingRender render = render_rolling_sweep(player, engine, curves);
    const RenderMeasures measures = measure_render(render);
    passed = passed && measures.passed(render);

    create_folders(output_directory);
    const fs::path wav = output_directory / "classic-rolling.wav";
    try {
        publish_output_file(wav, rolling_wav(render.samples), true);
    } catch (const std::exception&) {
        throw std::runtime_error("Cannot write the rolling sound render");
    }

    return fmt::format(
        "{{\"format\":\"qorn-rolling-check-v1\",\"passed\":{},\"layers\":[{}],\"render\":{{\"wav\":{},"
        "\"seconds\":{:.2f},\"peak\":{:.4f},\"clipped\":{},\"silent_before_roll\":{},\"silent_after_release\":{},"
        "\"slow_rms_db\":{:.1f},\"fast_rms_db\":{:.1f},\"doppler\":[{:.0f},{:.0f}],\"rate_hz\":[{},{}]}}}}",
        passed, layers, json_escape(path_to_utf8(wav)), static_cast<double>(render.samples.size()) / 2 / 48000,
        measures.peak, measures.clipped, measures.silent_before_roll, measures.silent_after_release,
        measures.slow_rms_db, measures.fast_rms_db, render.doppler_min, render.doppler_max,
        rolling_frequency(render.doppler_min), rolling_frequency(render.doppler_max));
}

std::string check_rolling_sound(const Xbe& xbe, const fs::path& iso, const fs::path& output_directory,
                                const TargetKnowledge& knowledge)
{
    // Must come first: the table addresses above are fixed and hold just for this executable.
    if (!is_verified_target(xbe, knowledge))
        throw std::runtime_error("Rolling sound check requires the verified executable");
    DiscImage disc = open_xiso(iso);
    verify_default_xbe(disc, knowledge);

    for (std::uint32_t k = 0; k < rolling_layers; ++k) {
        const std::uint32_t sound = read_u32(read_guest(xbe, layer_table + 8 * k, 4));
        const std::vector<std::uint8_t> entry = read_guest(xbe, sound_table + 16 * (82 + k), 2);
        const std::uint16_t bank_entry = static_cast<std::uint16_t>(entry[0] | entry[1] << 8);
        // Layer k must use sound 82 + k, whose 16-byte record was read above on that assumption;
        // the comparison confirms it, along with the bank entry.
        if (sound != 82 + k || bank_entry != layer_sounds[k])
            throw std::runtime_error("Original rolling layer table differs");
    }
    RollingCurves curves;
    for (std::uint32_t k = 0; k < rolling_layers; ++k)
        curves.levels[k] = read_guest(xbe, read_u32(read_guest(xbe, level_curve_table + 4 * k, 4)), curve_bytes);
    curves.doppler = read_guest(xbe, doppler_curve, curve_bytes);
    // Both ends must match exactly. They also lie outside the limits of 5000 and 15000 that
    // RenderMeasures::passed requires the sweep to cross.
    if (rolling_curve_value(curves.doppler, 0) != 4608.0 || rolling_curve_value(curves.doppler, 127) != 15615.0)
        throw std::runtime_error("Original rolling doppler curve differs");

    RollingSoundPlayer player;
    load_rolling_recordings(player, disc);
    return check_rolling_recordings(player, curves, output_directory);
}

} // namespace qorn::checks
