/*
 * Takes one run from the command line to its exit code. Options and settings are read first, then
 * the window, renderer and overlay are built, the player is waited for unless the run is automated
 * or a restart, and the game is loaded and handed to the scheduler. While it plays, control comes
 * back through the callbacks set up here, which share one Run object: the pump runs per tick, the
 * frame end per presented frame. When the scheduler returns, reports are written while the game
 * still exists. Objects are released in reverse order of creation, the game first.
 */
#include "runner/run.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "diagnostics/boot_report.h"
#include "diagnostics/capture_request.h"
#include "diagnostics/frame_record.h"
#include "diagnostics/kernel_names.h"
#include "diagnostics/run_actions.h"
#include "hooks/runtime_natives.h"
#include "host/events.h"
#include "host/file_lock.h"
#include "host/gamepads.h"
#include "host/pacing.h"
#include "host/process.h"
#include "host/window.h"
#include "input/input_service.h"
#include "io/output_file.h"
#include "io/publish.h"
#include "io/runner_outputs.h"
#include "io/text.h"
#include "io/xbe.h"
#include "kernel/scheduler.h"
#include "kernel/state.h"
#include "knowledge/target_knowledge.h"
#include "nv2a/gpu.h"
#include "overlay/settings_overlay.h"
#include "presence/discord_presence.h"
#include "recording/session_log.h"
#include "render/hud/cache.h"
#include "render/image.h"
#include "render/presentation.h"
#include "runtime/guest_ram.h"
#include "render/readback.h"
#include "render/renderer.h"
#include "runner/application_folder.h"
#include "runner/automation.h"
#include "runner/controller_timeline.h"
#include "runner/frame_pacer.h"
#include "runner/graphics_settings.h"
#include "runner/menu_screen.h"
#include "runner/motion_sample.h"
#include "runner/options.h"
#include "runner/performance_recording.h"
#include "runner/run_end.h"
#include "runner/settings_capture.h"
#include "runner/startup_events.h"
#include "runner/window_pump.h"
#include "runner/window_state.h"
#include "runtime/diagnostics.h"
#include "runtime/memory.h"
#include "runtime/native_transfer.h"
#include "runtime/processor.h"
#include "settings/game_files.h"
#include "settings/settings.h"

namespace qorn {
namespace {

constexpr const char* game_title = "Tumblewick";
constexpr int window_height = 720;
constexpr int minimum_width = 760;
constexpr int minimum_height = 520;
constexpr std::uint32_t guest_width = 640;
constexpr std::uint32_t guest_height = 480;
// The overlay page opened when a game stops by itself; it has to match the numbering of the
// overlay's pages.
constexpr int activity_page = 6;
constexpr std::int64_t second_ns = 1'000'000'000;
// Eight milliseconds in nanoseconds, the longest sleep idle_wait makes in one call.
constexpr std::int64_t longest_idle_wait = 8'000'000;

// Call it straight after the failed host call, since the text comes from the host's current error.
[[noreturn]] void throw_host_error()
{
    throw std::runtime_error(host::host_error());
}

// The window system of one run: started with it, ended with it.
struct WindowSystem {
    // When the start fails the constructor throws, and the destructor does not run for an object
    // that was never completed, so stop is paired only with a successful start.
    WindowSystem()
    {
        if (!host::start_window_system())
            throw_host_error();
    }
    ~WindowSystem() { host::stop_window_system(); }
    WindowSystem(const WindowSystem&) = delete;
    WindowSystem& operator=(const WindowSystem&) = delete;
};

// Exists before the window does, so the pointer may be null. Once it is filled, an exception later
// in the run still destroys the window.
struct WindowHolder {
    host::Window* window = nullptr;
    ~WindowHolder()
    {
        if (window != nullptr)
            host::destroy_window(window);
    }
};

struct OverlayHolder {
    SettingsOverlay overlay;
    // Raised after init_settings_ui has returned. If that call throws, the destructor leaves the
    // half-built overlay alone.
    bool started = false;
    ~OverlayHolder()
    {
        if (started)
            destroy_settings_ui(overlay);
    }
};

// Must be declared before the overlay, which is given a plain pointer to the presence; reverse
// destruction then removes the overlay first.
struct PresenceHolder {
    std::unique_ptr<DiscordPresence> presence;
    ~PresenceHolder() { destroy_discord_presence(presence); }
};

// The counters of the game loop that the callbacks keep and the reports read.
struct GameCounters {
    // Frames finished so far. It is raised at the start of on_frame_end, so the code after that
    // sees the current frame's number, starting at 1.
    std::uint64_t frames = 0;
    std::int64_t first_frame_ns = 0;
    std::int64_t last_frame_ns = 0;
    std::uint64_t display_paced_frames = 0;
    // Set by the frame end when the frame reached the display in step with it.
    bool display_paced = false;
    // Zero point of the --seconds limit. The deadline below is on the same steady clock, and its
    // largest value stands for no limit.
    std::int64_t start_ns = 0;
    std::int64_t deadline = std::numeric_limits<std::int64_t>::max();
    bool capture_frame_requested = false;
    bool performance_started = false;
    std::uint64_t performance_first_frame = 0;
    // The values seen at the previous tick of a benchmark, compared in the window pump and
    // replaced there.
    std::uint32_t last_mode = 0;
    std::uint8_t last_ball_state = 0;
    // Set after the two values above have been given their starting values, because the pump
    // begins to count changes as soon as it sees this flag.
    bool benchmark_started = false;
};

// The game, from its executable to the scheduler's result; released in the order the run
// ends it: the result, the kernel state, the samples, the input devices, the automation
// controller, the watches, the address space, guest RAM and the executable.
struct Game {
    std::optional<Xbe> xbe;
    std::optional<host::SharedFileLock> executable_lock;
    // The bytes under Memory. They must outlive both Memory and the kernel state that is handed
    // their address.
    GuestRam ram;
    std::unique_ptr<Memory> memory;
    // Filled when the write watches are armed and handed back when they are cleared.
    std::size_t watches = 0;
    std::optional<ControllerTimeline> timeline;
    AutomationJoystick joystick;
    std::unique_ptr<InputService> input;
    std::vector<std::string> motion_samples;
    Xbox::StatePointer state{nullptr, &Xbox::destroy_state_object};
    std::optional<host::SharedFileLock> disc_lock;
    std::optional<Xbox::BootResult> result;

