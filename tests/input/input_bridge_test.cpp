// The game's input library answered natively, on guest records in RAM of a kernel state:
// device masks and their changes, handles, pad states, rumble requests with their events,
// the last error of refused calls, and the refusals that leave guest code.
#include "input/input_bridge.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include "input/input_service.h"
#include "kernel/dispatcher.h"
#include "runtime/exceptions.h"
#include "support/error_text.h"
#include "support/kernel_state_fixture.h"
#include "support/virtual_gamepad.h"

namespace qorn {
namespace {

using test::guest_scratch;

// The guest records lie in separate parts of the scratch area, so writing one cannot disturb
// another.
constexpr std::uint32_t pad_record = guest_scratch;
constexpr std::uint32_t feedback = guest_scratch + 0x100;
constexpr std::uint32_t polling = guest_scratch + 0x200;
constexpr std::uint32_t records = guest_scratch + 0x300;
constexpr std::uint32_t outs = guest_scratch + 0x400;
// The thread's control block, its storage array and its error block.
constexpr std::uint32_t control_block = guest_scratch + 0x800;
constexpr std::uint32_t storage_array = guest_scratch + 0x900;
constexpr std::uint32_t error_block = guest_scratch + 0xA00;
// A free word of the executable's data section.
constexpr std::uint32_t tls_index_address = 0x004B6F00;

// The bridge stores the last error in thread-local storage, so the executable needs a TLS
// directory that says where its slot index is kept.
test::XbeBuilder executable_with_tls()
{
    test::XbeBuilder builder = test::kernel_fixture_executable();
    test::XbeTlsContent tls;
    tls.index_address = tls_index_address;
    builder.tls = tls;
    return builder;
}

// Runs the bridge on a kernel state whose input service belongs to the test. The state gets a
// plain pointer to it, so the service must outlive the state.
class InputBridge : public ::testing::Test {
protected:
    InputBridge() : fixture(executable_with_tls()) {}

    void SetUp() override
    {
        ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_GAMEPAD)) << SDL_GetError();
        service = create_input_service(true, false, 0);
        Xbox::HostProvider host;
        host.input = service.get();
        fixture.build(std::move(host));
        // The thread's last error lives in TLS slot 3.
        fixture.store32(tls_index_address, 3);
        fixture.cpu.fs_base = control_block;
        fixture.store32(control_block + 4, storage_array);
        // Slot 3 of an array of 4-byte words is at +12. The path to the last error is thus fs_base
        // + 4, the storage array, slot 3, the error block, and its word at +8.
        fixture.store32(storage_array + 12, error_block);
    }
    void TearDown() override
    {
        // The state goes first because it points at the service. The devices are then closed
        // before their virtual joysticks are detached, and SDL's subsystem is shut down last.
        fixture.state.reset();
        close_input_devices(*service);
        for (SDL_JoystickID id : pads)
            SDL_DetachVirtualJoystick(id);
        SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
    }

    // Passes the arguments as guest code would and dispatches on the routine's address.
    std::uint32_t call(std::uint32_t routine, std::initializer_list<std::uint32_t> arguments)
    {
        return fixture.call_native(arguments, [&] { input_call(*fixture.state, fixture.cpu, routine); });
    }
    // The text of the exception that a call ends in, for requests that are not answered with an
    // error code.
    std::string refusal(std::uint32_t routine, std::initializer_list<std::uint32_t> arguments)
    {
        return test::error_of([&] { call(routine, arguments); });
    }
    std::uint32_t last_error() { return fixture.load32(error_block + 8); }
    // Slot 0 and no polling record.
    std::uint32_t open(std::uint32_t port) { return call(input_routine::open, {gamepad_device_type, port, 0, 0}); }

    // Stands in for the motors: each request reaching a virtual pad is appended to the test's
    // list. The pads keep a pointer to that list until they are detached.
    static bool SDLCALL rumble(void* userdata, Uint16 low, Uint16 high)
    {
        static_cast<std::vector<std::pair<int, int>>*>(userdata)->emplace_back(low, high);
        return true;
    }
    // A virtual gamepad taken into the next free port.
    void plug()
    {
        pads.push_back(test::attach_virtual_gamepad(rumble, &rumbles));
        refresh_gamepads(*service);
        service->last_poll = 0;
    }
    // Takes away the pad plugged in last, so with two pads it is port 1 that becomes empty.
    void unplug()
    {
        SDL_DetachVirtualJoystick(pads.back());
        pads.pop_back();
        refresh_gamepads(*service);
        service->last_poll = 0;
    }

    // Members are destroyed in reverse order, which would end the service before the fixture;
    // TearDown therefore resets the state explicitly.
    test::KernelFixture fixture;
    std::unique_ptr<InputService> service;
    std::vector<SDL_JoystickID> pads;
    std::vector<std::pair<int, int>> rumbles;
};

