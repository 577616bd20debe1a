/*
 * Draws generated 640 x 480 frames with movie upscaling on and off at factors 1 to 4 and judges
 * each pair by numbers rather than by eye. One frame holds a flat, an edge and a gradient strip,
 * whose column limits the measuring code repeats; the other holds a slanted colour edge made of 2
 * x 2 blocks. An optional captured frame is only drawn and saved. Each factor gets its own
 * renderer, whose debug messages are collected before it is destroyed. The results become pass or
 * fail cases and, for factors above 1, JSON figures in a report written after the images.
 */
#include "graphics_checks/movie_upscaling_check.h"

#include "graphics_checks/check_draws.h"
#include "graphics_checks/check_report.h"
#include "graphics_checks/renderer_diagnostics.h"
#include "io/file_reader.h"
#include "io/output_file.h"
#include "io/text.h"
#include "render/readback.h"
#include "render/renderer.h"
#include "render/texture_upload.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

namespace qorn::graphics_checks {
namespace {

constexpr std::uint32_t frame_width = 640, frame_height = 480;
// 640 x 480 x 4 = 1,228,800 bytes, computed in 64 bits from the first factor on. A captured file
// must have exactly this size.
constexpr std::uint64_t frame_bytes = std::uint64_t{frame_width} * frame_height * 4;
constexpr int timed_uploads = 120;

using Frame = std::vector<std::uint8_t>;

// Stores the lowest byte first, so memory holds B, G, R, A: 0xFF4080C0 becomes C0 80 40 FF. Images
// read back hold red first instead, as luma() indexes them. x must stay below 640 and y below 480.
void put_texel(Frame& frame, std::uint32_t x, std::uint32_t y, std::uint32_t argb)
{
    std::uint8_t* at = &frame[(std::size_t{y} * frame_width + x) * 4];
    at[0] = static_cast<std::uint8_t>(argb);
    at[1] = static_cast<std::uint8_t>(argb >> 8);
    at[2] = static_cast<std::uint8_t>(argb >> 16);
    at[3] = static_cast<std::uint8_t>(argb >> 24);
}

std::uint32_t argb(std::uint32_t r, std::uint32_t g, std::uint32_t b)
{
    return 0xFF000000 | r << 16 | g << 8 | b;
}

// Flat colour, a hard edge of slope 1/2, and a smooth gradient, side by side.
Frame synthetic_frame()
{
    Frame frame(frame_bytes);
    for (std::uint32_t y = 0; y < frame_height; ++y) {
        for (std::uint32_t x = 0; x < frame_width; ++x) {
            // measure() repeats these strip limits with a margin, so both must change together.
            // The edge lies at x = 200 + y / 2 and would reach column 440 at y = 480; the
            // gradient's red runs from 0 at x = 440 to 199 * 255 / 199 = 255 at x = 639.
            if (x < 200)
                put_texel(frame, x, y, argb(64, 128, 192));
            else if (x < 440)
                put_texel(frame, x, y, y < 2 * (x - 200) ? 0xFFFFFFFF : 0xFF000000);
            else
                put_texel(frame, x, y, argb((x - 440) * 255 / 199, y * 255 / 479, 128));
        }
    }
    return frame;
}

std::uint32_t rounded(double value)
{
    return static_cast<std::uint32_t>(std::lround(value));
}

// Red left of the slanted edge x = 160 + 0.37 y, green right of it, in 2 x 2 blocks.
Frame colour_frame()
{
    Frame frame(frame_bytes);
    for (std::uint32_t y = 0; y < frame_height; ++y) {
        for (std::uint32_t x = 0; x < frame_width; ++x) {
            // Clearing the lowest bit gives columns 160 and 161 the same xe, and likewise for
            // rows, so colour changes only between 2 x 2 blocks.
            const double xe = x & ~1u, ye = y & ~1u;
            const double edge = (ye + 0.5) * 0.37 + 160;
            // Coverage falls from 1 to 0 over two texels. In row 0 the edge is at 160.185, so xe =
            // 160 gives 0.5 - 0.315 * 0.5 = 0.3425, red 95 and green 93, while xe = 158 clamps to
            // 1 (200, 40) and xe = 162 to 0 (40, 121). By the weights in luma() the two sides come
            // to 87.8 and 87.5, so the edge is almost purely one of colour.
            const double coverage = std::clamp(0.5 - (xe + 0.5 - edge) * 0.5, 0.0, 1.0);
            put_texel(frame, x, y, argb(rounded(40 + 160 * coverage), rounded(121 - 81 * coverage), 40));
        }
    }
    return frame;
}

double luma(const RgbaImage& image, std::uint32_t x, std::uint32_t y)
{
    const std::uint8_t* p = &image.pixels[(std::size_t{y} * image.width + x) * 4];
    return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
}

class MovieRenderer {
public:
    // The renderer is created from the parameter, not from factor_, because factor_ is declared
    // after renderer_ and has no value yet at that point.
    MovieRenderer(std::uint32_t factor, bool warp, bool debug_layer)
        : renderer_(create_renderer(frame_width, frame_height, warp, debug_layer, static_cast<std::int32_t>(factor))),
          factor_(factor)
    {
        state_.filters[0] = 0x02020000;
        state_.magnification_linear[0] = true;
    }

