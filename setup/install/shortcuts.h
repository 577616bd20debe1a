#pragma once
// What makes an installation reachable and removable from the desktop: a menu entry, a
// desktop launcher when the player wants one (both Desktop Entry files), and the uninstall
// registration, a file of key=value lines in the user's data folder that the setup reads
// back to find the installation.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorn::setup {

inline constexpr std::string_view game_title = "Tumblewick";
inline constexpr std::string_view game_version = "1.1.0";
inline constexpr std::string_view shortcut_name = "Tumblewick.desktop";

// A value of a Desktop Entry string key: backslash, tab, line ends and spaces at either end
// escaped.
std::string escape_desktop_string(std::string_view text);

// A path as one argument of the Exec key: quoted, with the characters that quoting reserves
// escaped, and "%" doubled.
std::string desktop_exec_argument(std::string_view path);

// The launcher of the installation's runner.
std::string game_shortcut_text(const std::filesystem::path& folder);

// Creates or replaces the launcher at `shortcut`.
void create_game_shortcut(const std::filesystem::path& shortcut, const std::filesystem::path& folder);

// Whether `shortcut` is a launcher whose program is the installation's runner; never fails.
bool shortcut_targets_installation(const std::filesystem::path& shortcut, const std::filesystem::path& folder) noexcept;

// The registration file.
std::filesystem::path registration_path();

// The registration's values by name; nothing when there is none, or it cannot be read.
std::optional<std::map<std::string, std::string>> read_registration(
    const std::filesystem::path& file = registration_path());

// The menu entry, the desktop launcher (wanted as `desktop_shortcut` says; unset keeps what
// the desktop has now) and the registration of an installation that is complete.
void register_installation(const std::filesystem::path& folder, std::optional<bool> desktop_shortcut);

// A file that the registration of an installation writes, with its text.
struct RegistrationFile {
    std::filesystem::path path;
    std::string text;
};

// The files that register_installation would write now for the installation, so that they can
// be checked before the installation begins to change.
std::vector<RegistrationFile> registration_files(const std::filesystem::path& folder,
                                                 std::optional<bool> desktop_shortcut);

} // namespace qorn::setup
