// The input service on the host's controller layer, fed by the window library's virtual
// gamepads: bindings from buttons and axes to the Xbox pad, the keyboard on port 0, hot-plug
// into the lowest free port, rumble and its renewal, and controllers that fail during play.
#include "input/input_service.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/error_text.h"
#include "support/session_log_capture.h"
#include "support/virtual_gamepad.h"

namespace qorn {
namespace {

// Pad record offsets of the targets, for reading the tables below.
enum Target { dpad_up, start = 4, back = 5, a = 8, left_trigger = 14, right_trigger = 15 };

// Builds a controller snapshot by hand: the listed buttons are held, the listed axes take raw
// signed 16-bit values, and everything else is at rest.
GamepadReading reading(std::initializer_list<int> buttons, std::initializer_list<std::pair<int, int>> axes = {})
{
    GamepadReading r;
    for (int b : buttons)
        r.buttons[b] = true;
    for (auto [axis, value] : axes)
        r.axes[axis] = static_cast<std::int16_t>(value);
    return r;
}

// Maps into a fresh PadState, so no value can carry over from an earlier expectation.
PadState mapped(const GamepadReading& r, const InputBindings& bindings)
{
    PadState pad;
    map_gamepad_reading(pad, bindings, r);
    return pad;
}

InputBindings defaults()
{
    InputBindings bindings;
    reset_default_bindings(bindings);
    return bindings;
}

TEST(InputMapping, ButtonsAndAxesReachTheirTargetsWithoutADeadZone)
{
    const InputBindings b = defaults();
    // Button targets below 8 become bits at their own number: 0, 4 and 5 give 0x01 + 0x10 + 0x20 =
    // 0x31.
    EXPECT_EQ(mapped(reading({11, 6, 4}), b).buttons, 0x31) << "D-pad up, start, back";
    EXPECT_EQ(mapped(reading({0}), b).analog[0], 255) << "A";
    // Targets 8 to 15 land in analog at target minus 8, so the left trigger, 14, is analog[6].
    // Trigger axes are scaled from 0..32767 to 0..255 and rounded down: 0x3FFF gives 127.
    EXPECT_EQ(mapped(reading({}, {{4, 32767}}), b).analog[6], 255) << "left trigger";
    EXPECT_EQ(mapped(reading({}, {{5, 0x3FFF}}), b).analog[7], 0x3FFF * 255 / 0x7FFF);
    // Vertical stick axes grow downwards on the host and upwards on the pad, so the sign flips.
    // Negating -32768 gives 32768, one more than 16 signed bits hold, hence 32767.
    EXPECT_EQ(mapped(reading({}, {{1, -32768}}), b).thumbs[1], 32767) << "full up, negated and saturated";
    EXPECT_EQ(mapped(reading({}, {{1, 32767}}), b).thumbs[1], -32767);
    EXPECT_EQ(mapped(reading({}, {{0, 100}}), b).thumbs[0], 100) << "no dead zone";
    EXPECT_EQ(mapped(reading({}, {{0, -1}}), b).thumbs[0], -1);
    EXPECT_EQ(mapped(reading({}, {{2, -20000}, {3, 20000}}), b).thumbs, (std::array<std::int16_t, 4>{0, 0, -20000, -20000}));
    EXPECT_EQ(mapped(reading({}), b).thumbs, (std::array<std::int16_t, 4>{}));

    // A digital target from an axis: set from half the range on.
    InputBindings rebound = b;
    // A negative pad code names half an axis: -(2 * axis + 1) is the negative half, -(2 * axis +
    // 2) the positive one. So -12 is the positive half of axis 5, which sets the button at 0x4000
    // but not yet at 0x3FFF.
    rebound[dpad_up].pad = -12;
    EXPECT_EQ(mapped(reading({}, {{5, 0x3FFF}}), rebound).buttons & 1, 0);
    EXPECT_EQ(mapped(reading({}, {{5, 0x4000}}), rebound).buttons & 1, 1);
    // Unusable sources give nothing; two sources on one thumb add up.
    rebound[a].pad = -9;
    rebound[left_trigger].pad = 27;
    // Code -9 is the negative half of axis 4, a trigger, and even its lowest value leaves A at 0.
    EXPECT_EQ(mapped(reading({}, {{4, -32768}}), rebound).analog[0], 0);
    // A positive code is the button number plus one, so 1 is button 0. Held, it pulls the thumb to
    // -32767 and the axis adds its own value: 32767 cancels it, 100 leaves -32667.
    rebound[16] = {0, 1};  // left stick left from A
    rebound[17] = {0, -2}; // left stick right from the stick
    EXPECT_EQ(mapped(reading({0}, {{0, 32767}}), rebound).thumbs[0], 0);
    EXPECT_EQ(mapped(reading({0}, {{0, 100}}), rebound).thumbs[0], 100 - 0x7FFF);
}

TEST(InputMapping, KeysDriveThePadOverTheController)
{
    const InputBindings b = defaults();
    std::vector<bool> storage(512);
    auto keys = [&](std::initializer_list<int> held) {
        std::fill(storage.begin(), storage.end(), false);
        for (int k : held)
            storage[k] = true;
        // std::vector<bool> packs its bits and cannot back a span of bool, so the keys are copied
        // into a plain array. It is static because the span outlives the lambda; the next call
        // overwrites it, so each span must be used before another is made.
        static bool flags[512];
        for (int i = 0; i < 512; ++i)
            flags[i] = storage[i];
        return std::span<const bool>(flags, 512);
    };
    // The pad comes in by value, so keys held in one expectation leave no trace in the next.
    auto with_keys = [&](std::initializer_list<int> held, PadState pad = {}) {
        apply_keyboard_bindings(pad, b, keys(held));
        return pad;
    };
    // The numbers are SDL scancodes: 4 is A, 7 D, 26 W, 40 Return, 44 space and 82 the up arrow.
    // Opposite keys cancel out.
    EXPECT_EQ(with_keys({4, 7}).thumbs[0], 0) << "A and D";
    EXPECT_EQ(with_keys({4}).thumbs[0], -32767);
    EXPECT_EQ(with_keys({7}).thumbs[0], 32767);
    EXPECT_EQ(with_keys({26}).thumbs[1], 32767) << "W is up";
    EXPECT_EQ(with_keys({82, 40}).buttons, 0x11);
    EXPECT_EQ(with_keys({44}).analog[0], 255);
    PadState stick;
    stick.thumbs[0] = 1234;
    EXPECT_EQ(with_keys({}, stick).thumbs[0], 1234) << "no key leaves the controller's value";
    // A held key replaces the stick's value instead of adding to it; a sum would read 1234 - 32767
    // = -31533.
    EXPECT_EQ(with_keys({4}, stick).thumbs[0], -32767);

    // Positions past the host's array and position 0 never count.
    InputBindings odd = b;
    // The span below has 8 entries, so key 511 lies past its end. Key 0 is inside it and reads
    // true, yet stands for no key, so start must stay clear.
    odd[a].key = 511;
    odd[start].key = 0;
    PadState pad;
    bool few[8] = {true, true, true, true, true, true, true, true};
    apply_keyboard_bindings(pad, odd, std::span<const bool>(few, 8));
    EXPECT_EQ(pad.analog[0], 0);
    EXPECT_EQ(pad.buttons & (1 << start), 0);
}

// Virtual gamepads of the standard layout, with a rumble that the test can refuse.
class VirtualGamepads : public ::testing::Test {
protected:
    struct Motor {
        std::vector<std::pair<int, int>> calls;
        bool refuse = false;
    };

