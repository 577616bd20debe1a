/*
 * Serves the guest's controller calls from the host's input service. Whatever the routine,
 * input_call first polls the service and brings the gamepad record's port masks in guest memory up
 * to date, then runs the case for that routine. Open, close, state and rumble calls share the
 * handle table in the Xbox state, where a slot ties a handle to a port; the two device queries
 * work on the masks alone. Errors the guest can handle go back as Win32 codes, while requests the
 * bridge does not support throw NativeBoundary.
 */
#include "input/input_bridge.h"

#include <algorithm>

#include "input/input_service.h"
#include "io/xbe.h"
#include "kernel/dispatcher.h"
#include "kernel/service.h"
#include "runtime/exceptions.h"

namespace qorn {
namespace {

using Xbox::return_from_service;
using Xbox::service_argument;

// Offsets of three port masks in a device type record, where bit n stands for port n: the ports
// connected now, those that changed since the last query, and those connected at that query.
constexpr std::uint32_t type_current = 0;
constexpr std::uint32_t type_changes = 4;
constexpr std::uint32_t type_previous = 8;
constexpr std::uint32_t library_counter = 0x009544A0;

// The packet number takes 4 bytes and the buttons 2, the analog bytes start at offset 6, and the
// 16-bit thumb values fill 14 to 21.
constexpr std::uint32_t pad_state_size = 22;
// The result is at offset 0, the event handle at 4, and the six-byte rumble report at 64, with its
// two motor values at 66 and 68.
constexpr std::uint32_t feedback_size = 70;

constexpr std::uint32_t error_no_memory = 8;
constexpr std::uint32_t error_invalid_handle = 6;
constexpr std::uint32_t error_bad_parameter = 87;
constexpr std::uint32_t error_device_not_connected = 1167;

// The highest handle that can be given out: open_device refuses once the counter has reached it.
constexpr std::uint32_t handle_counter_limit = 0xF2FFFFFF;
constexpr std::uint32_t preallocation_limit = 32;

bool is_device_type(std::uint32_t type)
{
    return type == gamepad_device_type || type == other_device_type;
}

// An unknown type ends in an exception that carries the routine's address, not in an error code
// for the guest.
void check_device_type(std::uint32_t type, std::uint32_t routine)
{
    if (!is_device_type(type))
        throw NativeBoundary(routine, "unrecognized input device type");
}

// The service is chosen on the first call and remembered in the state: the host's own if it has
// one, otherwise a fallback made here.
InputService& current_service(Xbox::State& state)
{
    if (state.input_service == nullptr)
        state.input_service = state.host.input;
    if (state.input_service == nullptr) {
        // Any earlier fallback is let go first, so its devices are closed before new ones are
        // opened.
        state.fallback_input.reset();
        std::unique_ptr<InputService> made = create_input_service(true, true, 0);
        // The custom deleter closes the devices before the service is destroyed, whoever drops the
        // last reference.
        state.fallback_input = std::shared_ptr<InputService>(made.release(), [](InputService* service) {
            close_input_devices(*service);
            delete service;
        });
        // This is a plain pointer; fallback_input owns the service and has to live as long as the
        // pointer is used.
        state.input_service = state.fallback_input.get();
    }
    return *state.input_service;
}

void write_pad_state(Memory& memory, std::uint32_t address, const PadState& pad)
{
    memory.store<std::uint32_t>(address, pad.packet);
    memory.store<std::uint16_t>(address + 4, pad.buttons);
    for (std::uint32_t i = 0; i < pad.analog.size(); ++i)
        memory.store<std::uint8_t>(address + 6 + i, pad.analog[i]);
    // Thumb values are signed and keep their bit pattern, so -1 is stored as 0xFFFF.
    for (std::uint32_t i = 0; i < pad.thumbs.size(); ++i)
        memory.store<std::uint16_t>(address + 14 + 2 * i, static_cast<std::uint16_t>(pad.thumbs[i]));
}

// Goes through up to 32 records of 8 bytes, whose first word is the address of a device type. The
// counter is reset only after every record has passed; no handle is opened or closed.
void init_devices(Cpu& cpu, Memory& memory)
{
    const std::uint32_t count = service_argument(cpu, memory, 0);
    const std::uint32_t records = service_argument(cpu, memory, 1);
    if (count > preallocation_limit)
        throw NativeBoundary(input_routine::init_devices, "input preallocation exceeds the native device bound");
    memory.access(records, std::uint64_t{count} * 8);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t type = memory.load<std::uint32_t>(records + 8 * i);
        check_device_type(type, input_routine::init_devices);
        // 12 bytes cover the three masks of the type record.
        memory.access(type, 12);
    }
    memory.store<std::uint32_t>(library_counter, 0);
    return_from_service(cpu, memory, 2);
}

// Returns a Win32 error code, not the handle. On success the new handle is the value left in
// input_handle_counter, which input_call reads straight afterwards.
std::uint32_t open_device(Xbox::State& state, Cpu& cpu, Memory& memory, std::uint32_t connected)
{
    const std::uint32_t type = service_argument(cpu, memory, 0);
    const std::uint32_t port = service_argument(cpu, memory, 1);
    const std::uint32_t slot = service_argument(cpu, memory, 2);
    const std::uint32_t polling = service_argument(cpu, memory, 3);
    check_device_type(type, input_routine::open);
    // The polling parameters are optional, and address 0 means none were given. Flags of 1 or 3 go
    // on, 0 or 2 ask for manual polling and throw, and anything above 3 is a bad parameter.
    if (polling != 0) {
        const std::uint8_t flags = memory.load<std::uint8_t>(polling);
        if (flags > 3 || memory.load<std::uint8_t>(polling + 3) != 0)
            return error_bad_parameter;
        if ((flags & 1) == 0)
            throw NativeBoundary(input_routine::open, "manual input polling is not yet bound");
    }
    // The second device type passes the check above but can never be opened. Limiting the port to
    // 0 to 3 here also keeps the shift below in range.
    if (type != gamepad_device_type || port > 3 || slot != 0)
        return error_bad_parameter;
    if (!(connected & (1u << port)))
        return error_device_not_connected;
    // Handle 0 marks a free slot. The counter is raised before use and never goes back, so a new
    // handle is neither 0 nor one given out earlier.
    Xbox::InputHandleSlot* free = find_input_handle_slot(state.input_handles, 0);
    if (free == state.input_handles.end() || state.input_handle_counter >= handle_counter_limit)
        return error_no_memory;
    *free = {++state.input_handle_counter, port};
    return 0;
}

// Passes the two motor values to the port behind the handle. The result goes both into the
// feedback block and back to the caller.
std::uint32_t set_device_state(Xbox::State& state, Cpu& cpu, Memory& memory, InputService& service)
{
    const std::uint32_t handle = service_argument(cpu, memory, 0);
    const std::uint32_t feedback = service_argument(cpu, memory, 1);
    memory.access(feedback, feedback_size);
    const std::uint32_t event = memory.load<std::uint32_t>(feedback + 4);
    const Xbox::State::ObjectEntry* signalled = nullptr;
    // The event is optional, but a handle that is unknown or no event ends the call before the
    // motors are touched.
    if (event != 0) {
        auto found = state.handles.find(event);
        if (found == state.handles.end() || found->second.kind != Xbox::ObjectKind::event) {
            memory.store<std::uint32_t>(feedback, error_invalid_handle);
            return error_invalid_handle;
        }
        signalled = &found->second;
    }
    std::uint32_t result = error_device_not_connected;
    // Handle 0 has to be ruled out separately, because looking it up would find a free slot. An
    // unknown handle leaves the result at "not connected".
    if (const Xbox::InputHandleSlot* slot = find_input_handle_slot(state.input_handles, handle);
        handle != 0 && slot != state.input_handles.end())
        result = set_gamepad_rumble(service, slot->port, memory.load<std::uint16_t>(feedback + 66),
                                    memory.load<std::uint16_t>(feedback + 68));
    // The rumble report's id and length, as the library fills them in.
    memory.store<std::uint8_t>(feedback + 64, 0);
    memory.store<std::uint8_t>(feedback + 65, 6);
    // The result is stored before the event is signalled, so a guest thread woken by the event
    // finds it in place. The event is signalled even when the rumble failed.
    memory.store<std::uint32_t>(feedback, result);
    if (signalled != nullptr)
        Xbox::set_signal_state(state, signalled->object, 1);
    return result;
}

} // namespace

