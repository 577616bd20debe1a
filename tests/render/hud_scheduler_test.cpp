// The interface-art upscaler's scheduler, driven through a recorder of the GPU work it orders:
// requests, the roads of classified jobs, tiling and batches, step counts per stage,
// cancellation in the middle of a batch, budgets and the throughput measured from timing sets.
#include "render/hud/scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace qorn::test {
namespace {

// In these tests a first word of 65535 sends art to the network and 26213 sends it to the
// fallback. A second word of 1 marks transparency, which adds a spread and a second pass over each
// tile.
constexpr std::array<std::uint32_t, 2> sharp_opaque{65535, 0}, sharp_translucent{65535, 1}, soft{26213, 1};

// Costs nothing and draws nothing; remembers what it was asked to do.
class RecordedWork final : public HudGpuWork {
public:
    std::map<std::uint32_t, std::array<std::uint32_t, 2>> classification; // by key; sharp and opaque otherwise
    bool readbacks_ready = true;                                          // without waiting
    std::map<std::uint32_t, HudTiming> timings;                           // by set; not ready otherwise
    std::function<void(const char* call)> fault;                          // may throw to end a run

    std::vector<std::uint32_t> classified;
    std::vector<std::vector<HudTilePass>> batches;
    std::map<std::string, int> calls;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> outputs; // key, tile
    std::vector<std::string> timing;

    void classify(HudJob& job) override { classified.push_back(job.key); }
    // Answers false, leaving words untouched, only when the caller will not wait and
    // readbacks_ready is off. With wait set it always answers, so the flag affects asynchronous
    // polling alone.
    bool read_classification(HudJob& job, bool wait, std::array<std::uint32_t, 2>& words) override
    {
        if (!wait && !readbacks_ready)
            return false;
        auto found = classification.find(job.key);
        words = found == classification.end() ? sharp_opaque : found->second;
        return true;
    }
    void create_spread(HudJob&) override { count("create spread"); }
    void spread(HudJob&, std::uint32_t) override { count("spread"); }
    void create_output(HudJob&) override { count("create output"); }
    void fallback(HudJob&) override { count("fallback"); }
    void generate_mips(HudJob&) override { count("mips"); }
    // Copies the passes, since a span only views storage that the scheduler goes on changing, and
    // the tests inspect the batches after the run. It bypasses count, so fault cannot stop a run
    // here.
    void begin_batch(std::span<const HudTilePass> batch) override { batches.emplace_back(batch.begin(), batch.end()); }
    void input_layer(const HudJob&, const HudTilePass&, std::uint32_t, std::uint32_t) override { count("input"); }
    void body_layer(std::uint32_t, std::uint32_t, std::uint32_t, const std::array<std::int32_t, 2>&) override
    {
        count("body");
    }
    void output_tile(HudJob& job, const HudTilePass& pass, std::uint32_t, bool) override
    {
        // Must come before the record: when fault throws, the tile is missing from outputs, which
        // then lists only tiles whose call completed.
        count("output");
        outputs.emplace_back(job.key, pass.tile);
    }
    HudTiming read_timing(std::uint32_t set) override
    {
        timing.push_back("read " + std::to_string(set));
        // Indexing an absent set inserts a default HudTiming, which is how a set with no entry
        // reads as not ready.
        return timings[set];
    }
    void begin_timing(std::uint32_t set) override { timing.push_back("begin " + std::to_string(set)); }
    void end_timing(std::uint32_t set) override { timing.push_back("end " + std::to_string(set)); }
    void end_run() override { ++calls["end run"]; }

private:
    // Calls fault before counting, so an interrupted call is not in calls. A fault that needs the
    // number of the current call has to keep its own counter, as the cancellation test does.
    void count(const char* call)
    {
        if (fault)
            fault(call);
        ++calls[call];
    }
};

class HudScheduleTest : public ::testing::Test {
protected:
    HudSchedule schedule;
    RecordedWork work;

