// The run's per-tick callback over a real kernel state, settings record, overlay and input
// service, with the window's events and focus, the input throttle's clock and the run's
// clocks played by the test: the hot keys and what the overlay takes of them, the recording
// limit, the settings handed to the input service, the audio and the kernel state, presence,
// the report of a failed frame capture, the overlay's redraws over a game that presents
// nothing and the rules that end the run.
#include "runner/window_pump.h"

#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <deque>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "diagnostics/capture_request.h"
#include "input/input_service.h"
#include "kernel/state.h"
#include "nv2a/capture.h"
#include "nv2a/gpu.h"
#include "overlay/settings_overlay.h"
#include "presence/discord_activity.h"
#include "recording/performance_recorder.h"
#include "render/renderer.h"
#include "settings/settings.h"
#include "support/error_text.h"
#include "support/kernel_state_fixture.h"
#include "support/private_display.h"
#include "support/performance_fixture.h"
#include "support/temp_directory.h"

namespace qorn::test {
namespace {

constexpr std::uint64_t throttle_start = 1'000'000'000;

// The input service reads its throttle clock through a plain function.
std::uint64_t input_now = throttle_start;
std::uint64_t input_clock()
{
    return input_now;
}

host::Event key_down(int scancode, bool repeat = false)
{
    host::Event event;
    event.kind = host::EventKind::key_down;
    event.scancode = scancode;
    event.repeat = repeat;
    return event;
}

host::Event event_of(host::EventKind kind)
{
    host::Event event;
    event.kind = kind;
    return event;
}

class WindowPumpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        default_settings(settings, folder.path());
        overlay.settings = &settings;
        overlay.open = false;
        overlay.game_running = true;
        input_now = throttle_start;
        input.clock = input_clock;
        reset_default_bindings(input.bindings);
        // Polled within the throttle's 8 ms: only a cleared throttle lets the next poll through.
        input.last_poll = throttle_start - 1'000'000;
        game = &kernel.build();

        pump.game = game;
        pump.overlay = &overlay;
        pump.input = &input;
        pump.settings = &settings;
        pump.next_event = [this](host::Event& event) {
            if (events.empty())
                return false;
            event = events.front();
            events.pop_front();
            return true;
        };
        pump.focus = [this](host::Window*) { return focus; };
        pump.capture_request = [this] { ++capture_requests; };
        pump.toggle_performance = [this] { ++performance_toggles; };
        pump.clock = [this] { return now; };
        pump.deadline = std::numeric_limits<std::int64_t>::max();
        pump.disc_image = folder / "missing.iso";
    }

    // One pass on a tick that is no presence tick.
    bool run(std::uint64_t tick = 1) { return window_pump(pump, tick); }

    TempDirectory folder;
    Settings settings;
    SettingsOverlay overlay;
    InputService input;
    KernelFixture kernel;
    Xbox::State* game = nullptr;
    WindowPumpState pump;

    std::deque<host::Event> events;
    host::WindowFocus focus{true, true};
    std::int64_t now = 0;
    int capture_requests = 0;
    int performance_toggles = 0;
};

