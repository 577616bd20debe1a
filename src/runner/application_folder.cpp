#include "runner/application_folder.h"

#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "host/process.h"
#include "io/output_file.h"
#include "io/publish.h"
#include "settings/settings.h"

namespace qorn {
namespace {

constexpr std::string_view folder_of(std::string_view path)
{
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

bool is_runner_output_leftover(const RunnerOutput& output, std::string_view name)
{
    if (output.folder)
        return false;
    const std::filesystem::path file = std::filesystem::path(output.path).filename();
    if (is_publish_temporary(name, file.native()))
        return true;
    if (output.path != settings_output.path)
        return false;
    const std::string staged = settings_staging_path(file).native();
    return name == staged || is_publish_temporary(name, staged);
}

std::filesystem::path find_application_folder(const std::filesystem::path& executable)
{
    const std::filesystem::path own = executable.parent_path();
    std::filesystem::path folder = own;
    for (int level = 0; level < application_folder_levels; ++level) {
        if (path_exists(folder / "knowledge" / "supported_target.json"))
            return folder;
        if (!folder.has_relative_path())
            break;
        folder = folder.parent_path();
    }
    return own;
}

std::filesystem::path running_application_folder()
{
    const std::filesystem::path executable = host::executable_path();
    if (executable.empty())
        throw std::runtime_error("Cannot locate the application folder");
    return find_application_folder(executable);
}

std::filesystem::path make_absolute_path(const std::filesystem::path& path)
{
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error)
        throw std::filesystem::filesystem_error("absolute", path, error);
    return absolute;
}

} // namespace qorn
