// A translated game run end to end by a runner built with that game as its supported release:
// the real start-up sequence boots it, its boot thread starts a guest thread that reads the
// frame's clear colour from the disc image, and its one frame goes through the push-buffer
// to the renderer; the run ends at its frame limit with the summary line, the log records
// and the frame. The same game serves the place of the HUD cache, the restart, the controller
// timeline and the files that an automated run writes. A second game, run by its own runner,
// reaches the game's sound, input and graphics libraries, its vertical-blank callback and its
// save file.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/stat.h>

#include "host/file_lock.h"
#include "render/image.h"
#include "runner_process.h"
#include "support/synthetic_target.h"
#include "support/temp_directory.h"
#include "support/xiso_builder.h"

namespace qorn::test {
namespace {

const std::filesystem::path fixture_runner = QORN_FIXTURE_RUNNER_PATH;
const std::filesystem::path fixture_game = QORN_FIXTURE_GAME;
const std::filesystem::path bridge_runner = QORN_BRIDGE_RUNNER_PATH;
const std::filesystem::path bridge_game = QORN_BRIDGE_GAME;
const std::filesystem::path checked_files_runner = QORN_CHECKED_FILES_RUNNER_PATH;

// The pixel at a point of the guest's 640 x 480 frame, whatever the image's scale.
std::uint32_t pixel_at(const RgbaImage& image, std::uint32_t x, std::uint32_t y)
{
    const std::uint32_t scaled_x = x * image.width / 640;
    const std::uint32_t scaled_y = y * image.height / 480;
    const std::uint8_t* p = &image.pixels[(std::size_t{scaled_y} * image.width + scaled_x) * 4];
    return std::uint32_t{p[3]} << 24 | std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
}

// The game's disc: its executable and, little-endian, the clear colour 0xFF2050C0 that the
// end-to-end game's thread reads.
std::filesystem::path write_game_disc(const RunnerInstall& install, const std::filesystem::path& game = fixture_game)
{
    const std::filesystem::path disc = install.scratch() / "game.iso";
    XisoBuilder()
        .add_file("default.xbe", read_file(game))
        .add_file("colour.bin", std::vector<std::uint8_t>{0xC0, 0x50, 0x20, 0xFF})
        .build()
        .write(disc);
    return disc;
}

std::vector<std::string> game_arguments(const std::filesystem::path& disc, std::vector<std::string> more,
                                        const std::filesystem::path& game = fixture_game)
{
    std::vector<std::string> arguments{"--xbe", game.string(), "--disc", disc.string()};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

nlohmann::json json_file(const std::filesystem::path& path)
{
    return nlohmann::json::parse(read_file(path));
}

std::vector<std::string> phases_of(const std::string& log)
{
    std::vector<std::string> phases;
    for (const nlohmann::json& record : records_of(log, "startup_phase"))
        phases.push_back(record["phase"]);
    return phases;
}

TEST(RunnerEndToEnd, ATranslatedGameReadsTheDiscInAThreadAndDrawsItsFrame)
{
    RunnerInstall install(fixture_runner);
    const std::filesystem::path disc = write_game_disc(install);
    const std::filesystem::path frame = install.scratch() / "frame.png";
    const std::filesystem::path report = install.scratch() / "report.json";

    const RunnerOutcome outcome =
        run_runner(install, game_arguments(disc, {"--frames", "1", "--capture", frame.string(), "--report",
                                                  report.string()}));
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    ASSERT_FALSE(outcome.out.empty()) << outcome.err;
    ASSERT_EQ(outcome.out.back(), '\n');
    const nlohmann::json summary = nlohmann::json::parse(outcome.out);
    EXPECT_EQ(summary["boundary"], "Native window closed");
    EXPECT_GE(summary["frames"].get<std::uint64_t>(), 1u);
    EXPECT_GE(summary["draws"].get<std::uint64_t>(), 1u);
    EXPECT_GE(summary["presented_frames"].get<std::uint64_t>(), 1u);
    EXPECT_EQ(summary["capture_written"], true);
    EXPECT_EQ(summary["capture_error"], "");
    EXPECT_EQ(summary["controller_state"], nullptr);

    const std::string log = session_log_of(install.state(), outcome.pid);
    EXPECT_EQ(phases_of(log), (std::vector<std::string>{"SDL ready", "renderer ready", "settings ready", "game requested",
                                                "executable loaded", "platform ready", "first game frame"}))
        << log;
    const std::vector<nlohmann::json> ends = records_of(log, "run_end");
    ASSERT_EQ(ends.size(), 1u) << log;
    EXPECT_EQ(ends[0]["boundary"], "Native window closed");
    EXPECT_EQ(ends[0]["frames"], summary["frames"]);

    const nlohmann::json boot = json_file(report);
    EXPECT_EQ(boot["format"], "qorn-boot-v1");
    EXPECT_EQ(boot["passed"], true);

    const RgbaImage image = decode_image_rgba(frame);
    ASSERT_GE(image.width, 640u);
    ASSERT_GE(image.height, 480u);
    EXPECT_EQ(pixel_at(image, 20, 20), 0xFF2050C0u) << "the clear colour read from the disc";
    EXPECT_EQ(pixel_at(image, 200, 150), 0xFF00FF00u) << "the green quad";
    EXPECT_EQ(pixel_at(image, 400, 300), 0xFF2050C0u);
}

// The HUD cache goes with the settings that the run reads: beside a --settings file in a folder
// of the player's choice, and then not in the application folder, where it is beside the
// application folder's own settings otherwise. The renderer makes its folder as it starts.
TEST(RunnerEndToEnd, TheHudCacheIsMadeBesideTheSettingsOfTheRun)
{
    for (const bool chosen : {true, false}) {
        const char* what = chosen ? "a settings file in another folder" : "the application folder's settings";
        RunnerInstall install(fixture_runner);
        const std::filesystem::path disc = write_game_disc(install);
        const std::filesystem::path own = install.application() / "data/local";
        const std::filesystem::path other = install.scratch() / "chosen";
        std::filesystem::create_directories(other);
        std::vector<std::string> arguments{"--frames", "1"};
        if (chosen)
            arguments.insert(arguments.end(), {"--settings", (other / "settings.cfg").string()});
        const RunnerOutcome outcome = run_runner(install, game_arguments(disc, arguments));
        ASSERT_EQ(outcome.exit_code, 0) << what << ": " << outcome.err;
        EXPECT_TRUE(std::filesystem::is_directory((chosen ? other : own) / "hud-cache")) << what;
        EXPECT_FALSE(std::filesystem::exists((chosen ? own : other) / "hud-cache")) << what;
    }
}

// Whether the setup would find the file in use.
bool in_use(const std::filesystem::path& path)
{
    bool used = false;
    EXPECT_TRUE(host::query_file_in_use(path, used)) << path;
    return used;
}

// Waits until the restarted run has presented the game's first frame.
bool wait_for_restarted_game(RunnerChild& child)
{
    const auto deadline = std::chrono::steady_clock::now() + wait_limit;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const nlohmann::json& record : records_of(child.log(), "startup_phase"))
            if (record["phase"] == "first game frame" && record["restart"] == true)
                return true;
        if (!child.wait_for_log("\"restart\":true", wait_limit))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST(RunnerEndToEnd, TheFirstRunRestartsOnceAtItsFrameAndTheGameFilesStayHeldWhileItRuns)
{
    RunnerInstall install(fixture_runner);
    const std::filesystem::path disc = write_game_disc(install);
    const std::filesystem::path report = install.scratch() / "report.json";
    RunnerChild child(install,
                      game_arguments(disc, {"--restart-at", "1", "--seconds", run_seconds_limit, "--report",
                                            report.string()}),
                      Display::offscreen);
    ASSERT_TRUE(wait_for_restarted_game(child)) << child.log();
    EXPECT_TRUE(in_use(install.program())) << "the runner holds its own program";
    EXPECT_TRUE(in_use(fixture_game)) << "and the game's executable";
    EXPECT_TRUE(in_use(disc)) << "and its disc image";
    child.signal(SIGTERM);
    const RunnerOutcome outcome = child.finish();
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err << child.log();
    EXPECT_FALSE(in_use(disc)) << "released at the end";

    const std::string log = child.log();
    std::vector<bool> restarts;
    for (const nlohmann::json& record : records_of(log, "startup_phase"))
        if (record["phase"] == "SDL ready" || record["phase"] == "restart requested")
            restarts.push_back(record["restart"]);
    EXPECT_EQ(restarts, (std::vector<bool>{false, false, true})) << "start, restart, the restarted start";
    const std::vector<std::string> phases = phases_of(log);
    const auto restarted = std::find(phases.begin(), phases.end(), "restart requested");
    ASSERT_NE(restarted, phases.end());
    EXPECT_EQ(std::vector<std::string>(restarted + 1, phases.end()),
              (std::vector<std::string>{"SDL ready", "renderer ready", "settings ready", "game requested",
                                        "executable loaded", "platform ready", "first game frame"}))
        << "the restarted run boots at once and does not restart again";
    EXPECT_EQ(records_of(log, "run_end").size(), 1u) << "only the run that ended is recorded";
    EXPECT_EQ(std::count(outcome.out.begin(), outcome.out.end(), '\n'), 1) << outcome.out;
    EXPECT_EQ(nlohmann::json::parse(outcome.out)["boundary"], "Native window closed");
}

// Another program puts a file in the place of the executable and of the disc image right after
// the runner checked them (see fixture/checked_files_main.cpp): another file, or a pipe that
// nobody writes. The runner reads and holds the files it checked, and runs the game.
TEST(RunnerEndToEnd, TheFilesHeldAreTheFilesThatWereChecked)
{
    for (const bool pipe : {false, true}) {
        RunnerInstall install(checked_files_runner);
        const std::filesystem::path game = install.scratch() / "game.xbe";
        std::filesystem::copy_file(fixture_game, game);
        const std::filesystem::path disc = write_game_disc(install);
        const auto beside = [](const std::filesystem::path& path, const char* suffix) {
            return std::filesystem::path(path) += suffix;
        };
        for (const std::filesystem::path& file : {game, disc}) {
            if (pipe)
                ASSERT_EQ(::mkfifo(beside(file, ".swap").c_str(), 0600), 0);
            else
                write_file(beside(file, ".swap"), "another program's file");
        }
        const std::filesystem::path report = install.scratch() / "report.json";
        RunnerChild child(install,
                          game_arguments(disc, {"--seconds", run_seconds_limit, "--report", report.string()}, game),
                          Display::offscreen);
        ASSERT_TRUE(child.wait_for_log("\"first game frame\"", wait_limit)) << pipe << child.log();
        for (const std::filesystem::path& file : {game, disc}) {
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(beside(file, ".swap")))) << file;
            EXPECT_TRUE(in_use(beside(file, ".checked"))) << pipe << file;
            if (!pipe) {
                EXPECT_FALSE(in_use(file)) << file;
            }
        }
        child.signal(SIGTERM);
        const RunnerOutcome outcome = child.finish();
        EXPECT_EQ(outcome.exit_code, 0) << outcome.err << child.log();
        EXPECT_EQ(json_file(report)["passed"], true) << pipe;
    }
}

TEST(RunnerEndToEnd, AnAutomatedRunPlaysItsTimelineAndWritesWhatItWasAskedFor)
{
    RunnerInstall install(fixture_runner);
    const std::filesystem::path disc = write_game_disc(install);
    // The wait pulses A until the game's thread has read the disc (its flag in the game's data
    // at 0x0035000C is 1); the step after it counts from the tick the wait was met.
    const std::filesystem::path timeline = install.scratch() / "timeline.txt";
    write_file(timeline, "# after the disc read\nwait32 0x0035000C 0xFFFFFFFF 0x00000001 a\n0 b 0.5 -0.5\n");
    const std::filesystem::path performance = install.scratch() / "performance";
    const std::filesystem::path trace = install.scratch() / "trace.json";
    const RunnerOutcome outcome = run_runner(
        install, game_arguments(disc, {"--hidden", "--input", timeline.string(), "--stop-after-input", "--performance",
                                       performance.string(), "--performance-at", "0", "--trace-calls",
                                       trace.string()}));
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err << outcome.out;
    const nlohmann::json summary = nlohmann::json::parse(outcome.out);
    EXPECT_EQ(summary["boundary"], "Native window closed");
    EXPECT_EQ(summary["controller_steps"], 2);
    EXPECT_EQ(summary["controller_waits"], 1);
    EXPECT_EQ(summary["controller_complete"], true);
    EXPECT_EQ(summary["controller_state"]["mode"], 0) << "a motion sample of the game's memory";
    EXPECT_EQ(summary["audio_muted"], true);

    const std::string digest = sha256_text(read_file(fixture_game));
    EXPECT_EQ(json_file(trace)["format"], "qorn-call-trace-v1");
    const nlohmann::json window = json_file(performance / "window.json");
    EXPECT_EQ(window["format"], "qorn-window-state-v1");
    EXPECT_EQ(window["source_sha256"], digest);
    EXPECT_EQ(window["playing"], true);
    EXPECT_EQ(window["inputs_automated"], true);
    EXPECT_TRUE(std::filesystem::exists(performance / "settings.cfg"));
    EXPECT_FALSE(std::filesystem::exists(performance / "benchmark.json")) << "no benchmark was asked for";
    const std::vector<nlohmann::json> saved = records_of(session_log_of(install.state(), outcome.pid),
                                                         "performance_saved");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0]["directory"], performance.string());
}

