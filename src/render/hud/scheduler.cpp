/*
 * Advances a list of upscaling jobs in small GPU steps until a run's work budget is spent. Each
 * run first collects old timings, dispatches classification for new jobs, then repeats single
 * steps: the batch in progress goes first, then jobs with a step of their own, and a new batch is
 * formed only when neither exists. Stage and position in the schedule record where the batch
 * stopped, so it can continue in a later run. Batch entries refer to jobs by key, so removing a
 * job must also drop a batch that holds its tiles.
 */
#include "render/hud/scheduler.h"

#include "render/hud/cache_file.h"
#include "render/hud/layers.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace qorn {
namespace {

constexpr std::uint64_t minimum_budget = 16777216;
constexpr double maximum_budget = 2e10;
// Runs with less counted work than this don't adjust the throughput estimate.
constexpr std::uint64_t timed_work_minimum = 8388608;
constexpr float network_strength = 0.4f;

// Rounds up, so a partial tile at the right edge counts: width 100 with tiles of 64 gives 2
// columns.
std::uint32_t tile_columns(const HudSchedule& schedule, const HudJob& job)
{
    return (job.width + schedule.tile_size - 1) / schedule.tile_size;
}

// A batch key without a job breaks the schedule's invariant, hence the exception instead of a null
// result.
HudJob& job_of(HudSchedule& schedule, std::uint32_t key)
{
    for (HudJob& job : schedule.jobs)
        if (job.key == key)
            return job;
    throw std::runtime_error("HUD upscaler batch lost its job");
}

std::uint64_t area(const std::array<std::int32_t, 2>& size)
{
    return std::uint64_t(size[0]) * std::uint64_t(size[1]);
}

std::uint64_t job_area(const HudJob& job)
{
    return std::uint64_t{job.width} * job.height;
}

// The three fields are reset together: an empty batch is how run_step knows that none is in
// progress, and the next one must start at stage 0.
void empty_batch(HudSchedule& schedule)
{
    schedule.batch.clear();
    schedule.stage = 0;
    schedule.position = 0;
}

// A nonzero output_bytes doubles as the mark that the output exists, so form_batch can call this
// for every tile and still create it once.
void ensure_output(HudGpuWork& work, HudJob& job)
{
    if (job.output_bytes != 0)
        return;
    work.create_output(job);
    job.output_bytes = mip_chain_bytes(job.width * job.factor, job.height * job.factor);
}

// One dispatch of the current batch; its cost.
std::uint64_t run_batch_step(HudSchedule& schedule, HudGpuWork& work)
{
    const auto records = static_cast<std::uint32_t>(schedule.batch.size());
    if (schedule.stage == 0) {
        // Position counts groups within records here: position 6 is group 2 of record 1.
        const std::uint32_t record = schedule.position / 4, group = schedule.position % 4;
        const HudTilePass& pass = schedule.batch[record];
        work.input_layer(job_of(schedule, pass.key), pass, record, group);
        if (++schedule.position == 4 * records) {
            schedule.stage = 1;
            schedule.position = 0;
        }
        // 432 is 3 inputs x 9 taps x 16 output channels, the multiply-adds per texel of one group.
        return area(pass.extent) * 432;
    }
    if (schedule.stage < hud_output_stage) {
        // One body dispatch serves all records, so it gets the larger of each side: extents of 88
        // x 50 and 40 x 88 give 88 x 88. The cost still adds up each record's own area.
        std::array<std::int32_t, 2> largest{};
        std::uint64_t cost = 0;
        for (const HudTilePass& pass : schedule.batch) {
            largest = {std::max(largest[0], pass.extent[0]), std::max(largest[1], pass.extent[1])};
            cost += area(pass.extent) * 64 * 144;
        }
        work.body_layer(schedule.stage, schedule.position, records, largest);
        std::array<HudUpscalerLayer, hud_upscaler_layer_count> layers;
        // The stage number is also the row in the layer table. Stages 1 to 16 have 4 groups, stage
        // 17 with its 48 outputs has 3.
        const std::uint32_t groups = hud_upscaler_layers(layers)[schedule.stage].output_channels / 16;
        if (++schedule.position == groups) {
            ++schedule.stage;
            schedule.position = 0;
        }
        return cost;
    }
    const std::uint32_t record = schedule.position;
    // A copy, not a reference: empty_batch may clear the batch before the return line reads the
    // interior.
    const HudTilePass pass = schedule.batch[record];
    HudJob& job = job_of(schedule, pass.key);
    work.output_tile(job, pass, record, job.has_alpha);
    // form_batch puts a tile's colour and alpha passes side by side and one output call handles
    // both, so an alpha job moves on by two records.
    schedule.position += job.has_alpha ? 2 : 1;
    if (++job.tiles_done == job.tile_count)
        job.state = HudJobState::mipmapping;
    if (schedule.position >= records)
        empty_batch(schedule);
    return std::uint64_t{job.factor} * job.factor * area(pass.interior) * 64;
}

// A step of one job in state 2, 4 or 5; its cost.
std::uint64_t run_job_step(HudGpuWork& work, HudJob& job)
{
    const std::uint64_t enlarged = job_area(job) * job.factor * job.factor;
    switch (job.state) {
    case HudJobState::spreading:
        // One iteration per step, so that a large job's spreading can be divided between runs.
        work.spread(job, job.spread_done);
        if (++job.spread_done == hud_spread_iterations)
            job.state = HudJobState::tiled;
        return job_area(job) * 36;
    case HudJobState::filtering:
        ensure_output(work, job);
        work.fallback(job);
        job.state = HudJobState::mipmapping;
        return enlarged * 64;
    case HudJobState::mipmapping:
        work.generate_mips(job);
        // The tiles are all written by now, so the spread resources can be let go before the job
        // itself leaves the list.
        job.spread = {};
        job.spread_views = {};
        job.spread_outputs = {};
        job.spread_bytes = 0;
        job.state = HudJobState::finished;
        return enlarged * 4;
    default:
        break;
    }
    throw std::runtime_error("HUD upscaler job is not runnable");
}

// A classification that has come back decides the job's road.
void take_classification(const HudSchedule& schedule, HudGpuWork& work, HudJob& job,
                         const std::array<std::uint32_t, 2>& words)
{
    job.statistics.reset();
    job.statistics_view.reset();
    job.statistics_readback.reset();
    // The first word is a fraction of 65535: 30000 gives about 0.46 and takes the network, 20000
    // gives about 0.31 and takes the fallback.
    job.strength = static_cast<float>(words[0]) / 65535.0f;
    job.has_alpha = words[1] != 0;
    job.networked = job.strength >= network_strength;
    if (!job.networked) {
        job.state = HudJobState::filtering;
        return;
    }
    // Columns times rows, both rounded up: 100 x 70 with tiles of 64 makes 2 x 2 = 4 tiles.
    job.tile_count = tile_columns(schedule, job) * ((job.height + schedule.tile_size - 1) / schedule.tile_size);
    if (job.has_alpha) {
        work.create_spread(job);
        job.spread_bytes = job_area(job) * 16;
        job.state = HudJobState::spreading;
    } else {
        job.state = HudJobState::tiled;
    }
}

// Up to eight tile passes of the waiting jobs, in job order; false when none waits.
bool form_batch(HudSchedule& schedule, HudGpuWork& work)
{
    empty_batch(schedule);
    const std::int32_t t = static_cast<std::int32_t>(schedule.tile_size);
    for (HudJob& job : schedule.jobs) {
        if (schedule.batch.size() == hud_batch_slots)
            break;
        if (job.state != HudJobState::tiled)
            continue;
        const std::uint32_t passes = job.has_alpha ? 2 : 1;
        // An alpha tile needs two free slots, so its passes are never split between batches. With
        // seven slots taken such a job is passed over, and a later job without alpha may use the
        // last one.
        while (job.tiles_queued < job.tile_count && schedule.batch.size() + passes <= hud_batch_slots) {
            const std::uint32_t tile = job.tiles_queued;
            const std::uint32_t columns = tile_columns(schedule, job);
            const std::int32_t x0 = static_cast<std::int32_t>(tile % columns) * t;
            const std::int32_t y0 = static_cast<std::int32_t>(tile / columns) * t;
            HudTilePass pass;
            pass.key = job.key;
            pass.tile = tile;
            // Edge tiles shrink to what is left of the image. For width 100, tile 1 starts at 64
            // with an interior of 36, an extent of 60 and an origin of 52; tile 0 has its origin
            // at -12.
            pass.interior = {std::min(static_cast<std::int32_t>(job.width) - x0, t),
                             std::min(static_cast<std::int32_t>(job.height) - y0, t)};
            pass.extent = {pass.interior[0] + 2 * hud_halo, pass.interior[1] + 2 * hud_halo};
            pass.origin = {x0 - hud_halo, y0 - hud_halo};
            schedule.batch.push_back(pass);
            if (job.has_alpha) {
                pass.mode = 1;
                schedule.batch.push_back(pass);
            }
            ensure_output(work, job);
            ++job.tiles_queued;
        }
    }
    if (schedule.batch.empty())
        return false;
    work.begin_batch(schedule.batch);
    return true;
}

// The first piece of work in job order, or a new batch; false when there is nothing to do.
bool run_step(HudSchedule& schedule, HudGpuWork& work, bool synchronous, std::uint64_t& cost)
{
    // The current batch is finished before anything else, so a job whose last tile was just
    // written waits for its mips until the batch is empty.
    if (!schedule.batch.empty()) {
        cost = run_batch_step(schedule, work);
        return true;
    }
    for (HudJob& job : schedule.jobs) {
        if (job.state == HudJobState::classifying) {
            std::array<std::uint32_t, 2> words{};
            // A readback still pending doesn't hold up the jobs behind it.
            if (!work.read_classification(job, synchronous, words))
                continue;
            // The new state is looked at straight away: a job now spreading or filtering takes its
            // first step below, while a tiled one waits for form_batch.
            take_classification(schedule, work, job, words);
        }
        if (job.state == HudJobState::spreading || job.state == HudJobState::filtering ||
            job.state == HudJobState::mipmapping) {
            cost = run_job_step(work, job);
            return true;
        }
    }
    if (!form_batch(schedule, work))
        return false;
    cost = run_batch_step(schedule, work);
    return true;
}

void poll_timing(HudSchedule& schedule, HudGpuWork& work)
{
    for (std::uint32_t set = 0; set < hud_timing_sets; ++set) {
        if (!schedule.timing_pending[set])
            continue;
        const HudTiming timing = work.read_timing(set);
        if (!timing.ready)
            continue;
        // The set is free again even if its interval was unusable; in that case the throughput
        // stays as it was.
        schedule.timing_pending[set] = false;
        if (!timing.measured)
            continue;
        schedule.last_gpu_ms = timing.elapsed_ns / 1e6;
        // A moving average with a quarter of the weight on the new sample: at 2000, a run of
        // 40,000,000 units in 10,000 ns measures 4000 and gives 2500. The clamp keeps one odd
        // measurement from driving later budgets to an extreme.
        if (schedule.timing_work[set] >= timed_work_minimum && timing.elapsed_ns > 0)
            schedule.throughput = std::clamp(
                0.75 * schedule.throughput + 0.25 * static_cast<double>(schedule.timing_work[set]) / timing.elapsed_ns,
                50.0, 50000.0);
    }
}

} // namespace

