#pragma once
// The player's choices: one fixed-size record, filled with defaults, overlaid from the text
// file "data/local/settings.cfg" beside the executable, edited by the settings window and
// written back whole after every change. The runner, the tool and the setup read and write
// files of this one format.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>

#include "settings/bindings.h"

namespace qorn {

inline constexpr std::size_t settings_path_capacity = 2048;
inline constexpr std::uint64_t settings_file_limit = 16384;

struct Settings {
    char executable[settings_path_capacity] = {}; // UTF-8, NUL-terminated
    char disc[settings_path_capacity] = {};
    bool show_fps = false;
    bool muted = false;
    bool mute_on_focus_loss = true;
    bool vsync = false;
    bool fullscreen = false;
    bool unlimited_render_distance = false;
    bool upscaled_movies = false;
    bool upscaled_hud = false;
    bool corrected_subtitles = true;
    bool classic_rolling_sound = false;
    bool discord_presence = false;
    std::int32_t volume = 100;     // 0..100 percent
    std::int32_t aspect = 1;       // 0 4:3, 1 16:9, 2 21:9
    std::int32_t resolution = 1;   // 1..4 times 640 x 480
    std::int32_t refresh_rate = 60; // 0 unlimited, or 30..1000 Hz
    std::int32_t antialiasing = 0; // 0 off, 1..3 FXAA, 4..6 MSAA 2x/4x/8x
    std::int32_t anisotropy = 0;   // 0 the game's own filtering, else 1, 2, 4, 8 or 16
    InputBindings bindings;
    // Base of relative game paths.
    std::filesystem::path application_folder;
};

// A read that stopped at a fault: the fields of the lines before it keep their new values.
// `partly_read` tells whether any line of the file was applied at all.
class SettingsReadError : public std::runtime_error {
public:
    SettingsReadError(const std::string& message, bool partly_read)
        : std::runtime_error(message), partly_read(partly_read)
    {
    }
    bool partly_read;
};

void default_settings(Settings& settings, std::filesystem::path application_folder);

// Overlays the record from the file; a missing file changes nothing. Throws
// SettingsReadError with the reader's message, or the host's file-system error.
void read_settings(Settings& settings, const std::filesystem::path& file);

// The same over the file's bytes (at most settings_file_limit of them).
void parse_settings_text(Settings& settings, std::span<const std::uint8_t> text);

// The file's text: one "name=value" line per key, line feeds only.
std::string format_settings_text(const Settings& settings);

// Publishes the whole record; throws "Game paths cannot contain line breaks" (nothing
// written), "Cannot save settings", or the errors of publishing. When only the final sync of
// the folder fails, the file is saved: a "settings_activity" record tells the session log.
void write_settings(const Settings& settings, const std::filesystem::path& file);

// What the settings activity shows for a failed read: the error's own text and, for a file
// that was found, that the next saved change replaces it (with the defaults in place of what
// could not be read).
std::string settings_read_notice(const std::exception& error);

std::filesystem::path settings_executable_path(const Settings& settings);
std::filesystem::path settings_disc_image_path(const Settings& settings);

// The game's audio gain, 0..1.
float effective_volume(const Settings& settings, bool window_focused);

// 7/3 for aspect 2, 16/9 for 1, 4/3 otherwise.
float aspect_mode_ratio(std::int32_t aspect);
float settings_aspect_ratio(const Settings& settings);

// Copies UTF-8 text into a path field; "Text exceeds destination capacity" above 2047 bytes
// (the field is left unchanged then).
void store_settings_path(char (&field)[settings_path_capacity], std::string_view text);

} // namespace qorn