TEST_F(WindowPumpTest, HotKeysActOnFreshPressesTheOverlayLeaves)
{
    struct Case {
        const char* name;
        std::vector<host::Event> events;
        int capture_row; // the overlay's binding capture; -1 none
        int captures;
        int toggles;
    };
    host::Event f8_up = key_down(f8_scancode);
    f8_up.kind = host::EventKind::key_up;
    const Case cases[] = {
        {"F8 held down", {key_down(f8_scancode), key_down(f8_scancode, true), key_down(f8_scancode, true)}, -1, 1, 0},
        {"F9 held down", {key_down(f9_scancode), key_down(f9_scancode, true)}, -1, 0, 1},
        {"both, released", {key_down(f8_scancode), f8_up, key_down(f9_scancode), key_down(f8_scancode)}, -1, 2, 1},
        {"typed into a binding capture", {key_down(f8_scancode), key_down(f9_scancode)}, 3, 0, 0},
        {"other keys", {key_down(f8_scancode + 2), key_down(4)}, -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        capture_requests = performance_toggles = 0;
        overlay.open = c.capture_row >= 0;
        overlay.capture_row = c.capture_row;
        events.assign(c.events.begin(), c.events.end());
        EXPECT_TRUE(run());
        EXPECT_TRUE(events.empty()) << "every pending event is drained";
        EXPECT_EQ(capture_requests, c.captures);
        EXPECT_EQ(performance_toggles, c.toggles);
    }
}

TEST_F(WindowPumpTest, ARecordingStopsAfterSixtySeconds)
{
    FakePerformanceClock clock(5000);
    PerformanceRecorder recorder = clock.recorder();
    int stops = 0;
    pump.recorder = &recorder;
    pump.stop_performance = [&] {
        ++stops;
        stop_performance_capture(recorder);
    };
    EXPECT_TRUE(run());
    EXPECT_EQ(stops, 0) << "no recording runs";

    start_performance_capture(recorder, "", 60, 1, 0, {});
    clock.now = 5000 + 59'999'999'999;
    EXPECT_TRUE(run());
    EXPECT_EQ(stops, 0);
    clock.now += 1;
    EXPECT_TRUE(run());
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(performance_capturing(&recorder));
    EXPECT_TRUE(run());
    EXPECT_EQ(stops, 1);
}

TEST_F(WindowPumpTest, SettingsReachTheInputServiceAndTheGame)
{
    // The same bindings: nothing changes, the throttle holds the poll back.
    const std::uint64_t held = input.last_poll;
    EXPECT_TRUE(run());
    EXPECT_EQ(input.last_poll, held);

    // New bindings are copied and the next poll is let through.
    settings.bindings[0].key = 30;
    EXPECT_TRUE(run());
    EXPECT_EQ(input.bindings, settings.bindings);
    EXPECT_EQ(input.last_poll, throttle_start);

    // A timeline plays the controller: the settings' bindings are left out.
    input.last_poll = held;
    pump.play_timeline = [](std::uint64_t) {};
    settings.bindings[1].key = 31;
    EXPECT_TRUE(run());
    EXPECT_NE(input.bindings, settings.bindings);
    EXPECT_EQ(input.last_poll, held);

    // The two game options are handed over on every pass.
    settings.corrected_subtitles = false;
    settings.classic_rolling_sound = true;
    EXPECT_TRUE(run());
    EXPECT_FALSE(game->host.corrected_subtitles);
    EXPECT_TRUE(game->host.classic_rolling_sound);
}

TEST_F(WindowPumpTest, AnOpenOverlaySuspendsInput)
{
    const struct {
        bool open;
        std::uint8_t suspended;
        bool throttle_cleared;
    } steps[] = {{false, 0, false}, {true, 1, true}, {true, 1, false}, {false, 0, true}};
    int step = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(step++);
        input.last_poll = throttle_start - 1'000'000;
        overlay.open = s.open;
        EXPECT_TRUE(run());
        EXPECT_EQ(input.input_suspended, s.suspended);
        EXPECT_EQ(input.last_poll, s.throttle_cleared ? throttle_start : throttle_start - 1'000'000);
    }
}

TEST_F(WindowPumpTest, OnlyTheKeyboardFocusDecidesTheAudioGain)
{
    struct Case {
        const char* name;
        host::WindowFocus focus;
        bool muted;
        bool mute_on_focus_loss;
        float gain;
    };
    const Case cases[] = {
        {"keyboard and pointer on the window", {true, true}, false, true, 0.8f},
        {"pointer out of the window, keyboard kept", {true, false}, false, true, 0.8f},
        {"keyboard lost", {false, false}, false, true, 0.0f},
        {"keyboard lost, pointer still over the window", {false, true}, false, true, 0.0f},
        {"keyboard lost, playing on", {false, false}, false, false, 0.8f},
        {"muted", {true, true}, true, false, 0.0f},
    };
    settings.volume = 80;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        focus = c.focus;
        settings.muted = c.muted;
        settings.mute_on_focus_loss = c.mute_on_focus_loss;
        EXPECT_TRUE(run());
        EXPECT_EQ(game->audio_gain, c.gain);
        EXPECT_EQ(pump.applied_gain, c.gain);
    }
}

