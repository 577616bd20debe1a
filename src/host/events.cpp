/*
 * Translates SDL's event records into the layer's Event and carries the layer's own events through
 * SDL's queue. Reading goes through wait_event, which looks for a stop request before it asks SDL;
 * both sources end in event_from_native. push_event works the other way, storing a kind in a user
 * event that the same translation later turns back into that kind.
 */
#include "host/events.h"

#include <SDL3/SDL.h>

#include <cstring>

#include "host/interrupts.h"

namespace qorn::host {

// The translation copies a whole SDL_Event into `native`, so a size difference would overrun the
// array or leave part of it unfilled.
static_assert(sizeof(SDL_Event) == sizeof(Event::native));

namespace {

// The library's number for the layer's own events, which carry their kind as the code.
Uint32 layer_event_type()
{
    // Registered on first use and kept for the process, so pushing and translating agree on the
    // number. SDL returns 0 when it has no numbers left, and that result is kept too.
    static const Uint32 type = SDL_RegisterEvents(1);
    return type;
}

} // namespace

Event event_from_native(const void* native)
{
    Event event;
    std::memcpy(event.native.data(), native, sizeof(SDL_Event));
    const auto& e = *static_cast<const SDL_Event*>(native);
    switch (e.type) {
    case SDL_EVENT_QUIT: event.kind = EventKind::quit; break;
    case SDL_EVENT_WINDOW_CLOSE_REQUESTED: event.kind = EventKind::window_close_requested; break;
    case SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED: event.kind = EventKind::window_pixel_size_changed; break;
    case SDL_EVENT_WINDOW_EXPOSED: event.kind = EventKind::window_exposed; break;
    case SDL_EVENT_WINDOW_DISPLAY_CHANGED: event.kind = EventKind::window_display_changed; break;
    case SDL_EVENT_WINDOW_DISPLAY_SCALE_CHANGED: event.kind = EventKind::window_display_scale_changed; break;
    case SDL_EVENT_WINDOW_HIDDEN: event.kind = EventKind::window_hidden; break;
    case SDL_EVENT_WINDOW_MINIMIZED: event.kind = EventKind::window_minimized; break;
    case SDL_EVENT_WINDOW_MOUSE_ENTER: event.kind = EventKind::window_mouse_enter; break;
    case SDL_EVENT_WINDOW_MOUSE_LEAVE: event.kind = EventKind::window_mouse_leave; break;
    case SDL_EVENT_WINDOW_FOCUS_GAINED: event.kind = EventKind::window_focus_gained; break;
    case SDL_EVENT_WINDOW_FOCUS_LOST: event.kind = EventKind::window_focus_lost; break;
    case SDL_EVENT_DISPLAY_CURRENT_MODE_CHANGED: event.kind = EventKind::display_current_mode_changed; break;
    case SDL_EVENT_MOUSE_MOTION: event.kind = EventKind::mouse_motion; break;
    case SDL_EVENT_MOUSE_BUTTON_DOWN: event.kind = EventKind::mouse_button_down; break;
    case SDL_EVENT_MOUSE_BUTTON_UP: event.kind = EventKind::mouse_button_up; break;
    case SDL_EVENT_MOUSE_WHEEL: event.kind = EventKind::mouse_wheel; break;
    case SDL_EVENT_KEY_DOWN: event.kind = EventKind::key_down; break;
    case SDL_EVENT_KEY_UP: event.kind = EventKind::key_up; break;
    case SDL_EVENT_GAMEPAD_ADDED: event.kind = EventKind::gamepad_added; break;
    case SDL_EVENT_GAMEPAD_REMOVED: event.kind = EventKind::gamepad_removed; break;
    case SDL_EVENT_GAMEPAD_REMAPPED: event.kind = EventKind::gamepad_remapped; break;
    case SDL_EVENT_GAMEPAD_AXIS_MOTION: event.kind = EventKind::gamepad_axis_motion; break;
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN: event.kind = EventKind::gamepad_button_down; break;
    case SDL_EVENT_GAMEPAD_BUTTON_UP: event.kind = EventKind::gamepad_button_up; break;
    default:
        // The number is known only at run time, so it cannot be a case label. A pushed
        // file_dialog_answered, for example, carries 26 in its code and is cast back to that kind
        // here; 0 means that registration failed and matches nothing.
        if (e.type == layer_event_type() && e.type != 0)
            event.kind = static_cast<EventKind>(e.user.code);
        break;
    }
    // Covers window events that have no kind of their own too: a moved window stays `other` but
    // still names its window.
    if (e.type >= SDL_EVENT_WINDOW_FIRST && e.type <= SDL_EVENT_WINDOW_LAST)
        event.window = e.window.windowID;
    // SDL_Event is a union, so the kind decides which member may be read. Kinds not listed keep
    // the defaults, or the window set above.
    switch (event.kind) {
    case EventKind::key_down:
    case EventKind::key_up:
        event.window = e.key.windowID;
        event.scancode = static_cast<int>(e.key.scancode);
        event.repeat = e.key.repeat;
        break;
    case EventKind::mouse_motion: event.window = e.motion.windowID; break;
    case EventKind::mouse_button_down:
    case EventKind::mouse_button_up: event.window = e.button.windowID; break;
    case EventKind::mouse_wheel: event.window = e.wheel.windowID; break;
    case EventKind::gamepad_added:
    case EventKind::gamepad_removed:
    case EventKind::gamepad_remapped: event.device = e.gdevice.which; break;
    case EventKind::gamepad_axis_motion:
        event.device = e.gaxis.which;
        event.axis = e.gaxis.axis;
        event.value = e.gaxis.value;
        break;
    case EventKind::gamepad_button_down:
    case EventKind::gamepad_button_up:
        event.device = e.gbutton.which;
        event.button = e.gbutton.button;
        break;
    default: break;
    }
    return event;
}

bool quit_request_event(Event& event)
{
    if (!take_quit_request())
        return false;
    // A complete SDL quit record is built so that `native` holds a valid event here as well.
    SDL_Event e{};
    e.type = SDL_EVENT_QUIT;
    e.quit.timestamp = SDL_GetTicksNS();
    event = event_from_native(&e);
    // Set after the translation, which returns a fresh Event with this flag false.
    event.stop_signal = true;
    return true;
}

bool poll_event(Event& event)
{
    // A timeout of zero makes SDL return at once when its queue is empty.
    return wait_event(event, 0);
}

bool wait_event(Event& event, int timeout_ms)
{
    // Comes before SDL's queue, so that a backlog of events cannot delay a stop. On a false return
    // from either source, the caller's event is left unchanged.
    if (quit_request_event(event))
        return true;
    SDL_Event e;
    if (!SDL_WaitEventTimeout(&e, timeout_ms))
        return false;
    event = event_from_native(&e);
    return true;
}

bool push_event(EventKind kind)
{
    SDL_Event e{};
    e.type = layer_event_type();
    // Without a registered number the event could not be recognised when read back, so it is not
    // queued.
    if (e.type == 0)
        return false;
    e.user.timestamp = SDL_GetTicksNS();
    e.user.code = static_cast<Sint32>(kind);
    // SDL copies the record into its queue, so the local one may go out of scope.
    return SDL_PushEvent(&e);
}

} // namespace qorn::host
