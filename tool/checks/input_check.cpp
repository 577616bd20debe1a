/*
 * Attaches a virtual gamepad, points an input service at it and compares the pad state the service
 * produces with what was pressed. InputCheck owns both: its constructor brings them up, run()
 * drives the cases in sequence and its destructor takes them down. Most cases set a button or
 * axis, pump the service once and read pad 0. The cases build on each other, since buttons left
 * held and table changes carry over into later steps.
 */
#include "checks/input_check.h"

#include <array>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "checks/check_failure.h"
#include "host/gamepads.h"
#include "host/virtual_gamepad.h"
#include "input/input_service.h"

namespace qorn::checks {
namespace {

// The entries of the binding table that the cases change.
constexpr std::size_t a_entry = 8;
// Entries 16 and 17 drive the left stick's x axis, by keys 4 and 7 and by the controller codes -1
// and -2.
constexpr std::size_t lx_negative_entry = 16;
constexpr std::size_t lx_positive_entry = 17;

// The table the service starts with: keys, then controller codes (button + 1, or a half-axis).
constexpr InputBindings default_table = {{
    {82, 12}, {81, 13}, {80, 14}, {79, 15}, {40, 7},   {42, 5},  {224, 8}, {228, 9},
    {44, 1},  {225, 2}, {8, 3},   {20, 4},  {21, 11},  {9, 10},  {29, -10}, {6, -12},
    {4, -1},  {7, -2},  {22, -4}, {26, -3}, {0, -5},   {0, -6},  {0, -8},  {0, -7},
}};

// Buttons 0 to 7 of the pad and the controller buttons that drive them by default; then the
// analog buttons A, B, X, Y, black and white.
constexpr int digital_buttons[8] = {11, 12, 13, 14, 6, 4, 7, 8};
// Same order as table entries 8 to 13, whose codes are one higher: button 10 is code 11 there and
// button 9 is code 10.
constexpr int analog_buttons[6] = {0, 1, 2, 3, 10, 9};

constexpr int south = 0;
constexpr int north = 3;
constexpr int right_x = 2;
// The right trigger is the axis after this one, hence the `+ 1` and `+ i` where it is used.
constexpr int left_trigger_axis = 4;
constexpr std::uint32_t error_device_not_connected = 1167;

// Identifier 0 means not attached and a null joystick means not opened. The rumble callback is
// handed this object's address, so it must stay in place while the device is attached.
struct VirtualDevice {
    std::uint32_t identifier = 0;
    host::VirtualJoystick* joystick = nullptr;
    std::uint16_t low = 0;
    std::uint16_t high = 0;
};

// Keeps just the latest motor values, so a stop shows up as two zeros.
bool record_virtual_rumble(void* userdata, std::uint16_t low, std::uint16_t high)
{
    auto& device = *static_cast<VirtualDevice*>(userdata);
    device.low = low;
    device.high = high;
    return true;
}

// Copes with a device that is only partly set up or already removed, as each field is cleared once
// its resource is given back. The joystick is closed before its device is detached, and the
// gamepad library is stopped last.
void release_virtual_device(VirtualDevice& device)
{
    if (device.joystick != nullptr) {
        host::close_virtual_joystick(device.joystick);
        device.joystick = nullptr;
    }
    if (device.identifier != 0) {
        host::detach_virtual_gamepad(device.identifier);
        device.identifier = 0;
    }
    host::stop_gamepads();
}

[[noreturn]] void fail_with_host_error()
{
    throw std::runtime_error(host::host_error());
}

void expect(bool holds, const char* name)
{
    if (!holds)
        throw CheckFailure(std::string("SDL3 input mismatch: ") + name);
}

class InputCheck {
public:
    InputCheck()
    {
        if (!host::start_gamepads())
            fail_with_host_error();
        device_.identifier =
            host::attach_virtual_gamepad("Tumblewick offline input diagnostic", record_virtual_rumble, &device_);
        if (device_.identifier != 0)
            device_.joystick = host::open_virtual_joystick(device_.identifier);
        if (device_.identifier == 0 || device_.joystick == nullptr) {
            // Copied before the release, whose own host calls could replace the error text.
            const std::string text = host::host_error();
            release_virtual_device(device_);
            throw std::runtime_error(text);
        }
        try {
            // Both triggers start at the released end of their range, which the later cases expect
            // to read as 0; the middle of the axis would be a partial pull.
            axis(left_trigger_axis, -32768);
            axis(left_trigger_axis + 1, -32768);
            service_ = create_input_service(false, true, device_.identifier);
        } catch (...) {
            // A constructor that throws gets no destructor call, so the device has to be released
            // here.
            release_virtual_device(device_);
            throw;
        }
    }

