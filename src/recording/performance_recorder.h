#pragma once
// The performance recorder: where the main thread spends its wall time, frame by frame, while
// the player records performance. Everything lives in one block allocated when a recording
// starts, the performance record, whose layout is also the layout of `performance.bin`; no
// entry point allocates, and while nothing records every entry point costs one byte test.
//
// Every caller runs on the runner's main thread (guest threads are fibers on it), so there
// are no locks: scopes nest strictly, begun and ended in one lexical block.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace qorn {

inline constexpr std::uint32_t performance_phase_count = 17;
inline constexpr std::uint32_t performance_counter_count = 22;
inline constexpr std::uint32_t performance_frame_capacity = 32768;
inline constexpr std::uint32_t performance_checkpoint_capacity = 65536;
inline constexpr std::uint32_t performance_resource_capacity = 128;
inline constexpr std::uint32_t performance_operation_capacity = 2048;
inline constexpr std::uint64_t performance_record_bytes = 13'452'048;

// Work areas that scopes charge time to (the index is what the record stores).
enum PerformancePhase : std::uint32_t {
    phase_guest_code = 0,
    phase_kernel_services = 1,
    phase_platform_services = 2,
    phase_gpu_commands = 3,
    phase_draw_submission = 4,
    phase_texture_uploads = 5,
    phase_resource_preparation = 6,
    phase_buffer_uploads = 7,
    phase_gpu_waits = 8,
    phase_frame_publication = 9,
    phase_display = 10,
    phase_present = 11,
    phase_settings_ui = 12,
    phase_frame_pacing = 13,
    phase_scheduler_idle = 14,
    phase_recorder_overhead = 15,
    phase_capture_io = 16,
};

// The report's column names, by index.
extern const std::array<std::string_view, performance_phase_count> performance_phase_names;
extern const std::array<std::string_view, performance_counter_count> performance_counter_names;
// The reason a GPU wait names as its id; "unknown" above 4.
std::string_view gpu_wait_reason_name(std::uint32_t id);

// The cumulative totals a caller hands over at start and at every frame end: draws,
// vertices, buffer maps, buffer bytes, texture uploads and their bytes, target creations and
// copies, state, layout and sampler cache misses, program creations, shader compilations,
// submissions, packets, methods, fences, displayed frames, logic ticks, audio batches, audio
// mix time and audio batches over budget.
using PerformanceCounters = std::array<std::uint64_t, performance_counter_count>;

struct PerformanceHeader {
    char magic[8];
    std::uint32_t frame_record_bytes;
    std::uint32_t checkpoint_sample_bytes;
    std::uint32_t resource_sample_bytes;
    std::uint32_t operation_entry_bytes;
    std::uint32_t frame_count;
    std::uint32_t checkpoint_count;
    std::uint32_t resource_count;
    // 0 while recording; the writer stores the table's size.
    std::uint32_t operation_capacity;
    std::uint32_t frames_dropped;
    std::uint32_t samples_dropped;
    std::uint32_t costs_dropped;
    std::uint32_t resources_dropped;
    std::uint32_t refresh_rate; // Hz; 0 unlimited
    std::uint32_t resolution_scale;
    // 1 interpolation, 2 repeated images, 3 native scene steps, else legacy.
    std::uint32_t timing_model;
    std::uint32_t vsync;
    std::uint32_t logical_processors;
    // 0 windows-x64, 1 linux-x86_64, 2 macos-x86_64, 3 macos-arm64.
    std::uint32_t capture_platform;
    std::uint64_t duration_ns;
    std::uint64_t recorder_bytes;
    char cpu[64];
    char build[64];
    char gpu[128];
    char target_sha256[65];
    std::uint8_t padding[7];
};
static_assert(sizeof(PerformanceHeader) == 424);
static_assert(offsetof(PerformanceHeader, duration_ns) == 0x50);
static_assert(offsetof(PerformanceHeader, cpu) == 0x60);
static_assert(offsetof(PerformanceHeader, target_sha256) == 0x160);

struct PerformanceFrame {
    std::uint64_t id;
    std::uint64_t time_ns;
    std::uint64_t interval_ns;
    std::uint64_t phase_ns[performance_phase_count];
    std::uint64_t counters[performance_counter_count];
    // Render, copies and resources, display.
    std::uint64_t gpu_ns[3];
    std::uint32_t gpu_spans;
    std::uint32_t gpu_dropped;
    // 0 pending, 1 complete, 2 partial or invalid.
    std::uint32_t gpu_status;
    std::uint32_t partial;
};
static_assert(sizeof(PerformanceFrame) == 376);