TEST_F(WindowPumpTest, PresenceFollowsTheGameEveryThirtyTicks)
{
    const std::string unavailable =
        "Discord stage names are unavailable: " + error_of([&] { load_stage_names(pump.disc_image); });
    const std::span<const std::uint8_t> ram(game->ram.host, game->ram.size);
    settings.discord_presence = true;

    for (std::uint64_t tick : {1, 10, 15, 20, 29}) {
        EXPECT_TRUE(run(tick));
        EXPECT_TRUE(overlay.activity.empty()) << tick;
        EXPECT_TRUE(overlay.presence_text.empty()) << tick;
    }

    EXPECT_TRUE(run(30));
    ASSERT_EQ(overlay.activity, std::deque<std::string>{unavailable});
    const ActivityText first = discord_activity_state(read_guest_activity(ram), {});
    EXPECT_EQ(overlay.presence_text, first.headline);
    EXPECT_EQ(overlay.presence_detail, first.detail);

    // The same activity is not worked out again; the names are not looked for again.
    overlay.presence_text.clear();
    EXPECT_TRUE(run(60));
    EXPECT_TRUE(overlay.presence_text.empty());
    EXPECT_EQ(overlay.activity.size(), 1u);

    // A new one waits for the next presence tick.
    kernel.store32(0x006C9364, 2);
    kernel.store32(0x006C9354, 8);
    const ActivityText second = discord_activity_state(read_guest_activity(ram), {});
    ASSERT_NE(second, first);
    EXPECT_TRUE(run(75));
    EXPECT_TRUE(overlay.presence_text.empty());
    EXPECT_TRUE(run(90));
    EXPECT_EQ(overlay.presence_text, second.headline);
    EXPECT_EQ(overlay.presence_detail, second.detail);

    // Off in the settings, or switched off for the run: nothing is shown.
    kernel.store32(0x006C9364, 0);
    overlay.presence_text.clear();
    settings.discord_presence = false;
    EXPECT_TRUE(run(120));
    settings.discord_presence = true;
    pump.presence_off = true;
    EXPECT_TRUE(run(150));
    EXPECT_TRUE(overlay.presence_text.empty());
    EXPECT_EQ(overlay.activity.size(), 1u);
}

TEST_F(WindowPumpTest, EachStopRuleEndsTheRun)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool goes_on;
    };
    const Case cases[] = {
        {"nothing asks", [] {}, true},
        {"the window system quits", [this] { events.push_back(event_of(host::EventKind::quit)); },
         false},
        {"the window system quits, no overlay",
         [this] {
             pump.overlay = nullptr;
             events.push_back(event_of(host::EventKind::quit));
         },
         false},
        {"the window is closed",
         [this] { events.push_back(event_of(host::EventKind::window_close_requested)); }, false},
        {"the overlay exits the game", [this] { overlay.exit_requested = true; }, false},
        {"the overlay restarts the game", [this] { overlay.restart_requested = true; }, false},
        {"the timeline is played", [this] { pump.timeline_played = [] { return true; }; }, false},
        {"the timeline is still playing", [this] { pump.timeline_played = [] { return false; }; },
         true},
        {"the benchmark is done", [this] { pump.benchmark_done = [] { return true; }; }, false},
        {"the frame limit is reached",
         [this] {
             pump.frame_limit = 5;
             pump.presented_frames = [] { return std::uint64_t{5}; };
         },
         false},
        {"the frame limit is ahead",
         [this] {
             pump.frame_limit = 5;
             pump.presented_frames = [] { return std::uint64_t{4}; };
         },
         true},
        {"the deadline has come",
         [this] {
             pump.deadline = 100;
             now = 100;
         },
         false},
        {"the deadline is ahead",
         [this] {
             pump.deadline = 100;
             now = 99;
         },
         true},
    };
    const WindowPumpState fresh = pump;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pump = fresh;
        overlay.exit_requested = overlay.restart_requested = false;
        input.quit_requested = 0;
        now = 0;
        c.arrange();
        EXPECT_EQ(run(7), c.goes_on);
        EXPECT_EQ(pump.tick, 7u);
    }
}

