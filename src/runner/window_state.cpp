/*
 * Describes the runner's window as one JSON line and draws or saves frames of the settings window
 * without a game image. The record joins values from the window system, the renderer's status and
 * the settings, so it can show where a setting and the state in use differ. draw_settings_frame
 * only draws; its caller presents the frame, as capture_settings_image does after reading the
 * image.
 */
#include "runner/window_state.h"

#include <chrono>
#include <stdexcept>

#include <fmt/format.h>

#include "host/gamepads.h"
#include "host/pacing.h"
#include "io/text.h"
#include "overlay/settings_overlay.h"
#include "recording/build_identity.h"
#include "recording/session_log.h"
#include "render/image.h"
#include "render/presentation.h"
#include "render/readback.h"
#include "render/renderer.h"
#include "settings/settings.h"

namespace qorn {

// Only reads state and returns the text; the caller decides where it is stored.
std::string capture_window_state(const WindowStateInput& input)
{
    int width = 0, height = 0, pixel_width = 0, pixel_height = 0;
    if (!host::window_size(input.window, width, height) ||
        !host::window_size_in_pixels(input.window, pixel_width, pixel_height))
        throw std::runtime_error(host::host_error());
    RendererStatus status;
    renderer_info(*input.renderer, status);
    const Settings& settings = *input.settings;
    // Uses the system clock, since the record needs a calendar time that the steady clock cannot
    // give.
    const auto utc_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // The arguments are matched to the placeholders by position alone, so a new field needs its
    // value at the same place in the list. aspect_mode is the mode the caller passed and
    // requested_aspect_mode the one in the settings; widescreen is true for any mode but 0.
    // Fullscreen comes from the window itself, while vsync comes from the settings.
    return fmt::format(
        "{{\"format\":\"qorn-window-state-v1\",\"phase\":\"capture_request\",\"utc_ms\":{},\"source_sha256\":{},"
        "\"build\":{},\"platform\":{},\"sdl_version\":{},\"video_driver\":{},\"adapter\":{},\"logical_size\":[{},{}],"
        "\"pixel_size\":[{},{}],\"pixel_density\":{},\"display_scale\":{},\"fullscreen\":{},\"vsync\":{},"
        "\"resolution_scale\":{},\"widescreen\":{},\"aspect_mode\":{},\"requested_aspect_mode\":{},"
        "\"audio_muted\":{},\"inputs_automated\":{},\"playing\":{},\"frame\":{},\"session_log\":{},"
        "\"refresh_rate\":{},\"logic_hz\":60,\"native_scene_steps\":true,\"interpolation\":false,"
        "\"antialiasing\":{},\"anisotropy\":{},\"upscaled_movies\":{},\"upscaled_hud\":{},\"window_title\":{}}}\n",
        static_cast<std::int64_t>(utc_ms), json_escape(input.source_sha256), json_escape(build_time_text()),
        json_escape(host::platform_name()), host::library_version(), json_escape(host::video_driver_name()),
        json_escape(input.renderer->adapter_description), width, height, pixel_width, pixel_height,
        host::window_pixel_density(input.window), host::window_display_scale(input.window),
        host::window_state(input.window).fullscreen, settings.vsync, status.scale, input.aspect_mode != 0,
        input.aspect_mode, settings.aspect, input.audio_muted, input.inputs_automated, input.playing, input.frame,
        json_escape(path_to_utf8(session_log_path())), settings.refresh_rate, status.antialiasing, status.anisotropy,
        status.upscaled_movies, status.upscaled_hud, json_escape(host::window_title(input.window)));
}

bool draw_settings_frame(Renderer& renderer, SettingsOverlay& overlay, bool in_game)
{
    // When the idle screen cannot be shown, the overlay is not drawn either, and the caller must
    // not read or present a frame.
    if (!display_idle_screen(renderer, true))
        return false;
    draw_settings_window(overlay, in_game, false, 0.0, [] {}, [] {});
    return true;
}

void capture_settings_image(Renderer& renderer, SettingsOverlay& overlay, bool in_game,
                            const std::filesystem::path& directory, std::string_view name)
{
    // Waits 35 ms before drawing, so an image taken right after the overlay was opened or closed
    // is not drawn at that same instant.
    host::delay_ns(35'000'000);
    if (!draw_settings_frame(renderer, overlay, in_game))
        throw std::runtime_error("The game window has no drawable area");
    RgbaImage image;
    // Read before the frame is presented, so the file holds the frame drawn above.
    encode_png(read_window_image(renderer, image), directory / std::string(name), false);
    present_window(renderer, false, true);
}

} // namespace qorn
