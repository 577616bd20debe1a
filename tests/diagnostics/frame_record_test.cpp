// The per-frame record: the watch list's value forms, the motion sample's defaults where the
// game's records are missing, the upscaling burst records, the first frame, the frame limit
// and the frame handed to the performance recorder.
#include "diagnostics/frame_record.h"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "runtime/memory.h"
#include "support/logging_child.h"
#include "support/performance_fixture.h"

namespace qorn::test {
namespace {

// 16 MiB of guest RAM at guest address 0.
struct GuestRam {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(16u << 20);
    Memory memory{0, bytes};

    void put32(std::uint32_t address, std::uint32_t value) { std::memcpy(&bytes[address], &value, 4); }
    void put_float(std::uint32_t address, float value) { std::memcpy(&bytes[address], &value, 4); }
};

TEST(FrameRecord, WatchesByLength)
{
    GuestRam ram;
    ram.put32(0x1000, 0xDEADBEEF);
    for (std::uint32_t i = 0; i < 300; ++i)
        ram.bytes[0x2000 + i] = static_cast<std::uint8_t>(i);
    const std::vector<WatchRange> watches = {{0x1000, 4}, {0x2000, 2}, {0x2000, 256}, {0x2000, 257}, {0x02000000, 4},
                                             {0x00FFFFFE, 4}};
    const std::string text = format_watch_list(ram.memory, watches);
    const nlohmann::json list = nlohmann::json::parse("[" + text + "]");
    EXPECT_EQ(list[0], 0xDEADBEEFu);
    EXPECT_EQ(list[1], "0001");
    EXPECT_EQ(list[2].get<std::string>().size(), 512u);
    // FNV-1a of the bytes 0, 1, ..., 256 (the last wraps to 0).
    std::uint64_t hash = 0xCBF29CE484222325ull;
    for (std::uint32_t i = 0; i < 257; ++i)
        hash = (hash ^ static_cast<std::uint8_t>(i)) * 0x100000001B3ull;
    EXPECT_EQ(list[3], fmt::format("{:016X}", hash));
    EXPECT_TRUE(list[4].is_null());
    EXPECT_TRUE(list[5].is_null());
}

TEST(FrameRecord, TheMotionSampleFallsBackWhereRecordsAreMissing)
{
    GuestRam ram;
    // No ball record (a pointer of 0xFFFF names none); scene numbers only in mode 8.
    ram.put32(0x00738EF4, 0xFFFF);
    ram.put32(0x006C9354, 8);
    ram.put32(0x00567A98, 0x00100000);
    ram.bytes[0x0010000C] = 2;
    ram.bytes[0x0010000E] = 5;
    ram.put_float(0x0073F1A0, std::numeric_limits<float>::quiet_NaN());
    nlohmann::json sample = nlohmann::json::parse(
        "{" + format_motion_sample(ram.memory, 3, 7, 0.25, 1.0 / 60.0, 0, 0));
    EXPECT_EQ(sample["frame"], 3);
    EXPECT_EQ(sample["ticks"], 7);
    EXPECT_EQ(sample["seconds"], 0.25);
    EXPECT_EQ(sample["scene"], 2 * 23 + 5);
    EXPECT_EQ(sample["animation_frame"], -1.0);
    EXPECT_EQ(sample["animation_speed"], -1.0);
    EXPECT_EQ(sample["ball"].dump(), "[0,0,0]");
    // A guest NaN is not a JSON number.
    EXPECT_TRUE(sample["camera"][2].is_null());
    EXPECT_EQ(sample["camera_matrix"].size(), 12u);
    EXPECT_EQ(sample["movie_sync"], false);

    // The ball record and its animation record, with a value that is not finite.
    ram.put32(0x00738EF4, 0x80200000);
    ram.put32(0x00200000 + 12, 0x00300000);
    ram.put32(0x00200000 + 136, 4);
    ram.put_float(0x00200000 + 128, 1.5f);
    ram.put_float(0x00300000 + 76, std::numeric_limits<float>::infinity());
    ram.put_float(0x00300000 + 72, 0.5f);
    ram.put32(0x006C9364, 1);
    sample = nlohmann::json::parse("{" + format_motion_sample(ram.memory, 4, 8, 0.5, 0.0, 0, 0));
    EXPECT_EQ(sample["ball_state"], 4);
    EXPECT_EQ(sample["ball"][0], 1.5);
    EXPECT_EQ(sample["animation_frame"], -1.0);
    EXPECT_EQ(sample["animation_speed"], 0.5);
    EXPECT_EQ(sample["scene"], -1);
}

TEST(FrameRecord, BurstsFirstFrameLimitAndMotionLines)
{
    FakePerformanceClock clock(0);
    const ChildRun run = run_child([&] {
        GuestRam ram;
        PerformanceRecorder recorder = clock.recorder();
        start_performance_capture(recorder, "", 60, 1, 0, {});
        FrameRecordState state;
        state.frame_limit = 3;
        state.motion_log = true;
        state.motion_first_frame = 122;
        state.motion_record_limit = 2;
        state.watches = {{0x1000, 4}};
        std::vector<std::string> activity;
        int stops = 0;
        for (std::uint64_t tick = 1; tick <= 125; ++tick) {
            FrameRecordInput input;
            input.now_ns = static_cast<std::int64_t>(tick) * 1'000'000;
            input.ticks = tick;
            input.memory = &ram.memory;
            input.recorder = &recorder;
            input.activity = [&](const std::string& text) { activity.push_back(text); };
            input.stop = [&] { ++stops; };
            // Upscaling work from frame 2 to frame 121.
            input.upscaling.pending = tick >= 2 && tick <= 121 ? 5 : 0;
            input.upscaling.step_gpu_ms = 1.25;
            input.upscaling.textures = 9;
            record_game_frame(state, input);
        }
        if (activity != std::vector<std::string>{"first game frame"} || stops != 1
            || recorder.record->header.frame_count != 125 || recorder.record->frames[0].id != 1)
            _exit(5);
    });
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    std::vector<nlohmann::json> records;
    for (std::size_t i = 1; i < run.lines.size(); ++i)
        records.push_back(nlohmann::json::parse(run.lines[i]));
    ASSERT_EQ(records.size(), 5u);
    // The burst began on frame 2: its 60th and 120th frames report progress.
    EXPECT_EQ(records[0]["type"], "hud_upscaling_progress");
    EXPECT_EQ(records[0]["frame"], 61);
    EXPECT_EQ(run.lines[1], R"({"type":"hud_upscaling_progress","frame":61,"pending":5,"finished":0,)"
                            R"("step_gpu_ms":1.250,"budget":0,"work":0,"units":0,"rate":0.000,"waiting":0,"network":0})");
    EXPECT_EQ(records[1]["frame"], 121);
    EXPECT_EQ(run.lines[3], R"({"type":"hud_upscaling","first_frame":2,"last_frame":122,"textures":9,)"
                            R"("reused_total":0,"bytes":0})");
    // Motion lines from tick 122, two at most, with their watch list first.
    EXPECT_EQ(run.lines[4].rfind(R"({"watch":[0],"frame":122,"ticks":122,"seconds":0.121000000,)", 0), 0u);
    EXPECT_EQ(records[4]["frame"], 123);
}

} // namespace
} // namespace qorn::test
