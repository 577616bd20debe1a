#pragma once
// The window-state record ("qorn-window-state-v1") that every capture of the runner's window
// carries, and the single-frame image of the settings window that the settings capture saves.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "host/window.h"

namespace qorn {

struct Renderer;
struct Settings;
struct SettingsOverlay;

struct WindowStateInput {
    host::Window* window = nullptr;
    const Renderer* renderer = nullptr;
    const Settings* settings = nullptr;
    bool audio_muted = false;
    bool inputs_automated = false;
    std::uint64_t frame = 0;
    // The running executable's SHA-256; empty while no game runs.
    std::string_view source_sha256;
    bool playing = false;
    std::int32_t aspect_mode = 0;
};

// The record with its line feed. The window's size queries come first; when one fails the
// window library's text is raised.
std::string capture_window_state(const WindowStateInput& input);

// One frame of only the settings window, saved as `directory`/`name` (never replacing a
// file), then presented.
void capture_settings_image(Renderer& renderer, SettingsOverlay& overlay, bool in_game,
                            const std::filesystem::path& directory, std::string_view name);

// A frame of the window without a game image: the idle screen (display_idle_screen), the
// settings window over it (forced open unless `in_game`). False when the window cannot show
// anything now (minimised).
bool draw_settings_frame(Renderer& renderer, SettingsOverlay& overlay, bool in_game);

} // namespace qorn
