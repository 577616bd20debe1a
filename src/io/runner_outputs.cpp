/*
 * Derives the paths and names of the runner's outputs from the table of places in the header, and
 * recognises the files that an interrupted save leaves beside them.
 */
#include "io/runner_outputs.h"

#include <fmt/format.h>

#include "io/paths.h"
#include "io/publish.h"

namespace qorn {
namespace {

constexpr std::string_view folder_of(std::string_view path)
{
    // "data/local/settings.cfg" gives "data/local"; a path without "/" comes back whole.
    return path.substr(0, path.rfind('/'));
}

static_assert(folder_of(hud_cache_output.path) == folder_of(settings_output.path),
              "the HUD cache lives beside the settings");

} // namespace

std::filesystem::path runner_output_path(const std::filesystem::path& application_folder, const RunnerOutput& output)
{
    return application_folder / output.path;
}

std::filesystem::path hud_cache_beside(const std::filesystem::path& settings)
{
    return settings.parent_path() / std::filesystem::path(hud_cache_output.path).filename();
}

std::string stopped_game_report_name(std::int64_t unix_ms)
{
    return fmt::format("game-stopped-{}.json", unix_ms);
}

std::filesystem::path settings_staging_path(const std::filesystem::path& file)
{
    std::filesystem::path staged = file;
    append_narrow_path(staged, ".tmp");
    return staged;
}

bool is_runner_output_leftover(const RunnerOutput& output, std::string_view name)
{
    if (output.folder)
        return false;
    const std::filesystem::path file = std::filesystem::path(output.path).filename();
    if (is_publish_temporary(name, file.native()))
        return true;
    if (output.path != settings_output.path)
        return false;
    // Settings pass through two names, so there are two more kinds of leftover: "settings.cfg.tmp"
    // itself, and the temporary made while publishing that, "settings.cfg.tmp.", 16 digits and
    // ".tmp".
    const std::string staged = settings_staging_path(file).native();
    return name == staged || is_publish_temporary(name, staged);
}

} // namespace qorn