    Renderer& renderer() { return *renderer_; }

    RendererStatus status()
    {
        RendererStatus out;
        return renderer_info(*renderer_, out);
    }

    void settings(bool upscaled) { apply_graphics_settings(*renderer_, factor_, 0, 0, false, upscaled, false); }

    // The upload points straight at the frame's bytes, so the frame must stay alive and unchanged
    // during the call. The caller owns the returned texture and has to release it.
    std::uint32_t upload(const Frame& frame, bool movie)
    {
        TextureUpload upload;
        upload.width = frame_width;
        upload.height = frame_height;
        upload.format = 0x12;
        upload.payload = frame.data();
        upload.payload_size = frame.size();
        upload.pitch = frame_width * 4;
        upload.movie = movie ? 1 : 0;
        return upload_texture(*renderer_, upload, true);
    }

    // The setting is applied before the upload, so upload and draw both run under it. It stays in
    // force after the return, which later calls have to allow for. The texture is released here,
    // so a caller can expect the renderer to report no texture bytes afterwards.
    RgbaImage draw_movie_frame(const Frame& frame, bool upscaled)
    {
        settings(upscaled);
        const std::uint32_t texture = upload(frame, true);
        DrawState state = sixteen_bit_copy_state(texture);
        state.filters[0] = state_.filters[0];
        state.magnification_linear[0] = true;
        RgbaImage image = draw_and_read_back(*renderer_, state, vertices_);
        release_texture(*renderer_, texture);
        return image;
    }

    // Average milliseconds for one upload and release, over 120 rounds: 240 ms in total gives 2
    // ms. The first readback makes earlier GPU work finish before the clock starts; the second
    // makes the GPU work of the uploads count. The second one's own cost is part of the result,
    // for ordinary and movie uploads alike.
    double movie_upload_ms(const Frame& frame, bool movie)
    {
        RgbaImage scratch;
        read_back_frame(*renderer_, scratch);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < timed_uploads; ++i)
            release_texture(*renderer_, upload(frame, movie));
        read_back_frame(*renderer_, scratch);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) / 1e6 /
               timed_uploads;
    }

private:
    RendererHandle renderer_;
    std::uint32_t factor_;
    DrawState state_;
    std::vector<DrawVertex> vertices_ = covering_triangles();
};

// flat_colour starts true and a single texel out of range clears it for good.
struct FactorMetrics {
    bool flat_colour = true;
    double smooth_mean = 0;
    std::uint32_t smooth_max = 0;
    double edge_energy_ratio = 0;
};

