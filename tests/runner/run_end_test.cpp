// The end of a played run: the run_end record, the summary line with its keys in order and
// every value, and the exit code of each check an automated run can fail.
#include "runner/run_end.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

#include "render/renderer.h"

namespace qorn::test {
namespace {

// A result that passes run_exit_code with no checks asked for. Tests spoil one field of it and
// assign a new one to get back to this state.
Xbox::BootResult closed_result()
{
    Xbox::BootResult result;
    result.boundary = "Native window closed";
    // The leading zeros matter: the address is expected as eight hex digits, "0x00011234".
    result.cpu.eip = 0x00011234;
    result.frames = 12;
    result.draws = 34;
    result.steps = 5;
    result.epochs = 1;
    // 66.5 has an exact binary form, so the test can compare it for equality after it has been
    // written and parsed.
    result.milliseconds = 66.5;
    return result;
}

// The run_end record is compared as exact text, which fixes its key order and escaping. The
// summary line is parsed, and searched as text only where the printed digits matter.
TEST(RunEnd, RecordAndSummaryLine)
{
    Xbox::BootResult result = closed_result();
    // The quote inside the boundary shows that it is escaped; copied as it is, it would end the
    // JSON string early.
    result.boundary = "Native boundary at 0x0001\"2";
    EXPECT_EQ(format_run_end_record(result), "{\"type\":\"run_end\",\"boundary\":\"Native boundary at 0x0001\\\"2\","
                                             "\"guest_eip\":\"0x00011234\",\"frames\":12,\"draws\":34}");

    RendererStatus status;
    status.upscaled_hud = true;
    status.interface_textures = 3;
    // Printed with three decimals, this becomes 1.235.
    status.hud_step_gpu_milliseconds = 1.23456;
    RunSummary summary;
    summary.result = &result;
    summary.window_presentations = 11;
    summary.display_paced_frames = 2;
    summary.refresh_rate = 144;
    summary.source_seconds = 1.0 / 3.0;
    summary.presentation_seconds = std::numeric_limits<double>::quiet_NaN();
    // This is JSON text that has to land in the summary as an object, which is why its "mode" can
    // be read below.
    summary.controller_state = "{\"mode\":1}";
    summary.renderer = &status;
    summary.frame_capture.directory = "/captures/frame-1";
    summary.frame_capture.complete = true;
    const std::string line = format_run_summary(summary);
    ASSERT_EQ(line.back(), '\n');
    // The first line feed must also be the last character, so that the summary stays a single line
    // for whoever reads the output line by line.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    // The ordered type keeps the keys as they were written. Plain nlohmann::json sorts them, which
    // would make the comparison of the key list below meaningless.
    const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(line);
    std::vector<std::string> keys;
    for (const auto& item : parsed.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"boundary", "eip", "frames", "draws", "presented_frames",
                                              "display_paced_frames", "logic_hz", "native_scene_steps",
                                              "interpolation", "refresh_rate", "source_seconds",
                                              "presentation_seconds", "simulation_steps", "simulation_ms",
                                              "timing_epochs", "controller_steps", "controller_waits",
                                              "controller_complete", "controller_state", "audio_muted", "hud",
                                              "capture_written", "capture_error", "frame_capture"}));
    EXPECT_EQ(parsed["eip"], "0x00011234");
    EXPECT_EQ(parsed["presented_frames"], 11);
    EXPECT_EQ(parsed["logic_hz"], 60);
    EXPECT_EQ(parsed["refresh_rate"], 144);
    // The raw text is searched because parsing turns the number into a double and loses how many
    // digits were printed. The comma in the pattern proves that no further digit follows.
    EXPECT_NE(line.find("\"source_seconds\":0.333333,"), std::string::npos) << "six significant digits";
    EXPECT_TRUE(parsed["presentation_seconds"].is_null()) << "JSON has no NaN";
    EXPECT_EQ(parsed["simulation_ms"], 66.5);
    EXPECT_EQ(parsed["controller_state"]["mode"], 1);
    EXPECT_EQ(parsed["hud"]["enabled"], true);
    EXPECT_EQ(parsed["hud"]["marked"], 3);
    // The closing brace ends the number after three decimals and also fixes this key as the last
    // one of its object.
    EXPECT_NE(line.find("\"step_gpu_ms\":1.235}"), std::string::npos);
    EXPECT_EQ(parsed["frame_capture"]["directory"], "/captures/frame-1");
    EXPECT_EQ(parsed["frame_capture"]["complete"], true);
    EXPECT_EQ(parsed["frame_capture"]["window_error"], "");
}

