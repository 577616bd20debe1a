#pragma once
// A frame capture directory read back, for the frame replay: the status in `capture.json`
// and the records of `draws.jsonl`, with the files the records name kept inside the
// directory.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qorn {

// The whole trace with the frame's last record (the budget of the capture's writer).
inline constexpr std::uint64_t frame_capture_trace_limit = 0x3000000;

// A capture directory read back, for the frame replay.
struct FrameCaptureStatus {
    std::string source_sha256;
    bool pending = false;
    bool complete = false;
    bool truncated = false;
    std::string error;
    std::uint64_t first_frame = 0;
    std::uint64_t last_frame = 0;
    std::uint32_t draws = 0;
    std::uint64_t binary_bytes = 0;
    std::uint64_t trace_bytes = 0;
    std::uint64_t image_rgba_bytes = 0;
    std::uint64_t texture_uploads_total = 0;
    std::uint64_t texture_evictions_total = 0;
    std::uint64_t target_evictions_total = 0;
    std::uint64_t texture_cache_entries = 0;
};

struct FrameCaptureFiles {
    FrameCaptureStatus status;
    // Every record of `draws.jsonl` in file order; each is an object with a string "type".
    std::vector<nlohmann::json> records;
};

// Reads `capture.json` (at most 64 KiB) and `draws.jsonl` (at most the trace budget).
// Refusals: "Not a frame capture status", "Frame capture status has no {} of its type",
// "Frame capture trace exceeds its budget", "Frame capture trace line {} is not a record",
// "Frame capture trace does not start with its header", "Frame capture names a file
// outside its directory", and the errors of opening and reading the files.
FrameCaptureFiles read_frame_capture(const std::filesystem::path& directory);
FrameCaptureFiles parse_frame_capture(std::string_view status, std::string_view trace);

// The file a data reference names inside the directory; none for null. Fails with "Frame
// capture names a file outside its directory" for anything but a plain file name.
std::optional<std::filesystem::path> capture_file_path(const std::filesystem::path& directory,
                                                       const nlohmann::json& reference);

} // namespace qorn