struct CheckpointSample {
    std::uint64_t time_ns;
    std::uint32_t address;
    std::uint32_t tag;
};
static_assert(sizeof(CheckpointSample) == 16);

// Bits of `ResourceSample::valid_flags`.
enum ResourceValidity : std::uint32_t {
    resource_memory_valid = 1,
    resource_process_cpu_valid = 2,
    resource_main_thread_cpu_valid = 4,
    resource_gpu_memory_valid = 8,
    resource_io_valid = 16,
    resource_handles_valid = 32,
};

struct ResourceSample {
    std::uint64_t time_ns;
    std::uint64_t working_set_bytes;
    std::uint64_t private_bytes;
    std::uint64_t process_cpu_ns;
    std::uint64_t main_thread_cpu_ns;
    std::uint64_t read_bytes;
    std::uint64_t write_bytes;
    std::uint64_t local_gpu_bytes;
    std::uint64_t local_gpu_budget;
    std::uint64_t shared_gpu_bytes;
    std::uint64_t texture_view_count;
    std::uint64_t target_count;
    std::uint64_t texture_source_bytes;
    std::uint64_t target_budget_bytes;
    std::uint32_t page_faults;
    std::uint32_t handles;
    std::uint32_t valid_flags;
    std::uint32_t padding;
};
static_assert(sizeof(ResourceSample) == 128);

struct OperationEntry {
    std::uint64_t exclusive_ns;
    std::uint64_t calls;
    std::uint32_t phase;
    std::uint32_t id;
    std::uint32_t used;
    std::uint32_t padding;
};
static_assert(sizeof(OperationEntry) == 32);

// The recorder's running state; never written to a file.
struct PerformanceLiveState {
    std::uint64_t start_ns;
    std::uint64_t last_switch_ns;
    std::uint64_t last_frame_end_ns;
    std::uint64_t next_checkpoint_ns;
    std::uint64_t next_resource_ns;
    std::uint32_t current_phase;
    std::uint32_t current_id;
    std::uint64_t frame_phase_ns[performance_phase_count];
    PerformanceCounters previous_counters;
};
static_assert(sizeof(PerformanceLiveState) == 360);

struct PerformanceRecord {
    PerformanceHeader header;
    PerformanceFrame frames[performance_frame_capacity];
    CheckpointSample checkpoints[performance_checkpoint_capacity];
    ResourceSample resources[performance_resource_capacity];
    OperationEntry operations[performance_operation_capacity];
    PerformanceLiveState live;
};
static_assert(sizeof(PerformanceRecord) == performance_record_bytes);
static_assert(offsetof(PerformanceRecord, checkpoints) == 0xBC01A8);
static_assert(offsetof(PerformanceRecord, resources) == 0xCC01A8);
static_assert(offsetof(PerformanceRecord, operations) == 0xCC41A8);
static_assert(offsetof(PerformanceRecord, live) == 0xCD41A8);

// What the operating system tells of the process for a resource sample; each query that
// failed leaves its fields 0 and its bit (of ResourceValidity) clear.
struct ProcessResources {
    std::uint64_t working_set_bytes = 0;
    std::uint64_t private_bytes = 0;
    std::uint32_t page_faults = 0;
    std::uint64_t process_cpu_ns = 0;
    std::uint64_t main_thread_cpu_ns = 0;
    std::uint64_t read_bytes = 0;
    std::uint64_t write_bytes = 0;
    std::uint32_t handles = 0;
    std::uint32_t valid_flags = 0;
};

// Where the recorder takes "now" (nanoseconds) and the process's resources from. Empty
// members read the host; a test that must control them sets them.
struct PerformanceSources {
    std::uint64_t (*now)() = nullptr;
    ProcessResources (*resources)() = nullptr;
};

struct PerformanceRecorder {
    // Null until the first recording; kept after it stops, so that it can be written.
    std::unique_ptr<PerformanceRecord> record;
    // 1 while recording (every test compares with 1).
    std::uint8_t capturing = 0;
    // Moves on at every start, so that scopes of an earlier recording end without effect.
    std::uint64_t generation = 0;
    PerformanceSources sources;
};

