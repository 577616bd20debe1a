#include "install/folder_safety.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "host/file.h"
#include "host/file_removal.h"
#include "host/interrupts.h"
#include "host/user_folders.h"
#include "install/install_manifest.h"
#include "io/failure_text.h"
#include "io/output_file.h"
#include "io/paths.h"
#include "io/publish.h"
#include "io/runner_outputs.h"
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

namespace {

[[noreturn]] void refuse_foreign_lock(const fs::path& lock, std::string_view reason)
{
    throw std::runtime_error(fmt::format("{} is not the setup's lock file ({}). Rename or remove it, and try again.",
                                         path_to_readable_utf8(lock), reason));
}

// What the setup leaves of its lock, when a run of it was killed, is an empty file; anything
// else by that name is someone's, which taking the lock would delete when it goes.
void check_lock_file_is_the_setups(const fs::path& lock)
{
    std::error_code error;
    const fs::file_status status = fs::symlink_status(lock, error);
    if (status.type() == fs::file_type::not_found)
        return;
    if (error)
        throw fs::filesystem_error("symlink_status", lock, error);
    if (status.type() == fs::file_type::directory)
        refuse_foreign_lock(lock, "it is a folder");
    if (status.type() == fs::file_type::symlink)
        refuse_foreign_lock(lock, "it is a link");
    if (status.type() != fs::file_type::regular)
        refuse_foreign_lock(lock, "it is not a regular file");
    const std::uintmax_t size = fs::file_size(lock, error);
    if (error)
        throw fs::filesystem_error("file_size", lock, error);
    if (size != 0)
        refuse_foreign_lock(lock, "it is not empty");
}

} // namespace

void refuse_folder_write(const fs::path& folder, std::string_view reason)
{
    throw std::runtime_error(fmt::format("Cannot write in the folder {} ({}).", path_to_readable_utf8(folder), reason));
}

host::FolderLock lock_setup_folder(const fs::path& folder)
{
    // The lock is the first thing that the setup writes in the folder, and it must go again:
    // a folder that would keep it refuses before it is made.
    if (const std::string obstacle = host::folder_write_obstacle(folder); !obstacle.empty())
        refuse_folder_write(folder, obstacle);
    const fs::path path = folder / setup_lock_name;
    check_lock_file_is_the_setups(path);
    std::optional<host::FolderLock> lock = host::FolderLock::take(path);
    if (!lock) {
        const int reason = errno;
        if (reason == EWOULDBLOCK)
            throw std::runtime_error("Another setup may be using this folder. Close it and try again.");
        const std::string obstacle = host::folder_write_obstacle(folder);
        refuse_folder_write(folder, obstacle.empty() ? std::string(std::strerror(reason)) : obstacle);
    }
    // Someone's file that took the name since the look at it stays as it is.
    std::uint64_t size = 0;
    if (!host::file_size(lock->file(), size) || size != 0) {
        lock->release_name();
        refuse_foreign_lock(path, "it is not empty");
    }
    return std::move(*lock);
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
    // On storage before the folder that holds it takes a name that promises it.
    publish_output_file(folder / staging_marker_name,
                        {reinterpret_cast<const std::uint8_t*>(magic_line.data()), magic_line.size()}, false, true);
}