    void SetUp() override
    {
        ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_GAMEPAD)) << SDL_GetError();
        for (Motor& motor : motors)
            motor = {};
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp failed, hence the null check. The service lets go of its
        // devices first, while the virtual joysticks and the gamepad subsystem still exist.
        if (service)
            close_input_devices(*service);
        service.reset();
        for (auto& [id, joystick] : attached) {
            SDL_CloseJoystick(joystick);
            SDL_DetachVirtualJoystick(id);
        }
        SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
    }

    static bool SDLCALL rumble(void* userdata, Uint16 low, Uint16 high)
    {
        auto* motor = static_cast<Motor*>(userdata);
        // Recorded before the answer is given, so refused levels show up in calls too.
        motor->calls.emplace_back(low, high);
        return !motor->refuse;
    }

    // Each call takes the next entry of motors, even after a detach, so motors[0] belongs to the
    // first gamepad attached and a test can attach eight at most. The entry's address goes along
    // as the rumble callback's userdata, so the entries must not move.
    SDL_JoystickID attach(bool can_rumble = true)
    {
        const SDL_JoystickID id = test::attach_virtual_gamepad(can_rumble ? rumble : nullptr, &motors[attach_count++]);
        EXPECT_NE(id, 0u) << SDL_GetError();
        // The test's own handle, through which it presses virtual buttons and moves axes, apart
        // from the one the service opens.
        attached.emplace_back(id, SDL_OpenJoystick(id));
        return id;
    }
    // Erasing the entry keeps TearDown from closing the joystick a second time. It also moves
    // later gamepads down one index in pad(), while their motors keep their place.
    void detach(SDL_JoystickID id)
    {
        auto found = std::find_if(attached.begin(), attached.end(), [&](const auto& a) { return a.first == id; });
        ASSERT_NE(found, attached.end());
        SDL_CloseJoystick(found->second);
        SDL_DetachVirtualJoystick(id);
        attached.erase(found);
    }
    SDL_Joystick* pad(std::size_t index) { return attached[index].second; }
    // The next poll reads the devices, whatever the throttle says.
    void poll()
    {
        // Virtual button and axis changes reach SDL's joystick state only with an update, so it
        // has to come before the poll.
        SDL_UpdateJoysticks();
        service->last_poll = 0;
        poll_input_throttled(*service);
    }
    // Answers 99, outside the four ports, when the gamepad is open on none of them.
    std::uint32_t port_of(SDL_JoystickID id)
    {
        for (std::uint32_t port = 0; port < 4; ++port)
            if (service->gamepads[port] && SDL_GetGamepadID(service->gamepads[port]) == id)
                return port;
        return 99;
    }

