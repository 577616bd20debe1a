#pragma once
// The forms of a folder that the user names, as the game files and the setup check them
// before they write there.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qorn {

// The path with "." and ".." resolved as the system resolves them, by name where that gives
// the same folder: "fresh/." is "fresh", and "x/y/.." is "x" whether or not "x/y" exists yet.
// A ".." after a link stays, since the system resolves it from the link's target; after
// anything else but a folder it stays too, for the system to refuse. Empty parts go (no
// trailing separator is left), a root is its own parent, and the ".." that a relative path
// starts with stay. A status that cannot be had fails as path_exists does (output_file.h).
std::filesystem::path resolve_dot_names(const std::filesystem::path& path);

// Absolute, with "." and ".." resolved (resolve_dot_names), so that it compares equal to the
// file system's own form of the same folder unless a link lies on the way; a root stays a
// root. A failure to make it absolute is the file-system error of "absolute".
std::filesystem::path absolute_normal_path(const std::filesystem::path& path);

// Whether the file system's own form of an absolute path with its dots resolved (the longest
// existing prefix with its links resolved, then the rest as written) differs from it, as
// text: a path that leads through a link crosses it, a ".." after a link too. A failure says
// "Cannot follow the links of PATH (REASON).", the host's reason in brackets.
bool crosses_link(const std::filesystem::path& path);

// What a refusal of a path that crosses a link (crosses_link) names: the first entry on the
// path, from its root down, that is itself a link, or the path when none is (as for a ".."
// after a file); nothing when the path crosses no link. A status that cannot be had fails
// with the file-system error of "symlink_status".
std::optional<std::filesystem::path> crossed_link(const std::filesystem::path& path);

// A refusal that names the entry it is about: "REFUSAL This folder holds ENTRY.".
std::string refusal_naming_entry(std::string_view refusal, const std::filesystem::path& entry);

// Whether the path begins with the folder's names, in their place, and goes on below it: by
// name alone, without asking the file system.
bool lies_below(const std::filesystem::path& path, const std::filesystem::path& folder);

// Appends host-encoded text to the path's own text (no separator).
void append_narrow_path(std::filesystem::path& path, const char* text);

} // namespace qorn
