/*
 * Turns a performance recording into a binary file and two reports, and reads the binary back.
 * Both a live record and a parsed file are first reduced to a PerformanceData, a header copy with
 * views of the four arrays, so the same formatting code serves both. The binary is the raw memory
 * of those structures, which is why parsing checks sizes, counts, phases and the frame timeline
 * before it returns anything. The text and JSON reports are derived from the views and can be
 * written again without the recorder.
 */
#include "diagnostics/performance_files.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <map>
#include <new>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "diagnostics/kernel_names.h"
#include "diagnostics/timing_statistics.h"
#include "host/file.h"
#include "io/failure_text.h"
#include "io/file_reader.h"
#include "io/output_file.h"
#include "io/publish.h"
#include "io/text.h"
#include "runtime/native_bindings.h"

namespace qorn {
namespace {

// The size of a file with every array full. It bounds what the reader will allocate before the
// header's own counts have been looked at.
constexpr std::uint64_t largest_file = sizeof(PerformanceHeader) + sizeof(PerformanceFrame) * performance_frame_capacity
                                     + sizeof(CheckpointSample) * performance_checkpoint_capacity
                                     + sizeof(ResourceSample) * performance_resource_capacity
                                     + sizeof(OperationEntry) * performance_operation_capacity;

// The length is limited to the array, so a field without a terminating zero is still read within
// its bounds. The result points into the header and must not outlive it.
template <std::size_t N> std::string_view field_text(const char (&field)[N])
{
    return {field, strnlen(field, N)};
}

// Copies the objects as they lie in memory, with the host's byte order and padding. A change to
// one of the record structures therefore changes the file format.
template <class T> void append_bytes(std::vector<std::uint8_t>& out, std::span<const T> items)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(items.data());
    out.insert(out.end(), bytes, bytes + items.size_bytes());
}

// Copies the next array out and moves the position past it. It does not check the remaining
// length: the caller must first have matched the byte count with the header's counts, as
// layout_matches does.
template <class T> std::vector<T> take_array(std::span<const std::uint8_t> bytes, std::size_t& at, std::size_t count)
{
    std::vector<T> items(count);
    // An empty array has no storage to copy into.
    if (count != 0)
        std::memcpy(items.data(), bytes.data() + at, count * sizeof(T));
    at += count * sizeof(T);
    return items;
}

[[noreturn]] void refuse_capture(const char* message) { throw std::runtime_error(message); }

// The header's magic, record sizes, counts, table size and text ends, and a length that is
// exactly what the counts give (a single extra or missing byte is refused).
bool layout_matches(const PerformanceHeader& h, std::uint64_t length)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&h);
    // The counts are capped before the length is worked out, so the 64-bit products cannot
    // overflow. The bytes tested for zero are the one just before build, gpu and target_sha256,
    // and the last one of target_sha256. The operation table has no count of its own in the
    // length, because it is stored whole, unused entries included.
    return std::memcmp(h.magic, "QRNPERF1", 8) == 0 && h.frame_record_bytes == sizeof(PerformanceFrame)
        && h.checkpoint_sample_bytes == sizeof(CheckpointSample) && h.resource_sample_bytes == sizeof(ResourceSample)
        && h.operation_entry_bytes == sizeof(OperationEntry) && h.frame_count <= performance_frame_capacity
        && h.checkpoint_count <= performance_checkpoint_capacity && h.resource_count <= performance_resource_capacity
        && h.operation_capacity == performance_operation_capacity && bytes[offsetof(PerformanceHeader, build) - 1] == 0
        && bytes[offsetof(PerformanceHeader, gpu) - 1] == 0 && bytes[offsetof(PerformanceHeader, target_sha256) - 1] == 0
        && bytes[offsetof(PerformanceHeader, target_sha256) + sizeof h.target_sha256 - 1] == 0
        && length == sizeof(PerformanceHeader) + std::uint64_t{sizeof(PerformanceFrame)} * h.frame_count
                + std::uint64_t{sizeof(CheckpointSample)} * h.checkpoint_count
                + std::uint64_t{sizeof(ResourceSample)} * h.resource_count
                + std::uint64_t{sizeof(OperationEntry)} * performance_operation_capacity;
}

