#pragma once
// The forms of a folder that the user names, as the game files and the setup check them
// before they write there.
#include <filesystem>

namespace qorn {

// Absolute and lexically normal, without the empty last element that a trailing separator
// leaves, so that it compares equal to the file system's own form of the same folder; a root
// stays a root. A failure is the file-system error of "absolute".
std::filesystem::path absolute_normal_path(const std::filesystem::path& path);

// Whether the file system's own form of an absolute, lexically normal path (the longest
// existing prefix with its links resolved, then the rest as written) differs from it, as
// text: a path that leads through a link crosses it. A failure says "Cannot follow the links
// of PATH (REASON).", the host's reason in brackets.
bool crosses_link(const std::filesystem::path& path);

} // namespace qorn
