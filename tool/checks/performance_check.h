#pragma once
// `check-performance NEW_OUTPUT_DIRECTORY`: a recording of two frames made with the runner's
// own recorder operations, written as the runner writes it and proved: scopes charge their
// phases, counters arrive as increases, a GPU result attaches to its frame, the file passes
// the inspection and the file with one more byte does not, and an unlimited refresh rate
// keeps the 60 Hz rule clock.
#include <filesystem>
#include <string>

namespace qorn::checks {

std::string run_performance_check(const std::filesystem::path& output_directory);

} // namespace qorn::checks