// Each frame ends no earlier than the one before and within the recording, its interval is
// the time since that one, and its phase times add up to exactly that interval.
void check_timeline(const PerformanceFile& file)
{
    // The first frame is measured from 0, the start of the recording. With frames ending at 16 ms
    // and 33 ms the intervals must be 16 ms and 17 ms, and the second frame's phases must add up
    // to 17 ms.
    std::uint64_t previous = 0;
    for (const PerformanceFrame& frame : file.frames) {
        if (frame.time_ns < previous || frame.time_ns > file.header.duration_ns
            || frame.interval_ns != frame.time_ns - previous || frame.gpu_status > 2 || frame.gpu_spans > 64)
            refuse_capture("Invalid performance frame timeline");
        // Subtracted one by one, so that phase times whose sum wraps around still overlap.
        std::uint64_t remaining = frame.interval_ns;
        for (const std::uint64_t phase : frame.phase_ns) {
            if (phase > remaining)
                refuse_capture("Overlapping performance phase times");
            remaining -= phase;
        }
        // Time that no phase accounts for is refused as well, so the phase totals of a parsed file
        // add up to the time its frames cover.
        if (remaining != 0)
            refuse_capture("Incomplete performance phase times");
        previous = frame.time_ns;
    }
}

// Frames of the game itself: not the partial first one, and none that a capture's own file
// writing slowed.
bool game_frame(const PerformanceFrame& frame)
{
    return frame.partial == 0 && frame.phase_ns[phase_capture_io] == 0;
}

double milliseconds(std::uint64_t ns)
{
    return static_cast<double>(ns) / 1'000'000.0;
}

// The rate the game's frames aim at; 0 when unlimited.
std::uint32_t target_rate(const PerformanceHeader& header)
{
    // Model 3 never aims below 60: a refresh rate of 50 gives 60, 144 stays 144, and 0 stays
    // unlimited. Models 1 and 2 ignore the refresh rate, and other values take it as it is.
    switch (header.timing_model) {
    case 1:
    case 2:
        return 60;
    case 3:
        return header.refresh_rate == 0 ? 0 : std::max<std::uint32_t>(header.refresh_rate, 60);
    default:
        return header.refresh_rate;
    }
}

// 0 committed, 1 resident, 2 physical footprint.
std::uint32_t memory_kind(const PerformanceHeader& header)
{
    // Any other platform number gives 2, so the result is a valid index into the three memory
    // names that each report keeps.
    return header.capture_platform == 1 ? 1 : header.capture_platform == 0 ? 0 : 2;
}

std::vector<double> game_intervals(const PerformanceData& data)
{
    std::vector<double> intervals;
    for (const PerformanceFrame& frame : data.frames)
        if (game_frame(frame))
            intervals.push_back(milliseconds(frame.interval_ns));
    return intervals;
}

// Sums each phase in nanoseconds. The JSON summary asks for all frames and the text report for
// game frames alone, so the two can show different totals for the same recording.
std::array<std::uint64_t, performance_phase_count> phase_totals(const PerformanceData& data, bool game_frames_only)
{
    std::array<std::uint64_t, performance_phase_count> totals{};
    for (const PerformanceFrame& frame : data.frames)
        if (!game_frames_only || game_frame(frame))
            for (std::uint32_t p = 0; p < performance_phase_count; ++p)
                totals[p] += frame.phase_ns[p];
    return totals;
}

// Used entries by exclusive time, largest first; equal times keep table order.
std::vector<const OperationEntry*> sorted_operations(const PerformanceData& data)
{
    // The pointers lead into the data's operation table and are valid as long as its storage is.
    std::vector<const OperationEntry*> entries;
    for (const OperationEntry& entry : data.operations)
        if (entry.used != 0)
            entries.push_back(&entry);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const OperationEntry* a, const OperationEntry* b) { return a->exclusive_ns > b->exclusive_ns; });
    return entries;
}

std::string operation_name(const OperationEntry& entry)
{
    // What an id means depends on its phase: a kernel ordinal, the address of a platform function,
    // or the reason for a GPU wait. In other phases the name is empty and the id stands alone.
    switch (entry.phase) {
    case phase_kernel_services:
        return std::string(kernel_ordinal_name(entry.id));
    case phase_platform_services: {
        const NativeBinding* binding =
            find_native_binding(native_bindings.data(), native_bindings.data() + native_bindings.size(), entry.id, 0);
        // The end of the table is the answer for an address without a binding and must not be read
        // through.
        return binding != native_bindings.data() + native_bindings.size() ? std::string(binding->name) : std::string();
    }
    case phase_gpu_waits:
        return std::string(gpu_wait_reason_name(entry.id));
    default:
        return {};
    }
}

std::string quoted_hex(std::uint32_t value)
{
    return "\"" + hex32(value) + "\"";
}

std::string_view boolean(bool value)
{
    return value ? "true" : "false";
}