namespace {

bool has_marker(const fs::path& folder)
{
    const fs::path marker = folder / staging_marker_name;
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

} // namespace

bool is_setup_work_folder(const fs::path& folder, std::string_view prefix)
{
    // The name's bytes: a name that is no UTF-8 is not the setup's.
    const std::string name = folder.filename().native();
    if (name.size() <= prefix.size() || !name.starts_with(prefix) ||
        name.find_first_not_of("0123456789", prefix.size()) != std::string::npos)
        return false;
    return has_marker(folder);
}

namespace {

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

fs::file_type type_of(const fs::directory_entry& entry)
{
    std::error_code error;
    const fs::file_status status = entry.symlink_status(error);
    if (error)
        throw fs::filesystem_error("directory_entry::status", entry.path(), error);
    return status.type();
}

bool is_real_folder(const fs::directory_entry& entry)
{
    return type_of(entry) == fs::file_type::directory;
}

bool is_digits(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The prefix, digits, and the temporary suffix or nothing; the name's bytes, since a name that
// is no UTF-8 is not the setup's.
bool has_staging_name(const fs::path& path)
{
    const std::string filename = path.filename().native();
    std::string_view name(filename);
    if (!name.starts_with(staging_folder_prefix))
        return false;
    name.remove_prefix(staging_folder_prefix.size());
    if (name.ends_with(staging_temporary_suffix))
        name.remove_suffix(staging_temporary_suffix.size());
    return is_digits(name);
}

// The marker, or a temporary of one being published.
bool is_marker_part(const fs::directory_entry& entry)
{
    const std::string name = entry.path().filename().native();
    return type_of(entry) == fs::file_type::regular &&
           (name == staging_marker_name || is_publish_temporary(name, staging_marker_name));
}

// Marked; or, under the temporary name, before the marker was whole; or, under the name,
// empty once its marker went last.
bool is_staging_leftover(const fs::directory_entry& entry)
{
    if (!has_staging_name(entry.path()) || !is_real_folder(entry))
        return false;
    if (has_marker(entry.path()))
        return true;
    const std::vector<fs::directory_entry> inside = entries_of(entry.path());
    if (!entry.path().native().ends_with(staging_temporary_suffix))
        return inside.empty();
    return std::all_of(inside.begin(), inside.end(), is_marker_part);
}

// The folder's entries in the order of their names, so that a refusal always names the same one.
std::vector<fs::directory_entry> sorted_entries_of(const fs::path& folder)
{
    std::vector<fs::directory_entry> entries = entries_of(folder);
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    return entries;
}

// The runner's output at the relative path, if it is one.
const RunnerOutput* runner_output_at(const fs::path& relative)
{
    for (const RunnerOutput& output : runner_outputs)
        if (relative == fs::path(output.path))
            return &output;
    return nullptr;
}

// Whether some output of the runner lies below the relative path.
bool leads_to_runner_output(const fs::path& relative)
{
    for (const RunnerOutput& output : runner_outputs)
        for (fs::path above = fs::path(output.path).parent_path(); !above.empty(); above = above.parent_path())
            if (relative == above)
                return true;
    return false;
}

// Whether the relative path names what a runner killed while it saved one of its files leaves
// beside it.
bool names_runner_leftover(const fs::path& relative)
{
    for (const RunnerOutput& output : runner_outputs)
        if (!output.folder && fs::path(output.path).parent_path() == relative.parent_path() &&
            is_runner_output_leftover(output, relative.filename().native()))
            return true;
    return false;
}

// Whether the relative path is one of the runner's places: an output, a folder above one, or
// a leftover beside a file output.
bool is_runner_place(const fs::path& relative)
{
    return runner_output_at(relative) || leads_to_runner_output(relative) || names_runner_leftover(relative);
}

// The first entry at or below the relative path that is none of the runner's output, nor a
// real folder on the way to it, nor what a killed runner leaves beside its files; nothing when
// all of it is the runner's. An output that is a folder may hold anything.
std::optional<fs::path> stranger_in_runner_output(const fs::directory_entry& entry, const fs::path& relative)
{
    if (const RunnerOutput* output = runner_output_at(relative)) {
        const fs::file_type type = type_of(entry);
        if (type == (output->folder ? fs::file_type::directory : fs::file_type::regular))
            return std::nullopt;
        return entry.path();
    }
    if (names_runner_leftover(relative))
        return type_of(entry) == fs::file_type::regular ? std::nullopt : std::optional(entry.path());
    if (!leads_to_runner_output(relative) || !is_real_folder(entry))
        return entry.path();
    for (const fs::directory_entry& inner : sorted_entries_of(entry.path()))
        if (std::optional<fs::path> stranger = stranger_in_runner_output(inner, relative / inner.path().filename()))
            return stranger;
    return std::nullopt;
}

// A folder that the installation's names need, holding nothing but such folders: what an
// uninstall leaves of them on its way, before it removes them. The first entry that is
// something else otherwise.
std::optional<fs::path> stranger_in_emptied_folder(const fs::directory_entry& entry, const fs::path& relative,
                                                   const std::set<fs::path>& needed)
{
    if (!needed.contains(relative) || !is_real_folder(entry))
        return entry.path();
    for (const fs::directory_entry& inner : sorted_entries_of(entry.path()))
        if (std::optional<fs::path> stranger =
                stranger_in_emptied_folder(inner, relative / inner.path().filename(), needed))
            return stranger;
    return std::nullopt;
}

} // namespace

std::vector<fs::path> leftover_staging_folders(const fs::path& folder)
{
    std::vector<fs::path> leftovers;
    for (const fs::directory_entry& entry : entries_of(folder))
        if (is_staging_leftover(entry))
            leftovers.push_back(entry.path());
    return leftovers;
}

std::vector<fs::path> unmarked_staging_folders(const fs::path& folder)
{
    std::vector<fs::path> unmarked;
    for (const fs::directory_entry& entry : entries_of(folder))
        if (has_staging_name(entry.path()) && !is_staging_leftover(entry))
            unmarked.push_back(entry.path());
    return unmarked;
}

SetupWork setup_work_in(const fs::path& folder, const std::vector<fs::path>& names)
{
    std::set<fs::path> needed;
    for (const fs::path& name : names)
        for (fs::path parent = name.parent_path(); !parent.empty(); parent = parent.parent_path())
            needed.insert(parent);
    SetupWork found;
    for (const fs::directory_entry& entry : sorted_entries_of(folder)) {
        const fs::path name = entry.path().filename();
        std::optional<fs::path> stranger;
        if (is_runner_place(name)) {
            // The player's: it stays as it is, and no part of the setup's work.
            stranger = stranger_in_runner_output(entry, name);
        } else if (name == setup_lock_name || is_staging_leftover(entry)) {
            found.work.push_back(entry.path());
        } else {
            stranger = stranger_in_emptied_folder(entry, name, needed);
            if (!stranger)
                found.work.push_back(entry.path());
        }
        if (stranger) {
            found.work.clear();
            found.stranger = *stranger;
            return found;
        }
    }
    return found;
}

void check_leftovers_removable(const std::vector<fs::path>& leftovers, std::string_view then)
{
    for (const fs::path& leftover : leftovers)
        if (const std::optional<host::WorkFolderObstacle> obstacle = host::work_folder_obstacle(leftover))
            throw std::runtime_error(fmt::format("Cannot remove {} ({}).{}", path_to_readable_utf8(obstacle->entry),
                                                 obstacle->reason, then));
}

void remove_leftovers(const std::vector<fs::path>& leftovers)
{
    for (const fs::path& leftover : leftovers)
        if (!host::remove_work_folder(leftover, staging_marker_name))
            throw std::runtime_error(
                fmt::format("Cannot remove {} ({}).", path_to_readable_utf8(leftover), std::strerror(errno)));
}

StagingFolder::StagingFolder(fs::path staging, fs::path installation)
    : staging_(std::move(staging)), installation_(std::move(installation))
{
    const fs::path temporary = staging_.native() + std::string(staging_temporary_suffix);
    const auto fail_to_make = [&](int reason, const fs::path& path) {
        if (reason == EEXIST || reason == ENOTEMPTY)
            throw std::runtime_error("An installation is already using this folder.");
        throw std::runtime_error(
            fmt::format("Cannot create the folder {} ({}).", path_to_readable_utf8(path), std::strerror(reason)));
    };
    if (path_entry_exists(staging_))
        fail_to_make(EEXIST, staging_);
    {
        // Made and recorded as one step: a name that someone else holds is never removed.
        const host::StopsHeld held;
        if (::mkdir(temporary.c_str(), 0777) != 0)
            fail_to_make(errno, temporary);
        made_.add_work_folder(temporary, staging_marker_name);
    }
    try {
        write_staging_marker(temporary);
        const host::StopsHeld held;
        if (!host::move_file(temporary, staging_, false))
            fail_to_make(errno, staging_);
        made_.add_work_folder(staging_, staging_marker_name);
        made_.drop(temporary / staging_marker_name);
    } catch (...) {
        host::remove_work_folder(temporary, staging_marker_name);
        throw;
    }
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
        host::remove_work_folder(staging_, staging_marker_name);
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
