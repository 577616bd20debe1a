#include "install/install_sequence.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "host/file.h"
#include "host/file_lock.h"
#include "host/file_removal.h"
#include "host/interrupts.h"
#include "host/process.h"
#include "install/folder_safety.h"
#include "install/payload_extraction.h"
#include "install/payload_manifest.h"
#include "install/shortcuts.h"
#include "io/failure_text.h"
#include "io/file_reader.h"
#include "io/game_files.h"
#include "io/output_file.h"
#include "io/paths.h"
#include "io/publish.h"
#include "io/runner_outputs.h"
#include "io/text.h"
#include "knowledge/target_knowledge.h"
#include "setup_log.h"
#include "setup_ui_state.h"

namespace qorn::setup {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t folder_length_limit = 160;

const fs::path settings_entry(settings_output.path);

constexpr std::string_view installation_complete = "Ready to play. Your installation is complete.";

[[noreturn]] void fail(std::string_view message)
{
    throw std::runtime_error(std::string(message));
}

ProgressCallback stage_progress(SetupUiState& state, std::uint32_t stage)
{
    return [&state, stage](std::uint32_t percent, std::string_view phase) {
        report_install_progress(state, stage, percent, phase);
    };
}

void check_cancellation(const SetupUiState& state)
{
    if (state.cancel_requested.load())
        fail(payload_cancelled);
}

// A control character that a Desktop Entry value can neither hold nor escape (it escapes the
// tab, and the line ends, which the registration's lines cannot hold).
bool is_unwritable_control(char c)
{
    return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == '\x7f';
}

// The folder as the install works with it: absolute, normal, not a root, short enough to
// be shown and registered, free of links, UTF-8 text free of line breaks and of the other
// control characters but the tab (as the registration's and the launchers' lines must hold it).
fs::path checked_install_folder(const fs::path& given)
{
    const fs::path folder = normalize_install_folder(given);
    if (!is_valid_utf8(folder.native()))
        fail("Choose an installation folder whose path is UTF-8 text; " + path_to_readable_utf8(folder) + " is not.");
    const std::string text = path_to_utf8(folder);
    if (!folder.has_relative_path())
        fail("Choose an installation folder other than the root folder.");
    if (to_utf16(text).size() > folder_length_limit)
        fail("Choose a shorter installation folder without links or junctions.");
    if (text.find_first_of("\r\n") != std::string::npos)
        fail("Choose an installation folder whose path holds no line breaks.");
    if (std::any_of(text.begin(), text.end(), is_unwritable_control))
        fail("Choose an installation folder whose path holds no control characters.");
    if (crosses_link(folder))
        fail("Choose a shorter installation folder without links or junctions.");
    std::error_code error;
    const fs::path canonical = fs::weakly_canonical(folder, error);
    if (error)
        throw fs::filesystem_error("weakly_canonical", folder, error);
    return absolute_normal_path(canonical);
}

// A new installation goes only into an empty folder, or one that holds nothing but the
// lock and the staging folders of interrupted runs, the emptied folders of an uninstall that
// was stopped, and what an uninstall kept (the player's settings and saves, which the
// installation then carries on as an update does, and the runner's captures and reports,
// which it leaves alone).
void check_folder_is_free(const fs::path& folder, const std::vector<PayloadEntry>& entries)
{
    if (const SetupWork found = setup_work_in(folder, installation_names(entries)); !found.stranger.empty())
        fail(refusal_naming_entry("Choose an empty folder, or the folder containing an existing installation.",
                                  found.stranger));
}

// Refuses a path that leads through a link, naming the first link on it.
void check_no_link_on(const fs::path& path, std::string_view refusal)
{
    if (const std::optional<fs::path> link = crossed_link(path))
        fail(refusal_naming_entry(refusal, *link));
}

void check_destination(const fs::path& folder, const std::vector<PayloadEntry>& entries, const EntrySet& previous)
{
    constexpr std::string_view linked_folder = "An application folder crosses a link or junction.";
    for (const PayloadEntry& entry : entries) {
        const fs::path target = folder / entry.name;
        check_no_link_on(target.parent_path(), linked_folder);
        if (path_entry_exists(target) && !previous.contains(entry.name))
            fail("The destination contains an unrelated application file. Choose an empty folder.");
    }
    for (const fs::path& entry : previous)
        check_no_link_on((folder / entry).parent_path(), linked_folder);
    check_no_link_on(folder / "data" / "local", "The game-data folder crosses a link or junction.");
}

// Whether the image to copy already is the installation's copy, which then reaches the staging
// folder as a second name of the same file instead of a second copy.
bool image_is_installed_copy(const InstallRequest& request, const fs::path& folder)
{
    const fs::path copy = folder / game_image_entry;
    if (!request.copy_game_image || !path_exists(copy))
        return false;
    std::error_code error;
    const bool same = fs::equivalent(request.game_image, copy, error);
    if (error)
        throw fs::filesystem_error("equivalent", request.game_image, copy, error);
    return same;
}

bool link_existing_copy(const fs::path& folder, const fs::path& staging)
{
    create_folders(staging / "data" / "local");
    std::error_code error;
    fs::create_hard_link(folder / game_image_entry, staging / game_image_entry, error);
    return !error;
}

// Refuses, with the folder or the file and the reason, a target that a file could not be moved
// or published onto now: the nearest of its folders that exists (the others are made on the way)
// must be a folder that lets this user make and remove entries, and a file that is there must be
// replaceable. A link to a folder leads there; a link to nothing stands where a folder is to be
// made, so that making it would fail.
void check_placeable(const fs::path& target)
{
    fs::path below = target;
    fs::path folder = target.parent_path();
    while (!path_exists(folder) && folder.has_relative_path()) {
        if (path_entry_exists(folder))
            refuse_folder_write(folder, "it is a link whose target does not exist");
        below = folder;
        folder = folder.parent_path();
    }
    std::error_code error;
    if (!fs::is_directory(folder, error))
        refuse_folder_write(folder, "it is a file, not a folder");
    if (const std::string obstacle = host::folder_write_obstacle(folder); !obstacle.empty())
        refuse_folder_write(folder, obstacle);
    if (below != target)
        return;
    if (const std::string obstacle = host::removal_obstacle(target); !obstacle.empty())
        fail("Cannot replace " + path_to_readable_utf8(target) + " (" + obstacle + ").");
}

// What only the previous installation listed, which the finishing removes.
std::vector<fs::path> obsolete_entries(const EntrySet& previous, const EntrySet& current)
{
    std::vector<fs::path> obsolete;
    for (const fs::path& entry : previous)
        if (!current.contains(entry))
            obsolete.push_back(entry);
    return obsolete;
}

// Every file that the finishing moves into the folder, the manifest, and the launchers and the
// registration (those that do not hold their text already) can take its place there, and every
// file of the previous installation that it removes can go: once the first file has moved,
// nothing may refuse.
void check_finishing_writable(const fs::path& folder, const std::vector<fs::path>& moves,
                              const std::vector<fs::path>& obsolete,
                              const std::vector<RegistrationFile>& registration)
{
    check_placeable(folder / install_manifest_name);
    for (const fs::path& name : moves)
        check_placeable(folder / name);
    for (const fs::path& entry : obsolete) {
        const fs::path target = folder / entry;
        if (!holds_regular_file(target))
            continue;
        if (const std::string obstacle = host::removal_obstacle(target); !obstacle.empty())
            fail("Cannot remove " + path_to_readable_utf8(target) + " (" + obstacle + ").");
    }
    for (const RegistrationFile& file : registration)
        if (!holds_exactly(file.path, {reinterpret_cast<const std::uint8_t*>(file.text.data()), file.text.size()}))
            check_placeable(file.path);
}

// Sizes of outside files: a sum must not wrap to a small number.
std::uint64_t saturating_sum(std::uint64_t left, std::uint64_t right)
{
    return right > ~std::uint64_t{0} - left ? ~std::uint64_t{0} : left + right;
}

// The application's own bytes beside the game files: the payload and the uninstaller.
std::uint64_t application_size(const std::vector<PayloadEntry>& entries, const fs::path& program)
{
    std::uint64_t size = open_regular_file_reader(program).size;
    for (const PayloadEntry& entry : entries)
        size = saturating_sum(size, entry.size);
    return size;
}

// A copy of a file into the staging folder, published there whole; a write that fails names
// the file that it is to become, `installed`.
void copy_into_staging(const FileReader& reader, const fs::path& to, const fs::path& installed)
{
    write_output_file(reader, 0, reader.size, to, false, installed);
}

void copy_uninstaller(const fs::path& program, const fs::path& target, const fs::path& installed)
{
    if (program.empty()) {
        errno = ENOENT;
        fail_host_call("Cannot locate Setup");
    }
    try {
        copy_into_staging(open_regular_file_reader(program), target, installed);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(fmt::format("Cannot prepare the uninstaller ({}).", inner_reason(error)));
    }
    std::error_code error;
    fs::permissions(target, static_cast<fs::perms>(0755), fs::perm_options::replace, error);
    if (error) {
        errno = error.value();
        fail_host_call("Cannot prepare the uninstaller");
    }
}

// The runner and the tool hold a shared lock on their files while they run.
void check_files_not_in_use(const fs::path& folder, const EntrySet& pending)
{
    for (const fs::path& entry : pending) {
        if (entry == game_image_entry)
            continue;
        if (file_in_use(folder / entry))
            fail("Close the game and its diagnostics, then try installing again.");
    }
}

void move_into_place(const fs::path& from, const fs::path& to)
{
    check_host_call(host::move_file(from, to, true) && host::sync_directory(to.parent_path()),
                    "Cannot finish installing application files");
}

} // namespace

