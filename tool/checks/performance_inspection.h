#pragma once
// `inspect-performance PERFORMANCE.bin NEW_OUTPUT_DIRECTORY`: a performance recording proved
// complete and self-consistent (its length bounded before anything is read, its layout, the
// phases of its operation table, its frame timeline and that each frame's phase times add up
// to its interval exactly), then its two reports written into a directory that must not exist
// yet, and its summary returned.
#include <filesystem>
#include <string>

#include "diagnostics/performance_files.h"

namespace qorn::checks {

// The recording as it passed every check; refusals are runtime errors with fixed texts.
PerformanceFile read_inspected_capture(const std::filesystem::path& path);

std::string inspect_performance_capture(const std::filesystem::path& capture,
                                        const std::filesystem::path& output_directory);

} // namespace qorn::checks
