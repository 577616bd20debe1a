#pragma once
// The installation manifest, "install-manifest.txt" in an installation folder: everything an
// installation owns, one relative path a line after its magic line. An update replaces what
// it lists and deletes what it no longer ships; the uninstaller removes what it lists. The
// player's own data is never listed, and the rules of one entry keep any listing from
// reaching it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qorn::setup {

inline constexpr std::string_view install_manifest_magic = "QORN-INSTALL-V1";
inline constexpr std::string_view install_manifest_name = "install-manifest.txt";
// A manifest of this size or more is not read.
inline constexpr std::uint64_t install_manifest_limit = 262145;
// The game's own files that an installation may hold, by their entries.
inline const std::filesystem::path executable_entry{"data/local/default.xbe"};
inline const std::filesystem::path game_image_entry{"data/local/game.iso"};

// Paths by their UTF-16 code units, a separator sorting before every other character and a
// path before the longer paths it begins.
struct PathOrder {
    bool operator()(const std::filesystem::path& left, const std::filesystem::path& right) const;
};
using EntrySet = std::set<std::filesystem::path, PathOrder>;

// One entry (a line without its line feed) as a relative path. "\" separates folders as "/"
// does and is read as "/" before any rule is checked, so that every rule judges the path
// that is then used. With `allow_game_files`, "data/local/default.xbe" and
// "data/local/game.iso" are allowed; no other path in "data", "captures" or "logs", nor any
// of what the runner writes (runner_outputs), ever is.
std::filesystem::path parse_manifest_entry(std::string_view text, bool allow_game_files);

// The manifest's lines: split at line feeds, a carriage return before a line feed dropped,
// a last line without its line feed kept.
std::vector<std::string_view> manifest_lines(std::string_view text);

// The bytes of a manifest file. Fails with the message of open_regular_file_reader when it is
// no regular file or cannot be opened, with `too_large` from the size limit on, and with
// `unreadable` when it opens but cannot be read.
std::string read_manifest_file(const std::filesystem::path& path, const char* too_large, const char* unreadable);

// Writes the magic line and every entry in set order, each with a line feed, as a new file
// (an existing one is not replaced).
void write_install_manifest(const std::filesystem::path& target, const EntrySet& entries);

// The entries of the manifest in an installation folder that an install finds there; none
// when there is no manifest.
EntrySet read_previous_manifest(const std::filesystem::path& folder);

} // namespace qorn::setup
