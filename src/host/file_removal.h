#pragma once
// Whether an entry of a folder can be removed, or entries made in a folder, asked before anything
// is changed: a removal or a placement of many entries that must not stop half-way checks each
// of them first.
#include <filesystem>
#include <optional>
#include <string>

namespace qorn::host {

// What would stop the removal of the entry at the path (the entry itself, not what a link
// leads to), as the host decides it: write and search permission on its folder, the folder's
// sticky bit, and the immutable and append-only attributes of the folder and of the entry.
// Empty when nothing would, or when nothing is there; otherwise the reason as a phrase for a
// message ("it is marked immutable").
std::string removal_obstacle(const std::filesystem::path& path);

// How deep the removal of a work folder (remove_work_folder in host/interrupts.h) goes: it
// empties the folders down to this many levels below the work folder, and removes a folder one
// level further down only while that is empty.
inline constexpr int work_folder_depth = 16;

// What would stop the removal of a work folder as a whole, asked before anything goes: an entry
// that removal_obstacle refuses, another file system mounted on the folder or on a folder in
// it, which the removal does not enter, an entry deeper than the removal reaches, or a listing
// that cannot be read. Nothing when none would; otherwise the entry and the reason as a phrase.
struct WorkFolderObstacle {
    std::filesystem::path entry;
    std::string reason;
};
std::optional<WorkFolderObstacle> work_folder_obstacle(const std::filesystem::path& folder);

// What would stop this user from making entries in the existing folder and from taking them
// out again (a file moved or renamed onto a name there), as the host decides it: its immutable
// and append-only attributes, write and search permission, a read-only file system. Empty when
// nothing would; otherwise the reason as a phrase for a message ("it is marked immutable", or
// the host's own words, "Permission denied").
std::string folder_write_obstacle(const std::filesystem::path& folder);

} // namespace qorn::host
