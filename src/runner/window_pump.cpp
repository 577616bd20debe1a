/*
 * Does the window's work for one scheduler tick and answers whether the run goes on. Events are
 * drained first, so a settings change or an exit request made in the overlay takes effect in the
 * same call. Settings then go to the input service and the game, followed by presence, capture
 * errors, the quiet redraw and the input poll. The stop rules are tested last, so the tick that
 * ends the run still does all its work. WindowPumpState carries what one call must remember for
 * the next; its settings and clock must be set, while most other parts may be null or empty.
 */
#include "runner/window_pump.h"

#include <cmath>
#include <limits>
#include <span>

#include "diagnostics/capture_request.h"
#include "diagnostics/run_actions.h"
#include "hooks/runtime_natives.h"
#include "input/input_service.h"
#include "kernel/state.h"
#include "nv2a/gpu.h"
#include "overlay/settings_overlay.h"
#include "settings/settings.h"

namespace qorn {
namespace {

constexpr std::uint64_t presence_interval = 30;

// Auto-repeat is ignored, so holding F9 down does not toggle the recording again and again.
bool key_pressed(const host::Event& event, std::uint32_t scancode)
{
    return event.kind == host::EventKind::key_down && !event.repeat &&
           static_cast<std::uint32_t>(event.scancode) == scancode;
}

void drain_window_events(WindowPumpState& state)
{
    host::Event event;
    while (state.next_event(event)) {
        // The input service is told of every event, even one the overlay took; only the F8 and F9
        // actions below are withheld for a taken event.
        const bool taken = state.overlay != nullptr && handle_overlay_event(*state.overlay, event);
        if (state.input != nullptr)
            note_input_event(*state.input, event);
        if (taken)
            continue;
        if (key_pressed(event, f8_scancode) && state.capture_request)
            state.capture_request();
        if (key_pressed(event, f9_scancode) && state.toggle_performance)
            state.toggle_performance();
    }
}

// Looks at the game on ticks 0, 30, 60 and so on, and changes the overlay's presence text only
// when the activity differs from the one shown last.
void update_presence(WindowPumpState& state, std::uint64_t tick)
{
    if (tick % presence_interval != 0 || !state.settings->discord_presence || state.presence_off ||
        state.overlay == nullptr || state.game == nullptr)
        return;
    if (!state.stage_names_loaded) {
        // Set before the load is tried, so a disc image that cannot be read is logged once and not
        // tried again; presence then goes on with an empty list of names.
        state.stage_names_loaded = true;
        try {
            state.stage_names = load_stage_names(state.disc_image);
        } catch (const std::exception& error) {
            log_settings_activity(*state.overlay,
                                  std::string("Discord stage names are unavailable: ") + error.what());
        }
    }
    const Xbox::State& game = *state.game;
    const GuestActivity activity = read_guest_activity(std::span<const std::uint8_t>(game.ram.host, game.ram.size));
    // activity_valid lets the first reading through even when it equals a default GuestActivity.
    if (state.activity_valid && activity == state.activity)
        return;
    state.activity = activity;
    state.activity_valid = true;
    const ActivityText text = discord_activity_state(activity, state.stage_names);
    state.overlay->presence_text = text.headline;
    state.overlay->presence_detail = text.detail;
}

// Waits until the requested capture is no longer pending, then clears the request, so a failure is
// logged once. A capture that succeeded clears it without a message.
void report_capture_failure(WindowPumpState& state)
{
    if (state.capture == nullptr || !state.capture->capture_requested || state.game == nullptr || !state.game->gpu)
        return;
    const FrameCapture& capture = state.game->gpu->capture;
    if (capture.pending)
        return;
    state.capture->capture_requested = false;
    if (!capture.error.empty() && state.overlay != nullptr)
        log_settings_activity(*state.overlay, "Capture failed: " + capture.error);
}

// The overlay is on screen while open and while it fades out.
bool overlay_shown(const WindowPumpState& state)
{
    return state.overlay != nullptr && (state.overlay->open || state.overlay->fade > 0.0f);
}

void redraw_quiet_window(WindowPumpState& state)
{
    const std::int64_t due = next_window_redraw(state);
    if (due == std::numeric_limits<std::int64_t>::max())
        return;
    const std::int64_t now = state.clock();
    if (now < due)
        return;
    // Stored before the call, so a redraw that shows nothing still waits a full period before the
    // next try.
    state.last_redraw = now;
    state.redraw();
}

} // namespace

// With a 16 ms period and a last game frame at 1000 ms, the first redraw is due at 1064 ms and the
// next at 1080 ms. A game frame at 1100 ms is newer than the last redraw, so the wait of four
// periods starts over and the due time becomes 1164 ms.
std::int64_t next_window_redraw(const WindowPumpState& state)
{
    if (!state.redraw || state.game == nullptr || !overlay_shown(state))
        return std::numeric_limits<std::int64_t>::max();
    const std::int64_t period = state.frame_period();
    const std::int64_t game_frame = state.last_game_frame();
    if (state.last_redraw > game_frame)
        return state.last_redraw + period;
    return game_frame + quiet_periods_before_redraw * period;
}

bool window_pump(WindowPumpState& state, std::uint64_t tick)
{
    state.tick = tick;
    if (state.play_timeline)
        state.play_timeline(tick);
    drain_window_events(state);
    if (state.recorder != nullptr && performance_recording_expired(*state.recorder) && state.stop_performance)
        state.stop_performance();

    InputService* input = state.input;
    Settings& settings = *state.settings;
    if (input != nullptr) {
        // While a timeline plays, the user's bindings are not copied, so the input service keeps
        // the ones it has.
        if (!state.play_timeline && input->bindings != settings.bindings) {
            input->bindings = settings.bindings;
            input->last_poll = 0;
        }
        const std::uint8_t suspended = state.overlay != nullptr && state.overlay->open ? 1 : 0;
        if (input->input_suspended != suspended) {
            input->input_suspended = suspended;
            input->last_poll = 0;
        }
    }
    if (state.game != nullptr) {
        // Only the keyboard decides: a pointer that leaves the window while the game keeps
        // the keyboard (playing with a controller, a second monitor) must not mute it.
        const float gain = effective_volume(settings, state.focus(state.window).input);
        // The gain goes to the game only when it changes. The starting value of -1 differs from
        // any gain of 0 or more, so the first call with a game sets it.
        if (gain != state.applied_gain || std::isnan(state.applied_gain)) {
            set_audio_gain(*state.game, gain);
            state.applied_gain = gain;
        }
        state.game->host.corrected_subtitles = settings.corrected_subtitles;
        state.game->host.classic_rolling_sound = settings.classic_rolling_sound;
    }
    update_presence(state, tick);
    report_capture_failure(state);
    redraw_quiet_window(state);
    if (input != nullptr)
        poll_input_throttled(*input);

    if (input != nullptr && input->quit_requested)
        return false;
    if (state.overlay != nullptr && (state.overlay->exit_requested || state.overlay->restart_requested))
        return false;
    if (state.timeline_played && state.timeline_played())
        return false;
    if (state.benchmark_done && state.benchmark_done())
        return false;
    // A limit of 0 means none; otherwise the run ends once the count reaches the limit, not one
    // frame later.
    if (state.frame_limit != 0 && state.presented_frames && state.presented_frames() >= state.frame_limit)
        return false;
    // A clock reading equal to the deadline already ends the run. A deadline left at 0 ends it on
    // the first call for any reading from 0 up, so the caller must set one.
    return state.clock() < state.deadline;
}

} // namespace qorn
