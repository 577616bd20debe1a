#pragma once
// The interface-art upscaler's job scheduler: requests become jobs that move through
// classification, colour spreading, tiled network batches or the filtered fallback and mip
// generation, a bounded amount of work per run. Work is counted in multiply-adds; the budget
// of a run comes from the frame's spare GPU time and the throughput measured on earlier runs.
//
// The scheduler decides what runs and counts it; the GPU work itself goes through HudGpuWork,
// which the upscaler implements with its programs (and a test with a recorder).
#include "host/gpu/device.h"

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <span>
#include <vector>

namespace qorn {

enum class HudJobState : std::uint32_t {
    queued = 0,      // not classified
    classifying = 1, // classification dispatched, readback pending
    spreading = 2,   // colour spread in progress
    tiled = 3,       // waiting for or in network batches
    filtering = 4,   // fallback pending
    mipmapping = 5,  // output written, mips pending
    finished = 6,
};

inline constexpr std::int32_t hud_halo = 12;
inline constexpr std::uint32_t hud_spread_iterations = 6;
inline constexpr std::uint32_t hud_batch_slots = 8;
inline constexpr std::uint32_t hud_output_stage = 18;
inline constexpr std::uint32_t hud_timing_sets = 4;

struct HudJob {
    std::uint32_t key = 0;
    std::shared_ptr<host::gpu::ShaderView> source;
    std::uint32_t width = 0, height = 0, factor = 0;
    HudJobState state = HudJobState::queued;
    std::shared_ptr<host::gpu::Buffer> statistics;
    std::shared_ptr<host::gpu::UnorderedView> statistics_view;
    std::shared_ptr<host::gpu::Buffer> statistics_readback;
    float strength = 0;
    bool has_alpha = false;
    bool networked = false;
    // Spread A and B; the iterations alternate between them and end in B.
    std::array<std::shared_ptr<host::gpu::Texture>, 2> spread;
    std::array<std::shared_ptr<host::gpu::ShaderView>, 2> spread_views;
    std::array<std::shared_ptr<host::gpu::UnorderedView>, 2> spread_outputs;
    std::uint32_t spread_done = 0;
    std::shared_ptr<host::gpu::Texture> output;
    std::shared_ptr<host::gpu::ShaderView> output_view;
    std::shared_ptr<host::gpu::UnorderedView> output_target; // mip 0
    std::uint64_t output_bytes = 0;
    std::uint64_t spread_bytes = 0;
    std::uint32_t tile_count = 0, tiles_queued = 0, tiles_done = 0;
};

// One tile pass of a batch: the colour pass (mode 0) or the alpha pass (mode 1) of a tile.
struct HudTilePass {
    std::uint32_t key = 0;
    std::uint32_t tile = 0;
    std::uint32_t mode = 0;
    std::array<std::int32_t, 2> origin{}; // tile origin minus the halo
    std::array<std::int32_t, 2> extent{}; // interior plus twice the halo
    std::array<std::int32_t, 2> interior{};
};

struct HudResult {
    std::uint32_t key = 0;
    std::shared_ptr<host::gpu::ShaderView> view;
    std::uint32_t width = 0, height = 0;
    std::uint64_t bytes = 0;
    bool networked = false;
};

// What a timing set read back: nothing yet, or its interval (measured when the counter gave
// a usable one).
struct HudTiming {
    bool ready = false;
    bool measured = false;
    double elapsed_ns = 0;
};

class HudGpuWork {
public:
    virtual ~HudGpuWork() = default;
    virtual void classify(HudJob& job) = 0;
    // The two statistics words, or false while the GPU has not got there (never when waiting).
    virtual bool read_classification(HudJob& job, bool wait, std::array<std::uint32_t, 2>& words) = 0;
    virtual void create_spread(HudJob& job) = 0;
    virtual void spread(HudJob& job, std::uint32_t iteration) = 0;
    virtual void create_output(HudJob& job) = 0;
    virtual void fallback(HudJob& job) = 0;
    virtual void generate_mips(HudJob& job) = 0;
    // Before the first dispatch of every batch: the feature arrays exist and Batch is written.
    virtual void begin_batch(std::span<const HudTilePass> batch) = 0;
    virtual void input_layer(const HudJob& job, const HudTilePass& pass, std::uint32_t slot, std::uint32_t group) = 0;
    virtual void body_layer(std::uint32_t layer, std::uint32_t group, std::uint32_t records,
                            const std::array<std::int32_t, 2>& largest_extent) = 0;
    virtual void output_tile(HudJob& job, const HudTilePass& pass, std::uint32_t slot, bool alpha) = 0;
    virtual HudTiming read_timing(std::uint32_t set) = 0;
    virtual void begin_timing(std::uint32_t set) = 0;
    virtual void end_timing(std::uint32_t set) = 0;
    virtual void end_run() = 0;
};

struct HudRunStatistics {
    std::uint64_t budget = 0;
    std::uint64_t work = 0;
    std::uint64_t steps = 0;
    double throughput = 0;
    std::uint64_t awaiting_classification = 0;
    std::uint64_t waiting_for_tiles = 0;
};

struct HudSchedule {
    std::uint32_t tile_size = 64;
    bool network = true; // without a network every job takes the fallback
    std::list<HudJob> jobs;
    std::vector<HudTilePass> batch;
    std::uint32_t stage = 0;
    std::uint32_t position = 0;
    std::array<std::uint64_t, hud_timing_sets> timing_work{};
    std::array<bool, hud_timing_sets> timing_pending{};
    std::uint32_t next_timing_set = 0;
    double throughput = 2000.0; // work units per nanosecond
    double last_gpu_ms = 0;
    HudRunStatistics statistics;
};

// Fails with "Invalid HUD upscaling request" for a factor other than 2, 3 or 4, a side of 0
// or an enlarged side above 16384. A key has at most one job: an earlier one is cancelled.
void queue_hud_job(HudSchedule& schedule, std::uint32_t key, std::shared_ptr<host::gpu::ShaderView> source,
                   std::uint32_t width, std::uint32_t height, std::uint32_t factor);
// Forgets every job of the key; a batch holding one of its tiles is abandoned, and the tiles
// of other jobs in it that were not yet written are queued again.
void cancel_hud_job(HudSchedule& schedule, std::uint32_t key);
void clear_hud_jobs(HudSchedule& schedule);
// The budget in milliseconds is ignored when synchronous: a synchronous run waits for the
// classification readbacks and finishes every job it can.
std::vector<HudResult> run_hud_schedule(HudSchedule& schedule, HudGpuWork& work, bool synchronous, double budget_ms);

} // namespace qorn
