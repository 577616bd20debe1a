#pragma once
// The one routine through which the start-up sequence and the settings window change the
// renderer's graphics settings: only what changed is applied, the running game is kept in
// step (its aspect mode and render distance), the result is logged as a "graphics_settings"
// event, and a setting the renderer refuses is taken back in the settings and their file.
#include <cstdint>
#include <filesystem>

#include "settings/settings.h"

namespace qorn {

struct Renderer;
struct SettingsOverlay;
namespace Xbox {
class State;
}

struct GraphicsSettingsState {
    Settings* settings = nullptr;
    Renderer* renderer = nullptr;
    SettingsOverlay* overlay = nullptr;
    std::filesystem::path settings_path;
    // What the game and the renderer were last set to.
    std::int32_t applied_aspect = 0;
    bool applied_render_distance = false;
    // The running game; null while none runs.
    Xbox::State* game = nullptr;
};

// The settings with the graphics fields the renderer and the game really use.
Settings applied_settings_snapshot(const GraphicsSettingsState& state);

// Applies what differs from the renderer's state and logs it. A failure is handled here: the
// settings fall back to what is in force, the overlay shows "Could not apply graphics
// settings: " and the reason on its activity page, and the settings file is rewritten.
void log_graphics_settings(GraphicsSettingsState& state);

} // namespace qorn