Xbox::InputHandleSlot* find_input_handle_slot(std::array<Xbox::InputHandleSlot, Xbox::input_handle_slots>& slots,
                                              std::uint32_t handle)
{
    return std::find_if(slots.begin(), slots.end(), [&](const Xbox::InputHandleSlot& slot) { return slot.handle == handle; });
}

// Follows the guest's own pointers: the thread's storage array is read at fs_base + 4, the
// executable's slot index selects a block in it, and the code goes to offset 8 of that block. With
// index 3 the block's address is read at storage + 12.
void set_guest_last_error(Xbox::State& state, std::uint32_t fs_base, std::uint32_t code)
{
    if (!state.xbe.tls)
        throw std::runtime_error("The executable has no thread-local storage for the last error");
    Memory& memory = state.memory;
    const std::uint32_t storage = memory.load<std::uint32_t>(fs_base + 4);
    const std::uint32_t index = memory.load<std::uint32_t>(state.xbe.tls->index_address);
    const std::uint32_t block = memory.load<std::uint32_t>(storage + 4 * index);
    memory.store<std::uint32_t>(block + 8, code);
}

// Each case ends by passing return_from_service the number of arguments its routine takes, and a
// result where there is one. The two must agree, or the guest's stack would be off after the call.
void input_call(Xbox::State& state, Cpu& cpu, std::uint32_t routine)
{
    Memory& memory = state.memory;
    InputService& service = current_service(state);
    poll_input_throttled(service);
    const std::uint32_t connected = connected_ports(service);
    const std::uint32_t current = memory.load<std::uint32_t>(gamepad_device_type + type_current);
    // Changes add up until a device query clears them. If port 0 was connected and port 1 joins,
    // 0001 ^ 0011 adds 0010, and that bit stays even if the pad is pulled out again before the
    // guest asks.
    memory.store<std::uint32_t>(gamepad_device_type + type_changes,
                                memory.load<std::uint32_t>(gamepad_device_type + type_changes) | (current ^ connected));
    memory.store<std::uint32_t>(gamepad_device_type + type_current, connected);

    switch (routine) {
    case input_routine::init_devices: init_devices(cpu, memory); return;
    case input_routine::open: {
        const std::uint32_t error = open_device(state, cpu, memory, connected);
        // The last error is written only on failure, and the guest then gets handle 0.
        if (error != 0)
            set_guest_last_error(state, cpu.fs_base, error);
        return_from_service(cpu, memory, 4, error == 0 ? state.input_handle_counter : 0);
        return;
    }
    case input_routine::close: {
        const std::uint32_t handle = service_argument(cpu, memory, 0);
        Xbox::InputHandleSlot* slot = find_input_handle_slot(state.input_handles, handle);
        // Closing an unknown handle throws and does not reach the guest as an error code.
        if (handle == 0 || slot == state.input_handles.end())
            throw NativeBoundary(routine, "invalid native input handle");
        *slot = {};
        return_from_service(cpu, memory, 1);
        return;
    }
    case input_routine::get_state: {
        const std::uint32_t handle = service_argument(cpu, memory, 0);
        const std::uint32_t destination = service_argument(cpu, memory, 1);
        memory.access(destination, pad_state_size);
        const Xbox::InputHandleSlot* slot = find_input_handle_slot(state.input_handles, handle);
        std::uint32_t result = error_device_not_connected;
        // A handle outlives its pad: while the port is disconnected the call fails and leaves the
        // destination as it was, and the same handle works again once a pad is back.
        if (handle != 0 && slot != state.input_handles.end() && (connected & (1u << slot->port))) {
            write_pad_state(memory, destination, service.pads[slot->port]);
            result = 0;
        }
        return_from_service(cpu, memory, 2, result);
        return;
    }
    case input_routine::set_state: return_from_service(cpu, memory, 2, set_device_state(state, cpu, memory, service)); return;
    case input_routine::get_devices: {
        const std::uint32_t type = service_argument(cpu, memory, 0);
        check_device_type(type, routine);
        const std::uint32_t devices = memory.load<std::uint32_t>(type + type_current);
        // Reading the devices also settles the changes, so a later get_device_changes reports only
        // what happened after this call.
        memory.store<std::uint32_t>(type + type_changes, 0);
        memory.store<std::uint32_t>(type + type_previous, devices);
        return_from_service(cpu, memory, 1, devices);
        return;
    }
    case input_routine::get_device_changes: {
        const std::uint32_t type = service_argument(cpu, memory, 0);
        const std::uint32_t insertions_out = service_argument(cpu, memory, 1);
        const std::uint32_t removals_out = service_argument(cpu, memory, 2);
        check_device_type(type, routine);
        const std::uint32_t now = memory.load<std::uint32_t>(type + type_current);
        const std::uint32_t changes = memory.load<std::uint32_t>(type + type_changes);
        const std::uint32_t before = memory.load<std::uint32_t>(type + type_previous);
        // A port that left and came back between two queries is reported as both removed and
        // inserted: before 0001, now 0001 and changes 0001 give 0001 for each. One that came and
        // went again, with before and now both 0, appears in neither.
        const std::uint32_t insertions = now & (changes | ~before);
        const std::uint32_t removals = before & (changes | ~now);
        memory.store<std::uint32_t>(insertions_out, insertions);
        memory.store<std::uint32_t>(removals_out, removals);
        memory.store<std::uint32_t>(type + type_changes, 0);
        // The present mask becomes the base for the next query, so a change is reported once.
        memory.store<std::uint32_t>(type + type_previous, now);
        return_from_service(cpu, memory, 3, (insertions | removals) != 0 ? 1 : 0);
        return;
    }
    // An address that matches none of the cases ends here, after the poll and the mask update have
    // already taken place.
    default:
        find_input_handle_slot(state.input_handles, service_argument(cpu, memory, 0));
        throw NativeBoundary(routine, "native input API is unbound");
    }
}

} // namespace qorn
