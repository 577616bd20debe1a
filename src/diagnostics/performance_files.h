#pragma once
// The files of a performance recording: `performance.bin` (the record's header and its arrays
// cut to their counts, then the whole operation table), `performance.txt` (a short summary for
// people) and `performance.json` (the summary, the column names, every frame record and every
// resource sample). The binary file is read back by the tool's performance inspection.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "recording/performance_recorder.h"

namespace qorn {

// A recording as the reports see it: the header and the parts of the arrays in use.
struct PerformanceData {
    PerformanceHeader header{};
    std::span<const PerformanceFrame> frames;
    std::span<const CheckpointSample> checkpoints;
    std::span<const ResourceSample> resources;
    std::span<const OperationEntry> operations;
};

PerformanceData performance_data_of(const PerformanceRecord& record);

// `performance.bin` read back, with the arrays it holds.
struct PerformanceFile {
    PerformanceHeader header{};
    std::vector<PerformanceFrame> frames;
    std::vector<CheckpointSample> checkpoints;
    std::vector<ResourceSample> resources;
    std::vector<OperationEntry> operations;

    PerformanceData data() const;
};

// The bytes of `performance.bin` for a record; operation_capacity says 2048.
std::vector<std::uint8_t> performance_file_bytes(const PerformanceRecord& record);

// Reads a `performance.bin`, the one reader of the file: complete and self-consistent, or
// refused with "Cannot open performance capture", "Cannot measure performance capture
// length", "Performance capture exceeds its bounds", "Truncated performance capture",
// "Unsupported performance capture layout" (magic, record sizes, counts, table size, text
// ends, or a length other than the counts give), "Invalid performance phase" (an occupied
// slot of the operation table), "Invalid performance frame timeline" (frames out of order,
// beyond the duration, an interval that is not the time since the frame before, or GPU fields
// out of range), "Overlapping performance phase times" or "Incomplete performance phase
// times" (phase times that do not add up to the interval), in that order. Memory that the file
// cannot be read into (its bytes and the arrays copied out of them, held at once) is refused
// with "Not enough memory to read PATH: it needs N bytes".
PerformanceFile read_performance_capture(const std::filesystem::path& path);
PerformanceFile parse_performance_capture(std::span<const std::uint8_t> bytes);

// The summary object of `performance.json`.
std::string format_performance_summary(const PerformanceData& data);
// The whole text of `performance.txt` and of `performance.json`.
std::string format_performance_text(const PerformanceData& data);
std::string format_performance_json(const PerformanceData& data);

// Writes the three files into `directory` (created with its parents). A recording that goes
// on has its duration brought up to now first. Fails with "No performance recording",
// "Performance capture already exists", "Cannot create performance capture", "Performance
// capture write failed", "Cannot create performance reports" or "Performance report write
// failed"; the recording itself is never changed by a failed write.
void write_performance_capture(PerformanceRecorder& recorder, const std::filesystem::path& directory);

// Writes `performance.txt` and `performance.json` of a recording into `directory` (created with
// its parents), replacing files of those names. Fails with "Cannot create performance reports"
// or "Performance report write failed".
void write_performance_reports(const PerformanceData& data, const std::filesystem::path& directory);

} // namespace qorn
