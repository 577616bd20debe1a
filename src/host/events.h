#pragma once
// Events of the window library in the layer's own form: the kinds the runner, the settings
// overlay and the input service act on, with the fields they read. Each event also carries
// the library's own record, which only the host layer reads (the interface library's
// platform backend takes it as it came).
#include <array>
#include <cstdint>

namespace qorn::host {

enum class EventKind : std::uint16_t {
    other,
    quit,
    window_close_requested,
    window_pixel_size_changed,
    window_exposed, // the window's content must be drawn again (uncovered, shown, restored)
    window_display_changed,
    window_display_scale_changed,
    window_hidden,
    window_minimized,
    window_mouse_enter,
    window_mouse_leave,
    window_focus_gained,
    window_focus_lost,
    display_current_mode_changed,
    mouse_motion,
    mouse_button_down,
    mouse_button_up,
    mouse_wheel,
    key_down,
    key_up,
    gamepad_added,
    gamepad_removed,
    gamepad_remapped,
    gamepad_axis_motion,
    gamepad_button_down,
    gamepad_button_up,
    // A file dialog's answer came (host/file_dialog.h); the host layer raises it itself.
    file_dialog_answered,
};

struct Event {
    EventKind kind = EventKind::other;
    std::uint32_t window = 0; // the window's identifier, for window, key and mouse events
    std::uint32_t device = 0; // the controller's instance identifier, for controller events
    int scancode = 0;         // key position, for key events
    bool repeat = false;      // a key event of a held key
    int button = 0;           // controller button number
    int axis = 0;             // controller axis number
    int value = 0;            // controller axis position, -32768..32767
    bool stop_signal = false; // a quit that came as a stop signal (interrupts.h), not from the window system
    alignas(8) std::array<std::uint8_t, 128> native{};
};

// The next pending event; false when none is pending. A request to quit that came as a signal
// while the window was up (interrupts.h) comes first, as a quit event.
bool poll_event(Event& event);

// As poll_event, but waits up to `timeout_ms` for an event when none is pending. A request to
// quit that comes as a signal during the wait is seen at the next call.
bool wait_event(Event& event, int timeout_ms);

// That quit event alone; false when no such request came.
bool quit_request_event(Event& event);

// An event in the layer's form from the library's own record (128 bytes).
Event event_from_native(const void* native);

// Puts an event of a kind that the host layer raises itself into the library's queue, from
// any thread; false when the queue takes no more.
bool push_event(EventKind kind);

} // namespace qorn::host
