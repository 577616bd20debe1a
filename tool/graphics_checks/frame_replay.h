#pragma once
// The "replay-frame" command: one frame that the runner captured, checked against the verified
// executable, replayed on a renderer of the captured size, and the target the frame presented
// compared with the captured "frame.png".
#include "cli/check_options.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace qorn::graphics_checks {

// Writes "frame.png", "difference.png" and "report.json" into the new output directory, which
// is made only once the replay and the comparison have succeeded, and returns the report
// "qorn-frame-replay-v1".
std::string replay_frame(const std::filesystem::path& capture_directory, const std::filesystem::path& output_directory,
                         std::string_view sha256, const cli::ReplayOptions& options);

} // namespace qorn::graphics_checks