std::vector<fs::path> installation_names(const std::vector<PayloadEntry>& payload)
{
    std::vector<fs::path> names;
    for (const PayloadEntry& entry : payload)
        names.push_back(entry.name);
    names.emplace_back(uninstaller_name);
    names.push_back(executable_entry);
    names.push_back(game_image_entry);
    return names;
}

void remove_obsolete_files(const fs::path& folder, const fs::path& staging, const EntrySet& previous,
                           const EntrySet& current)
{
    for (const fs::path& entry : obsolete_entries(previous, current)) {
        // A listed name that holds a folder or a link was never written by this setup.
        const fs::path target = folder / entry;
        if (holds_regular_file(target)) {
            std::error_code error;
            fs::remove(target, error);
            if (error)
                throw fs::filesystem_error("remove", target, error);
        }
        // An emptied folder that cannot go (its own folder marked against change, say) stays
        // empty: the installation is whole without it, and a refusal now could only leave it
        // unregistered.
        for (fs::path parent = entry.parent_path(); !parent.empty(); parent = parent.parent_path()) {
            const fs::path path = folder / parent;
            std::error_code error;
            if (fs::symlink_status(path, error).type() != fs::file_type::directory || !fs::is_empty(path, error) ||
                error || !fs::remove(path, error))
                break;
        }
    }
    replace_installed_file(staging / install_manifest_name, folder / install_manifest_name);
}

