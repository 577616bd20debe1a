/*
 * Brings the renderer and a running game in line with the player's graphics settings.
 * log_graphics_settings compares the settings with the renderer's status and the applied values in
 * the shared state, applies the differences and logs the outcome. If a step throws,
 * applied_settings_snapshot rebuilds the settings from what is in force, and these go back into
 * the shared settings and their file.
 */
#include "runner/graphics_settings.h"

#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "hooks/aspect_ratio.h"
#include "hooks/runtime_natives.h"
#include "overlay/settings_overlay.h"
#include "recording/session_log.h"
#include "render/renderer.h"

namespace qorn {
namespace {

constexpr int activity_page = 6;

} // namespace

// Starts from a copy of the player's settings, so fields outside graphics keep their values.
// Aspect and render distance come from the state, which records them only after they were applied.
Settings applied_settings_snapshot(const GraphicsSettingsState& state)
{
    RendererStatus status;
    renderer_info(*state.renderer, status);
    Settings snapshot = *state.settings;
    snapshot.resolution = static_cast<std::int32_t>(status.scale);
    snapshot.antialiasing = static_cast<std::int32_t>(status.antialiasing);
    snapshot.anisotropy = static_cast<std::int32_t>(status.anisotropy);
    snapshot.upscaled_movies = status.upscaled_movies;
    snapshot.upscaled_hud = status.upscaled_hud;
    snapshot.aspect = state.applied_aspect;
    snapshot.unlimited_render_distance = state.applied_render_distance;
    return snapshot;
}

void log_graphics_settings(GraphicsSettingsState& state)
{
    Settings& settings = *state.settings;
    Renderer& renderer = *state.renderer;
    RendererStatus status;
    renderer_info(renderer, status);
    // Returns without a log record when nothing differs, so repeated calls are cheap. The numbers
    // are widened to 64 bits so that a signed setting and an unsigned status compare by value.
    if (static_cast<std::int64_t>(status.scale) == settings.resolution &&
        static_cast<std::int64_t>(status.antialiasing) == settings.antialiasing &&
        static_cast<std::int64_t>(status.anisotropy) == settings.anisotropy &&
        status.unlimited_render_distance == settings.unlimited_render_distance &&
        status.upscaled_movies == settings.upscaled_movies && status.upscaled_hud == settings.upscaled_hud &&
        settings.aspect == state.applied_aspect && settings.unlimited_render_distance == state.applied_render_distance)
        return;
    try {
        // The renderer goes first: if it throws, the game has not been touched and the applied
        // values still describe it.
        apply_graphics_settings(renderer, static_cast<std::uint32_t>(settings.resolution),
                                static_cast<std::uint32_t>(settings.antialiasing),
                                static_cast<std::uint32_t>(settings.anisotropy), settings.unlimited_render_distance,
                                settings.upscaled_movies, settings.upscaled_hud);
        if (settings.aspect != state.applied_aspect) {
            if (state.game != nullptr)
                change_game_aspect_ratio(*state.game, static_cast<std::uint32_t>(settings.aspect));
            set_display_aspect(renderer, aspect_mode_ratio(settings.aspect));
            // Recorded only after both calls succeeded; a throw before this leaves the old aspect
            // for the snapshot to restore. Without a game only the display changes.
            state.applied_aspect = settings.aspect;
        }
        if (settings.unlimited_render_distance != state.applied_render_distance) {
            if (state.game != nullptr)
                set_unlimited_render_distance(*state.game, settings.unlimited_render_distance);
            // With no game running, the value is only recorded here.
            state.applied_render_distance = settings.unlimited_render_distance;
        }
        write_log_record(fmt::format(
            "{{\"type\":\"graphics_settings\",\"resolution_scale\":{},\"antialiasing\":{},\"anisotropy\":{},"
            "\"aspect_mode\":{},\"unlimited_render_distance\":{},\"upscaled_movies\":{},\"upscaled_hud\":{},"
            "\"playing\":{}}}",
            settings.resolution, settings.antialiasing, settings.anisotropy, state.applied_aspect,
            state.applied_render_distance, settings.upscaled_movies, settings.upscaled_hud, state.game != nullptr));
    } catch (const std::exception& error) {
        // Writes through the reference into the shared settings, before they are saved below. If
        // scale 4 is refused while 2 is in force, the resolution returns to 2; otherwise the next
        // call would see the difference and try 4 again.
        settings = applied_settings_snapshot(state);
        if (state.overlay != nullptr) {
            log_settings_activity(*state.overlay, std::string("Could not apply graphics settings: ") + error.what());
            state.overlay->open = true;
            state.overlay->page = activity_page;
        }
        // Saving has its own handler because an exception thrown here would leave the function;
        // its message goes to the overlay instead, and the restored settings stay in memory.
        try {
            write_settings(settings, state.settings_path);
        } catch (const std::exception& save_error) {
            if (state.overlay != nullptr)
                log_settings_activity(*state.overlay, save_error.what());
        }
    }
}

} // namespace qorn
