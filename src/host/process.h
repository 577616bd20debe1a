#pragma once
// Facts about the running process that the diagnostics name their files after.
#include <cstdint>
#include <filesystem>
#include <string>

namespace qorn::host {

// The full path of the running program; empty when the host cannot tell.
std::filesystem::path executable_path();

std::uint32_t process_id();

// The arguments the process was started with, joined by single blanks; empty when the host
// cannot tell.
std::string command_line();

// The per-user folder of this system's state (logs and the like): "qorn" in
// $XDG_STATE_HOME, or in ~/.local/state when that is not set to an absolute path. Empty when
// neither can be found.
std::filesystem::path user_state_directory();

} // namespace qorn::host
