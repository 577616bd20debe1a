#pragma once
// What the frame replay reads of a capture directory before it replays any record: the
// manifest "capture.json", the resolution scale of the trace's header, and one pass over the
// trace "draws.jsonl" that checks its framing against the verified executable, applies the
// captured graphics settings (or the command's options over them), and creates the captured
// surfaces as render targets. Every refusal is a runtime error with a fixed message.
#include "cli/check_options.h"
#include "io/file_reader.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace qorn {
struct Renderer;
}

namespace qorn::graphics_checks {

struct CaptureManifest {
    bool present = false;
    bool complete = true;
    std::optional<std::uint32_t> draws;
};

// An absent manifest is complete. Refusals: "Frame manifest exceeds 16 KiB", "Capture manifest
// belongs to another executable" and the record reader's.
CaptureManifest read_capture_manifest(const std::filesystem::path& capture_directory, std::string_view sha256);

// The "resolution_scale" of a header on the trace's first non-empty line, 1 otherwise.
std::uint32_t read_resolution_scale(const std::filesystem::path& capture_directory);

// One record and its line feed.
inline constexpr std::size_t frame_trace_line_buffer = 262144;

// The records of "draws.jsonl" one line at a time through one buffer; each line ends at its
// first zero byte, and empty lines are passed over. Refusals: the file-system error of
// "file_size", "Frame trace exceeds 48 MiB", "Cannot open frame trace" and "Frame trace record
// exceeds 256 KiB or could not be read".
class FrameTraceLines {
public:
    explicit FrameTraceLines(const std::filesystem::path& capture_directory);
    // A view of the line in the buffer, valid until the next call.
    std::optional<std::string_view> next();

private:
    std::optional<std::string_view> next_raw();

    FileReader reader_;
    std::uint64_t end_of_file_ = 0;
    std::uint64_t offset_ = 0;
    std::vector<char> buffer_ = std::vector<char>(frame_trace_line_buffer);
    std::size_t begin_ = 0, end_ = 0;
};

struct CaptureSurface {
    std::uint32_t resource = 0;
    std::uint32_t colour = 0, depth = 0; // guest addresses
    std::uint32_t format = 0;            // colour format in bits 0..3, depth format in bits 4..7
    std::uint32_t pitch = 0;
    std::uint32_t width = 0, height = 0;
    std::uint32_t target = 0; // the renderer's target
};

struct CaptureScan {
    bool header_seen = false;
    bool footer_seen = false;
    bool footer_ok = false; // not truncated, and as many draws as the footer counts
    std::optional<std::uint32_t> presented_target;
    std::uint32_t draw_count = 0;
    bool settings_match = true; // no option overrode a captured setting with another value
    std::map<std::uint32_t, CaptureSurface> surfaces;
    std::map<std::uint32_t, std::uint32_t> resource_targets; // resource -> renderer object
    std::set<std::uint32_t> released;
};

// The whole trace in order: its header checked against `sha256` with the settings applied,
// consecutive draws (at most 2048), at most 64 surfaces each made a cleared target of
// `renderer`, releases, and nothing after the footer.
CaptureScan scan_frame_trace(const std::filesystem::path& capture_directory, std::string_view sha256,
                             Renderer& renderer, const cli::ReplayOptions& options);

} // namespace qorn::graphics_checks