    std::vector<std::pair<SDL_JoystickID, SDL_Joystick*>> attached;
    Motor motors[8];
    std::size_t attach_count = 0;
    std::unique_ptr<InputService> service;
};

TEST_F(VirtualGamepads, AGamepadFeedsItsPortAndThePacketCountsChanges)
{
    attach();
    // The arguments are, in order, the keyboard on port 0, all gamepads, and the ID of a single
    // joystick to open, with 0 for none.
    service = create_input_service(false, true, 0);
    EXPECT_EQ(connected_ports(*service), 1u);
    const std::uint32_t first = service->pads[0].packet;
    SDL_SetJoystickVirtualButton(pad(0), SDL_GAMEPAD_BUTTON_SOUTH, true);
    SDL_SetJoystickVirtualAxis(pad(0), SDL_GAMEPAD_AXIS_LEFTY, -32768);
    SDL_SetJoystickVirtualAxis(pad(0), SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 32767);
    poll();
    EXPECT_EQ(service->pads[0].analog[0], 255);
    EXPECT_EQ(service->pads[0].analog[7], 255);
    EXPECT_EQ(service->pads[0].thumbs[1], 32767);
    // Three inputs changed, but the packet number rises once for the whole poll.
    EXPECT_EQ(service->pads[0].packet, first + 1);
    poll();
    EXPECT_EQ(service->pads[0].packet, first + 1) << "nothing changed";

    // Suspended input reads neutral, which is a change of its own.
    service->input_suspended = 1;
    // The virtual button and axes are still held, so the neutral values come from the suspension
    // alone.
    poll();
    EXPECT_EQ(service->pads[0].analog[0], 0);
    EXPECT_EQ(service->pads[0].thumbs[1], 0);
    EXPECT_EQ(service->pads[0].packet, first + 2);

    // New bindings apply from the next poll.
    service->input_suspended = 0;
    // Pad code 2 is button 1, east. South is still down, so a 0 shows that the old binding is
    // gone.
    service->bindings[a].pad = 2;
    poll();
    EXPECT_EQ(service->pads[0].analog[0], 0) << "A now reads the east button";
}

