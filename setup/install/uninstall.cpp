#include "install/uninstall.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "host/file_lock.h"
#include "host/file_removal.h"
#include "host/interrupts.h"
#include "install/folder_safety.h"
#include "install/install_manifest.h"
#include "install/install_sequence.h"
#include "install/payload_extraction.h"
#include "install/payload_manifest.h"
#include "install/shortcuts.h"
#include "io/failure_text.h"
#include "io/output_file.h"
#include "io/paths.h"
#include "io/text.h"
#include "setup_log.h"
#include "setup_ui_state.h"

namespace qorn::setup {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view uninstalled = "Uninstalled. Your saved games and preferences were kept.";

[[noreturn]] void fail(const std::string& message)
{
    throw std::runtime_error(message);
}

std::vector<fs::path> known_names(const SetupContext& context)
{
    if (context.resources.payload_manifest.empty())
        fail("Setup data is missing.");
    return installation_names(parse_payload_manifest(context.resources.payload_manifest));
}

std::vector<fs::path> read_removal_list(const fs::path& folder, const fs::path& manifest,
                                        const SetupContext& context)
{
    const std::string text =
        read_manifest_file(manifest, "Invalid uninstall manifest.", "Cannot read the uninstall manifest.");
    const std::vector<std::string_view> lines = manifest_lines(text);
    if (lines.empty() || lines.front() != install_manifest_magic)
        fail("This folder is not a Tumblewick installation.");
    const std::vector<fs::path> known = known_names(context);
    std::vector<fs::path> removals;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const fs::path entry = parse_manifest_entry(lines[i], true);
        bool is_known = false;
        for (const fs::path& name : known)
            is_known = is_known || name == entry;
        if (!is_known)
            fail("Uninstall manifest contains an unknown file. No files were removed.");
        if (const std::optional<fs::path> link = crossed_link((folder / entry).parent_path()))
            fail(refusal_naming_entry("An uninstall path crosses a link or junction.", *link));
        removals.push_back(entry);
    }
    return removals;
}

[[noreturn]] void refuse_removal(const fs::path& target, const std::string& reason)
{
    fail("Cannot remove " + path_to_readable_utf8(target) + " (" + reason + "). No files were removed.");
}

void check_no_obstacle(const fs::path& target)
{
    if (const std::string obstacle = host::removal_obstacle(target); !obstacle.empty())
        refuse_removal(target, obstacle);
}

// Every listed entry that is there can be removed now, and so can the manifest: after the
// first removal nothing may refuse. A link is removed as a link later and never opened here:
// what it leads to is not the installation's. An entry below a file is not there.
void check_removable(const fs::path& folder, const std::vector<fs::path>& removals,
                     const std::optional<fs::path>& manifest)
{
    std::vector<fs::path> targets;
    for (const fs::path& entry : removals)
        targets.push_back(folder / entry);
    if (manifest)
        targets.push_back(*manifest);
    for (const fs::path& target : targets) {
        std::error_code error;
        const fs::file_status status = fs::symlink_status(target, error);
        if (status.type() == fs::file_type::not_found)
            continue;
        if (error)
            throw fs::filesystem_error("exists", target, error);
        const std::string shown = path_to_readable_utf8(target);
        if (status.type() == fs::file_type::directory)
            fail("Cannot remove " + shown + " (it is a folder, not a file). No files were removed.");
        if (status.type() == fs::file_type::regular) {
            bool in_use = false;
            if (!host::query_file_in_use(target, in_use))
                fail(fmt::format("Cannot see whether the game uses {} ({}). No files were removed.", shown,
                                 std::strerror(errno)));
            if (in_use)
                fail("Close the game and its diagnostics before uninstalling. No files were removed.");
        }
        check_no_obstacle(target);
    }
}

[[noreturn]] void fail_to_remove(const fs::path& target, const std::error_code& error)
{
    fail("Cannot remove " + path_to_readable_utf8(target) + " (" + error.message() + ").");
}

// Files or folders that were checked to be removable: one that fails all the same ends the
// uninstall with its reason.
void remove_checked(const std::vector<fs::path>& paths)
{
    for (const fs::path& path : paths) {
        std::error_code error;
        fs::remove_all(path, error);
        if (error)
            fail_to_remove(path, error);
    }
}

// The files that register the installation with the desktop, located before anything is
// removed: a home folder that the environment does not name stops the uninstall there.
struct Registration {
    fs::path menu_launcher;
    fs::path desktop_launcher;
    fs::path file;
};

Registration locate_registration()
{
    return {known_folder_path(KnownFolder::menu) / shortcut_name,
            known_folder_path(KnownFolder::desktop) / shortcut_name, registration_path()};
}

bool registration_names(const fs::path& file, const fs::path& folder)
{
    const std::optional<std::map<std::string, std::string>> values = read_registration(file);
    if (!values)
        return false;
    const auto location = values->find("InstallLocation");
    if (location == values->end())
        return false;
    try {
        return same_path(utf8_to_path(location->second), folder);
    } catch (const std::exception&) {
        return false;
    }
}

// The launchers and the registration file that name this installation, which go with it.
std::vector<fs::path> registration_of(const Registration& registration, const fs::path& folder)
{
    std::vector<fs::path> files;
    for (const fs::path& launcher : {registration.menu_launcher, registration.desktop_launcher})
        if (shortcut_targets_installation(launcher, folder) &&
            std::find(files.begin(), files.end(), launcher) == files.end())
            files.push_back(launcher);
    if (registration_names(registration.file, folder))
        files.push_back(registration.file);
    return files;
}