    // With 8-texel tiles, small art already makes several: 32 x 8 is four tiles. A test that
    // assigns a fresh schedule loses this value and must set it again if it depends on it.
    void SetUp() override { schedule.tile_size = 8; }
    void request(std::uint32_t key, std::uint32_t width, std::uint32_t height, std::uint32_t factor = 2)
    {
        // The art view can be null because the recorder never looks at it.
        queue_hud_job(schedule, key, nullptr, width, height, factor);
    }
    // Runs synchronously; the tests rely on one call finishing every queued job in spite of the 0
    // ms budget.
    std::vector<HudResult> run() { return run_hud_schedule(schedule, work, true, 0); }
    // Gives null for an absent key, and points into schedule.jobs, so use the result before
    // requesting, cancelling or running again.
    const HudJob* job(std::uint32_t key) const
    {
        for (const HudJob& j : schedule.jobs)
            if (j.key == key)
                return &j;
        return nullptr;
    }
};

// Turns a call into a string that can be compared whole, message included. Anything thrown that
// does not derive from std::exception passes through and fails the test.
std::string error_of(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

TEST_F(HudScheduleTest, RequestsOutsideTheEnlargeableSizesAndFactorsAreRefused)
{
    // The rows sit on both sides of each bound: a side may be 1 to 4096 and a factor 2 to 4. 4096
    // x 4096 at 4 is accepted, so queueing sets no separate limit on the enlarged size.
    struct Case {
        std::uint32_t width, height, factor;
        bool accepted;
    } cases[] = {{16, 16, 1, false},  {16, 16, 5, false},  {0, 16, 2, false},     {16, 0, 2, false},
                 {4097, 4, 4, false}, {4, 4097, 4, false}, {4096, 4096, 4, true}, {8, 8, 3, true}};
    for (const Case& c : cases) {
        // Each row uses key 1, so the two accepted rows compete for one job. The last one, with
        // factor 3, is what the checks after the loop find.
        std::string error = error_of([&] { request(1, c.width, c.height, c.factor); });
        EXPECT_EQ(error, c.accepted ? "no error" : "Invalid HUD upscaling request")
            << c.width << " x " << c.height << " at " << c.factor;
    }
    EXPECT_EQ(schedule.jobs.size(), 1u) << "a key has one job: the later request replaced the earlier";
    EXPECT_EQ(schedule.jobs.front().factor, 3u);
}

TEST_F(HudScheduleTest, SmallOrSoftArtTakesTheFallbackAndSharpArtTheNetwork)
{
    request(1, 7, 100); // a side of at most 7: no classification
    request(2, 8, 8);   // sharp and opaque: network
    request(3, 20, 12); // soft: fallback after classification
    request(4, 12, 12); // sharp with transparency: spread, then network
    work.classification[3] = soft;
    work.classification[4] = sharp_translucent;
    std::vector<HudResult> results = run();
    // Key 1 is absent because its side of 7 settles its road by size alone; the others are
    // classified in request order.
    EXPECT_EQ(work.classified, (std::vector<std::uint32_t>{2, 3, 4}));
    ASSERT_EQ(results.size(), 4u);
    std::map<std::uint32_t, bool> networked;
    for (const HudResult& r : results)
        networked[r.key] = r.networked;
    EXPECT_EQ(networked, (std::map<std::uint32_t, bool>{{1, false}, {2, true}, {3, false}, {4, true}}));
    EXPECT_EQ(work.calls["fallback"], 2);
    EXPECT_EQ(work.calls["create spread"], 1);
    // All six belong to key 4, the only job with transparency. The mips and the output, by
    // contrast, are made once for every job, whichever road it took.
    EXPECT_EQ(work.calls["spread"], 6);
    EXPECT_EQ(work.calls["mips"], 4);
    EXPECT_EQ(work.calls["create output"], 4);
    for (const HudResult& r : results)
        if (r.key == 3) {
            EXPECT_EQ(r.width, 40u);
            EXPECT_EQ(r.height, 24u);
            // The whole mip chain at four bytes a texel. Each side halves rounding down and stops
            // at 1, so 5 x 3 is followed by 2 x 1 and then 1 x 1: 1278 texels, 5112 bytes.
            EXPECT_EQ(r.bytes, 40u * 24 * 4 + 20 * 12 * 4 + 10 * 6 * 4 + 5 * 3 * 4 + 2 * 1 * 4 + 1 * 1 * 4);
        }
    EXPECT_TRUE(schedule.jobs.empty());
}

TEST_F(HudScheduleTest, TilesCoverTheImageWithTheHaloAroundEach)
{
    schedule.tile_size = 64;
    request(1, 100, 70);
    run();
    ASSERT_EQ(work.batches.size(), 1u);
    const std::vector<HudTilePass>& batch = work.batches[0];
    ASSERT_EQ(batch.size(), 4u);
    // The halo is 12 texels on each side and is not clipped to the image, so the first tile starts
    // at -12 and spans 64 + 24 = 88.
    EXPECT_EQ(batch[0].origin, (std::array<std::int32_t, 2>{-12, -12}));
    EXPECT_EQ(batch[0].extent, (std::array<std::int32_t, 2>{88, 88}));
    EXPECT_EQ(batch[0].interior, (std::array<std::int32_t, 2>{64, 64}));
    EXPECT_EQ(batch[3].tile, 3u);
    EXPECT_EQ(batch[3].origin, (std::array<std::int32_t, 2>{52, 52}));
    // The last of the 2 x 2 tiles starts at 64, leaving 100 - 64 = 36 by 70 - 64 = 6 texels. Its
    // extent is that plus 24 each way, 60 x 30, rather than a full tile's.
    EXPECT_EQ(batch[3].interior, (std::array<std::int32_t, 2>{36, 6}));
    EXPECT_EQ(batch[3].extent, (std::array<std::int32_t, 2>{60, 30}));
}

TEST_F(HudScheduleTest, TransparentArtTakesTwoSlotsPerTileAndAColourTileMayFillTheLast)
{
    request(1, 8, 8);  // one opaque tile
    request(2, 32, 8); // four tiles with transparency
    request(3, 8, 8);  // one opaque tile
    work.classification[2] = sharp_translucent;
    run();
    ASSERT_GE(work.batches.size(), 2u);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> first;
    for (const HudTilePass& pass : work.batches[0])
        first.emplace_back(pass.key, pass.mode);
    // A batch has eight slots. Key 1 takes one and three tiles of key 2 take six; the fourth tile
    // needs two and only one is left, so key 3 slips in ahead. A tile's two passes are never split
    // between batches.
    EXPECT_EQ(first, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                         {1, 0}, {2, 0}, {2, 1}, {2, 0}, {2, 1}, {2, 0}, {2, 1}, {3, 0}}));
    ASSERT_EQ(work.batches[1].size(), 2u);
    EXPECT_EQ(work.batches[1][0].tile, 3u);
}