// The frame of the performance counter: nanoseconds per tick when the frequency divides a
// second exactly (0 otherwise).
struct PerformanceFrequency {
    std::uint64_t ticks_per_second = 1'000'000'000;
    std::uint64_t multiplier = 1;
};
PerformanceFrequency performance_frequency_of(std::uint64_t ticks_per_second);
std::uint64_t performance_ticks_to_ns(std::uint64_t ticks, const PerformanceFrequency& frequency);
// Once per process, before the first conversion; safe from any thread.
const PerformanceFrequency& init_performance_frequency();
// The host's performance counter in nanoseconds: the recorder's time base.
std::uint64_t performance_counter_ns();
// Now, in the recorder's nanoseconds.
std::uint64_t performance_now(const PerformanceRecorder& recorder);

// Starts a recording in a new record, replacing the old one. Fails with "Text exceeds
// destination capacity" when the processor's brand text is 64 characters or longer; the old
// record and `capturing` then stay as they were.
void start_performance_capture(PerformanceRecorder& recorder, std::string_view gpu_name,
                               std::uint32_t refresh_rate, std::uint32_t resolution_scale,
                               std::uint8_t vsync, const PerformanceCounters& counters);
// Ends a recording; the record stays. Nothing unless recording.
void stop_performance_capture(PerformanceRecorder& recorder);

inline bool performance_capturing(const PerformanceRecorder* recorder)
{
    return recorder != nullptr && recorder->capturing == 1;
}

struct PerformanceScope {
    PerformanceRecorder* recorder = nullptr;
    std::uint32_t saved_phase = 0;
    std::uint32_t saved_id = 0;
    std::uint64_t generation = 0;
};

void perf_scope_switch(PerformanceScope& scope, PerformanceRecorder& recorder, std::uint32_t phase,
                       std::uint32_t id);
void perf_scope_restore(PerformanceScope& scope);

// Fills `scope` always and, while recording, makes (phase, id) current.
inline void perf_scope_begin(PerformanceScope& scope, PerformanceRecorder* recorder, std::uint32_t phase,
                             std::uint32_t id)
{
    scope = {};
    if (performance_capturing(recorder))
        perf_scope_switch(scope, *recorder, phase, id);
}

// Makes the phase and id saved by the begin current again; nothing when the recording that
// the scope began in has ended.
inline void perf_scope_end(PerformanceScope& scope)
{
    if (scope.recorder != nullptr)
        perf_scope_restore(scope);
}

// A scope bound to a block: it ends when the block is left, also by an exception.
class PerfScope {
public:
    PerfScope(PerformanceRecorder* recorder, std::uint32_t phase, std::uint32_t id = 0)
    {
        perf_scope_begin(scope_, recorder, phase, id);
    }
    ~PerfScope() { perf_scope_end(scope_); }
    PerfScope(const PerfScope&) = delete;
    PerfScope& operator=(const PerfScope&) = delete;

private:
    PerformanceScope scope_;
};

// Closes the frame in progress into a frame record; once per game frame.
void perf_end_frame(PerformanceRecorder& recorder, std::uint64_t frame_id, const PerformanceCounters& counters);

void perf_sample_checkpoint_due(PerformanceRecorder& recorder, std::uint32_t address, std::uint32_t tag);
// From the guest periodic hook: at most one sample a millisecond.
inline void perf_sample_checkpoint(PerformanceRecorder& recorder, std::uint32_t address, std::uint32_t tag)
{
    if (recorder.capturing == 1)
        perf_sample_checkpoint_due(recorder, address, tag);
}

// Whether the renderer's frame timing should take a resource sample now.
bool perf_resource_sample_due(const PerformanceRecorder& recorder);
// The caller's graphics values; the process values come from the operating system.
void perf_sample_resources(PerformanceRecorder& recorder, std::uint64_t local_gpu_bytes,
                           std::uint64_t local_gpu_budget, std::uint64_t shared_gpu_bytes,
                           std::uint8_t gpu_memory_valid, std::uint64_t texture_view_count,
                           std::uint64_t target_count, std::uint64_t texture_source_bytes,
                           std::uint64_t target_budget_bytes);

// The newest frame record of that game frame, searched from the newest down; null when
// there is none (or no record).
PerformanceFrame* find_performance_frame(PerformanceRecorder& recorder, std::uint64_t frame_id);

} // namespace qorn
