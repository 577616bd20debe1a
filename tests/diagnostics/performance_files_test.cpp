// The three files of a performance recording: the binary record read back whole, the text
// summary line by line, and the JSON summary with its statistics, limits and lists.
#include "diagnostics/performance_files.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/error_text.h"
#include "support/performance_fixture.h"
#include "support/temp_directory.h"

namespace qorn::test {
namespace {

// Goes through the raw bytes rather than a text stream, so the string holds exactly what is on
// disk, line ends included.
std::string text_of(const std::filesystem::path& path)
{
    const std::vector<std::uint8_t> bytes = read_file(path);
    return {bytes.begin(), bytes.end()};
}

// getline drops the line ends, and a newline at the very end of the text adds no empty last entry,
// so the count equals the number of written lines.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

TEST(PerformanceFiles, TheRecordIsWrittenAndReadBackWhole)
{
    FakePerformanceClock clock(0);
    PerformanceRecorder recorder = sample_performance_recording(clock);
    TempDirectory folder;
    // Two levels below the temporary folder, so the write has to create the parent directory as
    // well as its own.
    const auto directory = folder / "nested" / "performance-1-2";
    write_performance_capture(recorder, directory);

    const PerformanceHeader& header = recorder.record->header;
    // The header takes 424 bytes, then come 5 frames of 376, 7 checkpoints of 16, 2 resource
    // samples of 128 and the whole operation table: 424 + 1880 + 112 + 256 + 65536 = 68208 bytes.
    // A change to the size of any stored structure shows up here first.
    EXPECT_EQ(std::filesystem::file_size(directory / "performance.bin"),
              424u + 376u * 5 + 16u * 7 + 128u * 2 + 65536u);
    const PerformanceFile file = read_performance_capture(directory / "performance.bin");
    EXPECT_EQ(file.header.operation_capacity, 2048u);
    EXPECT_EQ(file.header.frame_count, 5u);
    EXPECT_EQ(file.header.duration_ns, header.duration_ns);
    EXPECT_STREQ(file.header.gpu, "Sample \"GPU\"");
    ASSERT_EQ(file.frames.size(), 5u);
    EXPECT_EQ(file.frames[2].gpu_ns[0], 3'000'000u);
    EXPECT_EQ(file.checkpoints[6].address, 0x00011000u);
    EXPECT_EQ(file.resources[1].local_gpu_bytes, 2000u);
    // The table is stored with its empty slots, so its length is the capacity of 2048 and not the
    // number of operations seen. At 32 bytes a slot that makes the 65536 bytes compared below.
    EXPECT_EQ(file.operations.size(), 2048u);
    EXPECT_EQ(std::memcmp(file.operations.data(), recorder.record->operations, 65536), 0);

    // A second write to the same place must fail instead of replacing the earlier recording.
    EXPECT_EQ(error_of([&] { write_performance_capture(recorder, directory); }), "Performance capture already exists");
    PerformanceRecorder empty;
    // A recorder that never started has nothing to write. The check has to come before any
    // directory is made, as the next line shows.
    EXPECT_EQ(error_of([&] { write_performance_capture(empty, folder / "other"); }), "No performance recording");
    EXPECT_FALSE(std::filesystem::exists(folder / "other"));
}

TEST(PerformanceFiles, TheTextSummaryNamesFramesMemoryAndWorkAreas)
{
    FakePerformanceClock clock(0);
    PerformanceRecorder recorder = sample_performance_recording(clock);
    TempDirectory folder;
    write_performance_capture(recorder, folder.path());
    const std::vector<std::string> lines = lines_of(text_of(folder / "performance.txt"));
    // The whole report is compared, so any change of wording, order or rounding must be repeated
    // here. Entry 1 is left empty because it depends on the machine that runs the test.
    const std::vector<std::string> expected = {
        "Tumblewick performance capture",
        "", // the host's processor
        "60 Hz, 2x resolution, interpolation off, VSync on",
        "5 game-frame records, 7 guest checkpoint samples, 0.695 seconds",
        "Recorder storage: 13452048 bytes. Diagnostics are opt-in.",
        "Scene frames use native time-scaled updates; rules retain their 60 Hz clock. No rendered-frame interpolation.",
        "See performance.json for frame percentiles, resource trends, hot operations and original code addresses.",
        "Work time excludes intentional frame pacing and scheduler idle. Present can include display/driver waits.",
        "GPU timings sum measured command spans, excluding idle gaps and the settings overlay. Check coverage before "
        "comparing to the frame budget.",
        "Checkpoint sampling is cooperative; it does not measure exact function costs. Kernel IDs are ordinals, "
        "platform IDs are original addresses, draw IDs are prepared shader handles.",
        "",
        "Game frames: median 20.000 ms; 99th percentile 30.000 ms; slowest 30.000 ms. Target: 16.667 ms.",
        "Peak process RAM: 123.0 MiB working set, 45.0 MiB private resident memory.",
        "",
        "Work areas, largest first (exclusive main-thread wall time):",
        "  guest code: 46.000 ms",
        "  GPU waits: 4.000 ms",
        "  kernel services: 2.000 ms",
        "Waiting: frame pacing 8.000 ms; scheduler/idle 0.000 ms. Recorder sampling/collection: 0.000 ms.",
        "GPU completion waits (including small operations omitted from the hot list):",
        "  completion polling: 1 calls, 4.000 ms",
    };
    // Has to stop the test on a mismatch, because the loop indexes expected with positions taken
    // from lines.
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i != 1) {
            EXPECT_EQ(lines[i], expected[i]) << "line " << i + 1;
        }
    }
    // The processor part varies, but the separator and the GPU name come from the fixture. The
    // quotes in the name stand unescaped in the text form.
    EXPECT_TRUE(lines[1].ends_with(" / Sample \"GPU\""));
}