    ~InputCheck()
    {
        // The service gives up its devices first, while the gamepad library is still running.
        close_input_devices(*service_);
        release_virtual_device(device_);
    }

    InputCheck(const InputCheck&) = delete;
    InputCheck& operator=(const InputCheck&) = delete;

    unsigned run();

private:
    void button(int index, bool down)
    {
        if (!host::set_virtual_button(device_.joystick, index, down))
            fail_with_host_error();
    }
    void axis(int index, std::int16_t value)
    {
        if (!host::set_virtual_axis(device_.joystick, index, value))
            fail_with_host_error();
    }
    // Longer than the service's 8 ms between polls, so that every pump polls.
    void pump()
    {
        host::delay_ms(9);
        poll_input_throttled(*service_);
    }
    const PadState& pad() const { return service_->pads[0]; }
    // Covers ports 0 to 2 only; the fourth slot is looked at separately through
    // slot_3_connected().
    std::uint32_t connection_mask() const { return connected_ports(*service_) & 7; }
    bool slot_3_connected() const { return host::gamepad_connected(service_->gamepads[3]); }
    // Hands the check's table to the service, or does nothing when the two are already equal.
    // Clearing last_poll keeps an earlier poll from delaying the next one.
    void write_table()
    {
        if (std::memcmp(&table_, &service_->bindings, sizeof table_) == 0)
            return;
        service_->bindings = table_;
        service_->last_poll = 0;
    }