// The publishing errors in the words of the performance files.
[[noreturn]] void rethrow_publish_failure(const std::exception& error, const char* cannot_create, const char* failed)
{
    // The kind of failure is told by the start of its message. If the publisher's wording changes,
    // this test has to change with it, or a file that could not be created is reported as a failed
    // write.
    if (std::string_view(error.what()).starts_with("Cannot create temporary output file"))
        throw std::runtime_error(cannot_create);
    throw std::runtime_error(failed);
}


} // namespace

// Copies the header but only views the arrays, so the record must outlive the result. The counts
// are capped at the arrays' capacities, which keeps the views inside the record whatever the
// header says.
PerformanceData performance_data_of(const PerformanceRecord& record)
{
    const PerformanceHeader& h = record.header;
    PerformanceData data;
    data.header = h;
    data.frames = {record.frames, std::min(h.frame_count, performance_frame_capacity)};
    data.checkpoints = {record.checkpoints, std::min(h.checkpoint_count, performance_checkpoint_capacity)};
    data.resources = {record.resources, std::min(h.resource_count, performance_resource_capacity)};
    data.operations = {record.operations, performance_operation_capacity};
    return data;
}

PerformanceData PerformanceFile::data() const
{
    // Views of this file's own vectors, so the file must stay alive and unchanged while the result
    // is in use.
    return {header, frames, checkpoints, resources, operations};
}

std::vector<std::uint8_t> performance_file_bytes(const PerformanceRecord& record)
{
    // Works on a copy, because the record is const and the reader accepts a file only with this
    // table size in its header.
    PerformanceHeader header = record.header;
    header.operation_capacity = performance_operation_capacity;
    const PerformanceData data = performance_data_of(record);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(sizeof header + data.frames.size_bytes() + data.checkpoints.size_bytes()
                  + data.resources.size_bytes() + data.operations.size_bytes());
    // This order is the file format. parse_performance_capture takes the arrays out in the same
    // order, with nothing between them to tell them apart.
    append_bytes(bytes, std::span<const PerformanceHeader>(&header, 1));
    append_bytes(bytes, data.frames);
    append_bytes(bytes, data.checkpoints);
    append_bytes(bytes, data.resources);
    append_bytes(bytes, data.operations);
    return bytes;
}

PerformanceFile parse_performance_capture(std::span<const std::uint8_t> bytes)
{
    // Bounded before anything is copied.
    if (bytes.size() < sizeof(PerformanceHeader) || bytes.size() > largest_file)
        refuse_capture("Performance capture exceeds its bounds");
    PerformanceFile file;
    // Copied rather than viewed in place, since the input bytes need not be aligned for the
    // header's 64-bit fields.
    std::memcpy(&file.header, bytes.data(), sizeof file.header);
    if (!layout_matches(file.header, bytes.size()))
        refuse_capture("Unsupported performance capture layout");
    const PerformanceHeader& h = file.header;
    std::size_t at = sizeof(PerformanceHeader);
    file.frames = take_array<PerformanceFrame>(bytes, at, h.frame_count);
    file.checkpoints = take_array<CheckpointSample>(bytes, at, h.checkpoint_count);
    file.resources = take_array<ResourceSample>(bytes, at, h.resource_count);
    file.operations = take_array<OperationEntry>(bytes, at, performance_operation_capacity);
    // The reports use the phase of a used entry as an index into the table of phase names, so one
    // out of range must not get through. Unused entries are not examined, because the reports skip
    // them.
    for (const OperationEntry& entry : file.operations)
        if (entry.used != 0 && entry.phase >= performance_phase_count)
            refuse_capture("Invalid performance phase");
    check_timeline(file);
    return file;
}

PerformanceFile read_performance_capture(const std::filesystem::path& path)
{
    // A recording that a user names may be anything; a pipe or a device is refused unopened.
    const host::File file = host::open_user_file(path);
    if (!file.is_open())
        refuse_capture("Cannot open performance capture");
    std::uint64_t length = 0;
    if (!host::file_size(file, length))
        refuse_capture("Cannot measure performance capture length");
    // Tested before the buffer is allocated, so a huge file costs no memory. The parser tests
    // again, as it can also be called with bytes from elsewhere.
    if (length < sizeof(PerformanceHeader) || length > largest_file)
        refuse_capture("Performance capture exceeds its bounds");
    // The file's bytes and the arrays copied out of them are held at once.
    try {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
        if (!host::read_at(file, 0, bytes))
            refuse_capture("Truncated performance capture");
        return parse_performance_capture(bytes);
    } catch (const std::bad_alloc&) {
        // The amount is the buffer plus the arrays copied from it, which repeat all but the
        // header. A header of H bytes and arrays of P bytes need H + P + P, which is twice the
        // length minus H.
        fail_for_memory("read " + path_to_readable_utf8(path), 2 * length - sizeof(PerformanceHeader));
    }
}

