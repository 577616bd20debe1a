#pragma once
// Whether an entry of a folder can be removed, asked before anything is removed: a removal of
// many entries that must not stop half-way checks each of them first.
#include <filesystem>
#include <string>

namespace qorn::host {

// What would stop the removal of the entry at the path (the entry itself, not what a link
// leads to), as the host decides it: write and search permission on its folder, the folder's
// sticky bit, and the immutable and append-only attributes of the folder and of the entry.
// Empty when nothing would, or when nothing is there; otherwise the reason as a phrase for a
// message ("it is marked immutable").
std::string removal_obstacle(const std::filesystem::path& path);

} // namespace qorn::host