// Four dispatches per record for the input layer, four per body layer (three for the last)
// and one per tile for the output.
TEST_F(HudScheduleTest, ABatchTakesItsStepsStageByStage)
{
    struct Case {
        const char* name;
        std::uint32_t jobs, width;
        std::array<std::uint32_t, 2> classification;
        // Both rows fill eight records: 8 x 4 = 32 input dispatches, and 16 body layers of 4 plus
        // a last one of 3 = 67. Output goes by tile, so two passes over a tile share one dispatch.
        // Steps add the 6 spreads of the transparent job and one mip generation per job.
        int input, body, output, steps;
    } cases[] = {
        {"eight colour-only records", 8, 8, sharp_opaque, 32, 67, 8, 107 + 8},
        {"four tiles with transparency", 1, 32, sharp_translucent, 32, 67, 4, 6 + 103 + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Statistics and call counts accumulate, so each row needs both objects new.
        schedule = {};
        schedule.tile_size = 8;
        work = {};
        for (std::uint32_t key = 1; key <= c.jobs; ++key) {
            request(key, c.width, 8);
            work.classification[key] = c.classification;
        }
        EXPECT_EQ(run().size(), c.jobs);
        EXPECT_EQ(work.batches.size(), 1u);
        EXPECT_EQ(work.calls["input"], c.input);
        EXPECT_EQ(work.calls["body"], c.body);
        EXPECT_EQ(work.calls["output"], c.output);
        EXPECT_EQ(schedule.statistics.steps, static_cast<std::uint64_t>(c.steps));
        EXPECT_EQ(schedule.stage, 0u);
    }
}

TEST_F(HudScheduleTest, CancellingAJobInABatchRedoesTheOtherTilesNotYetWritten)
{
    request(1, 16, 8); // two tiles
    request(2, 8, 8);  // one tile
    int outputs = 0;
    // Throws on the second output, when tile 0 of job 1 is written and tile 1 is not. The schedule
    // keeps its batch, stage and tiles_done, so a later run could pick up from there.
    work.fault = [&](const char* call) {
        if (std::string(call) == "output" && ++outputs == 2)
            throw std::runtime_error("stopped");
    };
    EXPECT_EQ(error_of([&] { run(); }), "stopped");
    EXPECT_EQ(schedule.stage, hud_output_stage);
    EXPECT_EQ(job(1)->tiles_done, 1u);
    work.fault = nullptr;
    request(2, 8, 8); // the same key again: the earlier job goes, mid-batch
    EXPECT_TRUE(schedule.batch.empty());
    EXPECT_EQ(job(1)->tiles_queued, 1u) << "tile 0 was written and stays done";
    std::vector<HudResult> results = run();
    EXPECT_EQ(results.size(), 2u);
    // Tile 0 of job 1 appears once although its batch was dropped: only tiles without a finished
    // output were queued again.
    EXPECT_EQ(work.outputs, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 0}, {1, 1}, {2, 0}}));

    // Before the output stage nothing of the batch is written: all of it is queued again.
    work = {};
    request(1, 16, 8);
    request(2, 8, 8);
    int bodies = 0;
    // The fifth body dispatch is the first of the second layer, so the batch stops well before the
    // output stage.
    work.fault = [&](const char* call) {
        if (std::string(call) == "body" && ++bodies == 5)
            throw std::runtime_error("stopped");
    };
    EXPECT_EQ(error_of([&] { run(); }), "stopped");
    work.fault = nullptr;
    cancel_hud_job(schedule, 2);
    EXPECT_EQ(job(1)->tiles_queued, 0u);
    EXPECT_EQ(run().size(), 1u);
    // The interrupted batch was recorded too, with three passes; the last one holds just the two
    // tiles of the surviving job.
    EXPECT_EQ(work.batches.back().size(), 2u);
}

