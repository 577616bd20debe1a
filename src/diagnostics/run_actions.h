#pragma once
// The small actions the run installs beside its per-frame callback: the names of new capture
// and performance directories, the pacing wait, and the limit of a performance recording.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

namespace qorn {

struct PerformanceRecorder;

// "{kind}-{ms}-{ns}" in the application folder's captures folder: milliseconds since
// 1970-01-01 UTC and nanoseconds since the window library started.
std::filesystem::path new_capture_directory(const std::filesystem::path& application_folder, std::string_view kind,
                                            std::uint64_t unix_ms, std::uint64_t ticks_ns);
// The same with the clocks read now.
std::filesystem::path new_capture_directory(const std::filesystem::path& application_folder, std::string_view kind);

// Sleeps towards `target` (steady nanoseconds), at most 8 ms per call.
void pacing_wait(std::int64_t target, std::int64_t now);

// A recording that has run longer than 60 seconds, which the run stops and saves.
bool performance_recording_expired(const PerformanceRecorder& recorder);

} // namespace qorn