// Compares the two images pixel by pixel at factor k, dividing positions by k to find the strip of
// the synthetic frame they belong to. Both images are checked first because the loops index their
// bytes directly.
FactorMetrics measure(const RgbaImage& upscaled, const RgbaImage& stretched, std::uint32_t k)
{
    require_pixels(upscaled, 0, 0, upscaled.width, upscaled.height);
    require_pixels(stretched, 0, 0, stretched.width, stretched.height);
    FactorMetrics m;
    std::uint64_t smooth_sum = 0, smooth_count = 0;
    double upscaled_energy = 0, stretched_energy = 0;
    const std::uint32_t width = std::min(upscaled.width, stretched.width);
    const std::uint32_t height = std::min(upscaled.height, stretched.height);
    for (std::uint32_t y = 0; y < height; ++y) {
        // Eight source rows at the top and bottom are left out, so filtering at the frame's border
        // does not count. At k = 3 the first measured image row is 24.
        const std::uint32_t row = y / k;
        if (row < 8 || row > 471)
            continue;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t column = x / k;
            const std::uint8_t* u = &upscaled.pixels[(std::size_t{y} * upscaled.width + x) * 4];
            const std::uint8_t* s = &stretched.pixels[(std::size_t{y} * stretched.width + x) * 4];
            // The flat strip is (64, 128, 192), with one step of rounding allowed for each
            // channel. Columns 192 to 199 are left out because a filter may mix in the
            // neighbouring strip there.
            if (column >= 8 && column <= 191)
                m.flat_colour = m.flat_colour && u[0] >= 63 && u[0] <= 65 && u[1] >= 127 && u[1] <= 129 && u[2] >= 191 &&
                                u[2] <= 193;
            if (column >= 448 && column <= 631) {
                for (int c = 0; c < 3; ++c) {
                    const std::uint32_t d = static_cast<std::uint32_t>(std::abs(int{u[c]} - int{s[c]}));
                    smooth_sum += d;
                    m.smooth_max = std::max(m.smooth_max, d);
                    ++smooth_count;
                }
            }
            // Sums squared luma steps between horizontal neighbours, which grow when a transition
            // is concentrated: one step of 255 adds 65,025, two steps of 127.5 only 32,512.5. The
            // last condition keeps the right-hand neighbour inside the row.
            if (column >= 216 && column <= 423 && x + 1 < width) {
                upscaled_energy += std::pow(luma(upscaled, x + 1, y) - luma(upscaled, x, y), 2);
                stretched_energy += std::pow(luma(stretched, x + 1, y) - luma(stretched, x, y), 2);
            }
        }
    }
    // The lower bounds of 1 keep both divisions defined when no gradient pixel was counted or the
    // stretched edge has no energy.
    m.smooth_mean = static_cast<double>(smooth_sum) / static_cast<double>(std::max<std::uint64_t>(smooth_count, 1));
    m.edge_energy_ratio = upscaled_energy / std::max(stretched_energy, 1.0);
    return m;
}

// An empty path means no capture was requested and gives nullopt, while a file of the wrong size
// throws. The size is tested before any content is read.
std::optional<Frame> read_captured_frame(const std::filesystem::path& path)
{
    if (path.empty())
        return std::nullopt;
    const FileReader reader = open_regular_file_reader(path);
    if (reader.size != frame_bytes)
        throw std::runtime_error("A captured movie frame must be 640x480 linear ARGB");
    return read_file_range(reader, 0, frame_bytes);
}

} // namespace

bool keeps_smooth_gradients(double mean_difference, std::uint32_t largest_difference)
{
    // The limits differ in kind: a mean of exactly 1.0 passes, a largest difference of 6 passes
    // and 7 fails.
    return mean_difference <= 1.0 && largest_difference < 7;
}

