#include "io/paths.h"

#include <stdexcept>
#include <string_view>
#include <system_error>

#include "io/output_file.h"
#include "io/text.h"

namespace qorn {

namespace {

namespace fs = std::filesystem;

// Whether ".." after `path` names the folder that `path` lies in, as it does after a missing
// name (which a writer is about to make) and after a folder. After a link it names the folder
// above the link's target, which only the system can find.
bool leads_back(const fs::path& path)
{
    if (!path_entry_exists(path))
        return true;
    std::error_code error;
    return fs::symlink_status(path, error).type() == fs::file_type::directory;
}

} // namespace

fs::path resolve_dot_names(const fs::path& path)
{
    fs::path named;
    for (const fs::path& part : path) {
        if (part.empty() || part == ".")
            continue;
        const bool up = part == "..";
        if (up && named.has_root_directory() && !named.has_relative_path())
            continue;
        if (up && named.has_relative_path() && named.filename() != ".." && leads_back(named))
            named = named.parent_path();
        else
            named /= part;
    }
    return named.empty() ? fs::path(".") : named;
}

fs::path absolute_normal_path(const fs::path& path)
{
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    if (error)
        throw fs::filesystem_error("absolute", path, error);
    return resolve_dot_names(absolute);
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

std::optional<fs::path> crossed_link(const fs::path& path)
{
    if (!crosses_link(path))
        return std::nullopt;
    fs::path entry;
    for (const fs::path& part : path) {
        entry /= part;
        std::error_code error;
        const fs::file_type type = fs::symlink_status(entry, error).type();
        if (type == fs::file_type::symlink)
            return entry;
        if (type == fs::file_type::not_found)
            break;
        if (error)
            throw fs::filesystem_error("symlink_status", entry, error);
    }
    return path;
}

std::string refusal_naming_entry(std::string_view refusal, const fs::path& entry)
{
    return std::string(refusal) + " This folder holds " + path_to_readable_utf8(entry) + ".";
}

bool lies_below(const fs::path& path, const fs::path& folder)
{
    auto inside = path.begin();
    for (const fs::path& part : folder) {
        if (part.empty())
            continue;
        if (inside == path.end() || *inside != part)
            return false;
        ++inside;
    }
    for (; inside != path.end(); ++inside)
        if (!inside->empty())
            return true;
    return false;
}

void append_narrow_path(fs::path& path, const char* text)
{
    // Host paths are byte strings here, so the text is appended as it stands.
    path += std::string_view(text);
}

} // namespace qorn