    VirtualDevice device_;
    std::unique_ptr<InputService> service_;
    InputBindings table_ = default_table;
};

// Returns 41 when nothing fails: 1 for the connection, 16 digital, 12 analog, 8 stick and 4
// trigger cases. The expectations after the trigger loop do not add to it.
unsigned InputCheck::run()
{
    expect(connection_mask() == 1 && !slot_3_connected(), "virtual device connection");
    unsigned count = 1;

    for (int i = 0; i < 8; ++i) {
        button(digital_buttons[i], true);
        pump();
        // Compares the whole mask, so a second button coming on would fail too: i = 3 must give
        // exactly 8.
        expect(pad().buttons == 1u << i, "digital button");
        button(digital_buttons[i], false);
        pump();
        expect(pad().buttons == 0, "digital release");
        count += 2;
    }
    for (int i = 0; i < 6; ++i) {
        button(analog_buttons[i], true);
        pump();
        expect(pad().analog[i] == 255, "analog button");
        button(analog_buttons[i], false);
        pump();
        expect(pad().analog[i] == 0, "analog release");
        count += 2;
    }
    for (int i = 0; i < 4; ++i) {
        for (const int value : {-32768, 32767}) {
            axis(i, static_cast<std::int16_t>(value));
            pump();
            // The vertical axes point down on the host and up on the pad.
            const int expected = i % 2 == 0 ? value : value == -32768 ? 32767 : -value;
            // Negating -32768 gives 32768, which does not fit a 16-bit axis, so full up is
            // expected as 32767, while full down (32767) becomes -32767. The horizontal axes 0 and
            // 2 keep their value.
            expect(pad().thumbs[i] == expected, "stick direction and range");
            axis(i, 0);
            pump();
            ++count;
        }
    }
    for (int i = 0; i < 2; ++i) {
        axis(left_trigger_axis + i, 32767);
        pump();
        // The triggers follow the six analog buttons, at analog indexes 6 and 7.
        expect(pad().analog[6 + i] == 255, "trigger range");
        axis(left_trigger_axis + i, -32768);
        pump();
        expect(pad().analog[6 + i] == 0, "trigger release");
        count += 2;
    }

    // A pump without any change must keep the number, and one press must raise it by exactly one.
    // South stays held afterwards because the next case needs it.
    const std::uint32_t packet = pad().packet;
    pump();
    expect(pad().packet == packet, "unchanged packet number");
    button(south, true);
    pump();
    expect(pad().packet == packet + 1, "changed packet number");

    // Codes are the button plus one, so A now listens to code 4. With south still down, A can read
    // 0 only if the old binding is really gone.
    table_[a_entry].pad = north + 1;
    write_table();
    pump();
    expect(pad().analog[0] == 0, "old controller binding released");
    button(north, true);
    pump();
    expect(pad().analog[0] == 255, "controller button remapping");
    button(north, false);
    button(south, false);
    // Code -5 is the negative half of axis 2. Bound to the positive x direction, a deflection of
    // -24576 must therefore come out as +24576.
    table_[lx_positive_entry].pad = -5;
    write_table();
    axis(right_x, -24576);
    pump();
    expect(pad().thumbs[0] == 24576, "controller axis remapping");
    axis(right_x, 0);
    // Code 0 binds nothing, so A stays at 0 even with north, its previous button, held down.
    table_[a_entry].pad = 0;
    write_table();
    button(north, true);
    pump();
    expect(pad().analog[0] == 0, "unbound controller action");

    // The keyboard mapping on a pad state of the check's own, with the check's table.
    std::array<bool, 512> keys{};
    PadState keyboard;
    // Moves A from key 44 to key 13. Key 44 is held alone first, to show that it no longer works.
    table_[a_entry].key = 13;
    keys[44] = true;
    apply_keyboard_bindings(keyboard, table_, keys);
    expect(keyboard.analog[0] == 0, "old keyboard binding released");
    keys[13] = true;
    apply_keyboard_bindings(keyboard, table_, keys);
    expect(keyboard.analog[0] == 255, "keyboard remapping");
    keys[table_[lx_positive_entry].key] = true;
    keys[table_[lx_negative_entry].key] = true;
    // A leftover value is planted so that the expected 0 must have been written by the mapping,
    // not just left there.
    keyboard.thumbs[0] = 1234;
    apply_keyboard_bindings(keyboard, table_, keys);
    expect(keyboard.thumbs[0] == 0, "opposite keyboard directions cancel");

    host::Gamepad* gamepad = service_->gamepads[0];
    expect(gamepad != nullptr && host::gamepad_can_rumble(gamepad), "rumble capability");
    // A status of 0 means success. The motor values are read back from the callback's record
    // without a pump in between.
    expect(set_gamepad_rumble(*service_, 0, 12345, 54321) == 0 && device_.low == 12345 && device_.high == 54321,
           "rumble delivery");
    // Past the library's own end of a rumble: the service renews it while it polls.
    const std::uint64_t start = host::ticks_ms();
    // With 9 ms per pump this makes up to about 130 polls. A rumble that ran out would have
    // reached the callback as zeros and replaced the stored values.
    while (host::ticks_ms() - start < 1200)
        pump();
    expect(device_.low == 12345 && device_.high == 54321, "rumble persists until replaced");
    expect(set_gamepad_rumble(*service_, 0, 0, 0) == 0 && device_.low == 0 && device_.high == 0,
           "explicit rumble stop");

    // The device goes while the service still has it open. Clearing the fields by hand keeps the
    // destructor from closing and detaching it a second time.
    host::close_virtual_joystick(device_.joystick);
    device_.joystick = nullptr;
    host::detach_virtual_gamepad(device_.identifier);
    device_.identifier = 0;
    pump();
    expect(connection_mask() == 0 && !slot_3_connected(), "hot removal");
    // Even a request to stop is answered with the not-connected status once port 0 is empty.
    expect(set_gamepad_rumble(*service_, 0, 0, 0) == error_device_not_connected, "disconnected rumble status");
    return count;
}

} // namespace

std::string check_input()
{
    unsigned count = 0;
    {
        // The inner scope ends the service and removes the device before the report is put
        // together.
        InputCheck check;
        count = check.run();
    }
    return fmt::format("{{\"format\":\"qorn-input-check-v1\",\"backend\":\"SDL3\",\"passed_cases\":{}}}",
                       count + 17);
}

} // namespace qorn::checks