// Builds the JSON object piece by piece: figures gathered in one pass over the frames, then phase
// and counter totals, the costliest operations, the most sampled addresses, and CPU and memory
// use. Values that cannot be given are written as null, so a reader can tell them from a measured
// 0.
std::string format_performance_summary(const PerformanceData& data)
{
    const PerformanceHeader& h = data.header;
    const std::uint32_t rate = target_rate(h);
    // A rate of 60 gives 16.667 ms. An unlimited rate has no budget; the 0 is a placeholder, and
    // both uses below test the rate first.
    const double budget_ms = rate == 0 ? 0.0 : 1000.0 / rate;

    std::vector<double> intervals, work, gpu_spans;
    std::uint64_t over_budget = 0, over_20 = 0, excluded = 0, gpu_complete = 0, gpu_partial = 0;
    for (const PerformanceFrame& frame : data.frames) {
        // Counted before any frame is skipped, because the GPU figures cover all frames. The
        // pending count further down is what remains: of 100 frames with 90 complete and 4
        // partial, 6 are pending.
        gpu_complete += frame.gpu_status == 1;
        gpu_partial += frame.gpu_status == 2;
        // Counts the frames left out because of capture writing. The partial first frame is also
        // left out of the timings but is not counted here.
        if (frame.partial == 0 && frame.phase_ns[phase_capture_io] != 0)
            ++excluded;
        if (!game_frame(frame))
            continue;
        const double interval = milliseconds(frame.interval_ns);
        intervals.push_back(interval);
        // Work is the interval without the time spent waiting or recording: 16 ms with 5 ms of
        // pacing and 1 ms of idle leaves 10 ms. If the waits exceed the interval the result is 0,
        // as the unsigned subtraction would wrap to a huge number. A live record can reach this
        // point without check_timeline.
        const std::uint64_t waiting = frame.phase_ns[phase_frame_pacing] + frame.phase_ns[phase_scheduler_idle]
                                    + frame.phase_ns[phase_recorder_overhead];
        work.push_back(milliseconds(waiting > frame.interval_ns ? 0 : frame.interval_ns - waiting));
        // Partial and pending measurements are left out, since their sums would pass for short GPU
        // times. This list can therefore be shorter than the other two.
        if (frame.gpu_status == 1)
            gpu_spans.push_back(milliseconds(frame.gpu_ns[0] + frame.gpu_ns[1] + frame.gpu_ns[2]));
        if (rate != 0 && interval > budget_ms)
            ++over_budget;
        // A fixed limit that does not depend on the target rate, so recordings made at different
        // rates can be compared by it.
        if (frame.interval_ns > 20'000'000)
            ++over_20;
    }

    // The position in the list is the header's platform number, so a new platform has to go at the
    // end. Numbers past the end are printed as "unknown".
    static constexpr std::string_view platforms[] = {"windows-x64", "linux-x86_64", "macos-x86_64", "macos-arm64"};
    static constexpr std::string_view memory_kinds[] = {"committed", "resident", "physical_footprint"};
    const std::string_view timing_model = h.timing_model == 3   ? "native_scene_steps"
                                          : h.timing_model == 2 ? "repeated_images"
                                                                : "legacy";
    std::string text = "{";
    // The logic rate is given for models 2 and 3 but the simulation rate for model 2 alone. Models
    // 0 and 1 share the name "legacy"; the "interpolation" value further down tells model 1 apart.
    text += fmt::format(
        "\"capture_platform\":\"{}\",\"private_memory_kind\":\"{}\",\"simulation_hz\":{},\"logic_hz\":{},"
        "\"timing_model\":\"{}\",\"display_frame_budget_ms\":{},\"format\":\"qorn-performance-summary-v1\",",
        h.capture_platform < std::size(platforms) ? platforms[h.capture_platform] : "unknown",
        memory_kinds[memory_kind(h)], h.timing_model == 2 ? "60" : "null", h.timing_model >= 2 ? "60" : "null",
        timing_model, h.refresh_rate == 0 ? "null" : json_fixed(1000.0 / h.refresh_rate, 6));
    text += fmt::format(
        "\"cpu\":{},\"gpu\":{},\"build\":{},\"logical_processors\":{},\"refresh_rate\":{},\"resolution_scale\":{},"
        "\"interpolation\":{},\"vsync\":{},\"duration_ms\":{},\"recorder_bytes\":{},",
        json_escape(field_text(h.cpu)), json_escape(field_text(h.gpu)), json_escape(field_text(h.build)),
        h.logical_processors, h.refresh_rate, h.resolution_scale, boolean(h.timing_model == 1), boolean(h.vsync != 0),
        json_fixed(milliseconds(h.duration_ns), 3), h.recorder_bytes);
    // The first two lists have one value for each game frame, in the same order. An interval
    // includes the waits that the work time leaves out.
    text += fmt::format("\"source_intervals\":{},\"work_wall_time\":{},\"measured_gpu_spans\":{},",
                        format_timing_statistics(intervals), format_timing_statistics(work),
                        format_timing_statistics(gpu_spans));
    text += fmt::format(
        "\"source_frame_budget_ms\":{},\"frames_over_budget\":{},\"frames_over_20_ms\":{},"
        "\"diagnostic_frames_excluded\":{},\"gpu_complete_frames\":{},\"gpu_partial_frames\":{},"
        "\"gpu_pending_frames\":{},",
        rate == 0 ? "null" : json_fixed(budget_ms, 6), over_budget, over_20, excluded, gpu_complete, gpu_partial,
        data.frames.size() - gpu_complete - gpu_partial);
    text += fmt::format(
        "\"limits\":{{\"frames_dropped\":{},\"samples_dropped\":{},\"costs_dropped\":{},\"resources_dropped\":{}}},",
        h.frames_dropped, h.samples_dropped, h.costs_dropped, h.resources_dropped);

    // Every frame counts here, also the partial one and those slowed by capture writing, unlike in
    // the interval statistics above.
    const auto all_phases = phase_totals(data, false);
    text += "\"phases\":[";
    for (std::uint32_t p = 0; p < performance_phase_count; ++p)
        text += fmt::format("{}{{\"name\":\"{}\",\"wall_ms\":{}}}", p == 0 ? "" : ",", performance_phase_names[p],
                            json_fixed(milliseconds(all_phases[p]), 6));
    text += "],\"counters\":{";
    for (std::uint32_t c = 0; c < performance_counter_count; ++c) {
        std::uint64_t total = 0;
        for (const PerformanceFrame& frame : data.frames)
            total += frame.counters[c];
        text += fmt::format("{}\"{}\":{}", c == 0 ? "" : ",", performance_counter_names[c], total);
    }

    const std::vector<const OperationEntry*> operations = sorted_operations(data);
    text += "},\"hot_operations\":[";
    std::size_t listed = 0;
    for (const OperationEntry* entry : operations) {
        // Relies on the order of the phase numbers: those from phase_frame_pacing on are not
        // listed as work. They are passed over before the limit is tested, so they do not use up
        // any of the 32 places.
        if (entry->phase >= phase_frame_pacing)
            continue;
        if (listed == 32)
            break;
        text += fmt::format("{}{{\"phase\":\"{}\",\"id\":{},\"name\":{},\"calls\":{},\"exclusive_wall_ms\":{}}}",
                            listed == 0 ? "" : ",", performance_phase_names[entry->phase], quoted_hex(entry->id),
                            json_escape(operation_name(*entry)), entry->calls,
                            json_fixed(milliseconds(entry->exclusive_ns), 6));
        ++listed;
    }
    text += "],\"gpu_wait_operations\":[";
    listed = 0;
    // No limit on the number here, so a wait too small for the list above still appears.
    for (const OperationEntry* entry : operations) {
        if (entry->phase != phase_gpu_waits)
            continue;
        text += fmt::format("{}{{\"id\":{},\"name\":\"{}\",\"calls\":{},\"exclusive_wall_ms\":{}}}",
                            listed++ == 0 ? "" : ",", quoted_hex(entry->id), gpu_wait_reason_name(entry->id),
                            entry->calls, json_fixed(milliseconds(entry->exclusive_ns), 6));
    }

    std::vector<std::uint32_t> addresses;
    addresses.reserve(data.checkpoints.size());
    for (const CheckpointSample& sample : data.checkpoints)
        addresses.push_back(sample.address);
    // Sorting brings equal addresses together, so one pass can count them: A, B, A becomes A, A, B
    // and gives (A, 2) and (B, 1).
    std::sort(addresses.begin(), addresses.end());
    std::vector<std::pair<std::uint32_t, std::uint64_t>> counts;
    for (std::uint32_t address : addresses) {
        if (counts.empty() || counts.back().first != address)
            counts.emplace_back(address, 0);
        ++counts.back().second;
    }
    // Most samples first. The sort is stable, so addresses with equal counts stay in ascending
    // order and the report is the same each time.
    std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    text += "],\"guest_checkpoint_samples\":[";
    for (std::size_t i = 0; i < counts.size() && i < 32; ++i)
        text += fmt::format("{}{{\"address\":{},\"samples\":{}}}", i == 0 ? "" : ",", quoted_hex(counts[i].first),
                            counts[i].second);
    text += "],";

    std::string process_cpu = "null", thread_cpu = "null";
    // CPU use is the growth of a running total between the first and last samples, so it takes two
    // samples at different times. Otherwise both percentages stay null.
    if (data.resources.size() >= 2 && data.resources.back().time_ns != data.resources.front().time_ns) {
        const ResourceSample& first = data.resources.front();
        const ResourceSample& last = data.resources.back();
        const double span = static_cast<double>(last.time_ns) - static_cast<double>(first.time_ns);
        const auto both = [&](std::uint32_t bit) { return (first.valid_flags & bit) != 0 && (last.valid_flags & bit) != 0; };
        // The process figure is a share of the whole machine: 4 s of CPU time in 1 s on 8
        // processors gives 50. The thread figure below is not divided by the processor count, so
        // 0.5 s in 1 s gives 50. A total that went backwards leaves null, as the unsigned
        // difference would wrap.
        if (h.logical_processors != 0 && both(resource_process_cpu_valid) && last.process_cpu_ns >= first.process_cpu_ns)
            process_cpu = json_fixed(static_cast<double>(last.process_cpu_ns - first.process_cpu_ns) * 100.0 / span
                                         / h.logical_processors,
                                     3);
        if (both(resource_main_thread_cpu_valid) && last.main_thread_cpu_ns >= first.main_thread_cpu_ns)
            thread_cpu = json_fixed(static_cast<double>(last.main_thread_cpu_ns - first.main_thread_cpu_ns) * 100.0 / span, 3);
    }
    std::uint64_t peak_working = 0, peak_private = 0, peak_gpu = 0;
    std::uint32_t valid = 0;
    for (const ResourceSample& sample : data.resources) {
        peak_working = std::max(peak_working, sample.working_set_bytes);
        peak_private = std::max(peak_private, sample.private_bytes);
        peak_gpu = std::max(peak_gpu, sample.local_gpu_bytes);
        // The flags are combined over all samples, so one valid reading is enough for a peak to be
        // printed instead of null.
        valid |= sample.valid_flags;
    }
    const bool memory = (valid & resource_memory_valid) != 0;
    text += fmt::format(
        "\"process_cpu_percent_machine\":{},\"main_thread_cpu_percent_one_core\":{},\"peak_working_set_bytes\":{},"
        "\"peak_private_bytes\":{},\"peak_local_gpu_bytes\":{},\"target_sha256\":{},",
        process_cpu, thread_cpu, memory ? std::to_string(peak_working) : "null",
        memory ? std::to_string(peak_private) : "null",
        (valid & resource_gpu_memory_valid) != 0 ? std::to_string(peak_gpu) : "null",
        json_escape(field_text(h.target_sha256)));
    text += "\"sampling\":\"Cooperative guest checkpoints, at most 1000 per second; addresses are hints, not "
            "per-function CPU times. CPU phase wall times include OS scheduling and service callbacks. GPU spans "
            "exclude idle gaps and the settings overlay; missing spans and pending queries are explicit. Settings "
            "describe the start of recording.\"}";
    return text;
}

