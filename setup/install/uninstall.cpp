#include "install/uninstall.h"

#include <set>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "host/file_lock.h"
#include "install/folder_safety.h"
#include "install/install_manifest.h"
#include "install/install_sequence.h"
#include "install/payload_extraction.h"
#include "install/payload_manifest.h"
#include "install/shortcuts.h"
#include "io/output_file.h"
#include "io/paths.h"
#include "io/text.h"
#include "setup_ui_state.h"

namespace qorn::setup {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& message)
{
    throw std::runtime_error(message);
}

std::vector<fs::path> known_names(const SetupContext& context)
{
    if (context.resources.payload_manifest.empty())
        fail("Setup data is missing.");
    std::vector<fs::path> names;
    for (const PayloadEntry& entry : parse_payload_manifest(context.resources.payload_manifest))
        names.push_back(entry.name);
    names.emplace_back(uninstaller_name);
    names.push_back(executable_entry);
    names.push_back(game_image_entry);
    return names;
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
        if (crosses_link((folder / entry).parent_path()))
            fail("An uninstall path crosses a link or junction.");
        removals.push_back(entry);
    }
    return removals;
}

// A listed name that holds a folder cannot be removed as a file, so it stops the uninstall
// before anything goes, as a file that the game holds does. A link is removed as a link
// later and never opened here: what it leads to is not the installation's.
void check_not_in_use(const fs::path& folder, const std::vector<fs::path>& removals)
{
    for (const fs::path& entry : removals) {
        const fs::path target = folder / entry;
        std::error_code error;
        const fs::file_status status = fs::symlink_status(target, error);
        if (status.type() == fs::file_type::not_found)
            continue;
        if (error)
            throw fs::filesystem_error("exists", target, error);
        if (status.type() == fs::file_type::directory ||
            (status.type() == fs::file_type::regular && file_in_use(target)))
            fail("Close the game and its diagnostics before uninstalling. No files were removed.");
    }
}

void remove_launchers(const fs::path& folder)
{
    for (KnownFolder known : {KnownFolder::menu, KnownFolder::desktop}) {
        const fs::path shortcut = known_folder_path(known) / shortcut_name;
        if (shortcut_targets_installation(shortcut, folder)) {
            std::error_code ignored;
            fs::remove(shortcut, ignored);
        }
    }
}

void remove_registration(const fs::path& folder)
{
    const std::optional<std::map<std::string, std::string>> values = read_registration();
    if (!values)
        return;
    const auto location = values->find("InstallLocation");
    if (location == values->end())
        return;
    try {
        if (same_path(utf8_to_path(location->second), folder)) {
            std::error_code ignored;
            fs::remove(registration_path(), ignored);
        }
    } catch (const std::exception&) {
    }
}

// Every folder above a listed file, each before its own parent.
void remove_empty_folders(const fs::path& folder, const std::vector<fs::path>& removals)
{
    std::set<fs::path, PathOrder> folders;
    for (const fs::path& entry : removals)
        for (fs::path parent = entry.parent_path(); !parent.empty(); parent = parent.parent_path())
            folders.insert(parent);
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        const fs::path path = folder / *it;
        std::error_code error;
        if (fs::symlink_status(path, error).type() == fs::file_type::directory)
            fs::remove(path, error);
    }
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

    const fs::path manifest = folder / install_manifest_name;
    if (!path_exists(manifest))
        fail("This folder is not an installed copy of the game.");
    {
        const host::FolderLock lock = lock_setup_folder(folder);
        const std::vector<fs::path> removals = read_removal_list(folder, manifest, context);
        check_not_in_use(folder, removals);

        for (std::size_t i = 0; i < removals.size(); ++i) {
            const std::string shown = path_to_utf8(removals[i]);
            report_install_progress(state, 1, progress_percent(i, removals.size()), "Removing " + shown);
            // A link goes itself; a folder that took the name since the check stays, and so
            // does the manifest that lists it.
            fs::remove(folder / removals[i], error);
            if (error)
                fail("Close the game before uninstalling. Could not remove " + shown);
        }
        fs::remove(manifest, error);
        if (error)
            throw fs::filesystem_error("remove", manifest, error);
        remove_launchers(folder);
        remove_registration(folder);
        remove_empty_folders(folder, removals);
    }
    fs::remove(folder, error);
    report_install_progress(state, 1, 100, "Uninstalled. Your saved games and preferences were kept.");
}

} // namespace qorn::setup