TEST(PerformanceFiles, TheJsonSummaryCountsGameFramesOnly)
{
    FakePerformanceClock clock(0);
    PerformanceRecorder recorder = sample_performance_recording(clock);
    const std::string text = format_performance_json(performance_data_of(*recorder.record));
    ASSERT_TRUE(text.ends_with("]}\n"));
    // The first newline is also the last character, so the whole document is one line.
    EXPECT_EQ(text.find('\n'), text.size() - 1);
    // The ordered variant keeps the keys as they were written, which the checks of position and
    // the dumps below depend on. A sorting object would put work_wall_time after sampling.
    const nlohmann::ordered_json json = nlohmann::ordered_json::parse(text);
    const auto& summary = json["summary"];
    std::vector<std::string> keys;
    for (const auto& [key, value] : summary.items())
        keys.push_back(key);
    EXPECT_EQ(keys.front(), "capture_platform");
    EXPECT_EQ(keys[6], "format");
    EXPECT_EQ(keys.back(), "sampling");
    EXPECT_EQ(keys.size(), 40u);

    EXPECT_EQ(summary["format"], "qorn-performance-summary-v1");
    EXPECT_EQ(summary["capture_platform"], "linux-x86_64");
    EXPECT_EQ(summary["private_memory_kind"], "resident");
    EXPECT_TRUE(summary["simulation_hz"].is_null());
    EXPECT_EQ(summary["logic_hz"], 60);
    EXPECT_EQ(summary["timing_model"], "native_scene_steps");
    EXPECT_EQ(summary["duration_ms"], 695.0);
    // Three of the five frames count: the partial first one and the excluded diagnostic one are
    // left out. By nearest rank the median is the 2nd of 3 sorted values, and both percentiles
    // round up to the 3rd, so they equal the maximum.
    EXPECT_EQ(summary["source_intervals"].dump(),
              R"({"samples":3,"median_ms":20.0,"p95_ms":30.0,"p99_ms":30.0,"max_ms":30.0})");
    EXPECT_EQ(summary["work_wall_time"]["p95_ms"], 22.0);
    EXPECT_EQ(summary["measured_gpu_spans"]["samples"], 1);
    EXPECT_EQ(summary["frames_over_budget"], 2);
    EXPECT_EQ(summary["frames_over_20_ms"], 1);
    EXPECT_EQ(summary["diagnostic_frames_excluded"], 1);
    // Complete, partial and pending add up to 1 + 1 + 3 = 5, so unlike the interval statistics
    // these three counts take in every frame. Only the complete one supplies a sample to
    // measured_gpu_spans.
    EXPECT_EQ(summary["gpu_complete_frames"], 1);
    EXPECT_EQ(summary["gpu_partial_frames"], 1);
    EXPECT_EQ(summary["gpu_pending_frames"], 3);
    // The phase and counter totals take every frame, the excluded one too.
    EXPECT_EQ(summary["phases"][16]["name"], "capture IO");
    EXPECT_EQ(summary["phases"][16]["wall_ms"], 6.0);
    EXPECT_EQ(summary["counters"]["draws"], 15);
    EXPECT_EQ(summary["counters"]["displayed_frames"], 5);
    EXPECT_EQ(summary["hot_operations"][0]["phase"], "guest code");
    EXPECT_EQ(summary["hot_operations"][1]["name"], "completion polling");
    // 0xBB is 187, the kernel ordinal of NtClose; ids are printed as eight hexadecimal digits
    // whatever they stand for.
    EXPECT_EQ(summary["hot_operations"][2]["id"], "0x000000BB");
    EXPECT_EQ(summary["hot_operations"][2]["name"], "NtClose");
    // Frame pacing took 8 ms, more than the 4 ms of completion polling, so it would rank near the
    // top if waiting by choice were not filtered out of the list.
    for (const auto& operation : summary["hot_operations"])
        EXPECT_NE(operation["phase"], "frame pacing");
    EXPECT_EQ(summary["gpu_wait_operations"].dump(),
              R"([{"id":"0x00000001","name":"completion polling","calls":1,"exclusive_wall_ms":4.0}])");
    // The seven checkpoint samples are grouped by address, 4 + 3, rather than listed one by one.
    EXPECT_EQ(summary["guest_checkpoint_samples"].dump(),
              R"([{"address":"0x00011000","samples":4},{"address":"0x00012000","samples":3}])");
    EXPECT_TRUE(summary["process_cpu_percent_machine"].is_null());
    EXPECT_EQ(summary["peak_working_set_bytes"], FakePerformanceClock::working_set);
    EXPECT_EQ(summary["peak_local_gpu_bytes"], 2000);

    // Seventeen phases have the indices 0 to 16, which makes "capture IO" above the last one and
    // 17 the first invalid value.
    EXPECT_EQ(json["phase_columns"].size(), 17u);
    EXPECT_EQ(json["counter_columns"][21], "audio_batches_over_budget");
    EXPECT_EQ(json["frames"].size(), 5u);
    EXPECT_EQ(json["frames"][0]["partial"], true);
    // The per-frame rows keep integer nanoseconds; only the summary is converted to milliseconds.
    EXPECT_EQ(json["frames"][2]["gpu_ns"].dump(), "[3000000,0,0]");
    EXPECT_EQ(json["resources"][1]["valid_flags"], 41);
}