// The report for people. It repeats the main figures of the summary, with notes on how far each
// can be relied on, and sends the reader to the JSON for the rest.
std::string format_performance_text(const PerformanceData& data)
{
    const PerformanceHeader& h = data.header;
    std::string text = "Tumblewick performance capture\n";
    text += fmt::format("{} / {}\n", field_text(h.cpu), field_text(h.gpu));
    text += fmt::format("{}, {}x resolution, interpolation {}, VSync {}\n",
                        h.refresh_rate == 0 ? std::string("Unlimited") : fmt::format("{} Hz", h.refresh_rate),
                        h.resolution_scale, h.timing_model == 1 ? "on" : "off", h.vsync != 0 ? "on" : "off");
    text += fmt::format("{} game-frame records, {} guest checkpoint samples, {:.6g} seconds\n", data.frames.size(),
                        data.checkpoints.size(), milliseconds(h.duration_ns) / 1000.0);
    text += fmt::format("Recorder storage: {} bytes. Diagnostics are opt-in.\n", h.recorder_bytes);
    // At most one of these notes appears; recordings with other timing models get none.
    if (h.timing_model == 2)
        text += "Original game frames update at 60 Hz; display frames reuse the latest complete image.\n";
    if (h.timing_model == 3)
        text += "Scene frames use native time-scaled updates; rules retain their 60 Hz clock. No rendered-frame "
                "interpolation.\n";
    text += "See performance.json for frame percentiles, resource trends, hot operations and original code addresses.\n";
    text += "Work time excludes intentional frame pacing and scheduler idle. Present can include display/driver waits.\n";
    text += "GPU timings sum measured command spans, excluding idle gaps and the settings overlay. Check coverage "
            "before comparing to the frame budget.\n";
    text += "Checkpoint sampling is cooperative; it does not measure exact function costs. Kernel IDs are ordinals, "
            "platform IDs are original addresses, draw IDs are prepared shader handles.\n\n";

    std::vector<double> intervals = game_intervals(data);
    // Without a game frame there is nothing to rank, and n - 1 would wrap, so the whole line is
    // left out.
    if (!intervals.empty()) {
        std::sort(intervals.begin(), intervals.end());
        const std::size_t n = intervals.size();
        const std::uint32_t rate = target_rate(h);
        // The median is the lower of the two middle values when the number is even: for 4
        // intervals it is index 1. It is thus an interval that occurred and not an average.
        text += fmt::format("Game frames: median {:.3f} ms; 99th percentile {:.3f} ms; slowest {:.3f} ms. Target: {}.\n",
                            intervals[(n - 1) / 2], intervals[nearest_rank_index(0.99, n)], intervals[n - 1],
                            rate == 0 ? std::string("Unlimited") : fmt::format("{:.3f} ms", 1000.0 / rate));
    }
    std::uint64_t peak_working = 0, peak_private = 0;
    for (const ResourceSample& sample : data.resources) {
        peak_working = std::max(peak_working, sample.working_set_bytes);
        peak_private = std::max(peak_private, sample.private_bytes);
    }
    static constexpr std::string_view kinds[] = {"private committed memory", "private resident memory",
                                                 "physical footprint"};
    // 1048576 bytes make one MiB. The name of the second figure follows the platform, because the
    // systems measure private memory in different ways.
    text += fmt::format("Peak process RAM: {:.1f} MiB working set, {:.1f} MiB {}.\n\n", peak_working / 1048576.0,
                        peak_private / 1048576.0, kinds[memory_kind(h)]);

    text += "Work areas, largest first (exclusive main-thread wall time):\n";
    const auto totals = phase_totals(data, true);
    // Sorts phase numbers rather than the totals, so each total keeps its name. All 16 numbers
    // index the totals while sorting, so performance_phase_count must not fall below 16.
    std::array<std::uint32_t, 16> order{};
    for (std::uint32_t p = 0; p < order.size(); ++p)
        order[p] = p;
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return totals[a] > totals[b]; });
    // The waiting phases take part in the sort and are left out only here; they get the line of
    // their own below. Areas that took no time are not printed.
    for (std::uint32_t p : order)
        if (p < phase_frame_pacing && totals[p] != 0)
            text += fmt::format("  {}: {:.3f} ms\n", performance_phase_names[p], milliseconds(totals[p]));
    text += fmt::format("Waiting: frame pacing {:.3f} ms; scheduler/idle {:.3f} ms. Recorder sampling/collection: "
                        "{:.3f} ms.\n",
                        milliseconds(totals[phase_frame_pacing]), milliseconds(totals[phase_scheduler_idle]),
                        milliseconds(totals[phase_recorder_overhead]));
    text += "GPU completion waits (including small operations omitted from the hot list):\n";
    // Goes through the table itself, so the waits appear in table order and not by cost.
    for (const OperationEntry& entry : data.operations)
        if (entry.used != 0 && entry.phase == phase_gpu_waits)
            text += fmt::format("  {}: {} calls, {:.3f} ms\n", gpu_wait_reason_name(entry.id), entry.calls,
                                milliseconds(entry.exclusive_ns));
    return text;
}