void install(const InstallRequest& request, SetupContext& context)
{
    SetupUiState& state = *context.state;

    // Folder checks: nothing is written.
    const fs::path folder = checked_install_folder(request.install_folder);
    if (context.program.empty()) {
        errno = ENOENT;
        fail_host_call("Cannot locate Setup");
    }
    if (same_path(context.program.parent_path(), folder))
        fail("Run the downloaded Setup to update this installation.");

    // The game image: nothing is written.
    if (!request.copy_game_image && !is_valid_utf8(request.game_image.native()))
        fail("An installation can refer only to a game image whose path is UTF-8 text; " +
             path_to_readable_utf8(request.game_image) + " is not. Keep a copy of it instead.");
    installed_disc_value(request.game_image, request.copy_game_image);
    report_install_progress(state, 1, 0, "Checking your game image");
    run_verify_disc_command(request.game_image, {}, *context.knowledge);
    check_cancellation(state);
    report_install_progress(state, 1, 100, "Game image verified");

    // The folder becomes this run's. The folders made for it go again when the install fails
    // or is stopped before it is complete, after the lock and the staging folder.
    FoldersMade made;
    made.make(folder);
    const host::FolderLock lock = lock_setup_folder(folder);
    if (context.resources.payload_manifest.empty())
        fail("Setup data is missing.");
    const std::vector<PayloadEntry> entries = parse_payload_manifest(context.resources.payload_manifest);
    // The player's settings are carried on only as the file they are.
    check_kept_settings(folder / settings_entry, folder / settings_entry);
    if (!path_exists(folder / install_manifest_name))
        check_folder_is_free(folder, entries);
    const EntrySet previous = read_previous_manifest(folder);

    check_destination(folder, entries, previous);

    EntrySet current;
    for (const PayloadEntry& entry : entries)
        current.insert(entry.name);
    current.insert(fs::path(uninstaller_name));
    current.insert(executable_entry);
    if (request.copy_game_image || previous.contains(game_image_entry))
        current.insert(game_image_entry);
    std::vector<fs::path> moves(current.begin(), current.end());
    moves.push_back(settings_entry);
    // The image is moved in only when this run copies it.
    const bool installed_copy = image_is_installed_copy(request, folder);
    std::vector<fs::path> placed;
    for (const fs::path& name : moves)
        if (name != game_image_entry || (request.copy_game_image && !installed_copy))
            placed.push_back(name);
    check_finishing_writable(folder, placed, obsolete_entries(previous, current),
                             request.register_installation ? registration_files(folder, request.desktop_shortcut)
                                                           : std::vector<RegistrationFile>{});
    // The application and the game's executable are written in any installation; the copy of the
    // image comes beside them, on the same file system. Where the installation itself does not
    // fit, keeping the image where it is would not help.
    const std::uint64_t application = application_size(entries, context.program);
    const std::uint64_t executable = context.knowledge->identity.file_size.value_or(0);
    check_space_for_installation(folder, saturating_sum(application, executable));
    if (request.copy_game_image && !installed_copy)
        check_space_for_image_copy(folder, open_input_file(request.game_image).size, executable, application);

    const std::vector<fs::path> leftovers = leftover_staging_folders(folder);
    check_leftovers_removable(leftovers, "");

    remove_leftovers(leftovers);
    // The staging folder goes whole however the install ends: done, failed or stopped.
    const fs::path staging = folder / fmt::format("{}{}", staging_folder_prefix, host::process_id());
    const StagingFolder guard(staging, folder);

    report_install_progress(state, 2, 0, "Installing application files");
    extract_payload(staging, entries, context.resources.payload_cabinet, state.cancel_requested,
                    stage_progress(state, 2), folder);

    // The player's settings pass through the game files' preparation and come back with them.
    if (check_kept_settings(folder / settings_entry, folder / settings_entry))
        copy_into_staging(open_regular_entry_reader(folder / settings_entry), staging / settings_entry,
                          folder / settings_entry);
    report_install_progress(state, 3, 0, "Preparing your game files");
    const bool linked_copy = installed_copy && link_existing_copy(folder, staging);
    run_install_files_command(request.game_image, staging, request.copy_game_image, stage_progress(state, 3),
                              &state.cancel_requested, *context.knowledge, folder);

    copy_uninstaller(context.program, staging / uninstaller_name, folder / uninstaller_name);
    write_install_manifest(staging / install_manifest_name, current);
    EntrySet pending = current;
    pending.insert(previous.begin(), previous.end());
    write_install_manifest(staging / "install-manifest.pending", pending);

    // The last chance to cancel; from here on the installation runs to its end, and a stop
    // signal takes effect only once it is whole.
    check_cancellation(state);
    const host::StopsDeferred finishing;
    try {
        check_files_not_in_use(folder, pending);

        report_install_progress(state, 4, 0, "Finishing installation");
        move_into_place(staging / "install-manifest.pending", folder / install_manifest_name);
        std::uint64_t moved = 0;
        for (const fs::path& name : moves) {
            if (name == game_image_entry && linked_copy)
                continue;
            if (!path_entry_exists(staging / name))
                continue;
            create_folders((folder / name).parent_path());
            move_into_place(staging / name, folder / name);
            ++moved;
            report_install_progress(state, 4, progress_percent(moved, moves.size()), "Finishing installation");
        }
        remove_obsolete_files(folder, staging, previous, current);
        if (request.register_installation) {
            try {
                register_installation(folder, request.desktop_shortcut);
            } catch (const std::exception& error) {
                throw std::runtime_error(fmt::format(
                    "The installation is complete but not registered ({}). Install again to register it.",
                    inner_reason(error)));
            }
        }
    } catch (const std::exception& error) {
        // A stop that came meanwhile ends the setup as `finishing` goes, before its caller could
        // say why the installation did not end as it should.
        if (finishing.pending() != 0)
            tell_failure(failure_text(error));
        throw;
    }
    report_install_progress(state, 4, 100, installation_complete);
    if (const int stop = finishing.pending(); stop != 0)
        tell_outcome(fmt::format("{} {}.", installation_complete, host::stopped_by_signal_message(stop)));
}

} // namespace qorn::setup
