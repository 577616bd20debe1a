#include "runner/menu_screen.h"

#include <algorithm>

#include "host/events.h"
#include "overlay/settings_overlay.h"
#include "render/presentation.h"
#include "runner/frame_pacer.h"
#include "runner/window_pump.h"
#include "settings/settings.h"

namespace qorn {
namespace {

constexpr std::int64_t millisecond = 1'000'000;

// Waits up to `wait_ns` for the first event, then takes every pending one: each to the
// overlay; F8 that the overlay did not take asks for a window capture.
void take_events(MenuScreen& screen, std::int64_t wait_ns)
{
    const int wait_ms = static_cast<int>((std::max<std::int64_t>(wait_ns, 0) + millisecond - 1) / millisecond);
    host::Event event;
    for (bool pending = host::wait_event(event, wait_ms); pending; pending = host::poll_event(event)) {
        const bool taken = handle_overlay_event(*screen.overlay, event);
        if (!taken && event.kind == host::EventKind::key_down && !event.repeat &&
            static_cast<std::uint32_t>(event.scancode) == f8_scancode)
            screen.window_capture_requested = true;
        if (event.kind == host::EventKind::window_exposed)
            screen.redraw = true;
    }
}

// The image under the overlay on the window buffer; false when the window shows nothing now.
bool display_menu_image(MenuScreen& screen)
{
    Renderer& renderer = *screen.renderer;
    if (screen.show_published && display_on_window(renderer, true, true))
        return true;
    return display_idle_screen(renderer, true);
}

} // namespace

bool menu_pass(MenuScreen& screen)
{
    SettingsOverlay& overlay = *screen.overlay;
    const Settings& settings = *screen.settings;
    const host::WindowState state = host::window_state(screen.window);
    // A minimised window shows nothing; its restoring comes as an event.
    const bool drawable = !state.minimized && !state.hidden;
    const bool animating =
        drawable && (screen.redraw || screen.changed || screen.window_capture_requested ||
                     settings_overlay_animating(overlay));
    const std::int64_t period = window_frame_period(settings, overlay.display_refresh_rate);
    take_events(screen, animating ? screen.last_built + period - screen.clock() : screen.idle_wait_ns);
    if (overlay.exit_requested || !drawable) {
        screen.redraw = true;
        return false;
    }

    // The first frame of a screen, which knows no frame before it, keeps to the interface
    // library's own measure (since the game's last overlay frame, say).
    const std::int64_t now = screen.clock();
    const double seconds = screen.last_built != 0 && now > screen.last_built
                               ? static_cast<double>(now - screen.last_built) / 1e9
                               : 0.0;
    prepare_settings_frame(overlay, false, false, 0.0, [&screen] { screen.window_capture_requested = true; }, [] {},
                           seconds);
    screen.last_built = now;
    if (screen.frame_built)
        screen.frame_built();
    // Always compared, so that the frame compared next is this one.
    const bool changed = settings_frame_changed(overlay);
    screen.changed = changed;
    if (!changed && !screen.redraw && !screen.window_capture_requested)
        return false;

    pace_window_frame(*screen.pacer, settings, overlay.display_refresh_rate, state, {screen.clock, screen.sleep});
    if (!display_menu_image(screen)) {
        screen.redraw = true;
        return false;
    }
    render_settings_frame(overlay);
    if (screen.window_capture_requested) {
        if (screen.write_window_capture)
            screen.write_window_capture();
        screen.window_capture_requested = false;
    }
    present_window(*screen.renderer, settings.vsync, true);
    screen.redraw = false;
    ++screen.presentations;
    return true;
}

} // namespace qorn
