// Events and semaphores, in game memory by address and created by the kernel behind handles;
// and the waits on them and on every other dispatcher object.
#include <vector>

#include "kernel/dispatcher.h"
#include "kernel/guest_thread.h"
#include "kernel/guest_words.h"
#include "kernel/io/manager.h"
#include "kernel/services.h"
#include "kernel/status.h"
#include "runtime/exceptions.h"
#include "runtime/memory.h"

namespace qorn::Xbox {
namespace {

// An event is just the 16-byte dispatcher header. A semaphore adds one word for its limit at
// offset 16, which makes 20 bytes.
constexpr std::uint32_t event_size = 16;
constexpr std::uint32_t semaphore_size = 20;
constexpr std::uint32_t semaphore_limit = 16;

// Returns null both for an unknown handle and for one of another kind, so the callers report
// either case as an invalid handle. The pointer refers into the handle table and is good only
// while that entry stays there.
const State::ObjectEntry* handle_of_kind(State& state, std::uint32_t handle, ObjectKind kind)
{
    auto found = state.handles.find(handle);
    if (found == state.handles.end() || found->second.kind != kind)
        return nullptr;
    return &found->second;
}

// Null attributes, or a zero word at offset 4, mean an unnamed object. The create services call
// this before they allocate anything, so a refusal leaves no half-made object.
void refuse_named_object(State& state, Cpu& cpu, Memory& memory, std::uint32_t attributes)
{
    if (attributes != 0 && memory.load<std::uint32_t>(attributes + 4) != 0)
        throw NativeBoundary(cpu.eip, "named dispatcher objects require namespace support");
}

// A new kernel object: its slot, its handle and both table entries. 0 when no slot is left.
std::uint32_t create_object(State& state, Memory& memory, ObjectKind kind, std::uint32_t handle_out,
                            std::uint8_t type, std::uint32_t size, std::int32_t signal_state,
                            std::uint32_t& handle)
{
    const std::uint32_t slot = state.allocate_object_slot();
    // Without a slot nothing has changed yet: no handle number is used up and the caller's
    // handle_out is not written.
    if (slot == 0)
        return 0;
    handle = state.next_handle;
    state.next_handle += 4;
    // The object's address is its slot with the top bit set: slot 0x00012000 becomes 0x80012000.
    // That address is also its key in the object table.
    const std::uint32_t object = slot | 0x80000000;
    initialize_dispatcher_header(state, object, type, size, signal_state);
    // Two entries are needed: the one by address lets a wait find and pin the object, and the one
    // by handle serves the services that take handles.
    state.objects.emplace(object, State::ObjectEntry{kind, object, nullptr, nullptr});
    state.handles.emplace(handle, State::ObjectEntry{kind, object, nullptr, nullptr});
    memory.store<std::uint32_t>(handle_out, handle);
    return object;
}

// A file is waited on through the completion event embedded in it; other kinds carry their
// dispatcher header at the start of the object.
std::uint32_t waitable_address(const State::ObjectEntry& entry)
{
    return entry.kind == ObjectKind::file ? entry.object + file_object_completion_event : entry.object;
}

// Kinds without a type record give 0, so a caller that asks for a specific type never matches
// them.
std::uint32_t type_record(const State& state, ObjectKind kind)
{
    switch (kind) {
    case ObjectKind::thread:
        return state.thread_type_address;
    case ObjectKind::event:
        return state.event_type_address;
    case ObjectKind::semaphore:
        return state.semaphore_type_address;
    case ObjectKind::file:
        return state.file_type_address;
    default:
        return 0;
    }
}

// The wait services built on this take different numbers of arguments, so each passes its own
// count for the return to the guest.
void wait_on_handle(State& state, Cpu& cpu, Memory& memory, std::uint32_t handle,
                    std::uint32_t timeout, bool alertable, unsigned argument_count)
{
    auto found = state.handles.find(handle);
    std::uint32_t result = 0;
    if (found == state.handles.end()) {
        result = status_invalid_handle;
    } else if (found->second.kind == ObjectKind::symbolic_link) {
        result = status_type_mismatch;
    } else {
        // The address is copied out before the wait, so nothing depends on the handle entry while
        // other threads run. The local also has to outlive the blocked wait, because the waiter
        // points at it.
        const std::uint32_t object = waitable_address(found->second);
        result = wait_for_objects(state, &object, 1, false, timeout, alertable);
    }
    return_from_service(cpu, memory, argument_count, result);
}

} // namespace

void kernel_initialize_event(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t event = service_argument(cpu, memory, 0);
    const std::uint32_t type = service_argument(cpu, memory, 1);
    const std::uint32_t initial = service_argument(cpu, memory, 2);
    // The type goes straight into the header, where 0 and 1 are the two event types. A larger
    // value could turn the event into another object, such as 5 for a semaphore.
    if (type > 1)
        throw NativeBoundary(cpu.eip, "invalid event type");
    // Any nonzero initial state is stored as 1.
    initialize_dispatcher_header(state, event, static_cast<std::uint8_t>(type), event_size,
                                 initial != 0 ? 1 : 0);
    return_from_service(cpu, memory, 3);
}

void kernel_initialize_semaphore(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t semaphore = service_argument(cpu, memory, 0);
    const auto count = static_cast<std::int32_t>(service_argument(cpu, memory, 1));
    const auto limit = static_cast<std::int32_t>(service_argument(cpu, memory, 2));
    // A limit of zero is refused even when the count is also zero, since such a semaphore could
    // never be released.
    if (count < 0 || count > limit || limit <= 0)
        throw NativeBoundary(cpu.eip, "invalid semaphore initialization");
    initialize_dispatcher_header(state, semaphore, semaphore_object, semaphore_size, count);
    // The limit must be written after the header call, which clears all 20 bytes.
    store_i32(memory, semaphore + semaphore_limit, limit);
    return_from_service(cpu, memory, 3);
}

void ke_set_event(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t event = service_argument(cpu, memory, 0);
    // The old state is read first, because setting the event can complete a waiter at once and put
    // a synchronization event back to 0 before the call returns.
    const std::int32_t previous = load_i32(memory, event + header_signal_state);
    set_signal_state(state, event, 1);
    return_from_service(cpu, memory, 3, static_cast<std::uint32_t>(previous));
}

void kernel_clear_event(State& state, Cpu& cpu, Memory& memory)
{
    const State::ObjectEntry* entry = handle_of_kind(state, service_argument(cpu, memory, 0),
                                                     ObjectKind::event);
    if (entry == nullptr) {
        return_from_service(cpu, memory, 1, status_invalid_handle);
        return;
    }
    // Stored directly instead of through set_signal_state, as clearing an event can wake nobody.
    store_i32(memory, entry->object + header_signal_state, 0);
    return_from_service(cpu, memory, 1, 0);
}

void nt_create_event(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t handle_out = service_argument(cpu, memory, 0);
    const std::uint32_t attributes = service_argument(cpu, memory, 1);
    const std::uint32_t type = service_argument(cpu, memory, 2);
    const std::uint32_t initial = service_argument(cpu, memory, 3);
    refuse_named_object(state, cpu, memory, attributes);
    // Types 0 and 1 are valid. Unlike kernel_initialize_event, a bad type here comes back to the
    // game as a status and does not stop the run.
    if (type >= 2) {
        return_from_service(cpu, memory, 4, status_invalid_parameter);
        return;
    }
    std::uint32_t handle = 0;
    const std::uint32_t object = create_object(state, memory, ObjectKind::event, handle_out,
                                               static_cast<std::uint8_t>(type), event_size,
                                               initial != 0 ? 1 : 0, handle);
    return_from_service(cpu, memory, 4, object == 0 ? status_no_memory : 0);
}

void kernel_create_semaphore(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t handle_out = service_argument(cpu, memory, 0);
    const std::uint32_t attributes = service_argument(cpu, memory, 1);
    const auto initial = static_cast<std::int32_t>(service_argument(cpu, memory, 2));
    const auto maximum = static_cast<std::int32_t>(service_argument(cpu, memory, 3));
    refuse_named_object(state, cpu, memory, attributes);
    // The accepted range is 0 <= initial <= maximum with a maximum of at least 1.
    if (initial < 0 || maximum < 1 || initial > maximum) {
        return_from_service(cpu, memory, 4, status_invalid_parameter);
        return;
    }
    std::uint32_t handle = 0;
    const std::uint32_t object = create_object(state, memory, ObjectKind::semaphore, handle_out,
                                               semaphore_object, semaphore_size, initial, handle);
    // create_object has cleared this word. If it stayed zero, every release would fail with
    // status_semaphore_limit.
    if (object != 0)
        store_i32(memory, object + semaphore_limit, maximum);
    return_from_service(cpu, memory, 4, object == 0 ? status_no_memory : 0);
}

void kernel_release_semaphore(State& state, Cpu& cpu, Memory& memory)
{
    const State::ObjectEntry* entry = handle_of_kind(state, service_argument(cpu, memory, 0),
                                                     ObjectKind::semaphore);
    const auto release = static_cast<std::int32_t>(service_argument(cpu, memory, 1));
    const std::uint32_t previous_out = service_argument(cpu, memory, 2);
    if (entry == nullptr) {
        return_from_service(cpu, memory, 3, status_invalid_handle);
        return;
    }
    const std::uint32_t object = entry->object;
    const std::uint32_t count = memory.load<std::uint32_t>(object + header_signal_state);
    const std::int32_t limit = load_i32(memory, object + semaphore_limit);
    // The sum is made in 64 bits so that it cannot wrap. With count 1 and a release of 0x7FFFFFFF
    // it is 2147483648, which is over any 32-bit limit and is refused; in 32 bits it would turn
    // negative and pass. A refused release changes nothing.
    if (release < 1 || std::int64_t{limit} < std::int64_t{count} + release) {
        return_from_service(cpu, memory, 3, status_semaphore_limit);
        return;
    }
    // Waiters may take units during this call, so the state in memory can end below the sum. With
    // count 0, a release of 2 and one waiter on this semaphore alone, memory ends at 1 while the
    // reported previous count is 0.
    set_signal_state(state, object, static_cast<std::int32_t>(count + release));
    if (previous_out != 0)
        memory.store<std::uint32_t>(previous_out, count);
    return_from_service(cpu, memory, 3, 0);
}

void nt_set_event(State& state, Cpu& cpu, Memory& memory)
{
    const State::ObjectEntry* entry = handle_of_kind(state, service_argument(cpu, memory, 0),
                                                     ObjectKind::event);
    const std::uint32_t previous_out = service_argument(cpu, memory, 1);
    if (entry == nullptr) {
        return_from_service(cpu, memory, 2, status_invalid_handle);
        return;
    }
    // Read before the set for the same reason as in ke_set_event: a waiter may consume the signal
    // inside the next call.
    const std::int32_t previous = load_i32(memory, entry->object + header_signal_state);
    set_signal_state(state, entry->object, 1);
    if (previous_out != 0)
        store_i32(memory, previous_out, previous);
    return_from_service(cpu, memory, 2, 0);
}

void ke_wait_for_single_object(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t object = service_argument(cpu, memory, 0);
    const std::uint32_t wait_mode = service_argument(cpu, memory, 2);
    // The alertable flag counts only with wait mode 1; in other modes user APCs do not end the
    // wait.
    const bool alertable = service_argument(cpu, memory, 3) != 0 && wait_mode == 1;
    const std::uint32_t timeout = service_argument(cpu, memory, 4);
    const std::uint32_t result = wait_for_objects(state, &object, 1, false, timeout, alertable);
    return_from_service(cpu, memory, 5, result);
}

void kernel_wait_for_multiple_objects(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t count = service_argument(cpu, memory, 0);
    const std::uint32_t array = service_argument(cpu, memory, 1);
    const std::uint32_t wait_type = service_argument(cpu, memory, 2);
    const std::uint32_t wait_mode = service_argument(cpu, memory, 4);
    const bool alertable = service_argument(cpu, memory, 5) != 0 && wait_mode == 1;
    const std::uint32_t timeout = service_argument(cpu, memory, 6);
    // The count must be checked before the array is read, since the local buffer holds wait_limit
    // entries. A count of 65 would write past its end.
    if (count == 0 || count > wait_limit || wait_type >= 2) {
        return_from_service(cpu, memory, 8, status_invalid_parameter);
        return;
    }
    std::uint32_t objects[wait_limit];
    for (std::uint32_t i = 0; i < count; ++i)
        objects[i] = memory.load<std::uint32_t>(array + 4 * i);
    // Wait type 0 waits for all objects and 1 for any one of them. The buffer is in this frame,
    // which stays alive on the thread's fiber while the wait is blocked.
    const std::uint32_t result =
        wait_for_objects(state, objects, count, wait_type == 0, timeout, alertable);
    return_from_service(cpu, memory, 8, result);
}

// This form has no wait mode, so the alertable flag in argument 1 counts by itself and the
// time-out is argument 2.
void nt_wait_for_single_object(State& state, Cpu& cpu, Memory& memory)
{
    wait_on_handle(state, cpu, memory, service_argument(cpu, memory, 0),
                   service_argument(cpu, memory, 2), service_argument(cpu, memory, 1) != 0, 3);
}

// Here argument 1 is the wait mode, which moves the alertable flag to argument 2 and the time-out
// address to argument 3.
void nt_wait_for_single_object_ex(State& state, Cpu& cpu, Memory& memory)
{
    const bool alertable =
        service_argument(cpu, memory, 1) == 1 && service_argument(cpu, memory, 2) != 0;
    wait_on_handle(state, cpu, memory, service_argument(cpu, memory, 0),
                   service_argument(cpu, memory, 3), alertable, 4);
}

void ob_reference_object_by_handle(State& state, Cpu& cpu, Memory& memory)
{
    auto found = state.handles.find(service_argument(cpu, memory, 0));
    const std::uint32_t type = service_argument(cpu, memory, 1);
    const std::uint32_t object_out = service_argument(cpu, memory, 2);
    if (found == state.handles.end()) {
        return_from_service(cpu, memory, 3, status_invalid_handle);
        return;
    }
    // A type of 0 accepts any kind of object. Otherwise it must equal the guest address of the
    // type record for this handle's kind.
    if (type != 0 && type != type_record(state, found->second.kind)) {
        return_from_service(cpu, memory, 3, status_type_mismatch);
        return;
    }
    // For a file this is the object itself and not the completion event that a wait on the same
    // handle would use.
    const std::uint32_t object = found->second.object;
    // The first reference creates the entry at zero and raises it to 1. Each one is meant to be
    // paired with a call to obf_dereference_object.
    ++state.native_references[object];
    memory.store<std::uint32_t>(object_out, object);
    return_from_service(cpu, memory, 3, 0);
}

void obf_dereference_object(State& state, Cpu& cpu, Memory& memory)
{
    // The object arrives in the ecx register and not on the stack, which is why the return below
    // passes an argument count of 0.
    const std::uint32_t object = cpu.registers[ecx];
    auto found = state.native_references.find(object);
    // A missing entry and a count of zero are treated alike, so the count cannot fall below zero.
    if (found == state.native_references.end() || found->second == 0)
        throw NativeBoundary(cpu.eip, "object dereferenced without a native reference");
    --found->second;
    // The count is lowered before this call, in the same order as when a wait drops its pins.
    state.release_object_id(object);
    return_from_service(cpu, memory, 0);
}

} // namespace qorn::Xbox
