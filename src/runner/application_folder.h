#pragma once
// Where the runner finds its files: the application folder is the first of the executable's
// folder and its three ancestors that holds "knowledge/supported_target.json", else the
// executable's own folder. What the runner writes lives below it, as runner_outputs
// (io/runner_outputs.h) declares.
#include <filesystem>

namespace qorn {

inline constexpr int application_folder_levels = 4;

// The application folder of the executable at `executable` (an absolute path). The tests
// for the knowledge file raise the file-system error of "exists" for anything but absence.
std::filesystem::path find_application_folder(const std::filesystem::path& executable);

// The same for the running program; "Cannot locate the application folder" when the host
// cannot say where the program is.
std::filesystem::path running_application_folder();

// The absolute form of the path; a failure is the file-system error of "absolute".
std::filesystem::path make_absolute_path(const std::filesystem::path& path);

} // namespace qorn
