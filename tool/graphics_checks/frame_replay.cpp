/*
 * Replays one captured frame and judges it against the image saved with it. The reference image is
 * decoded first, because its size and the trace's scale fix the renderer's size. The scan then
 * creates the surfaces on that renderer, and a second pass over the trace replays the records. The
 * compared target is copied to the main one, read back and compared; output files follow, with the
 * report last.
 */
#include "graphics_checks/frame_replay.h"

#include "graphics_checks/capture_scan.h"
#include "graphics_checks/check_report.h"
#include "graphics_checks/image_comparison.h"
#include "graphics_checks/renderer_diagnostics.h"
#include "graphics_checks/trace_replay.h"
#include "io/output_file.h"
#include "io/text.h"
#include "render/image.h"
#include "render/readback.h"
#include "render/renderer.h"

#include <fmt/format.h>

#include <chrono>
#include <stdexcept>

namespace qorn::graphics_checks {
namespace {

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// An option left out carries option_not_given and passes; any other value above 1 is refused.
void require_flag_option(std::uint32_t value, const char* message)
{
    if (value != cli::option_not_given && value > 1)
        fail(message);
}

// The target whose image the replay compares: the one the frame presented, for a whole
// replay whose footer names it; else the last one drawn, or the capture's only surface.
std::uint32_t compared_target(const CaptureScan& scan, const TraceReplayContext& context, bool whole)
{
    // A partial replay skips this, since it may stop before the presented surface has its final
    // content.
    if (whole && scan.presented_target)
        return held(scan.surfaces, *scan.presented_target).target;
    // A last_target of 0 stands for no target drawn yet. With one surface the choice is still
    // clear; with several, 0 is returned as it is.
    if (context.last_target == 0 && scan.surfaces.size() == 1)
        return scan.surfaces.begin()->second.target;
    return context.last_target;
}

} // namespace

std::string replay_frame(const std::filesystem::path& capture_directory, const std::filesystem::path& output_directory,
                         std::string_view sha256, const cli::ReplayOptions& options)
{
    if (options.tolerance > 255)
        fail("Image tolerance must be 0..255");
    require_flag_option(options.unlimited_render_distance, "Unlimited render distance must be 0 or 1");
    require_flag_option(options.upscaled_movies, "Upscaled movies must be 0 or 1");
    require_flag_option(options.upscaled_hud, "Upscaled HUD must be 0 or 1");
    require_flag_option(options.sample_bounds, "Sample bounds must be 0 or 1");
    const auto start = std::chrono::steady_clock::now();

    const RgbaImage reference = decode_image_rgba(capture_directory / "frame.png");
    const std::uint32_t scale = read_resolution_scale(capture_directory);
    // The renderer is created at the unscaled size, so the division must leave no remainder: 1280
    // x 960 at scale 2 gives 640 x 480, and the replay comes out at the reference's size again.
    if (scale < 1 || scale > 4 || reference.width % scale != 0 || reference.height % scale != 0)
        fail("Invalid captured resolution scale");
    RendererHandle renderer = create_renderer(static_cast<std::int32_t>(reference.width / scale),
                                              static_cast<std::int32_t>(reference.height / scale), false, true,
                                              static_cast<std::int32_t>(scale));
    const CaptureManifest manifest = read_capture_manifest(capture_directory, sha256);
    // Needs the renderer, because the captured surfaces become its render targets and the settings
    // are applied to it.
    CaptureScan scan = scan_frame_trace(capture_directory, sha256, *renderer, options);
    const bool whole = options.through == cli::option_not_given && options.draw == cli::option_not_given;
    // Draws count from 0: a trace of 10 draws accepts 0 to 9.
    if (options.through != cli::option_not_given && options.through >= scan.draw_count)
        fail("No captured draw at the requested endpoint");

    TraceReplayContext context{*renderer, scan, {capture_directory}};
    context.draw_option = options.draw;
    context.through_option = options.through;
    context.sample_bounds_option = options.sample_bounds;
    context.join_arrays = options.join_arrays;
    // A new reader starts again at the first record; the scan has consumed its own pass.
    FrameTraceLines lines(capture_directory);
    // The record is a view into the reader's buffer and goes stale at the next call, so it has to
    // be used up within one turn. A false result ends the replay early.
    while (const std::optional<std::string_view> record = lines.next())
        if (!replay_trace_record(context, *record))
            break;
    // A draw may still be held back when the records end. It is carried out here, before the draw
    // count is tested and the image is read.
    flush_pending_draw(context);
    if (context.draws == 0 && options.draw != cli::option_not_given)
        fail("No captured draw with the requested index");

    // The order matters: the target is selected, its image copied to the main target, and that one
    // read back.
    select_render_target(*renderer, compared_target(scan, context, whole));
    copy_auxiliary_to_main(*renderer);
    RgbaImage replayed;
    read_back_frame(*renderer, replayed);
    const ImageComparison comparison = compare_image_pixels(replayed, reference, options.tolerance);

    const NewOutputFolder folder(output_directory, "Replay output directory already exists");
    encode_png(replayed, folder.path() / "frame.png", false);
    encode_png(comparison.difference, folder.path() / "difference.png", false);
    // Collected after the read-back, so messages from the replay and the copy are included.
    const std::vector<std::string> errors = debug_messages(*renderer);

    bool capture_complete = scan.footer_ok;
    // The manifest can only lower the verdict. A good footer with 11 scanned draws becomes
    // incomplete when the manifest says 12; a manifest without a count is not held against the
    // capture.
    if (manifest.present)
        capture_complete = capture_complete && manifest.complete && (!manifest.draws || *manifest.draws == scan.draw_count);
    const bool image_matches = comparison.pixels_over_tolerance == 0;
    // The image is judged for a whole replay under the captured settings; otherwise the report
    // says null rather than false, as a difference is then to be expected.
    const bool judged = whole && scan.settings_match;
    const std::string image_verified = judged ? json_bool(capture_complete && image_matches) : "null";
    // Renderer messages fail any replay. A partial replay needs nothing more; a whole one also
    // needs a complete capture, and with the captured settings a matching image too. With an
    // overridden setting, pixels over the tolerance do not fail it.
    const bool passed = errors.empty() && (!whole || capture_complete) &&
                        (!whole || !scan.settings_match || (capture_complete && image_matches));
    // Covers decoding, replay, comparison and the writing of both images, but not the report.
    const double replay_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    RendererStatus status;
    renderer_info(*renderer, status);
    const std::string report = fmt::format(
        "{{\"format\":\"qorn-frame-replay-v1\",\"source_sha256\":{},\"adapter\":{},\"passed\":{},"
        "\"capture_complete\":{},\"presented_target\":{},\"image_verified\":{},\"tolerance\":{},"
        "\"pixels_over_tolerance\":{},\"draws\":{},\"captured_draws_selected\":{},\"join_arrays\":{},"
        "\"antialiasing\":{},\"anisotropy\":{},\"unlimited_render_distance\":{},\"upscaled_movies\":{},"
        "\"movie_textures\":{},\"movie_upscales\":{},\"upscaled_hud\":{},\"hud_textures\":{},\"hud_upscales\":{},"
        "\"hud_filtered\":{},\"bounded_samples\":{},\"pixels_changed_from_capture\":{},\"replay_ms\":{},"
        "\"errors\":[{}]}}",
        json_escape(sha256), json_escape(renderer->adapter_description), json_bool(passed), json_bool(capture_complete),
        scan.presented_target ? std::to_string(*scan.presented_target) : "null", image_verified, options.tolerance,
        comparison.pixels_over_tolerance, context.draws, context.captured_draws_selected,
        json_bool(options.join_arrays), status.antialiasing, status.anisotropy,
        json_bool(status.unlimited_render_distance), json_bool(status.upscaled_movies), context.movie_textures,
        status.movie_frames_upscaled, json_bool(status.upscaled_hud), context.hud_textures, status.hud_networked,
        status.hud_filtered, status.clamped_texture_stages, comparison.changed_pixels, json_shortest(replay_ms),
        json_strings(errors));
    // Published last, so a report in the folder means both images were written before it.
    publish_report(folder.path() / "report.json", report);
    return report;
}

} // namespace qorn::graphics_checks