// Puts the summary and the raw measurements in one object. The names of phases and counters are
// written once as columns, which keeps long recordings smaller; each frame then has plain arrays
// in that order.
std::string format_performance_json(const PerformanceData& data)
{
    std::string text = "{\"summary\":" + format_performance_summary(data) + ",\"phase_columns\":[";
    for (std::uint32_t p = 0; p < performance_phase_count; ++p)
        text += fmt::format("{}\"{}\"", p == 0 ? "" : ",", performance_phase_names[p]);
    text += "],\"counter_columns\":[";
    for (std::uint32_t c = 0; c < performance_counter_count; ++c)
        text += fmt::format("{}\"{}\"", c == 0 ? "" : ",", performance_counter_names[c]);
    // The legend is fixed text. It must be kept in step with the resource flags and with the
    // status numbers that the summary counts.
    text += "],\"gpu_columns\":[\"render\",\"copies/resources\",\"display\"],\"gpu_status\":{\"pending\":0,"
            "\"complete\":1,\"partial_or_invalid\":2},\"resource_valid_bits\":{\"memory\":1,\"process_cpu\":2,"
            "\"main_thread_cpu\":4,\"gpu_memory\":8,\"io\":16,\"handles\":32},\"frames\":[";
    for (std::size_t i = 0; i < data.frames.size(); ++i) {
        const PerformanceFrame& f = data.frames[i];
        // Every frame is written, in nanoseconds and without the summary's exclusions, so a reader
        // has to apply "partial" and the capture phase to get the same statistics.
        text += fmt::format("{}{{\"id\":{},\"time_ns\":{},\"interval_ns\":{},\"partial\":{},\"gpu_status\":{},"
                            "\"gpu_spans\":{},\"gpu_dropped\":{},\"gpu_ns\":[{},{},{}],\"phase_ns\":[{}],\"counters\":[{}]}}",
                            i == 0 ? "" : ",", f.id, f.time_ns, f.interval_ns, boolean(f.partial != 0), f.gpu_status,
                            f.gpu_spans, f.gpu_dropped, f.gpu_ns[0], f.gpu_ns[1], f.gpu_ns[2],
                            fmt::join(std::begin(f.phase_ns), std::end(f.phase_ns), ","),
                            fmt::join(std::begin(f.counters), std::end(f.counters), ","));
    }
    text += "],\"resources\":[";
    for (std::size_t i = 0; i < data.resources.size(); ++i) {
        const ResourceSample& r = data.resources[i];
        // Values are written whether or not they were measured. A reader must look at valid_flags
        // before taking a 0 as a reading.
        text += fmt::format("{}{{\"time_ns\":{},\"valid_flags\":{},\"working_set_bytes\":{},\"private_bytes\":{},"
                            "\"process_cpu_ns\":{},\"main_thread_cpu_ns\":{},\"read_bytes\":{},\"write_bytes\":{},"
                            "\"page_faults\":{},\"handles\":{},\"local_gpu_bytes\":{},\"local_gpu_budget\":{},"
                            "\"shared_gpu_bytes\":{},\"texture_view_count\":{},\"target_count\":{},"
                            "\"texture_source_bytes\":{},\"target_budget_bytes\":{}}}",
                            i == 0 ? "" : ",", r.time_ns, r.valid_flags, r.working_set_bytes, r.private_bytes,
                            r.process_cpu_ns, r.main_thread_cpu_ns, r.read_bytes, r.write_bytes, r.page_faults,
                            r.handles, r.local_gpu_bytes, r.local_gpu_budget, r.shared_gpu_bytes,
                            r.texture_view_count, r.target_count, r.texture_source_bytes, r.target_budget_bytes);
    }
    text += "]}\n";
    return text;
}