TEST_F(InputBridge, DeviceMasksFollowThePortsAndReportChanges)
{
    // The keyboard alone makes port 0 connected.
    EXPECT_EQ(call(input_routine::get_devices, {gamepad_device_type}), 1u);
    // get_devices leaves its mask at +8 of the type record and zero at +4, so the change query
    // that follows has nothing to report.
    EXPECT_EQ(fixture.load32(gamepad_device_type + 4), 0u);
    EXPECT_EQ(fixture.load32(gamepad_device_type + 8), 1u);
    EXPECT_EQ(call(input_routine::get_device_changes, {gamepad_device_type, outs, outs + 4}), 0u);

    plug();
    plug();
    EXPECT_EQ(call(input_routine::get_device_changes, {gamepad_device_type, outs, outs + 4}), 1u);
    // The pads take ports 0 and 1, so the mask goes from 1 to 3 and the difference is 2.
    EXPECT_EQ(fixture.load32(outs), 2u) << "port 0 was already there";
    EXPECT_EQ(fixture.load32(outs + 4), 0u);

    // Unplugged and plugged again between two calls: both an insertion and a removal.
    unplug();
    EXPECT_EQ(call(input_routine::get_devices, {other_device_type}), 0u) << "the other type is never connected";
    plug();
    // The mask is 3 before and after, so comparing those two alone would show no change. Port 1
    // must appear in both words, and asking again returns 0 because the report uses the changes
    // up.
    EXPECT_EQ(call(input_routine::get_device_changes, {gamepad_device_type, outs, outs + 4}), 1u);
    EXPECT_EQ(fixture.load32(outs), 2u);
    EXPECT_EQ(fixture.load32(outs + 4), 2u);
    EXPECT_EQ(call(input_routine::get_device_changes, {gamepad_device_type, outs, outs + 4}), 0u);

    // The address in the text is that of the refused routine.
    EXPECT_EQ(refusal(input_routine::get_devices, {0x1234}),
              "Native boundary at 0x00342371: unrecognized input device type");
    EXPECT_EQ(refusal(input_routine::get_device_changes, {0, outs, outs}),
              "Native boundary at 0x00342393: unrecognized input device type");
}

TEST_F(InputBridge, HandlesOpenWithTheLibrarysCodesAndNeverRepeat)
{
    fixture.store32(polling, 0x00000101); // auto-poll, interval 1
    EXPECT_EQ(call(input_routine::open, {gamepad_device_type, 0, 0, polling}), 1u);
    // Handles count up from 1, and one port may be opened several times.
    EXPECT_EQ(open(0), 2u);

    struct Case {
        std::uint32_t type, port, slot, polling_word, error;
    };
    // Port 4, slot 1, the other device type and the bad polling words are wrong arguments and give
    // 87. Port 2 is a proper port with nothing plugged in, hence 1167.
    const Case refused[] = {
        {gamepad_device_type, 4, 0, 0, 87},
        {gamepad_device_type, 0, 1, 0, 87},
        {other_device_type, 0, 0, 0, 87},
        {gamepad_device_type, 2, 0, 0, 1167},
        {gamepad_device_type, 0, 0, 0x00000004, 87},
        {gamepad_device_type, 0, 0, 0x01000001, 87},
    };
    for (const Case& c : refused) {
        // Cleared for each case, so an error left by the case before cannot satisfy the check.
        fixture.store32(error_block + 8, 0);
        fixture.store32(polling, c.polling_word);
        // A polling word of zero stands for a call without a polling record, so the pointer is
        // null.
        EXPECT_EQ(call(input_routine::open, {c.type, c.port, c.slot, c.polling_word ? polling : 0}), 0u);
        EXPECT_EQ(last_error(), c.error) << c.port << " " << c.slot << " " << c.polling_word;
    }
    // Unlike the bad words above, this one raises an exception instead of returning an error code.
    fixture.store32(polling, 0x00000002);
    EXPECT_EQ(refusal(input_routine::open, {gamepad_device_type, 0, 0, polling}),
              "Native boundary at 0x00342242: manual input polling is not yet bound");
    EXPECT_EQ(refusal(input_routine::open, {0x1234, 0, 0, 0}),
              "Native boundary at 0x00342242: unrecognized input device type");

    // 32 slots: the 33rd open fails with 8; a closed handle frees its slot but is never reused.
    for (std::uint32_t i = 2; i < 32; ++i)
        EXPECT_EQ(open(0), i + 1);
    EXPECT_EQ(open(0), 0u);
    EXPECT_EQ(last_error(), 8u);
    call(input_routine::close, {5});
    // The failed open used up no number, so the next handle is 33. It takes the slot that handle 5
    // left, index 4, yet 5 itself stays invalid.
    EXPECT_EQ(open(0), 33u);
    EXPECT_EQ(fixture.state->input_handles[4].handle, 33u);
    EXPECT_EQ(refusal(input_routine::close, {5}), "Native boundary at 0x00342298: invalid native input handle");
    EXPECT_EQ(refusal(input_routine::close, {0}), "Native boundary at 0x00342298: invalid native input handle");

    // The counter's last value.
    call(input_routine::close, {33});
    // Handle 33 was closed first, so a slot is free and the error 8 comes from the exhausted
    // counter, not from a full table.
    fixture.state->input_handle_counter = 0xF2FFFFFF;
    EXPECT_EQ(open(0), 0u);
    EXPECT_EQ(last_error(), 8u);
}

