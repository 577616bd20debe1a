/*
 * Splits the main thread's wall time among phases and operations and keeps the result in one
 * preallocated record. At any moment one (phase, id) pair is current; each scope switch, scope
 * end, frame end and stop charges the time since the previous one to that pair, then moves the
 * mark on. The charge goes both to the running frame's phase sums, which perf_end_frame copies out
 * and clears, and to an operation table that covers the whole recording. Checkpoints and resource
 * samples fill their own arrays on their own timers. Full arrays count what they drop instead of
 * growing. A capture must be started first, since the record does not exist before that.
 */
#include "recording/performance_recorder.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "host/process.h"
#include "recording/build_identity.h"

namespace qorn {

// The order must follow PerformancePhase, as records store only the index. A missing entry would
// still compile and leave an empty name at the end.
const std::array<std::string_view, performance_phase_count> performance_phase_names = {
    "guest code",       "kernel services",   "platform services", "GPU commands",
    "draw submission",  "texture uploads",   "resource preparation", "buffer uploads",
    "GPU waits",        "frame publication", "display",           "Present",
    "settings UI",      "frame pacing",      "scheduler/idle",    "recorder overhead",
    "capture IO",
};

// Callers fill PerformanceCounters in this same order; moving a name here would relabel the values
// of existing records.
const std::array<std::string_view, performance_counter_count> performance_counter_names = {
    "draws",           "vertices",           "buffer_maps",          "buffer_bytes",
    "texture_uploads", "texture_upload_bytes", "target_creations",   "target_copies",
    "state_cache_misses", "layout_cache_misses", "sampler_cache_misses", "program_creations",
    "shader_compilations", "submissions",    "packets",              "methods",
    "fences",          "displayed_frames",   "logic_ticks",          "audio_batches",
    "audio_mix_ns",    "audio_batches_over_budget",
};

std::string_view gpu_wait_reason_name(std::uint32_t id)
{
    static constexpr std::string_view names[] = {"unspecified", "completion polling", "completion queue capacity",
                                                 "requested semaphore value", "GPU idle"};
    return id < std::size(names) ? names[id] : "unknown";
}

namespace {

// At one sample a millisecond the 65536 checkpoint slots last about 65 seconds at the least.
constexpr std::uint64_t checkpoint_interval_ns = 1'000'000;
// At two samples a second the 128 resource slots are used up after about 64 seconds; later samples
// are only counted as dropped.
constexpr std::uint64_t resource_interval_ns = 500'000'000;
constexpr std::uint32_t timing_model_native_scene_steps = 3;
constexpr std::uint32_t platform_linux_x86_64 = 1;

// Copies a group of values only when its query succeeded, so a 0 without its bit means unknown
// rather than none. The graphics memory bit is left to the caller of perf_sample_resources.
ProcessResources host_resources()
{
    const host::ProcessUsage usage = host::query_process_usage();
    ProcessResources resources;
    if (usage.memory_valid) {
        resources.working_set_bytes = usage.working_set_bytes;
        resources.private_bytes = usage.private_bytes;
        resources.page_faults = usage.page_faults;
        resources.valid_flags |= resource_memory_valid;
    }
    if (usage.process_cpu_valid) {
        resources.process_cpu_ns = usage.process_cpu_ns;
        resources.valid_flags |= resource_process_cpu_valid;
    }
    if (usage.thread_cpu_valid) {
        resources.main_thread_cpu_ns = usage.thread_cpu_ns;
        resources.valid_flags |= resource_main_thread_cpu_valid;
    }
    if (usage.io_valid) {
        resources.read_bytes = usage.read_bytes;
        resources.write_bytes = usage.write_bytes;
        resources.valid_flags |= resource_io_valid;
    }
    if (usage.handles_valid) {
        resources.handles = usage.handles;
        resources.valid_flags |= resource_handles_valid;
    }
    return resources;
}

// The text of a fixed field, NUL-terminated; `capacity` counts the terminator.
void copy_text(char* field, std::size_t capacity, std::string_view text)
{
    // Longer text is cut without an error: a GPU name of 130 bytes keeps its first 127 in the
    // 128-byte field.
    const std::size_t length = std::min(text.size(), capacity - 1);
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

std::string_view trim_trailing_blanks(std::string_view text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0'))
        text.remove_suffix(1);
    return text;
}

// Finds the entry of a (phase, id) pair or claims a free one, by open addressing. Entries are not
// removed during a recording, so the first unused slot proves that the pair is new.
OperationEntry* find_operation(PerformanceRecord& record, std::uint32_t phase, std::uint32_t id)
{
    // The mask works as a remainder only while the capacity is a power of two. Phase 3 with id 5
    // gives 3 ^ 2165 = 2166, and masked with 2047 that is slot 118.
    const std::uint32_t slot = (phase ^ (id * 433u)) & (performance_operation_capacity - 1);
    for (std::uint32_t probe = 0; probe < performance_operation_capacity; ++probe) {
        OperationEntry& entry = record.operations[(slot + probe) & (performance_operation_capacity - 1)];
        if (entry.used == 0) {
            entry.used = 1;
            entry.phase = phase;
            entry.id = id;
            return &entry;
        }
        if (entry.phase == phase && entry.id == id)
            return &entry;
    }
    // This counts failed lookups, not distinct pairs, so one pair that found no room can raise it
    // many times.
    ++record.header.costs_dropped;
    return nullptr;
}

// The time since the last switch goes to the phase and operation that were current.
void charge(PerformanceRecord& record, std::uint64_t now)
{
    // Time is exclusive: a nested scope takes its share away from the outer one. If phase 3 begins
    // at 100, phase 5 runs inside it from 130 to 150 and phase 3 ends at 160, phase 3 gets 40 and
    // phase 5 gets 20. The phase sum is kept even when the operation table is full.
    PerformanceLiveState& live = record.live;
    const std::uint64_t elapsed = now - live.last_switch_ns;
    live.frame_phase_ns[live.current_phase] += elapsed;
    if (OperationEntry* entry = find_operation(record, live.current_phase, live.current_id))
        entry->exclusive_ns += elapsed;
    live.last_switch_ns = now;
}

} // namespace

PerformanceFrequency performance_frequency_of(std::uint64_t ticks_per_second)
{
    constexpr std::uint64_t second = 1'000'000'000;
    PerformanceFrequency frequency;
    frequency.ticks_per_second = ticks_per_second;
    // 10,000,000 ticks a second give 100, while 3,000,000 do not divide a second and give 0. The
    // test for 0 comes first, as it protects the remainder and the division.
    frequency.multiplier =
        ticks_per_second != 0 && ticks_per_second <= second && second % ticks_per_second == 0 ? second / ticks_per_second : 0;
    return frequency;
}

std::uint64_t performance_ticks_to_ns(std::uint64_t ticks, const PerformanceFrequency& frequency)
{
    if (frequency.multiplier != 0)
        return ticks * frequency.multiplier;
    const std::uint64_t f = frequency.ticks_per_second;
    // Whole seconds and the rest are converted apart, because ticks * 1'000'000'000 would soon
    // overflow 64 bits. With 3 ticks a second, 7 ticks give 2'000'000'000 + 333'333'333. The
    // frequency must not be 0 here.
    return ticks / f * 1'000'000'000 + ticks % f * 1'000'000'000 / f;
}

const PerformanceFrequency& init_performance_frequency()
{
    // The host's steady clock counts nanoseconds.
    static const PerformanceFrequency frequency = performance_frequency_of(1'000'000'000);
    return frequency;
}

std::uint64_t performance_counter_ns()
{
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    return performance_ticks_to_ns(static_cast<std::uint64_t>(ticks), init_performance_frequency());
}

std::uint64_t performance_now(const PerformanceRecorder& recorder)
{
    return recorder.sources.now != nullptr ? recorder.sources.now() : performance_counter_ns();
}

void start_performance_capture(PerformanceRecorder& recorder, std::string_view gpu_name,
                               std::uint32_t refresh_rate, std::uint32_t resolution_scale,
                               std::uint8_t vsync, const PerformanceCounters& counters)
{
    // The view below points into this string, so it must live until the name has been copied into
    // the header.
    std::string brand = host::processor_brand();
    std::string_view cpu = brand.empty() ? std::string_view("Unknown CPU") : trim_trailing_blanks(brand);
    // Checked after trimming, so padding does not count, and before the recorder is touched, so a
    // failure leaves it unchanged.
    if (cpu.size() >= sizeof(PerformanceHeader::cpu))
        throw std::runtime_error("Text exceeds destination capacity");

    // The block starts zeroed, which the code relies on: the counts, the phase sums and the used
    // marks of the operation table are not cleared separately.
    auto record = std::make_unique<PerformanceRecord>();
    PerformanceHeader& header = record->header;
    std::memcpy(header.magic, "QRNPERF1", 8);
    header.frame_record_bytes = sizeof(PerformanceFrame);
    header.checkpoint_sample_bytes = sizeof(CheckpointSample);
    header.resource_sample_bytes = sizeof(ResourceSample);
    header.operation_entry_bytes = sizeof(OperationEntry);
    header.refresh_rate = refresh_rate;
    header.resolution_scale = resolution_scale;
    header.timing_model = timing_model_native_scene_steps;
    header.vsync = vsync != 0 ? 1 : 0;
    header.recorder_bytes = performance_record_bytes;
    header.logical_processors = host::logical_processor_count();
    header.capture_platform = platform_linux_x86_64;
    copy_text(header.cpu, sizeof header.cpu, cpu);
    copy_text(header.build, sizeof header.build, build_time_text());
    copy_text(header.gpu, sizeof header.gpu, gpu_name);
    copy_text(header.target_sha256, sizeof header.target_sha256, build_target_sha256());

    PerformanceLiveState& live = record->live;
    // The totals at the start are the baseline, so the first frame counts only what happened after
    // it.
    live.previous_counters = counters;
    const std::uint64_t now = performance_now(recorder);
    live.start_ns = live.last_switch_ns = live.last_frame_end_ns = now;
    // Due at once, so the first checkpoint and the first resource sample do not wait a full
    // interval.
    live.next_checkpoint_ns = live.next_resource_ns = now;
    // Time spent outside any scope is charged to guest code, operation 0.
    live.current_phase = phase_guest_code;
    live.current_id = 0;

    // The finished record goes in last. This frees the previous one, along with any frame pointers
    // into it, and the new generation disarms scopes that are still open from before.
    recorder.record = std::move(record);
    ++recorder.generation;
    recorder.capturing = 1;
}

void stop_performance_capture(PerformanceRecorder& recorder)
{
    if (recorder.capturing != 1)
        return;
    PerformanceRecord& record = *recorder.record;
    const std::uint64_t now = performance_now(recorder);
    // Charges the open stretch to its operation. The unfinished frame gets no frame record, so the
    // operation table can hold more time than the frames add up to.
    charge(record, now);
    record.header.duration_ns = now - record.live.start_ns;
    recorder.capturing = 0;
}

void perf_scope_switch(PerformanceScope& scope, PerformanceRecorder& recorder, std::uint32_t phase,
                       std::uint32_t id)
{
    // Does not test for a recording itself; perf_scope_begin does that, and the record must exist.
    PerformanceRecord& record = *recorder.record;
    scope.recorder = &recorder;
    scope.generation = recorder.generation;
    // Must run before the current pair changes, or the time already spent would go to the new
    // phase.
    charge(record, performance_now(recorder));
    scope.saved_phase = record.live.current_phase;
    scope.saved_id = record.live.current_id;
    record.live.current_phase = phase;
    record.live.current_id = id;
    // Calls are counted on entry only, so returning to an outer scope does not count as another
    // call of it.
    if (OperationEntry* entry = find_operation(record, phase, id))
        ++entry->calls;
}

void perf_scope_restore(PerformanceScope& scope)
{
    PerformanceRecorder& recorder = *scope.recorder;
    // The recording may have stopped, or stopped and started again, while the scope was open.
    // Restoring then would put a phase of the old recording into the new one.
    if (recorder.capturing != 1 || recorder.generation != scope.generation)
        return;
    PerformanceRecord& record = *recorder.record;
    charge(record, performance_now(recorder));
    record.live.current_phase = scope.saved_phase;
    record.live.current_id = scope.saved_id;
}

void perf_end_frame(PerformanceRecorder& recorder, std::uint64_t frame_id, const PerformanceCounters& counters)
{
    if (recorder.capturing != 1)
        return;
    PerformanceRecord& record = *recorder.record;
    PerformanceLiveState& live = record.live;
    const std::uint64_t now = performance_now(recorder);
    // Brings the phase sums up to this moment, so that they cover the frame to its end.
    charge(record, now);
    PerformanceHeader& header = record.header;
    // A refused frame's phase times keep accumulating into the next call.
    if (header.frame_count == performance_frame_capacity) {
        // Leaving early also keeps the previous counters and the last frame end where they were.
        ++header.frames_dropped;
        return;
    }
    const std::uint32_t n = header.frame_count++;
    // The GPU fields are not set here; they stay 0 from the zeroed record, which reads as pending.
    PerformanceFrame& frame = record.frames[n];
    frame.id = frame_id;
    frame.time_ns = now - live.start_ns;
    frame.interval_ns = now - live.last_frame_end_ns;
    std::copy(std::begin(live.frame_phase_ns), std::end(live.frame_phase_ns), frame.phase_ns);
    // The first frame covers only the part after the recording began, not a whole game frame.
    frame.partial = n == 0 ? 1 : 0;
    // Stores the growth since the last frame. A total that went down, say from 500 to 20, gives 0
    // instead of a huge wrapped value, and the next frame counts from 20.
    for (std::uint32_t i = 0; i < performance_counter_count; ++i)
        frame.counters[i] = counters[i] >= live.previous_counters[i] ? counters[i] - live.previous_counters[i] : 0;
    live.previous_counters = counters;
    std::fill(std::begin(live.frame_phase_ns), std::end(live.frame_phase_ns), 0);
    live.last_frame_end_ns = now;
    header.duration_ns = now - live.start_ns;
}

void perf_sample_checkpoint_due(PerformanceRecorder& recorder, std::uint32_t address, std::uint32_t tag)
{
    PerformanceRecord& record = *recorder.record;
    const std::uint64_t now = performance_now(recorder);
    if (now < record.live.next_checkpoint_ns)
        return;
    // Counts from now rather than from the missed due time, so a late sample is not followed by a
    // burst: one due at 5 ms but taken at 7.2 ms makes the next due at 8.2 ms. It is set before
    // the capacity test, so a full array also counts at most one drop per interval.
    record.live.next_checkpoint_ns = now + checkpoint_interval_ns;
    PerformanceHeader& header = record.header;
    if (header.checkpoint_count == performance_checkpoint_capacity) {
        ++header.samples_dropped;
        return;
    }
    record.checkpoints[header.checkpoint_count++] = {now - record.live.start_ns, address, tag};
}

bool perf_resource_sample_due(const PerformanceRecorder& recorder)
{
    // The order matters: the record may be null unless a recording runs.
    return recorder.capturing == 1 && performance_now(recorder) >= recorder.record->live.next_resource_ns;
}

void perf_sample_resources(PerformanceRecorder& recorder, std::uint64_t local_gpu_bytes,
                           std::uint64_t local_gpu_budget, std::uint64_t shared_gpu_bytes,
                           std::uint8_t gpu_memory_valid, std::uint64_t texture_view_count,
                           std::uint64_t target_count, std::uint64_t texture_source_bytes,
                           std::uint64_t target_budget_bytes)
{
    if (recorder.capturing != 1)
        return;
    PerformanceRecord& record = *recorder.record;
    const std::uint64_t now = performance_now(recorder);
    // Takes a sample whenever it is called, without checking that one is due, and restarts the
    // interval from here.
    record.live.next_resource_ns = now + resource_interval_ns;
    PerformanceHeader& header = record.header;
    if (header.resource_count == performance_resource_capacity) {
        ++header.resources_dropped;
        return;
    }
    ResourceSample& sample = record.resources[header.resource_count++];
    sample = {};
    sample.time_ns = now - record.live.start_ns;
    sample.local_gpu_bytes = local_gpu_bytes;
    sample.local_gpu_budget = local_gpu_budget;
    sample.shared_gpu_bytes = shared_gpu_bytes;
    sample.texture_view_count = texture_view_count;
    sample.target_count = target_count;
    sample.texture_source_bytes = texture_source_bytes;
    sample.target_budget_bytes = target_budget_bytes;
    // The graphics values are stored either way; only this bit tells a reader whether the memory
    // figures mean anything.
    sample.valid_flags = gpu_memory_valid != 0 ? std::uint32_t{resource_gpu_memory_valid} : 0;
    const ProcessResources process = recorder.sources.resources ? recorder.sources.resources() : host_resources();
    sample.working_set_bytes = process.working_set_bytes;
    sample.private_bytes = process.private_bytes;
    sample.page_faults = process.page_faults;
    sample.process_cpu_ns = process.process_cpu_ns;
    sample.main_thread_cpu_ns = process.main_thread_cpu_ns;
    sample.read_bytes = process.read_bytes;
    sample.write_bytes = process.write_bytes;
    sample.handles = process.handles;
    // The process source cannot claim the graphics bit: flags of 63 add only 55 here, so bit 8
    // depends on the caller alone.
    sample.valid_flags |= process.valid_flags & ~std::uint32_t{resource_gpu_memory_valid};
}

PerformanceFrame* find_performance_frame(PerformanceRecorder& recorder, std::uint64_t frame_id)
{
    if (!recorder.record)
        return nullptr;
    PerformanceRecord& record = *recorder.record;
    // Testing before the decrement lets the unsigned index reach 0 without wrapping: three frames
    // are searched as 2, 1, 0, and none ends the loop at once. The pointer returned is valid until
    // the next start replaces the record.
    for (std::uint32_t n = record.header.frame_count; n-- > 0;)
        if (record.frames[n].id == frame_id)
            return &record.frames[n];
    return nullptr;
}

} // namespace qorn