// Finds in each row where red falls through its half level, fits a line through these points by
// least squares and returns the root mean square of what remains. A constant shift or a slightly
// different slope is absorbed by the fit; only jaggedness raises the result.
double edge_crossing_rms(const RgbaImage& image, std::uint32_t k)
{
    require_pixels(image, 0, 0, image.width, image.height);
    struct Sample {
        double cy, mx;
    };
    std::vector<Sample> samples;
    const auto value = [&](std::uint32_t x, std::uint32_t y) {
        // Red runs from 40 to 200 in the colour frame, so this maps it to 0 to 1 and the half
        // level is red 120.
        return (static_cast<double>(image.pixels[(std::size_t{y} * image.width + x) * 4]) - 40.0) / 160.0;
    };
    for (std::uint32_t i = 16 * k; i < 464 * k && i < image.height; ++i) {
        // Converts a pixel centre to source texel coordinates, where texel centres are whole
        // numbers: k = 2 and i = 32 give 32.5 / 2 - 0.5 = 15.75, and the edge is expected near
        // 0.37 * 15.75 + 160 = 165.83.
        const double cy = (i + 0.5) / k - 0.5;
        const double ex = 0.37 * cy + 160;
        // The search covers 12 source texels on either side of the expected edge. The lower bound
        // of 1 keeps the read of column j - 1 inside the row.
        const auto j0 = static_cast<std::int64_t>(std::max((ex - 12) * k, 1.0));
        const auto j1 = std::min(static_cast<std::int64_t>((ex + 12) * k), static_cast<std::int64_t>(image.width));
        for (std::int64_t j = j0; j < j1; ++j) {
            const double now = value(static_cast<std::uint32_t>(j), i), before = value(static_cast<std::uint32_t>(j - 1), i);
            if (now < 0.5 && before >= 0.5) {
                // The condition makes before larger than now, so the division is defined. With
                // before = 0.8 at column 331 and now = 0.3, the crossing lies 0.6 of a pixel
                // further on; at k = 2 that is 332.1 / 2 - 0.5 = 165.55.
                samples.push_back({cy, ((before - 0.5) / (before - now) + static_cast<double>(j - 1) + 0.5) / k - 0.5});
                break;
            }
        }
    }
    // Too few crossings make the fit meaningless, and 99 is far above the 0.3 limit, so an
    // upscaled image without a usable edge fails its case.
    if (samples.size() < 16)
        return 99;
    double cy0 = 0, mx0 = 0;
    for (const Sample& s : samples) {
        cy0 += s.cy;
        mx0 += s.mx;
    }
    cy0 /= static_cast<double>(samples.size());
    mx0 /= static_cast<double>(samples.size());
    double covariance = 0, variance = 0;
    for (const Sample& s : samples) {
        covariance += (s.cy - cy0) * (s.mx - mx0);
        variance += (s.cy - cy0) * (s.cy - cy0);
    }
    const double slope = variance > 0 ? covariance / variance : 0;
    double squares = 0;
    for (const Sample& s : samples) {
        const double residual = s.mx - (mx0 + slope * (s.cy - cy0));
        squares += residual * residual;
    }
    return std::sqrt(squares / static_cast<double>(samples.size()));
}

