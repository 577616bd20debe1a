#pragma once
// The checks that come before the setup writes into a folder that the user named or removes
// anything there: that the folder is the one it seems to be, that no other setup works in it
// at the same time, and that what it removes is its own.
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/file_lock.h"

namespace qorn::setup {

// Whether two paths name the same place: equal once lexically normal, or the same object of
// the file system (device and inode) where both exist. Letter case counts, as it does here.
bool same_path(const std::filesystem::path& left, const std::filesystem::path& right);

// Absolute, lexically normal and without trailing separators; a root stays a root.
std::filesystem::path normalize_install_folder(const std::filesystem::path& path);

// The lock file of a folder that a setup works in.
inline constexpr std::string_view setup_lock_name = ".setup-lock";

// Fails with "Cannot write in the folder FOLDER (REASON).".
[[noreturn]] void refuse_folder_write(const std::filesystem::path& folder, std::string_view reason);

// The lock of a folder, held while a setup works in it; "Another setup may be using this
// folder. Close it and try again." when another holds it, and "Cannot write in the folder "
// with the folder and the reason when the lock file could not be made and removed again there
// (host::folder_write_obstacle), asked before it is made. Anything but an empty regular file
// by the lock's name (what a killed setup leaves) is someone else's and refuses the folder with
// its path and what it is, untouched.
host::FolderLock lock_setup_folder(const std::filesystem::path& folder);

// Fails with the text followed by " (", the host's reason for the last failure and ").".
[[noreturn]] void fail_host_call(std::string_view text);
void check_host_call(bool succeeded, std::string_view text);

// A failure's text as the reason in brackets of another message, without its own full stop.
std::string inner_reason(const std::exception& failure);

// Whether the path itself (not a link's target) is a regular file. A name that a manifest
// lists but that holds a folder or a link was never written by the setup, which therefore
// leaves it alone.
bool holds_regular_file(const std::filesystem::path& path);

// Whether a running program of the installation holds the file (through its shared lock).
// Nothing there, a link or a folder is not in use; a file that cannot be asked about is.
bool file_in_use(const std::filesystem::path& path);

// The marker file of the setup's work folders.
inline constexpr std::string_view staging_marker_name = ".qorn-staging";

// ".qorn-staging" in the folder, holding the 15 bytes of the magic line without a line end,
// on storage before this returns; an existing marker is not replaced.
void write_staging_marker(const std::filesystem::path& folder);

// Whether the folder is a work folder of the setup: its name is the prefix followed by one
// or more decimal digits, and its marker is a regular file of exactly the magic line.
bool is_setup_work_folder(const std::filesystem::path& folder, std::string_view prefix);

// The name of an install's staging folder before its process id, and after it the name that
// the folder has until its marker is in it.
inline constexpr std::string_view staging_folder_prefix = ".installing-";
inline constexpr std::string_view staging_temporary_suffix = ".tmp";

// The staging folders of installs in the folder, under either of their names: real folders
// (not links) that hold the marker; under the temporary name also one that holds nothing but
// what a marker is made of (before the marker was whole), and under the name an empty one
// (after its marker went last). Whoever holds the folder's lock knows them for the leftovers
// of installs that were stopped (killed, or the power lost), since every install holds the
// lock while its staging folder lives.
std::vector<std::filesystem::path> leftover_staging_folders(const std::filesystem::path& folder);

// The entries of the folder that have the name of a staging folder but are none of the
// leftovers above: a link, or a folder without a marker that holds more than those may.
std::vector<std::filesystem::path> unmarked_staging_folders(const std::filesystem::path& folder);

// What a folder holds of the setup's own work: its lock file, its staging folders, and the
// folders that an installation of `names` needs while they hold nothing but such folders (an
// uninstall that was stopped leaves them so). Beside them the folder may hold what an
// uninstall keeps of an installation, which is the player's and no part of that work: what the
// runner writes (runner_outputs, io/runner_outputs.h), each output a folder with
// anything in it or a regular file, the folders on the way to them, and beside a file what a
// runner killed while it saved the file leaves (is_runner_output_leftover); each itself rather
// than a link.
struct SetupWork {
    std::vector<std::filesystem::path> work;
    // The first entry, by name and depth first, that is none of these; empty when there is
    // none. The work is then empty as well.
    std::filesystem::path stranger;
};
SetupWork setup_work_in(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& names);

// Fails with "Cannot remove PATH (REASON)." and `then` when the removal would not take any of
// the leftovers whole (host/file_removal.h: an entry that the host refuses to remove, another
// file system mounted inside, an entry deeper than the removal reaches), before anything goes.
void check_leftovers_removable(const std::vector<std::filesystem::path>& leftovers, std::string_view then);

// Removes the leftovers, each as a work folder (its marker last); "Cannot remove PATH (REASON)."
// for the first that cannot go.
void remove_leftovers(const std::vector<std::filesystem::path>& leftovers);

// An install's staging folder inside an installation folder, never without its marker while
// it holds anything: made under its temporary name with the marker in it and only then moved
// onto its name, and removed with everything in it, the marker last, when the guard goes or a
// stop signal ends the process, unless it has become something else than it was (a link).
// The name and its temporary one must be free ("An installation is already using this
// folder." when either is taken).
class StagingFolder {
public:
    StagingFolder(std::filesystem::path staging, std::filesystem::path installation);
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    ~StagingFolder();

private:
    std::filesystem::path staging_;
    std::filesystem::path installation_;
    host::MadeNames made_;
};

enum class KnownFolder { data, menu, desktop };

// "Cannot locate your user folders (...)." when the environment names no such folder, or the
// desktop's list of folders cannot be read.
std::filesystem::path known_folder_path(KnownFolder folder);

} // namespace qorn::setup
