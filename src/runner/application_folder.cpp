/*
 * Locates the application folder by climbing from the executable's folder until the knowledge file
 * turns up, falling back to the executable's own folder. running_application_folder feeds the
 * host's path into that search, while make_absolute_path stands apart from it.
 */
#include "runner/application_folder.h"

#include <stdexcept>
#include <system_error>

#include "host/process.h"
#include "io/output_file.h"

namespace qorn {

std::filesystem::path find_application_folder(const std::filesystem::path& executable)
{
    const std::filesystem::path own = executable.parent_path();
    std::filesystem::path folder = own;
    for (int level = 0; level < application_folder_levels; ++level) {
        if (path_exists(folder / "knowledge" / "supported_target.json"))
            return folder;
        // At a root the parent is the root itself, so climbing further would only repeat the same
        // test.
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