TEST_F(VirtualGamepads, PollsAreThrottledUntilAnEventArrives)
{
    attach();
    service = create_input_service(false, true, 0);
    SDL_SetJoystickVirtualButton(pad(0), SDL_GAMEPAD_BUTTON_START, true);
    // The update queues a button event, which stays queued through the throttled call for the
    // later pass to drain.
    SDL_UpdateJoysticks();
    service->last_poll = host::ticks_ns();
    poll_input_throttled(*service);
    EXPECT_EQ(service->pads[0].buttons, 0) << "within 8 ms of the last poll";

    // A pass that drains a button event leaves the next call unthrottled.
    while (host::ticks_ns() < 20'000'000)
        SDL_DelayNS(1'000'000);
    // 9 ms ago is just past the 8 ms limit. The clock must have run longer than that first, or the
    // subtraction would go below its start.
    service->last_poll = host::ticks_ns() - 9'000'000;
    poll_input_throttled(*service);
    EXPECT_EQ(service->pads[0].buttons, 1 << start);
    // Zero makes the next call due at once; a pass without events stores its own time instead.
    EXPECT_EQ(service->last_poll, 0u);
    poll_input_throttled(*service);
    EXPECT_NE(service->last_poll, 0u) << "no event this time";

    SDL_Event quit{};
    quit.type = SDL_EVENT_QUIT;
    SDL_PushEvent(&quit);
    service->last_poll = 0;
    poll_input_throttled(*service);
    EXPECT_EQ(service->quit_requested, 1);
}

TEST_F(VirtualGamepads, HotPlugFillsTheLowestFreePort)
{
    std::vector<SDL_JoystickID> ids;
    for (int i = 0; i < 5; ++i)
        ids.push_back(attach());
    service = create_input_service(true, true, 0);
    EXPECT_EQ(connected_ports(*service), 0xFu);
    EXPECT_EQ(port_of(ids[4]), 99u) << "a fifth gamepad waits for a free port";
    EXPECT_EQ(port_of(ids[1]), 1u);

    detach(ids[1]);
    // One poll both frees the removed gamepad's port and gives it to the waiting one, while the
    // others keep their ports.
    poll();
    EXPECT_EQ(port_of(ids[4]), 1u) << "the removed gamepad's port went to the waiting one";
    EXPECT_EQ(port_of(ids[0]), 0u);
    EXPECT_EQ(port_of(ids[2]), 2u);

    detach(ids[2]);
    poll();
    // Ports 0, 1 and 3 are left: 1 + 2 + 8 = 0xB. The newcomer then takes the gap at 2.
    EXPECT_EQ(connected_ports(*service), 0xBu);
    const SDL_JoystickID late = attach();
    poll();
    EXPECT_EQ(port_of(late), 2u);
}

TEST_F(VirtualGamepads, OnlyTheFilteredJoystickIsOpened)
{
    // An unwanted gamepad is attached first, so simply opening the first one found would fail the
    // test.
    attach();
    const SDL_JoystickID wanted = attach();
    service = create_input_service(false, false, wanted);
    EXPECT_EQ(port_of(wanted), 0u);
    EXPECT_EQ(connected_ports(*service), 1u);
}

