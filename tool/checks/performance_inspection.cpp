#include "checks/performance_inspection.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

#include "diagnostics/performance_files.h"
#include "io/output_file.h"

namespace qorn::checks {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t header_bytes = sizeof(PerformanceHeader);
constexpr std::uint64_t table_bytes = std::uint64_t{sizeof(OperationEntry)} * performance_operation_capacity;
// Every array full: the longest file a recording can give.
constexpr std::uint64_t largest_body = std::uint64_t{sizeof(PerformanceFrame)} * performance_frame_capacity
    + std::uint64_t{sizeof(CheckpointSample)} * performance_checkpoint_capacity
    + std::uint64_t{sizeof(ResourceSample)} * performance_resource_capacity + table_bytes;
static_assert(largest_body == 0xCD4000);

[[noreturn]] void refuse(const char* message) { throw std::runtime_error(message); }

bool layout_matches(const PerformanceHeader& h, std::uint64_t length)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&h);
    return std::memcmp(h.magic, "QRNPERF1", 8) == 0 && h.frame_record_bytes == sizeof(PerformanceFrame)
        && h.checkpoint_sample_bytes == sizeof(CheckpointSample) && h.resource_sample_bytes == sizeof(ResourceSample)
        && h.operation_entry_bytes == sizeof(OperationEntry) && h.frame_count <= performance_frame_capacity
        && h.checkpoint_count <= performance_checkpoint_capacity && h.resource_count <= performance_resource_capacity
        && h.operation_capacity == performance_operation_capacity && bytes[159] == 0 && bytes[223] == 0
        && bytes[351] == 0 && bytes[416] == 0
        && length == header_bytes + std::uint64_t{sizeof(PerformanceFrame)} * h.frame_count
                + std::uint64_t{sizeof(CheckpointSample)} * h.checkpoint_count
                + std::uint64_t{sizeof(ResourceSample)} * h.resource_count + table_bytes;
}

template <class T>
void read_array(std::ifstream& in, std::vector<T>& items, std::size_t count)
{
    items.resize(count);
    in.read(reinterpret_cast<char*>(items.data()), static_cast<std::streamsize>(count * sizeof(T)));
    if (static_cast<std::size_t>(in.gcount()) != count * sizeof(T))
        refuse("Truncated performance capture");
}

void check_timeline(const PerformanceFile& file)
{
    std::uint64_t previous = 0;
    for (const PerformanceFrame& frame : file.frames) {
        if (frame.time_ns < previous || frame.time_ns > file.header.duration_ns
            || frame.interval_ns != frame.time_ns - previous || frame.gpu_status > 2 || frame.gpu_spans > 64)
            refuse("Invalid performance frame timeline");
        // Subtracted one by one, so that phase times whose sum wraps around still overlap.
        std::uint64_t remaining = frame.interval_ns;
        for (const std::uint64_t phase : frame.phase_ns) {
            if (phase > remaining)
                refuse("Overlapping performance phase times");
            remaining -= phase;
        }
        if (remaining != 0)
            refuse("Incomplete performance phase times");
        previous = frame.time_ns;
    }
}

} // namespace

PerformanceFile read_inspected_capture(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        refuse("Cannot open performance capture");
    const std::streamoff end = in.tellg();
    if (end < 0)
        refuse("Cannot measure performance capture length");
    const auto length = static_cast<std::uint64_t>(end);
    // Bounded before anything is allocated.
    if (length < header_bytes || length - header_bytes > largest_body)
        refuse("Performance capture exceeds its bounds");
    PerformanceFile file;
    in.seekg(0);
    in.read(reinterpret_cast<char*>(&file.header), header_bytes);
    if (static_cast<std::uint64_t>(in.gcount()) != header_bytes)
        refuse("Truncated performance capture");
    if (!layout_matches(file.header, length))
        refuse("Unsupported performance capture layout");
    read_array(in, file.frames, file.header.frame_count);
    read_array(in, file.checkpoints, file.header.checkpoint_count);
    read_array(in, file.resources, file.header.resource_count);
    read_array(in, file.operations, performance_operation_capacity);
    for (const OperationEntry& entry : file.operations)
        if (entry.used != 0 && entry.phase >= performance_phase_count)
            refuse("Invalid performance phase");
    check_timeline(file);
    return file;
}

std::string inspect_performance_capture(const fs::path& capture, const fs::path& output_directory)
{
    const PerformanceFile file = read_inspected_capture(capture);
    if (path_entry_exists(output_directory))
        refuse("Use a fresh performance report directory");
    const PerformanceData data = file.data();
    write_performance_reports(data, output_directory);
    return format_performance_summary(data);
}

} // namespace qorn::checks
