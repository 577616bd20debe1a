#include "install/folder_safety.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "host/user_folders.h"
#include "install/install_manifest.h"
#include "io/failure_text.h"
#include "io/paths.h"
#include "io/publish.h"
#include "io/text.h"

namespace qorn::setup {
namespace {

namespace fs = std::filesystem;

// The marker holds the installation manifest's magic line.
constexpr std::string_view magic_line = install_manifest_magic;

} // namespace

bool same_path(const fs::path& left, const fs::path& right)
{
    if (left.lexically_normal() == right.lexically_normal())
        return true;
    std::error_code error;
    return fs::equivalent(left, right, error) && !error;
}

fs::path normalize_install_folder(const fs::path& path)
{
    return absolute_normal_path(path);
}

host::FolderLock lock_setup_folder(const fs::path& folder)
{
    std::optional<host::FolderLock> lock = host::FolderLock::take(folder / setup_lock_name);
    if (lock)
        return std::move(*lock);
    // The lock is the first thing that the setup writes in the folder.
    if (const int reason = errno; reason != EWOULDBLOCK)
        throw std::runtime_error(
            fmt::format("Cannot write in the folder {} ({}).", path_to_readable_utf8(folder), std::strerror(reason)));
    throw std::runtime_error("Another setup may be using this folder. Close it and try again.");
}

void fail_host_call(std::string_view text)
{
    throw std::runtime_error(fmt::format("{} ({}).", text, std::strerror(errno)));
}

void check_host_call(bool succeeded, std::string_view text)
{
    if (!succeeded)
        fail_host_call(text);
}

std::string inner_reason(const std::exception& failure)
{
    std::string text = failure_text(failure);
    if (text.ends_with('.'))
        text.pop_back();
    return text;
}

bool holds_regular_file(const fs::path& path)
{
    std::error_code error;
    return fs::symlink_status(path, error).type() == fs::file_type::regular;
}

bool file_in_use(const fs::path& path)
{
    bool in_use = false;
    if (!host::query_file_in_use(path, in_use))
        return errno != ENOENT && errno != ELOOP && errno != EISDIR;
    return in_use;
}

void write_staging_marker(const fs::path& folder)
{
    publish_output_text(folder / ".qorn-staging", magic_line, false);
}

bool is_setup_work_folder(const fs::path& folder, std::string_view prefix)
{
    // The name's bytes: a name that is no UTF-8 is not the setup's.
    const std::string name = folder.filename().native();
    if (name.size() <= prefix.size() || !name.starts_with(prefix) ||
        name.find_first_not_of("0123456789", prefix.size()) != std::string::npos)
        return false;
    const fs::path marker = folder / ".qorn-staging";
    std::error_code error;
    const fs::file_status status = fs::symlink_status(marker, error);
    if (status.type() == fs::file_type::not_found)
        return false;
    if (error)
        throw fs::filesystem_error("symlink_status", marker, error);
    if (status.type() != fs::file_type::regular)
        return false;
    const std::uintmax_t size = fs::file_size(marker, error);
    if (error)
        throw fs::filesystem_error("file_size", marker, error);
    if (size != magic_line.size())
        return false;
    std::ifstream file(marker, std::ios::binary);
    std::string line;
    return static_cast<bool>(std::getline(file, line)) && line == magic_line;
}

namespace {

bool is_real_folder(const fs::directory_entry& entry)
{
    std::error_code error;
    const fs::file_status status = entry.symlink_status(error);
    if (error)
        throw fs::filesystem_error("directory_entry::status", entry.path(), error);
    return status.type() == fs::file_type::directory;
}

bool is_staging_folder(const fs::directory_entry& entry)
{
    return is_real_folder(entry) && is_setup_work_folder(entry.path(), staging_folder_prefix);
}

std::vector<fs::directory_entry> entries_of(const fs::path& folder)
{
    std::error_code error;
    fs::directory_iterator listing(folder, error);
    if (error)
        throw fs::filesystem_error("directory_iterator::directory_iterator", folder, error);
    std::vector<fs::directory_entry> entries;
    for (const fs::directory_entry& entry : listing)
        entries.push_back(entry);
    return entries;
}

} // namespace

std::vector<fs::path> leftover_staging_folders(const fs::path& folder)
{
    std::vector<fs::path> leftovers;
    for (const fs::directory_entry& entry : entries_of(folder))
        if (is_staging_folder(entry))
            leftovers.push_back(entry.path());
    return leftovers;
}

std::optional<std::vector<fs::path>> setup_work_in(const fs::path& folder)
{
    std::vector<fs::path> work;
    for (const fs::directory_entry& entry : entries_of(folder)) {
        if (entry.path().filename() != setup_lock_name && !is_staging_folder(entry))
            return std::nullopt;
        work.push_back(entry.path());
    }
    return work;
}

StagingFolder::~StagingFolder()
{
    try {
        const std::string name = staging_.filename().native();
        std::error_code error;
        const fs::path resolved = fs::weakly_canonical(staging_, error);
        if (error || staging_.parent_path() != installation_ || name.size() < staging_folder_prefix.size() ||
            !name.starts_with(staging_folder_prefix) || resolved != staging_)
            return;
        fs::remove_all(staging_, error);
    } catch (...) {
    }
}

fs::path known_folder_path(KnownFolder folder)
{
    fs::path path;
    try {
        switch (folder) {
        case KnownFolder::data: path = host::user_data_folder(); break;
        case KnownFolder::menu: path = host::user_menu_folder(); break;
        case KnownFolder::desktop: path = host::user_desktop_folder(); break;
        }
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(fmt::format("Cannot locate your user folders ({}).", error.what()));
    }
    if (path.empty())
        throw std::runtime_error("Cannot locate your user folders (the home folder is not an absolute path).");
    return path;
}

} // namespace qorn::setup
