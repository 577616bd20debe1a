/*
 * Keeps the four pad records in InputService current from host gamepads and the keyboard, and
 * sends rumble the other way. A throttled poll drains host events, reads the controller on each
 * port, maps it through the bindings, lays the keys over port 0 and stores the result under a
 * packet number that moves when the input changes. Events open and close controllers and clear
 * last_poll, which lets the next poll through early. Until playing is set, a controller that
 * cannot be opened ends the start with an exception; afterwards it is logged and skipped.
 */
#include "input/input_service.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "host/events.h"
#include "io/text.h"
#include "recording/session_log.h"

namespace qorn {
namespace {

constexpr std::uint64_t poll_interval_ns = 8'000'000;
// A rumble request lasts 1000 ms and is renewed by the first poll after 500 ms, so a running
// rumble has no gap while polls continue and runs out within a second once they stop.
constexpr std::uint64_t rumble_renewal_ns = 500'000'000;
constexpr std::uint32_t rumble_milliseconds = 1000;

constexpr std::uint32_t error_device_not_connected = 1167;
constexpr std::uint32_t error_not_supported = 50;
constexpr std::uint32_t error_gen_failure = 31;

[[noreturn]] void throw_host_error()
{
    throw std::runtime_error(host::host_error());
}

void log_input_error(std::string_view message)
{
    // The doubled braces are fmt's notation for literal ones; only the last pair is a placeholder.
    write_log_record(fmt::format("{{\"type\":\"input_device_error\",\"message\":{}}}", json_escape(message)));
}

// The port must hold a controller. Clearing the rumble keeps a controller opened here later from
// inheriting the old renewal deadline.
void release_port(InputService& service, int port)
{
    host::close_gamepad(service.gamepads[port]);
    service.gamepads[port] = nullptr;
    service.rumble[port] = {};
}

GamepadReading read_gamepad(host::Gamepad* gamepad)
{
    GamepadReading reading;
    for (int button = 0; button < gamepad_button_count; ++button)
        reading.buttons[button] = host::gamepad_button(gamepad, button);
    for (int axis = 0; axis < gamepad_axis_count; ++axis)
        reading.axes[axis] = host::gamepad_axis(gamepad, axis);
    return reading;
}

std::int16_t saturate(int value)
{
    return static_cast<std::int16_t>(std::clamp(value, -32768, 32767));
}

void drain_events(InputService& service)
{
    host::Event event;
    while (host::poll_event(event))
        note_input_event(service, event);
}

} // namespace

// Positive codes are buttons counted from 1, negative codes are axis halves, and 0 yields 0. Codes
// -1 and -2 both select axis 0, odd for its negative half and even for its positive half: with the
// axis at -20000, code -1 yields 20000 and code -2 yields 0.
int pad_source_value(int source, const GamepadReading& reading)
{
    if (source >= 1 && source <= gamepad_button_count)
        return reading.buttons[source - 1] ? 0x7FFF : 0;
    if (source >= 0 || !is_valid_pad_code(source))
        return 0;
    const int axis = (-source - 1) / 2;
    // Widened to int before the negation, because the opposite of -32768 does not fit in 16 bits.
    const int value = (source & 1) ? -int{reading.axes[axis]} : int{reading.axes[axis]};
    return std::max(value, 0);
}

// Buttons are only ever added, so the pad has to come in with none set. Targets 0 to 7 are
// buttons, pressed from half travel on, 8 to 15 are analog bytes, and from 16 on each thumb axis
// takes a pair: negative direction, then positive.
void map_gamepad_reading(PadState& pad, const InputBindings& bindings, const GamepadReading& reading)
{
    std::array<int, 4> thumbs{};
    for (std::size_t target = 0; target < action_count; ++target) {
        const int n = pad_source_value(bindings[target].pad, reading);
        if (target < 8) {
            if (n >= 0x4000)
                pad.buttons |= static_cast<std::uint16_t>(1u << target);
        } else if (target < 16) {
            // Integer division keeps the result in a byte: 0x4000 gives 127, and even 32768 from a
            // negated axis gives 255.
            pad.analog[target - 8] = static_cast<std::uint8_t>(n * 255 / 0x7FFF);
        } else {
            const std::size_t thumb = (target - 16) / 2;
            // Both directions are summed as int and cut to 16 bits after the loop, so opposite
            // sources cancel out and a positive 32768 ends as 32767.
            thumbs[thumb] += (target % 2 == 0) ? -n : n;
        }
    }
    for (std::size_t i = 0; i < thumbs.size(); ++i)
        pad.thumbs[i] = saturate(thumbs[i]);
}

void apply_keyboard_bindings(PadState& pad, const InputBindings& bindings, std::span<const bool> keys)
{
    auto held = [&](std::size_t target) {
        const int key = bindings[target].key;
        // Codes of 0 or less and codes past the end of the key table count as not held.
        return key > 0 && static_cast<std::size_t>(key) < keys.size() && keys[key];
    };
    for (std::size_t target = 0; target < 8; ++target)
        if (held(target))
            pad.buttons |= static_cast<std::uint16_t>(1u << target);
    for (std::size_t target = 8; target < 16; ++target)
        if (held(target))
            pad.analog[target - 8] = 255;
    for (std::size_t thumb = 0; thumb < 4; ++thumb) {
        const bool negative = held(16 + 2 * thumb), positive = held(17 + 2 * thumb);
        // With neither key held the controller's value stays. Both held give 0, which also
        // overrides the controller.
        if (negative || positive)
            pad.thumbs[thumb] = static_cast<std::int16_t>(negative == positive ? 0 : positive ? 32767 : -32767);
    }
}

std::unique_ptr<InputService> create_input_service(bool keyboard_enabled, bool pump_events,
                                                   std::uint32_t joystick_filter)
{
    auto service = std::make_unique<InputService>();
    service->keyboard_enabled = keyboard_enabled ? 1 : 0;
    service->pump_events = pump_events ? 1 : 0;
    service->joystick_filter = joystick_filter;
    reset_default_bindings(service->bindings);
    if (!host::start_gamepads())
        throw_host_error();
    // The service is not yet playing here, so a controller that fails to open throws, and the
    // handler closes those already opened. The first poll passes the throttle because last_poll is
    // still 0.
    try {
        refresh_gamepads(*service);
        poll_input_throttled(*service);
    } catch (...) {
        close_input_devices(*service);
        throw;
    }
    service->playing = true;
    return service;
}

void note_input_event(InputService& service, const host::Event& event)
{
    switch (event.kind) {
    case host::EventKind::gamepad_added:
    case host::EventKind::gamepad_removed:
        refresh_gamepads(service);
        // Zero means no poll has happened yet, so the next call polls at once, whatever the
        // interval.
        service.last_poll = 0;
        break;
    case host::EventKind::quit:
    case host::EventKind::window_close_requested: service.quit_requested = 1; break;
    case host::EventKind::key_down:
    case host::EventKind::key_up:
    case host::EventKind::gamepad_axis_motion:
    case host::EventKind::gamepad_button_down:
    case host::EventKind::gamepad_button_up:
    case host::EventKind::gamepad_remapped: service.last_poll = 0; break;
    default: break;
    }
}

// Ports of vanished controllers are freed first, so that a newly listed one can take their place
// in the same call. Controllers already open keep their port.
void refresh_gamepads(InputService& service)
{
    for (int port = 0; port < xbox_port_count; ++port)
        if (service.gamepads[port] != nullptr && !host::gamepad_connected(service.gamepads[port]))
            release_port(service, port);
    std::vector<std::uint32_t> listed;
    if (!host::list_gamepads(listed))
        throw_host_error();
    for (std::uint32_t id : listed) {
        // A filter of 0 admits every controller; any other value admits just the one with that
        // identifier.
        if (service.joystick_filter != 0 && id != service.joystick_filter)
            continue;
        const bool open = std::any_of(service.gamepads.begin(), service.gamepads.end(), [&](host::Gamepad* gamepad) {
            return gamepad != nullptr && host::gamepad_identifier(gamepad) == id;
        });
        if (open || std::find(service.refused_gamepads.begin(), service.refused_gamepads.end(), id) !=
                        service.refused_gamepads.end())
            continue;
        // The lowest free port is taken. When none is left, the remaining controllers are ignored
        // until a later refresh.
        auto free = std::find(service.gamepads.begin(), service.gamepads.end(), nullptr);
        if (free == service.gamepads.end())
            break;
        *free = service.open_gamepad(id);
        if (*free != nullptr)
            continue;
        if (!service.playing)
            throw_host_error();
        // A controller that cannot be opened now (permissions, unplugged meanwhile) must not
        // end the game: it is left out until it is attached again.
        service.refused_gamepads.push_back(id);
        log_input_error(fmt::format("Game controller {} could not be opened: {}", id, host::host_error()));
    }
}

void poll_input_throttled(InputService& service)
{
    const std::uint64_t now = service.clock();
    if (service.last_poll != 0 && now - service.last_poll < poll_interval_ns)
        return;
    // Set before the drain: an event drained below may reset it to 0, and storing the time
    // afterwards would undo that.
    service.last_poll = now;
    if (service.pump_events)
        drain_events(service);
    const std::span<const bool> keys = host::keyboard_state();
    // Runs after the drain, so controllers that its events opened or closed already count in this
    // poll.
    for (int port = 0; port < xbox_port_count; ++port) {
        PadState fresh;
        fresh.packet = service.pads[port].packet;
        host::Gamepad* gamepad = service.gamepads[port];
        if (gamepad != nullptr && host::gamepad_connected(gamepad)) {
            RumbleState& rumble = service.rumble[port];
            // A deadline of 0 means that nothing is rumbling. A failed renewal during play clears
            // the state, so it is logged once and not on every poll.
            if (rumble.renewal_deadline != 0 && rumble.renewal_deadline <= now) {
                if (host::rumble_gamepad(gamepad, rumble.left, rumble.right, rumble_milliseconds)) {
                    rumble.renewal_deadline = now + rumble_renewal_ns;
                } else if (!service.playing) {
                    throw_host_error();
                } else {
                    log_input_error(fmt::format("Rumble of the controller on port {} stopped: {}", port,
                                                host::host_error()));
                    rumble = {};
                }
            }
            map_gamepad_reading(fresh, service.bindings, read_gamepad(gamepad));
        }
        if (port == 0 && service.keyboard_enabled && !service.keyboard_suspended)
            apply_keyboard_bindings(fresh, service.bindings, keys);
        // Suspended input reads as a neutral pad but keeps the packet number, so buttons held at
        // that moment show up as one change, their release.
        if (service.input_suspended)
            fresh = PadState{fresh.packet};
        // The packet number moves only when buttons, analog values or thumbs differ from the last
        // poll, at most by one per poll.
        if (!fresh.same_input(service.pads[port]))
            ++fresh.packet;
        service.pads[port] = fresh;
    }
}

std::uint32_t set_gamepad_rumble(InputService& service, std::uint32_t port, std::uint16_t left, std::uint16_t right)
{
    // The range test comes first because it also bounds the shift and the array index.
    if (port >= xbox_port_count || !(connected_ports(service) & (1u << port)))
        return error_device_not_connected;
    host::Gamepad* gamepad = service.gamepads[port];
    // An enabled keyboard marks port 0 as connected without a controller, and such a port reports
    // missing rumble support rather than a missing device.
    if (gamepad == nullptr || !host::gamepad_can_rumble(gamepad))
        return error_not_supported;
    if (!host::rumble_gamepad(gamepad, left, right, rumble_milliseconds))
        return error_gen_failure;
    const bool moving = left != 0 || right != 0;
    // Both motors at 0 is a stop and sets no deadline, so no poll renews it.
    service.rumble[port] = {left, right, moving ? service.clock() + rumble_renewal_ns : 0};
    return 0;
}

void close_input_devices(InputService& service)
{
    // Controllers are closed while the host's gamepad subsystem is still running; it stops last.
    for (int port = 0; port < xbox_port_count; ++port)
        if (service.gamepads[port] != nullptr)
            release_port(service, port);
    host::stop_gamepads();
}

std::uint32_t connected_ports(const InputService& service)
{
    std::uint32_t mask = service.keyboard_enabled ? 1 : 0;
    for (int port = 0; port < xbox_port_count; ++port)
        if (host::gamepad_connected(service.gamepads[port]))
            mask |= 1u << port;
    return mask;
}

} // namespace qorn
