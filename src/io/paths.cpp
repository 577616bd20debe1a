#include "io/paths.h"

#include <stdexcept>
#include <system_error>

namespace qorn {

namespace fs = std::filesystem;

fs::path absolute_normal_path(const fs::path& path)
{
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error)
        throw fs::filesystem_error("absolute", path, error);
    absolute = absolute.lexically_normal();
    if (absolute.has_relative_path() && absolute.filename().empty())
        absolute = absolute.parent_path();
    return absolute;
}

bool crosses_link(const fs::path& path)
{
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(path, error);
    // On this host a path is its bytes; they go into the message as they are.
    if (error)
        throw std::runtime_error("Cannot follow the links of " + path.native() + " (" + error.message() + ").");
    return absolute_normal_path(resolved) != path;
}

} // namespace qorn