TEST(RunnerEndToEnd, WhatAnAutomatedRunFallsShortOfEndsItWithCode3)
{
    RunnerInstall install(fixture_runner);
    const std::filesystem::path disc = write_game_disc(install);
    const std::filesystem::path motion = install.scratch() / "motion.json";
    const std::filesystem::path capture = install.scratch() / "capture";
    struct Case {
        std::vector<std::string> arguments;
        std::function<void(const nlohmann::json& summary)> check;
    } cases[] = {
        // The report is written all the same, with the samples it has.
        {{"--motion-report", motion.string(), "--motion-at", "1000", "--motion-frames", "2"},
         [&](const nlohmann::json&) {
             const nlohmann::json report = json_file(motion);
             EXPECT_EQ(report["format"], "qorn-motion-report-v1");
             EXPECT_EQ(report["source_sha256"], sha256_text(read_file(fixture_game)));
             EXPECT_EQ(report["refresh_rate"], 60);
             EXPECT_EQ(report["interpolation"], false);
             EXPECT_EQ(report["samples"], nlohmann::json::array());
         }},
        // The run ends before the tick at which the frame capture was to be asked for.
        {{"--capture-frame", capture.string(), "--capture-at", "1000"},
         [&](const nlohmann::json& summary) {
             EXPECT_EQ(summary["frame_capture"]["directory"], "");
             EXPECT_EQ(summary["frame_capture"]["complete"], false);
             EXPECT_FALSE(std::filesystem::exists(capture));
         }},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments{"--frames", "1"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const RunnerOutcome outcome = run_runner(install, game_arguments(disc, arguments));
        EXPECT_EQ(outcome.exit_code, 3) << c.arguments[0] << ": " << outcome.err;
        ASSERT_FALSE(outcome.out.empty()) << c.arguments[0] << ": " << outcome.err;
        const nlohmann::json summary = nlohmann::json::parse(outcome.out);
        EXPECT_EQ(summary["boundary"], "Native window closed") << "the run itself ended well";
        c.check(summary);
    }
}

// The game's boot thread writes the push-buffer's write position (0x0032B6B0) once it has
// read the disc: a write watch on it ends the run there with the crash record of the trap.
TEST(RunnerEndToEnd, AWriteWatchTrapsTheRunAtTheGamesWrite)
{
    RunnerInstall install(fixture_runner);
    const std::filesystem::path disc = write_game_disc(install);
    const RunnerOutcome outcome =
        run_runner(install, game_arguments(disc, {"--watch-write", "0x0032B6B0", "--frames", "1"}));
    const std::string log = session_log_of(install.state(), outcome.pid);
    if (outcome.exit_code == 1 && log.find("Memory watches are unsupported on this host") != std::string::npos)
        GTEST_SKIP() << "memory watches are unsupported here";
    EXPECT_EQ(outcome.exit_code, -1) << "ended by the trap: " << outcome.err;
    const std::vector<nlohmann::json> armed = records_of(log, "write_watch");
    ASSERT_EQ(armed.size(), 1u) << log;
    EXPECT_EQ(armed[0]["slot"], 0);
    EXPECT_EQ(armed[0]["guest_address"], "0x0032B6B0");
    const std::vector<nlohmann::json> crashes = records_of(log, "native_crash");
    ASSERT_EQ(crashes.size(), 1u) << log;
    EXPECT_EQ(crashes[0]["code"], "0x80000004");
    EXPECT_EQ(crashes[0]["debug_status"], "0x0000000000000001") << "slot 0 fired";
    EXPECT_EQ(crashes[0]["guest_available"], true) << "the boot thread was running";
    EXPECT_TRUE(records_of(log, "run_end").empty());
}

// The words of the bridge game's data that its vertical-blank callback and its pad reading
// keep (see bridge_game/game.s).
constexpr const char* vblank_calls_word = "0x00350000";
constexpr const char* vblank_ticks_word = "0x00350004";
constexpr const char* vblank_swaps_word = "0x00350008";

// The run's sound as the disk device wrote it: 48000 Hz stereo 32-bit float frames.
std::vector<float> sound_samples(const std::filesystem::path& path)
{
    const std::vector<std::uint8_t> bytes = read_file(path);
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

// A run with its sound on (no timeline, not hidden) of the game that reaches its libraries
// the way the game does: each effect is read from what the run leaves behind.
TEST(RunnerEndToEnd, TheBridgeGameCallsBackOnTheBlankPlaysItsSoundKeepsItsSaveAndPresents)
{
    RunnerInstall install(bridge_runner);
    const std::filesystem::path disc = write_game_disc(install, bridge_game);
    const std::filesystem::path frame = install.scratch() / "frame.png";
    const std::filesystem::path motion = install.scratch() / "motion.json";
    const std::filesystem::path sound = install.scratch() / "sound.raw";
    const auto started = std::chrono::steady_clock::now();
    const RunnerOutcome outcome = run_runner(
        install,
        game_arguments(disc,
                       {"--frames", "120", "--capture", frame.string(), "--motion-report", motion.string(),
                        "--motion-at", "90", "--motion-frames", "1", "--motion-watch", vblank_calls_word,
                        "--motion-watch", vblank_ticks_word, "--motion-watch", vblank_swaps_word},
                       bridge_game),
        Display::offscreen, true, sound);
    const auto lasted =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err << outcome.out;
    ASSERT_FALSE(outcome.out.empty()) << outcome.err;
    const nlohmann::json summary = nlohmann::json::parse(outcome.out);
    EXPECT_EQ(summary["boundary"], "Native window closed");
    EXPECT_EQ(summary["audio_muted"], false);

    // The callback the game keeps in the graphics library's variable runs again and again,
    // each time given the latest blank count (blanks that pass during one long guest slice
    // make one call) and the count of the frames presented. The sample is taken at the
    // game's step 90: at least a second and a half after the library started, and no later
    // than the run's end.
    const nlohmann::json report = json_file(motion);
    ASSERT_EQ(report["samples"].size(), 1u) << report.dump();
    const nlohmann::json& sample = report["samples"][0];
    const std::uint64_t calls = sample["watch"][0], ticks = sample["watch"][1], swaps = sample["watch"][2];
    EXPECT_GE(calls, 10u) << sample.dump();
    EXPECT_GE(ticks, calls) << "each call has a blank of its own";
    EXPECT_GE(ticks, 80u) << sample.dump();
    EXPECT_LE(ticks, static_cast<std::uint64_t>(lasted.count()) * 60 / 1000) << sample.dump();
    EXPECT_GE(swaps, 60u) << sample.dump();
    EXPECT_LE(swaps, sample["frame"].get<std::uint64_t>()) << sample.dump();

    // The save file the game wrote through the kernel's file services, whole.
    const std::vector<std::uint8_t> saved = read_file(install.application() / "data" / "user" / "UDATA" / "game.sav");
    EXPECT_EQ(saved, (std::vector<std::uint8_t>{'S', 'A', 'V', 'E', 1, 0, 0, 0, 0xA0, 0x60, 0x30, 0xFF}));

    // The last frame presented is cleared to the colour the game read back from its save.
    const RgbaImage image = decode_image_rgba(frame);
    EXPECT_EQ(pixel_at(image, 20, 20), 0xFF3060A0u) << "the clear colour read back from the save";
    EXPECT_EQ(pixel_at(image, 200, 150), 0xFF00FF00u) << "the green quad";

    // The looping square wave left the mixer, 64 frames high and 64 low, the same on both
    // sides: half of full scale less the buffer's default headroom of 6 dB.
    const float level = 0.5f * std::pow(10.0f, -600.0f / 2000.0f);
    const std::vector<float> samples = sound_samples(sound);
    ASSERT_GE(samples.size(), 2u * 48000u) << "a second of sound at least";
    float high = 0.0f, low = 0.0f;
    std::size_t edges = 0, uneven = 0;
    for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
        uneven += samples[i] != samples[i + 1] ? 1 : 0;
        high = std::max(high, samples[i]);
        low = std::min(low, samples[i]);
        if (i >= 2 && (samples[i] > 0) != (samples[i - 2] > 0))
            ++edges;
    }
    EXPECT_EQ(uneven, 0u);
    EXPECT_NEAR(high, level, 0.001f);
    EXPECT_NEAR(low, -level, 0.001f);
    EXPECT_GE(edges, 48000u / 64u) << "a second of the wave's edges";
}

// A run of the bridge game that plays the timeline, with the further arguments: its summary
// line, after the checks that the run ended well.
nlohmann::json bridge_timeline_summary(const std::string& timeline_text, std::vector<std::string> more)
{
    RunnerInstall install(bridge_runner);
    const std::filesystem::path disc = write_game_disc(install, bridge_game);
    const std::filesystem::path timeline = install.scratch() / "timeline.txt";
    write_file(timeline, timeline_text);
    more.insert(more.begin(), {"--input", timeline.string()});
    const RunnerOutcome outcome = run_runner(install, game_arguments(disc, more, bridge_game));
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err << outcome.out;
    const nlohmann::json summary = nlohmann::json::parse(outcome.out);
    EXPECT_EQ(summary["boundary"], "Native window closed");
    return summary;
}

// The timeline's pad reaches the bridge game through the input library: each wait is met
// only once the state the game read from pad 0 (its copy at 0x00350014: packet, buttons, the
// eight pressures, the sticks) shows what the timeline holds.
TEST(RunnerEndToEnd, TheBridgeGameReadsTheTimelinesPadThroughTheInputLibrary)
{
    // A wait holds nothing but its own pulses; the stick stays where a step puts it.
    const nlohmann::json summary =
        bridge_timeline_summary("# A fully pressed, then B alone\n"
                                "wait32 0x00350018 0x00FF0000 0x00FF0000 a\n"
                                "wait32 0x00350018 0xFFFF0000 0xFF000000 b\n"
                                "# then the left stick full right\n"
                                "0 none 1 0\n"
                                "wait32 0x00350020 0xFFFF0000 0x7FFF0000\n",
                                {"--stop-after-input", "--seconds", run_seconds_limit});
    EXPECT_EQ(summary["controller_waits"], 3);
    EXPECT_EQ(summary["controller_complete"], true);
}

// The bridge game presents its ring's last frame and then presents nothing more while its
// loop goes on (its word at 0x00350030 says so). The timeline's Back then opens the overlay
// over that frame, and the pad goes on to use its controls: held down, the cursor goes down
// to the row of buttons below the page list; held right, along it to its last, "Exit game";
// then A. Each is held for 150 of the game's steps, which can pass quickly while the game's
// clock catches up after its frames, so that the overlay's frames see it held and repeat it;
// towards the edges, so that a repeat cannot overshoot. The overlay answers: the window shows the frame with the
// overlay again and again (presentations beyond the game's frames), and the run ends at A,
// before the timeline's last step.
TEST(RunnerEndToEnd, TheOverlayStaysLiveOverAGameThatPresentsNothing)
{
    const nlohmann::json summary = bridge_timeline_summary("# the ring's last frame is presented\n"
                                                           "wait32 0x00350030 0xFFFFFFFF 0x00000001\n"
                                                           "0 back\n10 none\n"
                                                           "30 down\n180 none\n"
                                                           "200 right\n350 none\n"
                                                           "370 a\n400 none\n"
                                                           "# reached only by a run that the overlay did not end\n"
                                                           "700 none\n",
                                                           {"--seconds", run_seconds_limit});
    EXPECT_EQ(summary["frames"], 240) << "the ring's frames";
    EXPECT_GE(summary["presented_frames"].get<std::uint64_t>(), summary["frames"].get<std::uint64_t>() + 10)
        << summary.dump();
    EXPECT_EQ(summary["controller_complete"], false) << summary.dump();
    EXPECT_GE(summary["controller_steps"].get<std::uint64_t>(), 8u) << "A was held: " << summary.dump();
}

} // namespace
} // namespace qorn::test