void queue_hud_job(HudSchedule& schedule, std::uint32_t key, std::shared_ptr<host::gpu::ShaderView> source,
                   std::uint32_t width, std::uint32_t height, std::uint32_t factor)
{
    // The products are taken in 64 bits so that a huge side can't wrap round and pass. The check
    // comes before the cancel, so a rejected request leaves an earlier job of the key in place.
    if (factor < 2 || factor > 4 || width == 0 || height == 0 || std::uint64_t{width} * factor > 16384 ||
        std::uint64_t{height} * factor > 16384)
        throw std::runtime_error("Invalid HUD upscaling request");
    cancel_hud_job(schedule, key);
    HudJob& job = schedule.jobs.emplace_back();
    job.key = key;
    job.source = std::move(source);
    job.width = width;
    job.height = height;
    job.factor = factor;
    // Images with a side of 7 or less, and all images when there is no network, skip
    // classification: run_hud_schedule classifies only jobs still in the queued state.
    if (std::min(width, height) <= 7 || !schedule.network)
        job.state = HudJobState::filtering;
}

void cancel_hud_job(HudSchedule& schedule, std::uint32_t key)
{
    auto& batch = schedule.batch;
    if (std::any_of(batch.begin(), batch.end(), [&](const HudTilePass& pass) { return pass.key == key; })) {
        // Tiles are written only in the output stage, and there the records before position are
        // done. In an earlier stage the whole batch is unwritten.
        const std::size_t first = schedule.stage == hud_output_stage ? schedule.position : 0;
        for (std::size_t record = first; record < batch.size(); ++record) {
            const HudTilePass& pass = batch[record];
            if (pass.key == key)
                continue;
            // Tiles are queued in ascending order, so going back to the lowest unwritten one is
            // enough. If a job had tiles 5, 6 and 7 in the batch and 5 is written, tiles_queued
            // drops from 8 to 6, which agrees with tiles_done.
            for (HudJob& job : schedule.jobs)
                if (job.key == pass.key)
                    job.tiles_queued = std::min(job.tiles_queued, pass.tile);
        }
        empty_batch(schedule);
    }
    schedule.jobs.remove_if([&](const HudJob& job) { return job.key == key; });
}