TEST_F(VirtualGamepads, RumbleIsSentRenewedAndRefusedWithItsCodes)
{
    attach();
    attach(false);
    service = create_input_service(true, true, 0);
    // The codes are 0 for levels the motors took, 50 for a port without motors, 1167 for a port
    // that is empty or out of range, and 31 for motors that refuse.
    EXPECT_EQ(set_gamepad_rumble(*service, 0, 100, 200), 0u);
    EXPECT_EQ(motors[0].calls.back(), std::make_pair(100, 200));
    EXPECT_GT(service->rumble[0].renewal_deadline, 0u);
    EXPECT_EQ(set_gamepad_rumble(*service, 1, 1, 1), 50u) << "no motors";
    EXPECT_EQ(set_gamepad_rumble(*service, 2, 1, 1), 1167u) << "nothing on port 2";
    EXPECT_EQ(set_gamepad_rumble(*service, 4, 1, 1), 1167u);

    // The renewal sends the stored levels again once the deadline has passed (the host only
    // extends a rumble whose levels it already has, so new ones show that it was sent).
    service->rumble[0] = {150, 250, 1};
    poll();
    EXPECT_EQ(motors[0].calls.back(), std::make_pair(150, 250));
    EXPECT_GT(service->rumble[0].renewal_deadline, 1u);

    EXPECT_EQ(set_gamepad_rumble(*service, 0, 0, 0), 0u);
    EXPECT_EQ(service->rumble[0].renewal_deadline, 0u) << "stopped motors need no renewal";

    motors[0].refuse = true;
    EXPECT_EQ(set_gamepad_rumble(*service, 0, 5, 5), 31u);
}

TEST_F(VirtualGamepads, AKeyboardOnlyPortZeroHasNoRumble)
{
    service = create_input_service(true, false, 0);
    EXPECT_EQ(connected_ports(*service), 1u);
    // The keyboard makes port 0 count as connected, so the answer is the code for missing motors
    // and not the 1167 of an empty port.
    EXPECT_EQ(set_gamepad_rumble(*service, 0, 1, 1), 50u);
}

TEST_F(VirtualGamepads, AControllerFailingDuringPlayIsLeftOutAndLogged)
{
    test::SessionLogCapture log;
    attach();
    service = create_input_service(false, true, 0);
    ASSERT_EQ(set_gamepad_rumble(*service, 0, 300, 400), 0u);

    // The motors stop working: the renewal gives up on them instead of ending the game.
    motors[0].refuse = true;
    // Levels other than 300 and 400 make the host call the motors, so that the refusal is noticed
    // at all.
    service->rumble[0] = {301, 401, 1};
    poll();
    EXPECT_EQ(service->rumble[0].renewal_deadline, 0u);
    EXPECT_EQ(service->rumble[0].left, 0);
    EXPECT_EQ(connected_ports(*service), 1u) << "the controller itself stays";

    // A controller that cannot be opened is left out; the next one still comes in.
    service->open_gamepad = [](std::uint32_t) -> host::Gamepad* {
        // The service takes the reason from SDL's error text; the log line checked below ends with
        // it.
        SDL_SetError("Permission denied");
        return nullptr;
    };
    const SDL_JoystickID refused = attach();
    poll();
    EXPECT_EQ(port_of(refused), 99u);
    EXPECT_EQ(service->refused_gamepads, std::vector<std::uint32_t>{refused});
    // With the real opener back, only the ID kept in refused_gamepads holds the refused controller
    // out.
    service->open_gamepad = host::open_gamepad;
    const SDL_JoystickID next = attach();
    poll();
    EXPECT_EQ(port_of(next), 1u);
    EXPECT_EQ(port_of(refused), 99u) << "a refused controller is not tried again";

    if (log.usable()) {
        const std::string text = log.text();
        // Matched only up to the colon, since the reason after it is the host's own wording.
        EXPECT_NE(text.find(R"({"type":"input_device_error","message":"Rumble of the controller on port 0 stopped: )"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("{\"type\":\"input_device_error\",\"message\":\"Game controller " + std::to_string(refused) +
                            " could not be opened: Permission denied\"}"),
                  std::string::npos)
            << text;
    }

    // Before play has begun the same failure ends the start-up with the host's text.
    service->playing = false;
    // A remembered ID would be skipped without an attempt to open it, and the error expected below
    // would not arise.
    service->refused_gamepads.clear();
    service->open_gamepad = [](std::uint32_t) -> host::Gamepad* {
        SDL_SetError("Permission denied");
        return nullptr;
    };
    EXPECT_EQ(test::error_of([&] { refresh_gamepads(*service); }), "Permission denied");
}

} // namespace
} // namespace qorn
