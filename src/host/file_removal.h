#pragma once
// Whether an entry of a folder can be removed, or entries made in a folder, asked before anything
// is changed: a removal or a placement of many entries that must not stop half-way checks each
// of them first.
#include <filesystem>
#include <string>

namespace qorn::host {

// What would stop the removal of the entry at the path (the entry itself, not what a link
// leads to), as the host decides it: write and search permission on its folder, the folder's
// sticky bit, and the immutable and append-only attributes of the folder and of the entry.
// Empty when nothing would, or when nothing is there; otherwise the reason as a phrase for a
// message ("it is marked immutable").
std::string removal_obstacle(const std::filesystem::path& path);

// What would stop this user from making entries in the existing folder and from taking them
// out again (a file moved or renamed onto a name there), as the host decides it: its immutable
// and append-only attributes, write and search permission, a read-only file system. Empty when
// nothing would; otherwise the reason as a phrase for a message ("it is marked immutable", or
// the host's own words, "Permission denied").
std::string folder_write_obstacle(const std::filesystem::path& folder);

} // namespace qorn::host