// Edge cases of the derived values, on records set up field by field.
TEST(PerformanceFiles, RatesBudgetsAndMissingFrames)
{
    FakePerformanceClock clock(0);
    PerformanceRecorder recorder = clock.recorder();
    // The refresh rate of 0 stands for no limit: the text says "Unlimited" and the display has no
    // frame budget to report.
    start_performance_capture(recorder, "", 0, 1, 0, {});
    clock.now = 7'000'000;
    perf_end_frame(recorder, 1, {});
    perf_sample_resources(recorder, 0, 0, 0, 0, 0, 0, 0, 0);
    stop_performance_capture(recorder);
    PerformanceData data = performance_data_of(*recorder.record);

    // Only the partial first frame: no game-frame line, statistics of no samples.
    EXPECT_EQ(format_performance_text(data).find("Game frames"), std::string::npos);
    // This object type sorts its keys, so the dump below starts with max_ms although the writer
    // puts samples first.
    auto summary = nlohmann::json::parse(format_performance_summary(data));
    EXPECT_EQ(summary["source_intervals"].dump(),
              R"({"max_ms":0.0,"median_ms":0.0,"p95_ms":0.0,"p99_ms":0.0,"samples":0})");
    EXPECT_TRUE(summary["display_frame_budget_ms"].is_null());
    EXPECT_TRUE(summary["source_frame_budget_ms"].is_null());
    EXPECT_EQ(summary["frames_over_budget"], 0);
    EXPECT_TRUE(summary["main_thread_cpu_percent_one_core"].is_null());
    // The newline in the search string ties the match to the start of a line.
    EXPECT_NE(format_performance_text(data).find("\nUnlimited, 1x resolution"), std::string::npos);

    struct Case {
        std::uint32_t model, refresh;
        const char* budget;
    };
    // Models 3 and 7 follow the display: 1000 / 144 = 6.944444 ms and 1000 / 75 = 13.333333 ms. At
    // 50 Hz the budget stays at 1000 / 60 = 16.666667 ms instead of growing to 20, and model 1
    // keeps that value even at 144 Hz.
    for (const Case& c : {Case{3, 144, "6.944444"}, Case{3, 50, "16.666667"}, Case{1, 144, "16.666667"},
                          Case{7, 75, "13.333333"}}) {
        data.header.timing_model = c.model;
        data.header.refresh_rate = c.refresh;
        const std::string text = format_performance_summary(data);
        // Searches the text instead of parsing it, so the six printed decimals are checked too.
        EXPECT_NE(text.find(std::string("\"source_frame_budget_ms\":") + c.budget), std::string::npos)
            << c.model << " " << c.refresh;
    }
}