TEST_F(InputBridge, PadStatesAreWrittenInTheGuestLayout)
{
    plug();
    plug();
    const std::uint32_t handle = open(1);
    ASSERT_NE(handle, 0u);
    // SDL counts the opens of a joystick, so the close below gives back just this one.
    SDL_Joystick* joystick = SDL_OpenJoystick(pads[1]);
    SDL_SetJoystickVirtualButton(joystick, SDL_GAMEPAD_BUTTON_DPAD_UP, true);
    SDL_SetJoystickVirtualButton(joystick, SDL_GAMEPAD_BUTTON_EAST, true);
    SDL_SetJoystickVirtualAxis(joystick, SDL_GAMEPAD_AXIS_LEFTX, -32768);
    SDL_SetJoystickVirtualAxis(joystick, SDL_GAMEPAD_AXIS_RIGHTY, 12345);
    // The values set on a virtual joystick take effect with this update. It happens outside the
    // service, so last_poll is cleared by hand afterwards, as plug() does.
    SDL_UpdateJoysticks();
    SDL_CloseJoystick(joystick);
    service->last_poll = 0;
    // The filler makes untouched bytes recognisable in the 22-byte record: packet number at 0,
    // digital buttons at 4, eight analog buttons from 6, and four 16-bit stick axes from 14.
    const std::vector<std::uint8_t> before(22, 0xEE);
    // Points straight into guest memory, so the later calls show through it without another load.
    std::uint8_t* written = fixture.memory->access(pad_record, 22);
    std::copy(before.begin(), before.end(), written);
    EXPECT_EQ(call(input_routine::get_state, {handle, pad_record}), 0u);
    EXPECT_EQ(fixture.load32(pad_record), service->pads[1].packet);
    EXPECT_EQ(written[4] | written[5] << 8, 1);
    // An analog button is one byte; a pressed digital button of the pad is reported at full
    // pressure.
    EXPECT_EQ(written[6 + 1], 255) << "B";
    EXPECT_EQ(static_cast<std::int16_t>(written[14] | written[15] << 8), -32768) << "left X";
    // SDL's vertical axis grows downwards and the guest's upwards, so the sign flips; the
    // horizontal axis above keeps its sign.
    EXPECT_EQ(static_cast<std::int16_t>(written[20] | written[21] << 8), -12345) << "right Y";

    unplug();
    std::copy(before.begin(), before.end(), written);
    // The handle is still open, but its port is empty, which gives the same 1167 as a handle that
    // never existed.
    EXPECT_EQ(call(input_routine::get_state, {handle, pad_record}), 1167u);
    EXPECT_EQ(std::vector<std::uint8_t>(written, written + 22), before) << "nothing written";
    EXPECT_EQ(call(input_routine::get_state, {0, pad_record}), 1167u);
    EXPECT_EQ(call(input_routine::get_state, {77, pad_record}), 1167u);
    // An address outside guest memory is not answered with a code; it ends in an exception.
    EXPECT_NE(refusal(input_routine::get_state, {handle, 0xFFFFFFF0}).find("outside the mapped regions"),
              std::string::npos);
}