TEST_F(HudScheduleTest, ABatchThatLostItsJobRefusesToGoOn)
{
    request(1, 8, 8);
    work.fault = [](const char* call) {
        if (std::string(call) == "body")
            throw std::runtime_error("stopped");
    };
    EXPECT_EQ(error_of([&] { run(); }), "stopped");
    schedule.jobs.clear(); // as if the job had gone without its cancellation
    // The batch still names key 1. Moving to the output stage makes the run look for that job,
    // which it needs in order to write the tile.
    schedule.stage = hud_output_stage;
    work.fault = nullptr;
    // Keeps the queue from being empty, since a run without jobs does nothing and would never
    // reach the stale batch.
    request(2, 7, 7);
    EXPECT_EQ(error_of([&] { run(); }), "HUD upscaler batch lost its job");
}

TEST_F(HudScheduleTest, RunsWithoutJobsDoNothingAndOpenNoTimingSet)
{
    EXPECT_TRUE(run_hud_schedule(schedule, work, false, 5).empty());
    EXPECT_TRUE(work.timing.empty());
    EXPECT_EQ(work.calls["end run"], 0);
}

TEST_F(HudScheduleTest, AnAsynchronousRunWaitsForNoReadbackAndKeepsWithinItsBudget)
{
    work.readbacks_ready = false;
    request(1, 64, 64);
    request(2, 8, 8);
    work.classification[1] = soft;
    EXPECT_TRUE(run_hud_schedule(schedule, work, false, 0).empty());
    EXPECT_EQ(schedule.statistics.budget, 16777216u) << "a budget of 0 ms still allows the minimum";
    EXPECT_EQ(schedule.statistics.awaiting_classification, 2u);
    EXPECT_EQ(schedule.statistics.steps, 0u) << "nothing could run until a readback came back";

    work.readbacks_ready = true;
    // Classifying 1024 x 1024 texels costs the whole minimum budget; one step runs all the same.
    request(3, 1024, 1024);
    work.classification[3] = soft;
    // At 16 units a texel, 1024 x 1024 comes to 16,777,216, exactly the budget. The one step
    // allowed beyond it is the fallback of key 1.
    run_hud_schedule(schedule, work, false, 0);
    EXPECT_EQ(schedule.statistics.steps, 1u);
    EXPECT_EQ(work.calls["fallback"], 1);
    // Counts the two runs above. Only key 2 goes through the network, and its 67 body dispatches
    // at no more than two a run need at least 33 more runs, so 35 is the floor checked below. The
    // cap of 200 ends the loop if progress stops.
    std::size_t runs = 2;
    for (; !schedule.jobs.empty() && runs < 200; ++runs) {
        const std::uint64_t steps_before = work.calls["input"] + work.calls["body"] + work.calls["output"] +
                                           work.calls["fallback"] + work.calls["mips"];
        run_hud_schedule(schedule, work, false, 0);
        EXPECT_GT(work.calls["input"] + work.calls["body"] + work.calls["output"] + work.calls["fallback"] +
                      work.calls["mips"],
                  steps_before);
    }
    EXPECT_TRUE(schedule.jobs.empty());
    // A body layer over one 32 x 32 extent costs 9,437,184 units: a run holds two of them.
    EXPECT_GE(runs, 2u + 67 / 2);
}