TEST(PerformanceFiles, CpuShareNeedsTwoTimedSamples)
{
    PerformanceHeader header{};
    header.logical_processors = 4;
    std::vector<ResourceSample> samples(2);
    // The samples lie 2 s apart. The process used 4 s of processor time out of 2 s on 4
    // processors, 4 / 8 = 50 %, while the main thread used 1 s out of 2 s on a single core, also
    // 50 %.
    samples[0].time_ns = 1'000'000'000;
    samples[1].time_ns = 3'000'000'000;
    samples[0].process_cpu_ns = 1'000'000'000;
    samples[1].process_cpu_ns = 5'000'000'000;
    samples[0].main_thread_cpu_ns = 0;
    samples[1].main_thread_cpu_ns = 1'000'000'000;
    for (ResourceSample& sample : samples)
        sample.valid_flags = resource_process_cpu_valid | resource_main_thread_cpu_valid;
    PerformanceData data;
    data.header = header;
    // The second summary below expects the later edits of samples without another assignment, so
    // data has to refer to these elements, and the vector must outlive it.
    data.resources = samples;
    auto summary = nlohmann::json::parse(format_performance_summary(data));
    EXPECT_EQ(summary["process_cpu_percent_machine"], 50.0);
    EXPECT_EQ(summary["main_thread_cpu_percent_one_core"], 50.0);
    // Counters that went backwards, and a sample without the bit, give nothing.
    samples[1].process_cpu_ns = 0;
    // Drops the main-thread bit from the later sample only. Its time still reads 1 s more than the
    // first, so the null result shows that both samples need the bit.
    samples[1].valid_flags = resource_process_cpu_valid;
    summary = nlohmann::json::parse(format_performance_summary(data));
    EXPECT_TRUE(summary["process_cpu_percent_machine"].is_null());
    EXPECT_TRUE(summary["main_thread_cpu_percent_one_core"].is_null());
}

TEST(PerformanceFiles, MalformedFilesAreRefusedWithTheReadersMessages)
{
    FakePerformanceClock clock(0);
    PerformanceRecorder recorder = sample_performance_recording(clock);
    const std::vector<std::uint8_t> good = performance_file_bytes(*recorder.record);
    // Shows that the unchanged bytes parse, so each refusal below is due to the altered words
    // alone.
    EXPECT_EQ(parse_performance_capture(good).frames.size(), 5u);
    struct Case {
        const char* name;
        std::size_t offset;
        std::uint32_t value;
        const char* message;
    };
    // Copies bytes, so the offset needs no alignment; the caller must leave four bytes of room
    // after it.
    const auto put = [](std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
        std::memcpy(bytes.data() + at, &value, 4);
    };
    // Most cases spoil one header word. A frame size of 375 is one short of the real 376, a table
    // size of 1024 is half the stored 2048, and a sample count of 6 fits neither the 7 checkpoints
    // nor the 2 resource samples.
    for (const Case& c : {
             Case{"magic", 0, 0x4E524351, "Unsupported performance capture layout"},
             Case{"frame size", 8, 375, "Unsupported performance capture layout"},
             Case{"frame count", 0x18, 32769, "Unsupported performance capture layout"},
             Case{"table size", 0x24, 1024, "Unsupported performance capture layout"},
             Case{"sample count", 0x1C, 6, "Unsupported performance capture layout"},
             Case{"unterminated cpu", 0x60 + 60, 0x41414141, "Unsupported performance capture layout"},
         }) {
        std::vector<std::uint8_t> bytes = good;
        // All 64 bytes of the field from 0x60 to 0xA0 are filled, since a single zero left
        // anywhere in it would still end the string.
        if (std::string_view(c.name) == "unterminated cpu")
            for (std::size_t i = 0x60; i < 0xA0; i += 4)
                put(bytes, i, c.value);
        else
            put(bytes, c.offset, c.value);
        EXPECT_EQ(error_of([&] { parse_performance_capture(bytes); }), c.message) << c.name;
    }
    // 100 bytes do not even hold the 424-byte header, so the bounds check answers before the
    // layout check can.
    std::vector<std::uint8_t> short_file(good.begin(), good.begin() + 100);
    EXPECT_EQ(error_of([&] { parse_performance_capture(short_file); }), "Performance capture exceeds its bounds");
    std::vector<std::uint8_t> phase = good;
    // The operation table is the last part of the file, so its start is found from the end,
    // whatever the number of frames and samples before it.
    const std::size_t table = good.size() - 65536;
    for (std::size_t at = table; at < good.size(); at += 32)
        if (phase[at + 24] != 0) {
            // Puts 17, one past the last phase, into the first slot whose byte at 24 is not zero.
            // The sizes and the header remain valid, so only the check of the table's contents can
            // refuse the file.
            put(phase, at + 16, 17);
            break;
        }
    EXPECT_EQ(error_of([&] { parse_performance_capture(phase); }), "Invalid performance phase");
}

} // namespace
} // namespace qorn::test