void clear_hud_jobs(HudSchedule& schedule)
{
    schedule.jobs.clear();
    // A batch left behind would name jobs that are gone, and job_of would throw on the next run.
    empty_batch(schedule);
}

std::vector<HudResult> run_hud_schedule(HudSchedule& schedule, HudGpuWork& work, bool synchronous, double budget_ms)
{
    // Comes before the early return, so that pending timing sets are collected even while no job
    // is waiting.
    poll_timing(schedule, work);
    if (schedule.jobs.empty())
        return {};
    // The destructor calls end_run on every way out from here, an exception included.
    struct EndRun {
        HudGpuWork& work;
        ~EndRun() { work.end_run(); }
    } end_run{work};

    const std::uint32_t set = schedule.next_timing_set;
    // If the next set hasn't been read back yet, this run goes untimed and the same set is tried
    // again next time.
    const bool timed = !synchronous && !schedule.timing_pending[set];
    if (timed)
        work.begin_timing(set);
    std::uint64_t budget = std::numeric_limits<std::uint64_t>::max();
    // Milliseconds become nanoseconds, then work units: 2 ms at a throughput of 2000 allows
    // 4,000,000,000 units.
    if (!synchronous)
        budget = static_cast<std::uint64_t>(
            std::clamp(budget_ms * 1e6 * schedule.throughput, static_cast<double>(minimum_budget), maximum_budget));

    std::uint64_t done = 0, steps = 0;
    // Every new job is classified at once, whatever the budget, so that the readbacks are under
    // way early; the cost still counts towards this run.
    for (HudJob& job : schedule.jobs) {
        if (job.state != HudJobState::queued)
            continue;
        work.classify(job);
        job.state = HudJobState::classifying;
        done += job_area(job) * 16;
    }
    std::vector<HudResult> results;
    // At least one step is tried even if classification has used up the budget. Cost is known only
    // after a step, so the work done can exceed the budget by the last step.
    do {
        std::uint64_t cost = 0;
        if (!run_step(schedule, work, synchronous, cost))
            break;
        for (auto job = schedule.jobs.begin(); job != schedule.jobs.end();) {
            if (job->state != HudJobState::finished) {
                ++job;
                continue;
            }
            results.push_back({job->key, job->output_view, job->width * job->factor, job->height * job->factor,
                               job->output_bytes, job->networked});
            // No batch can refer to the erased job, since jobs reach the finished state only while
            // the batch is empty. The result shares ownership of the output view, which therefore
            // outlives the job.
            job = schedule.jobs.erase(job);
        }
        done += cost;
        ++steps;
    } while (done < budget);

    HudRunStatistics& statistics = schedule.statistics;
    statistics.budget = budget;
    statistics.work = done;
    statistics.steps = steps;
    statistics.throughput = schedule.throughput;
    statistics.awaiting_classification =
        static_cast<std::uint64_t>(std::count_if(schedule.jobs.begin(), schedule.jobs.end(),
                                                 [](const HudJob& j) { return j.state == HudJobState::classifying; }));
    statistics.waiting_for_tiles = static_cast<std::uint64_t>(std::count_if(
        schedule.jobs.begin(), schedule.jobs.end(), [](const HudJob& j) { return j.state == HudJobState::tiled; }));
    if (timed) {
        work.end_timing(set);
        // The work is kept with the set because its time arrives in a later run, where poll_timing
        // divides the one by the other. It includes the classification dispatched after
        // begin_timing.
        schedule.timing_work[set] = done;
        schedule.timing_pending[set] = true;
        schedule.next_timing_set = (set + 1) % hud_timing_sets;
    }
    return results;
}

} // namespace qorn