void write_performance_capture(PerformanceRecorder& recorder, const std::filesystem::path& directory)
{
    if (!recorder.record)
        throw std::runtime_error("No performance recording");
    create_folders(directory);
    const std::filesystem::path binary = directory / "performance.bin";
    // Tested before the record is changed or anything is written, so an existing recording and its
    // reports stay as they are.
    if (path_exists(binary))
        throw std::runtime_error("Performance capture already exists");

    PerformanceRecord& record = *recorder.record;
    // While the recording still runs, its duration is brought up to the present, because the
    // reader refuses frames that end after it. A finished recording keeps the duration it has.
    if (recorder.capturing == 1)
        record.header.duration_ns = performance_now(recorder) - record.live.start_ns;
    record.header.operation_capacity = performance_operation_capacity;
    try {
        // The binary goes first, since the reports can be made again from it. If a report then
        // fails, the binary stays, and another call for the same directory is refused.
        publish_output_file(binary, performance_file_bytes(record), false);
    } catch (const std::exception& failure) {
        rethrow_publish_failure(failure, "Cannot create performance capture", "Performance capture write failed");
    }

    write_performance_reports(performance_data_of(record), directory);
}

void write_performance_reports(const PerformanceData& data, const std::filesystem::path& directory)
{
    create_folders(directory);
    // Both texts are complete before the first is published, so an error in formatting leaves no
    // new report behind.
    const std::string text = format_performance_text(data);
    const std::string json = format_performance_json(data);
    // The result views the string without copying it, so the strings have to live until publishing
    // is done.
    const auto bytes_of = [](const std::string& s) {
        return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    try {
        publish_output_file(directory / "performance.txt", bytes_of(text), true);
        publish_output_file(directory / "performance.json", bytes_of(json), true);
    } catch (const std::exception& failure) {
        rethrow_publish_failure(failure, "Cannot create performance reports", "Performance report write failed");
    }
}

} // namespace qorn