TEST_F(InputBridge, RumbleRequestsCompleteWithTheirEvent)
{
    Xbox::State& state = *fixture.state;
    const std::uint32_t event_object = guest_scratch + 0xC00;
    Xbox::initialize_dispatcher_header(state, event_object, Xbox::notification_event, 4, 0);
    const std::uint32_t event = state.new_handle({Xbox::ObjectKind::event, event_object, nullptr, nullptr});
    // The request names its event at +4 and receives its status at +0.
    fixture.store32(feedback + 4, event);

    // Port 0 with the keyboard alone: no motors, and the request still completes.
    EXPECT_EQ(call(input_routine::set_state, {open(0), feedback}), 50u);
    EXPECT_EQ(fixture.load32(feedback), 50u);
    EXPECT_TRUE(Xbox::is_signalled(state, event_object));
    EXPECT_EQ(call(input_routine::set_state, {0, feedback}), 1167u);

    plug();
    const std::uint32_t handle = open(0);
    // Reset, so that the signal checked below must come from this request.
    Xbox::set_signal_state(state, event_object, 0);
    // The motor speeds lie at +66 and +68 and reach the pad in that order, low frequency first.
    fixture.memory->store<std::uint16_t>(feedback + 66, 1000);
    fixture.memory->store<std::uint16_t>(feedback + 68, 2000);
    EXPECT_EQ(call(input_routine::set_state, {handle, feedback}), 0u);
    EXPECT_EQ(rumbles.back(), std::make_pair(1000, 2000));
    EXPECT_EQ(fixture.load32(feedback), 0u);
    EXPECT_EQ(fixture.memory->load<std::uint8_t>(feedback + 64), 0);
    EXPECT_EQ(fixture.memory->load<std::uint8_t>(feedback + 65), 6);
    EXPECT_TRUE(Xbox::is_signalled(state, event_object));


    // An event handle that is no event: only the status is written.
    const std::uint32_t file_like = state.new_handle({Xbox::ObjectKind::semaphore, event_object, nullptr, nullptr});
    fixture.store32(feedback + 4, file_like);
    // A marker over the two bytes that an accepted request fills in. It must survive, and the list
    // of rumbles must not grow.
    fixture.memory->store<std::uint16_t>(feedback + 64, 0xABCD);
    const std::size_t sent = rumbles.size();
    EXPECT_EQ(call(input_routine::set_state, {handle, feedback}), 6u);
    EXPECT_EQ(fixture.load32(feedback), 6u);
    EXPECT_EQ(fixture.memory->load<std::uint16_t>(feedback + 64), 0xABCD);
    EXPECT_EQ(rumbles.size(), sent);
    fixture.store32(feedback + 4, 0x9999);
    EXPECT_EQ(call(input_routine::set_state, {handle, feedback}), 6u);
}

TEST_F(InputBridge, InitialisationChecksItsRecords)
{
    // Starts at a value other than zero to show that the initialisation clears it.
    fixture.store32(0x009544A0, 77);
    // Each record takes 8 bytes and starts with its device type, so the second one is at +8.
    fixture.store32(records, gamepad_device_type);
    fixture.store32(records + 8, other_device_type);
    call(input_routine::init_devices, {2, records});
    EXPECT_EQ(fixture.load32(0x009544A0), 0u);
    // The bound is 32 records; the count is refused although the first two records are valid.
    EXPECT_EQ(refusal(input_routine::init_devices, {33, records}),
              "Native boundary at 0x003417A3: input preallocation exceeds the native device bound");
    fixture.store32(records + 8, 0x100);
    EXPECT_EQ(refusal(input_routine::init_devices, {2, records}),
              "Native boundary at 0x003417A3: unrecognized input device type");
    // 32 records of 8 bytes are 0x100 bytes, so the range ends exactly at 2^32, an end that no
    // longer fits a 32-bit address.
    EXPECT_NE(refusal(input_routine::init_devices, {32, 0xFFFFFF00}).find("outside the mapped regions"),
              std::string::npos);
    EXPECT_EQ(refusal(0x00342400, {1}), "Native boundary at 0x00342400: native input API is unbound");
}

TEST(InputBridgeService, WithoutTheRunnersServiceTheBridgeMakesItsOwn)
{
    test::KernelFixture fixture;
    Xbox::State& state = fixture.build();
    // The state was built without a host provider, so the first input call has to find a service
    // by itself.
    const std::uint32_t devices = fixture.call_native(
        {gamepad_device_type}, [&] { input_call(state, fixture.cpu, input_routine::get_devices); });
    // Just bit 0 is tested, so pads that are really plugged into the machine cannot fail the
    // check.
    EXPECT_EQ(devices & 1, 1u) << "its own service has the keyboard";
    ASSERT_NE(state.fallback_input, nullptr);
    // The state owns the service through fallback_input and uses it through the same pointer as
    // one supplied from outside.
    EXPECT_EQ(state.input_service, state.fallback_input.get());
    EXPECT_EQ(state.fallback_input->pump_events, 1);
}

TEST(InputHandleSlots, TheFirstMatchingSlotAnswers)
{
    std::array<Xbox::InputHandleSlot, Xbox::input_handle_slots> slots{};
    slots[0] = {7, 1};
    slots[5] = {7, 2};
    // Slots 0 and 5 both hold 7, and the lower index wins.
    EXPECT_EQ(find_input_handle_slot(slots, 7), &slots[0]);
    // A free slot holds handle 0, so looking for 0 finds the first free one: index 1, as slot 0 is
    // taken.
    EXPECT_EQ(find_input_handle_slot(slots, 0), &slots[1]);
    // An unknown handle gives end(), which must be checked before the result is used.
    EXPECT_EQ(find_input_handle_slot(slots, 8), slots.end());
}

} // namespace
} // namespace qorn