// Only the result is set here. A run that had no timeline to play must not look like one that was
// cut short, so completeness is true with zero steps.
TEST(RunEnd, WithoutATimelineTheControllerIsCompleteAndItsStateNull)
{
    const Xbox::BootResult result = closed_result();
    RunSummary summary;
    summary.result = &result;
    const nlohmann::json parsed = nlohmann::json::parse(format_run_summary(summary));
    EXPECT_TRUE(parsed["controller_state"].is_null());
    EXPECT_EQ(parsed["controller_complete"], true);
    EXPECT_EQ(parsed["controller_steps"], 0);
}

// Each case departs from a passing run in one respect, so a 3 can be traced to that respect alone.
TEST(RunEnd, EveryCheckTurnsAShortfallIntoExitCode3)
{
    Xbox::BootResult result = closed_result();
    RunSummary summary;
    // The summary holds a pointer, so later assignments to `result` are seen by run_exit_code
    // without setting this again.
    summary.result = &result;
    EXPECT_EQ(run_exit_code(summary, {}), 0);

    result.boundary = "Native window closed ";
    EXPECT_EQ(run_exit_code(summary, {}), 3) << "the boundary compares exactly";
    // A whole new result removes the altered boundary, leaving the capture error as the only
    // reason for the next 3.
    result = closed_result();
    result.capture_error = "no frame";
    EXPECT_EQ(run_exit_code(summary, {}), 3);
    result = closed_result();

    struct Case {
        const char* what;
        RunChecks checks;
        int code;
    };
    RunChecks failed_save;
    failed_save.last_error = "Performance capture write failed";
    RunChecks benchmark;
    benchmark.benchmark = true;
    RunChecks motion;
    motion.motion_report = true;
    // The pair of cases brackets the limit: 119 samples for 120 frames fail, 120 for 120 pass.
    motion.motion_frames = 120;
    motion.motion_samples = 119;
    RunChecks motion_met = motion;
    motion_met.motion_samples = 120;
    RunChecks performance;
    performance.performance = true;
    RunChecks stop_after_input;
    stop_after_input.stop_after_input = true;
    RunChecks capture;
    capture.capture_frame = "/captures/frame";
    const Case cases[] = {
        {"failed performance save", failed_save, 3}, {"benchmark incomplete", benchmark, 3},
        {"too few motion samples", motion, 3},        {"all motion samples", motion_met, 0},
        {"nothing saved", performance, 3},            {"timeline not played", stop_after_input, 3},
        {"capture never requested", capture, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run_exit_code(summary, c.checks), c.code) << c.what;

    // A requested capture passes when it is complete, whole, without a window error and in the
    // folder that was asked for. The steps below break one of these at a time and restore it
    // before the next, so that no two failures overlap.
    summary.frame_capture.requested = true;
    summary.frame_capture.directory = "/captures/frame";
    summary.frame_capture.complete = true;
    EXPECT_EQ(run_exit_code(summary, capture), 0);
    summary.frame_capture.truncated = true;
    EXPECT_EQ(run_exit_code(summary, capture), 3);
    summary.frame_capture.truncated = false;
    summary.frame_capture.window_error = "The game window has no drawable area";
    EXPECT_EQ(run_exit_code(summary, capture), 3);
    summary.frame_capture.window_error.clear();
    // A complete capture in another folder does not satisfy the check.
    summary.frame_capture.directory = "/captures/other";
    EXPECT_EQ(run_exit_code(summary, capture), 3);
}

} // namespace
} // namespace qorn::test