// Whether the folder holds the setup's work and nothing else: the staging folder of an install
// that stopped before it had a manifest, what an uninstall that stopped after its manifest had
// gone has not removed yet (the emptied folders, the lock file), or both.
bool holds_stopped_work(const fs::path& folder, const SetupContext& context)
{
    std::error_code error;
    if (fs::symlink_status(folder, error).type() != fs::file_type::directory)
        return false;
    const SetupWork found = setup_work_in(folder, known_names(context));
    return found.stranger.empty() && !found.work.empty();
}

// The listed entries in the order of their removal: the uninstaller last, so that a removal
// that stops half-way leaves the installation's own way to finish it.
std::vector<fs::path> removal_order(std::vector<fs::path> removals)
{
    std::stable_partition(removals.begin(), removals.end(),
                          [](const fs::path& entry) { return entry != fs::path(uninstaller_name); });
    return removals;
}

void remove_empty_folder(const fs::path& path)
{
    std::error_code error;
    if (fs::symlink_status(path, error).type() == fs::file_type::directory)
        fs::remove(path, error);
}

// Every folder above one of the names, each before its own parent, while it is empty.
void remove_empty_folders(const fs::path& folder, const std::vector<fs::path>& removals)
{
    std::set<fs::path, PathOrder> folders;
    for (const fs::path& entry : removals)
        for (fs::path parent = entry.parent_path(); !parent.empty(); parent = parent.parent_path())
            folders.insert(parent);
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
        remove_empty_folder(folder / *it);
}

} // namespace

void uninstall(const fs::path& given, SetupContext& context)
{
    SetupUiState& state = *context.state;
    fs::path folder = normalize_install_folder(given);
    if (!folder.has_relative_path() || crosses_link(folder))
        fail("Invalid installation folder.");
    std::error_code error;
    folder = absolute_normal_path(fs::weakly_canonical(folder, error));
    if (error)
        throw fs::filesystem_error("weakly_canonical", given, error);

    // A folder without a manifest may hold nothing but the work of an install that was
    // stopped before it had one, or what an uninstall that was stopped after its manifest had
    // gone has left (killed, or the power lost): that goes as an installation does.
    const fs::path manifest = folder / install_manifest_name;
    if (!path_exists(manifest) && !holds_stopped_work(folder, context))
        fail("This folder is not an installed copy of the game.");
    const Registration registration = locate_registration();
    // From the first removal to the folder's own, the uninstall runs to its end: a stop signal
    // that comes meanwhile takes effect once it is whole, and only a kill leaves it half-way,
    // in a state that the next uninstall or install takes for what it is.
    std::optional<host::StopsDeferred> finishing;
    try {
        const host::FolderLock lock = lock_setup_folder(folder);
        // What the folder holds now that no other setup works in it: every staging folder is
        // then one that a stopped install left.
        const bool installed = path_exists(manifest);
        if (!installed && !holds_stopped_work(folder, context))
            fail("This folder is not an installed copy of the game.");
        const std::vector<fs::path> removals =
            installed ? removal_order(read_removal_list(folder, manifest, context)) : std::vector<fs::path>{};
        const std::vector<fs::path> leftovers = leftover_staging_folders(folder);
        // A folder by a staging folder's name that is none would stay, and the folder with it.
        for (const fs::path& unmarked : unmarked_staging_folders(folder))
            refuse_removal(unmarked, "it does not carry the setup's marker");
        const std::vector<fs::path> registered = registration_of(registration, folder);
        check_removable(folder, removals, installed ? std::optional(manifest) : std::nullopt);
        check_leftovers_removable(leftovers, " No files were removed.");
        for (const fs::path& file : registered)
            check_no_obstacle(file);

        finishing.emplace();
        for (std::size_t i = 0; i < removals.size(); ++i) {
            const std::string shown = path_to_utf8(removals[i]);
            report_install_progress(state, 1, progress_percent(i, removals.size()), "Removing " + shown);
            // A link goes itself; a folder that took the name since the check stays, and so
            // does the manifest that lists it. Below a file there is nothing to remove.
            fs::remove(folder / removals[i], error);
            if (error && error.value() != ENOTDIR)
                fail("Close the game before uninstalling. Could not remove " + shown);
        }
        remove_leftovers(leftovers);
        if (installed) {
            fs::remove(manifest, error);
            if (error)
                throw fs::filesystem_error("remove", manifest, error);
        }
        remove_checked(registered);
        // The registration's own folder, once no registration is in it; nothing above it.
        if (!path_entry_exists(registration.file))
            remove_empty_folder(registration.file.parent_path());
        // Without a manifest, the folders that any installation needs.
        remove_empty_folders(folder, installed ? removals : known_names(context));
    } catch (const std::exception& failure) {
        // A stop that came meanwhile ends the setup as `finishing` goes, before its caller could
        // say why the uninstall did not end as it should.
        if (finishing && finishing->pending() != 0)
            tell_failure(failure_text(failure));
        throw;
    }
    fs::remove(folder, error);
    report_install_progress(state, 1, 100, uninstalled);
    if (const int stop = finishing->pending(); stop != 0)
        tell_outcome(fmt::format("{} {}.", uninstalled, host::stopped_by_signal_message(stop)));
}

} // namespace qorn::setup
