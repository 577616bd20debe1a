#pragma once
// The input service: host game controllers and the keyboard turned into the four Xbox
// controller ports that the game reads, with each port's rumble. Owned by the run; runs on
// the main thread only.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "host/events.h"
#include "host/gamepads.h"
#include "settings/bindings.h"

namespace qorn {

inline constexpr int xbox_port_count = 4;

struct RumbleState {
    std::uint16_t left = 0;  // low-frequency motor
    std::uint16_t right = 0; // high-frequency motor
    std::uint64_t renewal_deadline = 0; // host nanosecond ticks; 0 = none
};

// The game's pad state record.
struct PadState {
    std::uint32_t packet = 0;
    std::uint16_t buttons = 0;
    std::array<std::uint8_t, 8> analog{};
    std::array<std::int16_t, 4> thumbs{}; // left X, left Y, right X, right Y

    bool same_input(const PadState& other) const
    {
        return buttons == other.buttons && analog == other.analog && thumbs == other.thumbs;
    }
};

struct InputService {
    std::uint8_t quit_requested = 0;
    std::uint8_t keyboard_enabled = 0;
    std::uint8_t pump_events = 0;
    std::uint8_t keyboard_suspended = 0;
    std::uint8_t input_suspended = 0;
    std::array<host::Gamepad*, xbox_port_count> gamepads{};
    std::array<RumbleState, xbox_port_count> rumble{};
    std::array<PadState, xbox_port_count> pads{};
    std::uint64_t last_poll = 0;
    std::uint32_t joystick_filter = 0;
    InputBindings bindings{};
    // Set once the service has started: from then on a controller that cannot be opened or
    // made to rumble is left out and logged instead of ending the run.
    bool playing = false;
    // Controllers that failed to open during play, not tried again.
    std::vector<std::uint32_t> refused_gamepads;
    // How controllers are opened: the host's way, or a test's that fails on purpose.
    host::Gamepad* (*open_gamepad)(std::uint32_t identifier) = host::open_gamepad;
    // The clock of the poll throttle and of rumble renewals, in host nanosecond ticks: the
    // host's, or a test's that must decide when the throttle lets a poll through.
    std::uint64_t (*clock)() = host::ticks_ns;
};

// What one controller reports: its 26 buttons and 6 axes.
struct GamepadReading {
    std::array<bool, gamepad_button_count> buttons{};
    std::array<std::int16_t, gamepad_axis_count> axes{};
};

// Throws a runtime error with the host's text when the controller subsystem cannot start, or
// when listing or opening the first controllers fails; nothing is left open then.
std::unique_ptr<InputService> create_input_service(bool keyboard_enabled, bool pump_events,
                                                   std::uint32_t joystick_filter);
void refresh_gamepads(InputService& service);
// What one window event means to the service: controllers come and go, input clears the
// poll throttle, a quit or close request is kept. The service's own pump calls it for each
// event it drains; a caller that drains the events itself calls it for each.
void note_input_event(InputService& service, const host::Event& event);
void poll_input_throttled(InputService& service);
// 0, or the Win32 code that the game's library reports: 1167 not connected, 50 no rumble, 31
// the rumble failed.
std::uint32_t set_gamepad_rumble(InputService& service, std::uint32_t port, std::uint16_t left, std::uint16_t right);
void close_input_devices(InputService& service);
// Bit i for each port with a connected controller; bit 0 also while the keyboard is enabled.
std::uint32_t connected_ports(const InputService& service);

// The value of a binding's pad source in one reading: 0..0x7FFF, up to 32768 for a negated
// axis half.
int pad_source_value(int source, const GamepadReading& reading);
// A port's buttons, analog bytes and thumbs from a controller reading (no dead zone, no curve).
void map_gamepad_reading(PadState& pad, const InputBindings& bindings, const GamepadReading& reading);
// Keys of port 0 over the controller's values; a key counts while its flag is set.
void apply_keyboard_bindings(PadState& pad, const InputBindings& bindings, std::span<const bool> keys);

} // namespace qorn