    Game() = default;
    Game(const Game&) = delete;
    Game& operator=(const Game&) = delete;
    // Written out because member destruction alone would not close the input devices or the
    // joystick, nor clear the watches, and would drop the disc lock before the state that reads
    // the disc. It must also cope with a load that threw halfway, hence the test for a missing
    // input service.
    ~Game()
    {
        result.reset();
        state.reset();
        disc_lock.reset();
        motion_samples.clear();
        if (input)
            close_input_devices(*input);
        input.reset();
        close_automation_joystick(joystick);
        timeline.reset();
        clear_memory_watches(watches);
        memory.reset();
        ram = {};
        executable_lock.reset();
        xbe.reset();
    }
};

// Everything of one run that the loops and the game's callbacks share.
struct Run {
    std::filesystem::path application_folder;
    RunOptions options;
    bool restart = false;
    StartupEvents events;
    std::unique_ptr<Settings> settings = std::make_unique<Settings>();
    host::Window* window = nullptr;
    Renderer* renderer = nullptr;
    SettingsOverlay* overlay = nullptr;
    GraphicsSettingsState graphics;
    FramePacer pacer;
    CaptureRequestState capture;
    Game* game = nullptr;
    GameCounters counters;
    PerformanceRecording performance;
    FrameRecordState frame_record;
    WindowPumpState pump;
};

// Null before loading and also while the kernel state is being constructed, because the pointer is
// stored only afterwards. Callbacks ask again on each call for this reason instead of keeping the
// answer.
Xbox::State* running_game(const Run& run)
{
    return run.game != nullptr ? run.game->state.get() : nullptr;
}

WindowStateInput window_state_input(const Run& run)
{
    WindowStateInput input;
    input.window = run.window;
    input.renderer = run.renderer;
    input.settings = run.settings.get();
    input.audio_muted = run.options.audio_muted;
    // True from the moment the timeline is loaded, whether or not it has been played to its end.
    input.inputs_automated = run.game != nullptr && run.game->timeline.has_value();
    input.frame = run.counters.frames;
    input.playing = running_game(run) != nullptr;
    if (input.playing && run.game->xbe)
        input.source_sha256 = run.game->xbe->sha256;
    // The aspect last applied to the renderer, which need not equal the one chosen in the
    // settings.
    input.aspect_mode = run.graphics.applied_aspect;
    return input;
}

// F8 in the menus: the window as it is about to be presented, the settings in force and the
// window-state record, in a new capture directory.
void write_window_capture(Run& run)
{
    // A capture is an extra, so a failure at any of these steps ends as a line on the activity
    // page and the menu goes on.
    try {
        const std::filesystem::path directory = new_capture_directory(run.application_folder, "frame");
        create_folders(directory);
        RgbaImage image;
        encode_png(read_window_image(*run.renderer, image), directory / "window.png", false);
        write_settings(applied_settings_snapshot(run.graphics), directory / "settings.cfg");
        publish_output_text(directory / "window.json", capture_window_state(window_state_input(run)), false);
        log_settings_activity(*run.overlay, "Frame captured: " + path_to_utf8(directory));
    } catch (const std::exception& error) {
        log_settings_activity(*run.overlay, error.what());
    }
}

PacerClock steady_pacer_clock()
{
    // Both functions count in nanoseconds. The wait must not be negative, since the cast would
    // turn it into an enormous one.
    return {steady_clock_ns, [](std::int64_t nanoseconds) { host::delay_ns(static_cast<std::uint64_t>(nanoseconds)); }};
}

// The window while no game runs; `published`: the game's last image under the overlay.
MenuScreen menu_screen(Run& run, bool published)
{
    // The callbacks placed in the screen refer to the run, so the screen may be copied but must
    // not outlive it.
    MenuScreen screen;
    screen.renderer = run.renderer;
    screen.overlay = run.overlay;
    screen.settings = run.settings.get();
    screen.window = run.window;
    screen.pacer = &run.pacer;
    const PacerClock clock = steady_pacer_clock();
    screen.clock = clock.now;
    screen.sleep = clock.sleep;
    screen.show_published = published;
    screen.frame_built = [&run] { log_graphics_settings(run.graphics); };
    screen.write_window_capture = [&run] { write_window_capture(run); };
    return screen;
}

// Waits for the player: true to start the game, false when the player quit.
bool wait_for_player(Run& run)
{
    SettingsOverlay& overlay = *run.overlay;
    // Checked once before the first pass so that the menu already shows what is wrong with the
    // files. A failure does not end the wait.
    try {
        validate_game_files(*run.settings);
    } catch (const std::exception& error) {
        show_game_files_status(overlay, error.what());
    }
    MenuScreen screen = menu_screen(run, false);
    while (!overlay.exit_requested) {
        menu_pass(screen);
        if (overlay.play_requested) {
            // Cleared before the check. If the files are refused, the menu would otherwise repeat
            // the attempt on each pass without a new click.
            overlay.play_requested = false;
            try {
                // Checked again because the player can change the paths in the menu after the
                // first check. If play and quit arrive in the same pass, valid files let play win.
                validate_game_files(*run.settings);
                return true;
            } catch (const std::exception& error) {
                show_game_files_status(overlay, error.what());
            }
        }
    }
    return false;
}

// The post-game screen of a player's game that stopped by itself: 0 to quit, 4 to play again.
int post_game_loop(Run& run)
{
    SettingsOverlay& overlay = *run.overlay;
    MenuScreen screen = menu_screen(run, true);
    for (;;) {
        // Tested ahead of the pass, so a quit requested before the loop began ends it without
        // drawing anything.
        if (overlay.exit_requested)
            return 0;
        menu_pass(screen);
        // Both buttons mean the same here, as the old game has already ended. The 4 is the code
        // end_game also returns for a restart during play.
        if (overlay.play_requested || overlay.restart_requested)
            return 4;
    }
}

// --xbe and --disc: absolute, UTF-8, at most 2047 bytes.
void override_game_path(char (&field)[settings_path_capacity], const std::filesystem::path& given)
{
    // An option that was not given is an empty path and leaves the path from the settings file.
    // The path is made absolute before it is stored.
    if (!given.empty())
        store_settings_path(field, path_to_utf8(make_absolute_path(given)));
}

// The motion report's sample of one frame: the frame and tick, the watched ranges and the
// motion sample.
std::string motion_report_sample(const Run& run, const Memory& memory)
{
    // Rebuilt from the options for each sample, in the order the user gave. Without watches the
    // list is empty and the sample has an empty array.
    std::vector<WatchRange> ranges;
    for (const MotionWatch& watch : run.options.motion_watches)
        ranges.push_back({watch.address, watch.bytes});
    return fmt::format("{{\"frame\":{},\"tick\":{},\"watch\":[{}],\"motion\":{}}}", run.counters.frames,
                       run.pump.tick, format_watch_list(memory, ranges), sample_motion(memory));
}

// The automation's triggers after each presented frame: the restart, motion samples, the
// performance recording and the frame capture.
void automation_after_frame(Run& run)
{
    const RunOptions& options = run.options;
    GameCounters& counters = run.counters;
    Xbox::State& game = *running_game(run);
    const std::uint64_t tick = run.pump.tick;
    // A run that is itself a restart ignores the trigger. Its frame count starts again at zero and
    // would reach the limit once more, restarting without end.
    if (!run.restart && options.restart_at != 0 && counters.frames >= options.restart_at)
        run.overlay->restart_requested = true;
    // One sample per frame from the first frame at or after the chosen tick until the list is
    // full. With the defaults, that is 120 frames from tick 2600.
    if (!options.motion_report.empty() && tick >= options.motion_at &&
        run.game->motion_samples.size() < options.motion_frames)
        run.game->motion_samples.push_back(motion_report_sample(run, game.memory));

    PerformanceRecording& performance = run.performance;
    if (!options.performance.empty()) {
        if (options.benchmark_ticks != 0) {
            // The window opens at the end of the first frame by which the timeline has been played
            // completely.
            if (!counters.performance_started && run.game->timeline && run.game->timeline->complete()) {
                counters.performance_started = true;
                performance.benchmark.automated_recording = true;
                start_performance_recording(performance);
                // Changes count from the values the window starts with.
                counters.last_mode = performance.benchmark.start_mode;
                counters.last_ball_state = performance.benchmark.start_ball_state;
                counters.benchmark_started = true;
            } else if (counters.benchmark_started && performance_capturing(&performance.recorder) &&
                       performance.benchmark.ticks - performance.benchmark.first_tick >= options.benchmark_ticks) {
                // Both fields must be set before the stop, which writes them into the benchmark
                // file.
                performance.benchmark.frames = counters.frames;
                performance.benchmark.complete = true;
                stop_performance_recording(performance);
            }
        } else if (!counters.performance_started && tick >= options.performance_at) {
            counters.performance_started = true;
            counters.performance_first_frame = counters.frames;
            start_performance_recording(performance);
        } else if (counters.performance_started && performance_capturing(&performance.recorder) &&
                   counters.frames - counters.performance_first_frame >= options.performance_frames) {
            stop_performance_recording(performance);
        }
    }
    // The flag makes this a single request, though the tick condition stays true for the rest of
    // the run. The frame capture outcome reports the same flag.
    if (!options.capture_frame.empty() && !counters.capture_frame_requested && tick >= options.capture_at) {
        counters.capture_frame_requested = true;
        on_capture_frame_request(run.capture, make_absolute_path(options.capture_frame));
    }
}

// Callback 1: after every presented game frame.
void on_frame_end(Run& run)
{
    GameCounters& counters = run.counters;
    Xbox::State& game = *running_game(run);
    Renderer& renderer = *run.renderer;
    const std::int64_t now = steady_clock_ns();
    ++counters.frames;
    // First and last times differ by one interval less than the number of frames, so a run of one
    // frame spans zero seconds.
    if (counters.frames == 1)
        counters.first_frame_ns = now;
    counters.last_frame_ns = now;

    // Timing moves on to the next frame's number, the same numbering attach_renderer uses when a
    // recording starts.
    close_frame_timing(renderer, counters.frames + 1);
    publish_main_image(renderer);

    RendererStatus status;
    renderer_info(renderer, status);
    FrameRecordInput record;
    record.now_ns = now;
    record.ticks = run.pump.tick;
    // The step is counted in sixtieths of a second: 1 gives about 0.0167 and 2 gives about 0.0333.
    record.delta_seconds = frame_step.delta / 60.0;
    record.upscaling = upscaling_report_of(status);
    record.memory = &game.memory;
    record.movie_frames = status.movie_frames_upscaled;
    // Null outside a recording, and the running totals are then not gathered at all.
    record.recorder = performance_capturing(&run.performance.recorder) ? &run.performance.recorder : nullptr;
    if (record.recorder != nullptr)
        record.counters = performance_counters(game, run.capture.presented_frames);
    record.activity = [&run](const std::string& text) { log_settings_activity(*run.overlay, text); };
    record_game_frame(run.frame_record, record);
    if (counters.frames == 1)
        log_startup_phase(run.events, "first game frame");

    const bool presented = present_window_frame(run.capture, true);
    // Only a frame that was really presented with vsync on may count as paced by the display. The
    // provider's display_paced callback uses the flag up.
    counters.display_paced = presented && run.settings->vsync;
    automation_after_frame(run);
}

// Callback 5: sleeps towards the deadline, at most 8 ms, and not past the window's next redraw.
void idle_wait(const Run& run, std::int64_t deadline)
{
    // With the game's deadline 20 ms away and a redraw due in 5 ms, the sleep is 5 ms. With both
    // 20 ms away it is 8 ms and the caller has to ask again. A time already past gives no sleep.
    deadline = std::min(deadline, next_window_redraw(run.pump));
    const std::int64_t now = steady_clock_ns();
    if (deadline > now)
        host::delay_ns(static_cast<std::uint64_t>(std::min(deadline - now, longest_idle_wait)));
}

// Needs the input service to exist and is called before the kernel state does. Plain values are
// taken from the settings once, at the start of the game, while the lambdas read the run afresh at
// each call.
Xbox::HostProvider make_host_provider(Run& run)
{
    Game& game = *run.game;
    const RunOptions& options = run.options;
    Xbox::HostProvider host;
    host.renderer = run.renderer;
    host.input = game.input.get();
    host.frame_end = [&run] { on_frame_end(run); };
    host.window_pump = [&run](std::uint64_t tick) {
        BenchmarkWindow& benchmark = run.performance.benchmark;
        // Stored on every tick, benchmark or not, because the start of a recording takes its first
        // tick from here.
        benchmark.ticks = tick;
        if (Xbox::State* state = running_game(run); state != nullptr && run.counters.benchmark_started &&
                                                    performance_capturing(&run.performance.recorder)) {
            const std::uint32_t mode = state->memory.load<std::uint32_t>(motion_mode_address);
            const std::uint8_t ball = state->memory.load<std::uint8_t>(motion_ball_state_address);
            // Compared tick by tick, so a mode that changes and changes back within one frame
            // counts twice if each value is seen at a tick. Values that come and go between two
            // ticks are not noticed.
            benchmark.mode_changes += mode != run.counters.last_mode ? 1 : 0;
            benchmark.ball_state_changes += ball != run.counters.last_ball_state ? 1 : 0;
            run.counters.last_mode = mode;
            run.counters.last_ball_state = ball;
        }
        return window_pump(run.pump, tick);
    };
    host.target_refresh_rate = [&run] {
        return target_refresh_rate(*run.settings, run.overlay->display_refresh_rate);
    };
    host.display_paced = [&run] {
        const bool flag = run.counters.display_paced;
        // Read and cleared together, so that one presented frame can pace one wait at most. Until
        // the next frame end the answer is false.
        run.counters.display_paced = false;
        const bool paced =
            flag && display_paces(*run.settings, run.overlay->display_refresh_rate, host::window_state(run.window));
        if (paced)
            ++run.counters.display_paced_frames;
        return paced;
    };
    host.idle_wait = [&run](std::int64_t deadline) { idle_wait(run, deadline); };
    host.presented_frames = [&run] { return run.counters.frames; };
    host.window_presentations = [&run] { return run.capture.presented_frames; };
    host.graphics_result = gather_graphics_result;
    host.capture_path = options.capture;
    // Without --storage the saves live in the application folder's own output place.
    host.storage_directory = options.storage.empty() ? runner_output_path(run.application_folder, save_storage_output)
                                                     : make_absolute_path(options.storage);
    host.performance = &run.performance.recorder;
    host.keep_storage_history = !options.report.empty();
    host.muted = options.audio_muted;
    host.trace_storage = options.trace_storage;
    const Settings& settings = *run.settings;
    // Aspect 0 sets neither flag, 2 sets both, and any other value sets only widescreen.
    host.widescreen = settings.aspect != 0;
    host.ultrawide = settings.aspect == 2;
    host.unlimited_render_distance = settings.unlimited_render_distance;
    host.corrected_subtitles = settings.corrected_subtitles;
    host.classic_rolling_sound = settings.classic_rolling_sound;
    return host;
}

// The per-tick callback's view of the run.
void prepare_window_pump(Run& run)
{
    Game& game = *run.game;
    WindowPumpState& pump = run.pump;
    pump.game = game.state.get();
    pump.overlay = run.overlay;
    pump.input = game.input.get();
    pump.settings = run.settings.get();
    pump.window = run.window;
    pump.capture = &run.capture;
    pump.recorder = &run.performance.recorder;
    pump.disc_image = settings_disc_image_path(*run.settings);
    pump.presence_off = run.overlay->presence == nullptr;
    pump.capture_request = [&run] {
        on_capture_frame_request(run.capture, new_capture_directory(run.application_folder, "frame"));
    };
    pump.toggle_performance = [&run] {
        if (performance_capturing(&run.performance.recorder)) {
            stop_performance_recording(run.performance);
        } else {
            // A recording by hand is never the benchmark's, even if a benchmark was requested, and
            // this keeps the benchmark file out of its directory.
            run.performance.benchmark.automated_recording = false;
            start_performance_recording(run.performance);
        }
    };
    pump.stop_performance = [&run] { stop_performance_recording(run.performance); };
    // Without a timeline these callbacks stay empty. The controller is copied into the lambda,
    // whereas the timeline is reached through the run so that its progress is shared with the
    // reports.
    if (game.timeline) {
        const TimelineController controller = automation_controller(game.joystick);
        pump.play_timeline = [&run, controller](std::uint64_t tick) {
            play_controller_timeline(*run.game->timeline, tick, running_game(run)->memory, controller);
        };
        // Set only when asked for; otherwise a finished timeline does not end the run.
        if (run.options.stop_after_input)
            pump.timeline_played = [&run] { return run.game->timeline->complete(); };
    }
    if (run.options.benchmark_ticks != 0)
        pump.benchmark_done = [&run] {
            // The start flag is needed because nothing is being captured before the benchmark
            // either, and the run would look finished at once.
            return run.counters.benchmark_started && !performance_capturing(&run.performance.recorder);
        };
    pump.redraw = [&run] { present_window_frame_again(run.capture); };
    pump.frame_period = [&run] { return window_frame_period(*run.settings, run.overlay->display_refresh_rate); };
    pump.last_game_frame = [&run] { return run.counters.last_frame_ns; };
    // Zero means no limit here, as in the options.
    pump.frame_limit = run.options.frames;
    pump.presented_frames = [&run] { return run.counters.frames; };
    pump.deadline = run.counters.deadline;
    pump.clock = steady_clock_ns;
}

// Called before the game is loaded. The kernel is therefore looked up through a lambda, and the
// overlay's recording button reaches the pump's toggle at the time of the click, when
// prepare_window_pump has set it.
void prepare_capture_state(Run& run)
{
    CaptureRequestState& capture = run.capture;
    capture.kernel = [&run] { return running_game(run); };
    capture.recorder = &run.performance.recorder;
    capture.settings = run.settings.get();
    capture.renderer = run.renderer;
    capture.status = [&run](const std::string& text) { log_settings_activity(*run.overlay, text); };
    capture.window_state = [&run] { return capture_window_state(window_state_input(run)); };
    capture.draw_overlay = [&run] {
        const bool recording = performance_capturing(&run.performance.recorder);
        draw_settings_window(
            *run.overlay, true, recording, run.capture.frames_per_second,
            [&run] {
                on_capture_frame_request(run.capture, new_capture_directory(run.application_folder, "frame"));
            },
            [&run] { run.pump.toggle_performance(); });
    };
    capture.clock = steady_clock_ns;
}

// Fills the Game step by step, each part resting on the ones before: executable, guest RAM,
// Memory, input, then the kernel state. An exception leaves a partly filled Game, which its
// destructor can release.
void load_game(Run& run, Game& game)
{
    const RunOptions& options = run.options;
    const TargetKnowledge& knowledge = builtin_target_knowledge();
    const std::filesystem::path executable = settings_executable_path(*run.settings);
    game.xbe.emplace(parse_xbe(executable, kernel_ordinal_name));
    // Held until the game is released, after everything that was built from the executable.
    game.executable_lock.emplace(game.xbe->file.file);
    const Xbe& xbe = *game.xbe;
    // At the fixed window, where translated code reaches guest RAM through constants.
    game.ram = GuestRam::at_fixed_window(Xbox::ram_size_required);
    // The size is compared with the room left above the base instead of adding the two, which
    // could wrap around. The first test must come first, as it keeps the subtraction from going
    // below zero. An image that ends exactly at the end of RAM is accepted.
    if (xbe.base_address > Xbox::ram_size_required || xbe.image_size > Xbox::ram_size_required - xbe.base_address)
        throw std::runtime_error("Executable image does not fit in guest RAM");
    load_xbe_sections(xbe, std::span(game.ram.data() + xbe.base_address, xbe.image_size), true, knowledge);
    log_startup_phase(run.events, "executable loaded");

    game.memory = std::make_unique<Memory>(0, game.ram.span());
    arm_write_watches(*game.memory, options.write_watches, game.watches);
    // A timeline replaces the player's controller. The joystick is opened before the input service
    // is created, because the service is given its identifier.
    if (!options.input.empty()) {
        ControllerTimeline timeline;
        timeline.entries = read_controller_timeline(options.input);
        game.timeline = std::move(timeline);
        game.joystick = open_automation_joystick();
    }
    game.input = create_input_service(!game.timeline, false, game.timeline ? game.joystick.identifier : 0);

    GameCounters& counters = run.counters;
    // Puts all counters and the deadline back to their defaults, so it has to come before the
    // start time and the deadline are set.
    counters = {};
    counters.start_ns = steady_clock_ns();
    // Parsing limits the seconds to 3600, so the product is at most 3.6 trillion nanoseconds and
    // fits easily. Loading the executable is over by now and does not use up the limit.
    if (options.seconds != 0)
        counters.deadline = counters.start_ns + static_cast<std::int64_t>(options.seconds) * second_ns;
    if (!options.motion_report.empty())
        game.motion_samples.reserve(options.motion_frames);

    // The host provider is built as an argument here, while game.state is still null.
    game.state.reset(new Xbox::State(xbe, *game.memory, {game.ram.data(), Xbox::ram_size_required},
                                     settings_disc_image_path(*run.settings), make_host_provider(run), knowledge));
    game.state->guest_functions = compiled_batch;
    // A state without a disc leaves the lock empty, and releasing it later does nothing.
    if (game.state->disc)
        game.disc_lock.emplace(game.state->disc->reader.file);
    log_startup_phase(run.events, "platform ready");
}


// Without a running game or a GPU the capture fields keep their defaults, while the request flag
// and the window error are still reported. Reads the live GPU state, so call it before the game is
// released.
FrameCaptureOutcome frame_capture_outcome(const Run& run)
{
    FrameCaptureOutcome outcome;
    outcome.requested = run.counters.capture_frame_requested;
    outcome.window_error = run.capture.last_window_error;
    if (const Xbox::State* game = running_game(run); game != nullptr && game->gpu) {
        const FrameCapture& capture = game->gpu->capture;
        outcome.directory = capture.directory;
        outcome.complete = capture.complete;
        outcome.truncated = capture.over_budget;
        outcome.pending = capture.pending;
        outcome.error = capture.error;
    }
    return outcome;
}

// The end of a game that stopped by itself in a player's run: silence, the reason on the
// activity page and the details saved beside the logs.
void report_stopped_game(Run& run, const Xbox::BootResult& result)
{
    // The kernel state stays alive behind the post-game screen, so its sound is turned down
    // explicitly.
    set_audio_gain(*running_game(run), 0.0f);
    SettingsOverlay& overlay = *run.overlay;
    overlay.open = true;
    overlay.page = activity_page;
    log_settings_activity(overlay, "Game stopped: " + result.boundary);
    // The time in milliseconds goes into the file name, which gives stops at different moments
    // different files.
    const auto unix_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    const std::filesystem::path path =
        runner_output_path(run.application_folder, stopped_game_reports_output) / stopped_game_report_name(unix_ms);
    publish_output_text(path, write_boot_report(run.game->xbe->sha256, result) + "\n", false);
    log_settings_activity(overlay, "Details saved: " + path_to_utf8(path));
}

// Runs while the game still exists, because the recording, the samples and the summary read its
// memory. The result must have been stored already.
int end_game(Run& run, Game& game)
{
    const RunOptions& options = run.options;
    const Xbox::BootResult& result = *game.result;
    // Comes first so that a recording still in progress is saved in all the endings below,
    // including a restart.
    stop_performance_recording(run.performance);
    if (!options.motion_report.empty()) {
        std::string samples;
        for (const std::string& sample : game.motion_samples)
            samples += (samples.empty() ? "" : ",") + sample;
        publish_output_text(options.motion_report,
                            fmt::format("{{\"format\":\"qorn-motion-report-v1\",\"source_sha256\":{},"
                                        "\"refresh_rate\":{},\"interpolation\":false,\"samples\":[{}]}}\n",
                                        json_escape(game.xbe->sha256), run.settings->refresh_rate, samples),
                            false);
    }
    // A restart skips the run-end record, the call trace, the boot report and the summary. The
    // motion report has already been written by then.
    if (run.overlay->restart_requested) {
        log_startup_phase(run.events, "restart requested");
        return 4;
    }
    write_log_record(format_run_end_record(result));
    if (!options.trace_calls.empty())
        publish_call_trace(options.trace_calls, game.xbe->sha256);
    if (!options.report.empty())
        publish_output_text(options.report, write_boot_report(game.xbe->sha256, result) + "\n", true);
    // A player's game that stopped by itself gets the post-game screen. An automated run, or a
    // window that was closed, goes on to the summary line and its exit code.
    if (result.boundary != Xbox::window_closed_boundary && !options.automated) {
        report_stopped_game(run, result);
        return post_game_loop(run);
    }

    RendererStatus status;
    renderer_info(*run.renderer, status);
    RunSummary summary;
    summary.result = &result;
    summary.window_presentations = run.capture.presented_frames;
    summary.display_paced_frames = run.counters.display_paced_frames;
    summary.refresh_rate = run.settings->refresh_rate;
    // Time between the first and the last frame end: 61 frames at a steady 60 per second give 1.0.
    summary.source_seconds = static_cast<double>(run.counters.last_frame_ns - run.counters.first_frame_ns) / 1e9;
    summary.presentation_seconds =
        static_cast<double>(run.capture.last_present_ns - run.capture.first_present_ns) / 1e9;
    if (game.timeline) {
        summary.timeline = true;
        // Shows how far the timeline came, which matters when the run ended before it was
        // complete.
        summary.controller_steps = game.timeline->cursor;
        summary.controller_waits = game.timeline->waits_done;
        summary.controller_complete = game.timeline->complete();
        summary.controller_state = sample_motion(*game.memory);
    }
    summary.audio_muted = options.audio_muted;
    summary.renderer = &status;
    summary.frame_capture = frame_capture_outcome(run);
    const std::string line = format_run_summary(summary);
    std::fwrite(line.data(), 1, line.size(), stdout);
    // Flushed at once so that a script reading the output gets the line before the remaining
    // teardown.
    std::fflush(stdout);

    RunChecks checks;
    // The checks pair what was asked for with what was achieved, and run_exit_code turns them and
    // the summary into one number.
    checks.last_error = run.performance.last_error;
    checks.benchmark = options.benchmark_ticks != 0;
    checks.benchmark_complete = run.performance.benchmark.complete;
    checks.motion_report = !options.motion_report.empty();
    checks.motion_samples = game.motion_samples.size();
    checks.motion_frames = options.motion_frames;
    checks.performance = !options.performance.empty();
    checks.performance_saved = !run.performance.last_directory.empty();
    checks.stop_after_input = options.stop_after_input;
    checks.timeline_complete = game.timeline && game.timeline->complete();
    if (!options.capture_frame.empty())
        checks.capture_frame = make_absolute_path(options.capture_frame);
    return run_exit_code(summary, checks);
}

// The graphics settings the renderer starts with, falling back to no antialiasing when it
// refuses the level asked for; the display aspect.
void start_graphics_settings(Run& run, std::string& notice)
{
    Settings& settings = *run.settings;
    Renderer& renderer = *run.renderer;
    RendererStatus status;
    renderer_info(renderer, status);
    const auto apply = [&] {
        // Uses the scale the renderer reports, not the resolution setting it was created from.
        apply_graphics_settings(renderer, status.scale, static_cast<std::uint32_t>(settings.antialiasing),
                                static_cast<std::uint32_t>(settings.anisotropy), settings.unlimited_render_distance,
                                settings.upscaled_movies, settings.upscaled_hud);
    };
    try {
        apply();
    } catch (const std::exception& error) {
        // Any failure is answered by turning antialiasing off and trying once more. If that fails
        // too, the exception leaves this handler and ends the start.
        settings.antialiasing = 0;
        apply();
        notice = std::string(error.what()) + " Antialiasing has been set to Off.";
        // The new choice is saved so that the next start does not meet the same refusal. A failed
        // save only lengthens the notice, since the game can still run.
        try {
            write_settings(settings, run.options.settings);
        } catch (const std::exception& save_error) {
            notice += std::string(" ") + save_error.what();
        }
    }
    set_display_aspect(renderer, settings_aspect_ratio(settings));
    // Records what the renderer now uses, which can later differ from what the settings ask for.
    run.graphics.applied_aspect = settings.aspect;
    run.graphics.applied_render_distance = settings.unlimited_render_distance;
}

} // namespace

// The order of the locals is part of the design: window system, window, renderer, presence,
// overlay and game are destroyed in the opposite order, so nothing is released while a later
// object still uses it. Returns 0 when the run ends before a game, otherwise the code of end_game.
int run(int argc, char** argv, bool restart)
{
    Run run;
    run.events.start_ns = steady_clock_ns();
    run.restart = restart;
    run.events.restart = restart;
    run.application_folder = running_application_folder();

    // Skips the program path, so argc must be at least 1. The views point into argv and are read
    // before anything is opened, which lets a bad command line fail without a window appearing.
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    run.options = parse_run_options(arguments, runner_output_path(run.application_folder, settings_output));
    const RunOptions& options = run.options;
    run.events.enabled = !options.report.empty();

    Settings& settings = *run.settings;
    default_settings(settings, run.application_folder);
    std::string notice;
    // Settings that cannot be read do not stop the run. The reason is kept until there is an
    // overlay to show it.
    try {
        read_settings(settings, options.settings);
    } catch (const std::exception& error) {
        notice = settings_read_notice(error);
    }
    // After the file has been read, so that the command line wins.
    override_game_path(settings.executable, options.xbe);
    override_game_path(settings.disc, options.disc);

    // An automated run must receive its input even when its window is not in front, so failing
    // here is an error and not a notice.
    if (!options.input.empty() && !host::allow_background_controller_events())
        throw std::runtime_error("Cannot enable background controller input for automation");
    WindowSystem window_system;
    log_startup_phase(run.events, "SDL ready");

    WindowHolder window;
    // The width follows the display aspect at a height of 720: a ratio of 1.5 gives 1080.
    const int width = static_cast<int>(settings_aspect_ratio(settings) * 720.0f);
    window.window = host::create_window(game_title, width, window_height, options.hidden);
    if (window.window == nullptr)
        throw_host_error();
    run.window = window.window;
    host::set_window_minimum_size(run.window, minimum_width, minimum_height);
    // A hidden window is never made fullscreen, whatever the settings say.
    if (settings.fullscreen && !options.hidden && !host::set_window_fullscreen(run.window, true))
        throw_host_error();

    RendererHandle renderer = create_renderer(guest_width, guest_height, false, false, settings.resolution);
    run.renderer = renderer.get();
    load_hud_cache(*renderer, hud_cache_beside(options.settings));
    log_startup_phase(run.events, "renderer ready");

    run.graphics.settings = run.settings.get();
    run.graphics.renderer = run.renderer;
    run.graphics.settings_path = options.settings;
    // Before the swapchain is created, so the graphics settings are in place when the first image
    // is shown.
    start_graphics_settings(run, notice);
    create_window_swapchain(*renderer, run.window);

    PresenceHolder presence;
    // Automated runs and settings captures have no player, so the holder stays empty and the
    // overlay receives null.
    if (!options.automated && options.settings_capture.empty())
        presence.presence = create_discord_presence(std::string(built_discord_application_id()));
    OverlayHolder overlay;
    init_settings_ui(overlay.overlay, run.window, overlay_renderer(*renderer), run.settings.get(), options.settings,
                     run.application_folder / "resources" / "qorn.png", presence.presence.get());
    overlay.started = true;
    run.overlay = &overlay.overlay;
    run.graphics.overlay = run.overlay;
    if (!notice.empty())
        log_settings_activity(overlay.overlay, notice);

    // Shows the settings screen once right away, before the wait for the player or the loading of
    // the game begins.
    if (draw_settings_frame(*renderer, overlay.overlay, false))
        present_window(*renderer, false, true);
    log_startup_phase(run.events, "settings ready");

    // Ends the run without loading a game; the game files are not needed for this.
    if (!options.settings_capture.empty()) {
        run_settings_capture(*renderer, overlay.overlay, run.window, options.settings_capture);
        return 0;
    }
    // A restart goes straight back into the game, and an automated run has nobody to press play.
    // The overlay may already carry a quit request, which the next test handles.
    if (!restart && !options.automated && !overlay.overlay.exit_requested && !wait_for_player(run))
        return 0;
    if (overlay.overlay.exit_requested)
        return 0;
    log_graphics_settings(run.graphics);
    // The overlay is closed without a fade so that it does not cover the first game frames.
    overlay.overlay.open = false;
    overlay.overlay.fade = 0.0f;
    overlay.overlay.capture_row = -1;
    log_startup_phase(run.events, "game requested");

    prepare_capture_state(run);
    run.performance.renderer = run.renderer;
    run.performance.overlay = run.overlay;
    run.performance.graphics = &run.graphics;
    run.performance.application_folder = run.application_folder;
    if (!options.performance.empty())
        run.performance.directory = make_absolute_path(options.performance);
    // Non-zero makes start_performance_recording take the starting sample for the benchmark
    // window.
    run.performance.benchmark.requested_ticks = options.benchmark_ticks;
    run.performance.frame = [&run] { return run.counters.frames; };
    run.performance.window_state = [&run] { return capture_window_state(window_state_input(run)); };
    run.performance.window_presentations = [&run] { return run.capture.presented_frames; };
    if (!options.motion_report.empty()) {
        run.frame_record.motion_log = true;
        run.frame_record.motion_first_frame = options.motion_at;
        run.frame_record.motion_record_limit = options.motion_frames;
        for (const MotionWatch& watch : options.motion_watches)
            run.frame_record.watches.push_back({watch.address, watch.bytes});
    }

    // Declared last so that an exception from here on releases the game before the overlay and the
    // renderer it uses.
    Game game;
    run.game = &game;
    load_game(run, game);
    run.graphics.game = game.state.get();
    run.performance.game = game.state.get();
    prepare_window_pump(run);
    // A start at tick 0 has to happen here, because the automation runs for the first time at the
    // end of the first frame. The flag keeps it from starting a second recording.
    if (!options.performance.empty() && options.performance_at == 0 && options.benchmark_ticks == 0) {
        run.counters.performance_started = true;
        start_performance_recording(run.performance);
    }
    if (!options.trace_calls.empty())
        reset_call_trace();

    // Blocks for the whole length of the game; until it returns, the code of this run is entered
    // through the callbacks.
    game.result.emplace(game.state->run_xbox_scheduler(0, 0, 1));
    const int code = end_game(run, game);
    // The game goes before the renderer and the overlay it used; nothing may reach it after.
    run.performance.game = nullptr;
    run.graphics.game = nullptr;
    return code;
}

} // namespace qorn
