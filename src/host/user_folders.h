#pragma once
// The user's own folders as the desktop names them: where per-user data and programs' menu
// entries live, and the desktop. Each is empty when the environment cannot tell (no absolute
// home folder).
#include <filesystem>

namespace qorn::host {

// $XDG_DATA_HOME, or ~/.local/share when that is not an absolute path.
std::filesystem::path user_data_folder();

// The folder whose entries the desktop's program menu lists: "applications" in the data
// folder.
std::filesystem::path user_menu_folder();

// The desktop folder that $XDG_CONFIG_HOME/user-dirs.dirs (or ~/.config/user-dirs.dirs)
// names, or ~/Desktop when it names none. A list that is there but is no regular file, or
// cannot be read, fails with the runtime error of open_user_file, or "Cannot read " with the
// path and the reason.
std::filesystem::path user_desktop_folder();

} // namespace qorn::host