// The overlay over a game that presents nothing is drawn again once the game's last frame is
// four frame periods old and each period after; a frame of the game starts the wait afresh,
// and a closed overlay is not redrawn. Each step: the time, when the game last presented, the
// overlay open or fading, and the redraws by then.
TEST_F(WindowPumpTest, TheOverlayIsRedrawnWhileTheGamePresentsNothing)
{
    constexpr std::int64_t period = 100;
    std::int64_t game_frame = 1000;
    int redraws = 0;
    pump.redraw = [&] { ++redraws; };
    pump.frame_period = [] { return period; };
    pump.last_game_frame = [&] { return game_frame; };
    struct Step {
        const char* name;
        std::int64_t now;
        std::int64_t game_frame;
        bool open;
        float fade;
        int redraws;
        std::int64_t next;
    } steps[] = {
        {"closed", 1500, 1000, false, 0.0f, 0, std::numeric_limits<std::int64_t>::max()},
        {"open, the game's frame three periods old", 1399, 1000, true, 1.0f, 0, 1400},
        {"four periods old", 1400, 1000, true, 1.0f, 1, 1500},
        {"within the next period", 1499, 1000, true, 1.0f, 1, 1500},
        {"a period later", 1500, 1000, true, 1.0f, 2, 1600},
        {"the game presents again", 1600, 1550, true, 1.0f, 2, 1950},
        {"its new frame three periods old", 1900, 1550, true, 1.0f, 2, 1950},
        {"fading out", 1950, 1550, false, 0.5f, 3, 2050},
        {"faded out", 2100, 1550, false, 0.0f, 3, std::numeric_limits<std::int64_t>::max()},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        now = step.now;
        game_frame = step.game_frame;
        overlay.open = step.open;
        overlay.fade = step.fade;
        EXPECT_TRUE(run());
        EXPECT_EQ(redraws, step.redraws);
        EXPECT_EQ(next_window_redraw(pump), step.next);
    }
}

// The report of a frame capture that failed, over a real interpreter and capture request.
class WindowPumpCaptureTest : public WindowPumpTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(use_video_driver("offscreen"));
        WindowPumpTest::SetUp();
        renderer = create_renderer(8, 8, false, false, 1);
        game->gpu = GpuHandle(create_nv2a_interpreter(*renderer, *kernel.memory, 0x1000, {}).release());
        request.kernel = [this] { return game; };
        request.settings = &settings;
        request.renderer = renderer.get();
        request.status = [](const std::string&) {};
        pump.capture = &request;
    }
    // The interpreter goes before the renderer it draws with.
    void TearDown() override { game->gpu.reset(); }

    RendererHandle renderer;
    CaptureRequestState request;
};

TEST_F(WindowPumpCaptureTest, AFailedCaptureIsReportedOnce)
{
    on_capture_frame_request(request, folder / "frame");
    ASSERT_TRUE(request.capture_requested);
    EXPECT_TRUE(run());
    EXPECT_TRUE(request.capture_requested) << "still waiting for its frame";
    EXPECT_TRUE(overlay.activity.empty());

    capture_frame_error(*game->gpu, "Frame capture trace write failed");
    EXPECT_TRUE(run());
    EXPECT_FALSE(request.capture_requested);
    EXPECT_EQ(overlay.activity, std::deque<std::string>{"Capture failed: Frame capture trace write failed"});
    EXPECT_TRUE(run());
    EXPECT_EQ(overlay.activity.size(), 1u);
}

} // namespace
} // namespace qorn::test
