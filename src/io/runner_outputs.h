#pragma once
// What the runner writes below its application folder (which runner/application_folder.h
// finds). Layers below the runner place their files by it too (the kernel its save storage,
// the game files the settings of an installation, the run's actions their captures), and the
// setup keeps all of it through an uninstall and takes it on in an install.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace qorn {

// One place below the application folder that the runner writes, "/" between its names.
struct RunnerOutput {
    std::string_view path;
    // A folder, which holds whatever the runner puts there; else one regular file, beside
    // which a runner killed while it saves the file leaves its temporaries
    // (is_runner_output_leftover).
    bool folder;
};

// The player's choices ("--settings" names another file).
inline constexpr RunnerOutput settings_output{"data/local/settings.cfg", false};
// The upscaled interface art, beside the settings wherever they are (render/hud/cache_file.h).
inline constexpr RunnerOutput hud_cache_output{"data/local/hud-cache", true};
// The game's save storage ("--storage" names another folder).
inline constexpr RunnerOutput save_storage_output{"data/user", true};
// A folder for each frame capture and performance recording (diagnostics/run_actions.h).
inline constexpr RunnerOutput captures_output{"build/captures", true};
// A report for each game that stopped by itself in a player's run (stopped_game_report_name).
inline constexpr RunnerOutput stopped_game_reports_output{"build/logs", true};

// Everything that the runner writes into its application folder. All of it is the player's:
// no installation lists any of it, an uninstall keeps it, and an install takes a folder that
// holds it beside the setup's own work for the folder of an earlier installation.
inline constexpr std::array<RunnerOutput, 5> runner_outputs{settings_output, hud_cache_output, save_storage_output,
                                                             captures_output, stopped_game_reports_output};

// The output's place in the application folder.
std::filesystem::path runner_output_path(const std::filesystem::path& application_folder, const RunnerOutput& output);

// The HUD cache folder that goes with a settings file.
std::filesystem::path hud_cache_beside(const std::filesystem::path& settings);

// "game-stopped-{unix_ms}.json", the report of a game that stopped at that time (milliseconds
// since 1970).
std::string stopped_game_report_name(std::int64_t unix_ms);

// Where write_settings (settings/settings.h) publishes the text before it moves it onto the
// file: the file's name with ".tmp" appended. A writer killed between the two leaves it beside
// the file, whole.
std::filesystem::path settings_staging_path(const std::filesystem::path& file);

// Whether a file named `name` in the folder of the file output is what a runner killed while
// it saved that file leaves there: for the settings the file that write_settings moves onto
// them, and the temporaries of publishing either (io/publish.h).
bool is_runner_output_leftover(const RunnerOutput& output, std::string_view name);

} // namespace qorn