TEST_F(HudScheduleTest, TimedRunsMeasureTheThroughput)
{
    // A set is read by the run after the one it timed, so each row takes two runs. The row with
    // too little work still reports its 1 ms but leaves the throughput at 2000, while the disjoint
    // one reports no time at all.
    struct Case {
        const char* name;
        HudTiming timing;
        std::uint32_t jobs;
        bool updated;
        double gpu_ms;
    } cases[] = {
        {"a timed run of enough work", {true, true, 1e6}, 16, true, 1.0},
        {"too little work", {true, true, 1e6}, 1, false, 1.0},
        {"a disjoint interval", {true, false, 0}, 16, false, 0},
        {"a rate above the range", {true, true, 1.0}, 16, true, 1e-6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        schedule = {};
        work = {};
        for (std::uint32_t key = 1; key <= c.jobs; ++key) {
            request(key, 64, 64, 4);
            work.classification[key] = soft;
        }
        run_hud_schedule(schedule, work, false, 1000);
        // Taken before the second run, which replaces the statistics; the elapsed time of set 0
        // belongs to this amount of work.
        const double timed_work = static_cast<double>(schedule.statistics.work);
        // Throughput is in units per nanosecond, so 1000 ms at 2000 would be 2,000,000,000,000
        // units. The value here shows that the budget is capped from above too.
        EXPECT_EQ(schedule.statistics.budget, 20000000000u);
        EXPECT_EQ(work.timing, (std::vector<std::string>{"begin 0", "end 0"}));
        // Gives the second run a job, without which it would open no timing set.
        request(99, 64, 64, 4);
        work.timings[0] = c.timing;
        run_hud_schedule(schedule, work, false, 1000);
        // A quarter of the new rate is blended into three quarters of the old, then held to
        // 50..50000. An elapsed time of 1 ns gives a huge rate and so lands on 50000.
        const double expected =
            c.updated ? std::clamp(0.75 * 2000 + 0.25 * timed_work / c.timing.elapsed_ns, 50.0, 50000.0) : 2000;
        EXPECT_DOUBLE_EQ(schedule.throughput, expected);
        EXPECT_DOUBLE_EQ(schedule.last_gpu_ms, c.gpu_ms);
        EXPECT_EQ(work.timing, (std::vector<std::string>{"begin 0", "end 0", "read 0", "begin 1", "end 1"}));
    }
    // Holds only because the row that hits the upper bound comes last; the schedule is carried on
    // from it.
    EXPECT_EQ(schedule.throughput, 50000.0);
    // A synchronous run is not timed; a set not yet ready is read again.
    work = {};
    request(1, 8, 8);
    run();
    EXPECT_EQ(work.timing, (std::vector<std::string>{"read 1"}));
}

} // namespace
} // namespace qorn::test
