/*
 * Decides for each window frame whether to sleep or to leave the waiting to vertical sync. When
 * the settings and the window allow vertical sync to pace, the time between calls is watched; too
 * many quick frames in a row switch the loop to sleeping until a deadline. The FramePacer carries
 * both the watch and the deadline, so one object must serve successive frames.
 */
#include "runner/frame_pacer.h"

#include "settings/settings.h"

namespace qorn {
namespace {

constexpr std::int64_t second = 1'000'000'000;

// Whether vertical sync, asked to pace the loop at `rate`, is seen not to: the presents came
// back quicker than the display shows frames, too many times in a row for a display that waits.
bool presents_outrun_display(FramePacer& pacer, std::uint32_t rate, std::int64_t now)
{
    if (pacer.watched_rate != rate) {
        pacer.watched_rate = rate;
        pacer.last_frame = 0;
        pacer.quick_frames = 0;
    }
    // Once reached, the verdict holds until the rate changes or pace_window_frame resets the
    // watch; slower frames, now caused by the sleep, do not undo it.
    if (pacer.quick_frames >= unpaced_frames_to_pace)
        return true;
    // At 60 Hz a gap below about 12.5 ms is quick. The rate is not 0 here, as display_paces has
    // required a display rate.
    const bool quick = pacer.last_frame != 0 && now - pacer.last_frame < second / rate * 3 / 4;
    pacer.quick_frames = quick ? pacer.quick_frames + 1 : 0;
    pacer.last_frame = now;
    return pacer.quick_frames >= unpaced_frames_to_pace;
}

} // namespace

std::uint32_t rounded_display_rate(float display_rate)
{
    return display_rate >= 30.0f ? static_cast<std::uint32_t>(display_rate + 0.5f) : 0;
}

std::uint32_t target_refresh_rate(const Settings& settings, float display_rate)
{
    const std::uint32_t chosen = static_cast<std::uint32_t>(settings.refresh_rate);
    const std::uint32_t display = rounded_display_rate(display_rate);
    if (!settings.vsync || display == 0)
        return chosen;
    // On a 60 Hz display, 0 and 144 both give 60, while 30 stays 30.
    return chosen == 0 || chosen >= display ? display : chosen;
}

bool display_paces(const Settings& settings, float display_rate, const host::WindowState& window)
{
    const std::uint32_t display = rounded_display_rate(display_rate);
    const std::uint32_t chosen = static_cast<std::uint32_t>(settings.refresh_rate);
    return settings.vsync && display != 0 && (chosen == 0 || chosen >= display) && !window.occluded &&
           !window.hidden && !window.minimized;
}

std::int64_t window_frame_period(const Settings& settings, float display_rate)
{
    std::uint32_t rate = target_refresh_rate(settings, display_rate);
    if (rate == 0)
        rate = rounded_display_rate(display_rate);
    return second / (rate != 0 ? rate : 60);
}

void pace_window_frame(FramePacer& pacer, const Settings& settings, float display_rate,
                       const host::WindowState& window, const PacerClock& clock)
{
    const std::uint32_t rate = target_refresh_rate(settings, display_rate);
    const std::int64_t now = clock.now();
    if (!display_paces(settings, display_rate, window)) {
        // No real rate is 0, so the watch starts anew when vertical sync can pace again.
        pacer.watched_rate = 0;
    } else if (!presents_outrun_display(pacer, rate, now)) {
        pacer.active = false;
        return;
    }
    // A new rate, or a return from vertical sync, starts from the present without sleeping for an
    // outdated deadline.
    if (!pacer.active || pacer.pacing.rate != rate) {
        pacer.pacing = {rate, 0, now};
        pacer.active = true;
    } else if (pacer.pacing.deadline > now) {
        clock.sleep(pacer.pacing.deadline - now);
    }
    // The clock is read again because the sleep has moved it on.
    advance_frame_pacing(pacer.pacing, clock.now());
}

} // namespace qorn