std::string check_movie_upscaling(const std::filesystem::path& output_directory,
                                  const std::filesystem::path& movie_texture, bool warp, bool debug_layer)
{
    constexpr const char* existing = "Use a fresh movie upscaling diagnostic directory";
    require_fresh_directory(output_directory, existing);
    const Frame synthetic = synthetic_frame();
    const Frame colour = colour_frame();
    // Read before the output folder is created, so a capture of the wrong size is refused with
    // nothing written.
    const std::optional<Frame> captured = read_captured_frame(movie_texture);
    // The images written before a failure show how far the scales got; they stay.
    const NewOutputFolder folder(output_directory, existing, NewOutputFolder::OnFailure::keep_written);

    CheckCases cases;
    std::vector<std::string> scales, errors;
    std::string adapter;
    for (std::uint32_t k = 1; k <= 4; ++k) {
        MovieRenderer m(k, warp, debug_layer);
        adapter = m.renderer().adapter_description;
        const std::uint64_t c0 = m.status().movie_frames_upscaled;
        const RgbaImage upscaled = m.draw_movie_frame(synthetic, true);
        const std::uint64_t c1 = m.status().movie_frames_upscaled;
        const RgbaImage stretched = m.draw_movie_frame(synthetic, false);
        // Taken after the draw with upscaling off, when both draws have released their textures;
        // bytes still counted now would be storage kept by the renderer.
        const bool released = m.status().texture_bytes == 0;
        if (k == 1) {
            cases.push_back({"1x leaves movie frames unchanged", c1 == c0 && upscaled.pixels == stretched.pixels});
        } else {
            const FactorMetrics metrics = measure(upscaled, stretched, k);
            cases.push_back({fmt::format("{}x enlarges each decoded frame once", k),
                             c1 - c0 == 1 && upscaled.width == frame_width * k && upscaled.height == frame_height * k});
            cases.push_back({fmt::format("{}x preserves flat colour", k), metrics.flat_colour});
            cases.push_back({fmt::format("{}x keeps smooth gradients", k),
                             keeps_smooth_gradients(metrics.smooth_mean, metrics.smooth_max)});
            cases.push_back({fmt::format("{}x sharpens edges", k), metrics.edge_energy_ratio > 1.05});
            cases.push_back({fmt::format("{}x releases filtering storage when disabled", k), released});
            const RgbaImage colour_upscaled = m.draw_movie_frame(colour, true);
            const RgbaImage colour_stretched = m.draw_movie_frame(colour, false);
            const double upscaled_rms = edge_crossing_rms(colour_upscaled, k);
            const double stretched_rms = edge_crossing_rms(colour_stretched, k);
            // Both limits must hold: against a stretched scatter of 0.5 texels the upscaled one
            // must be below 0.25, against 0.8 the fixed 0.3 decides.
            cases.push_back({fmt::format("{}x smooths 2x2 colour blocks", k),
                             upscaled_rms < stretched_rms / 2 && upscaled_rms < 0.3});
            encode_png(upscaled, folder.path() / fmt::format("synthetic-{}x-upscaled.png", k), false);
            encode_png(stretched, folder.path() / fmt::format("synthetic-{}x-bilinear.png", k), false);
            encode_png(colour_upscaled, folder.path() / fmt::format("colour-{}x-upscaled.png", k), false);
            encode_png(colour_stretched, folder.path() / fmt::format("colour-{}x-bilinear.png", k), false);
            if (captured) {
                encode_png(m.draw_movie_frame(*captured, true),
                           folder.path() / fmt::format("captured-{}x-upscaled.png", k), false);
                encode_png(m.draw_movie_frame(*captured, false),
                           folder.path() / fmt::format("captured-{}x-bilinear.png", k), false);
            }
            // The last draw left upscaling off. Without this call the movie uploads would be timed
            // with the upscaler disabled.
            m.settings(true);
            const double ordinary = m.movie_upload_ms(synthetic, false);
            const double upscaled_ms = m.movie_upload_ms(synthetic, true);
            scales.push_back(fmt::format(
                "{{\"scale\":{},\"output\":[{},{}],\"flat_colour\":{},\"smooth_mean_difference\":{},"
                "\"smooth_max_difference\":{},\"edge_energy_ratio\":{},\"colour_edge_rms_px\":{},"
                "\"stretched_colour_edge_rms_px\":{},\"ordinary_upload_ms\":{},\"upscaled_upload_ms\":{},"
                "\"upscale_overhead_ms\":{},\"frames\":{}}}",
                k, upscaled.width, upscaled.height, json_bool(metrics.flat_colour), json_fixed(metrics.smooth_mean, 4),
                metrics.smooth_max, json_fixed(metrics.edge_energy_ratio, 4), json_fixed(upscaled_rms, 4),
                json_fixed(stretched_rms, 4), json_fixed(ordinary, 4), json_fixed(upscaled_ms, 4),
                json_fixed(upscaled_ms - ordinary, 4), timed_uploads));
        }
        // Collected inside the loop because the renderer, and its debug queue with it, ends with
        // this iteration.
        for (std::string& message : debug_messages(m.renderer()))
            errors.push_back(std::move(message));
    }
    // Added before the report is formatted, so that a validation message also turns the overall
    // result to failed.
    cases.push_back({"D3D11 validation clean", errors.empty()});

    const std::string report =
        fmt::format("{{\"format\":\"qorn-movie-upscaling-v1\",\"adapter\":{},\"passed\":{},\"captured_frame\":{},"
                    "\"scales\":[{}],\"cases\":[{}],\"errors\":[{}]}}",
                    json_escape(adapter), json_bool(all_passed(cases)),
                    movie_texture.empty() ? "null" : json_escape(path_to_utf8(movie_texture)), join_json(scales),
                    json_cases(cases), json_strings(errors));
    publish_report(folder.path() / "report.json", report);
    return report;
}

} // namespace qorn::graphics_checks
