#pragma once
// `inspect-performance PERFORMANCE.bin NEW_OUTPUT_DIRECTORY`: a performance recording proved
// complete and self-consistent by the file's reader (read_performance_capture,
// diagnostics/performance_files.h), then its two reports written into a directory that must
// not exist yet, and its summary returned. A refused file is judged before the directory and
// leaves nothing behind. Memory that the reports cannot have fails with "Not enough memory to
// write the reports of PATH", and the directory goes.
#include <filesystem>
#include <string>

namespace qorn::checks {

std::string inspect_performance_capture(const std::filesystem::path& capture,
                                        const std::filesystem::path& output_directory);

} // namespace qorn::checks
