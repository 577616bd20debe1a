// Status blocks, events and completion APCs shared by the file services.
#include <stdexcept>

#include <fmt/format.h>

#include "kernel/event_log.h"
#include "kernel/guest_callback.h"
#include "kernel/io/file_errors.h"
#include "kernel/io/manager.h"
#include "runtime/exceptions.h"

namespace qorn::Xbox {

// Only a std::runtime_error from the translation becomes a status here; an exception of another
// type still reaches the caller.
std::uint32_t host_error_status(std::uint32_t error)
{
    try {
        return native_file_error_status(error);
    } catch (const std::runtime_error& failure) {
        // The guest gets a status it can handle; the code is kept for whoever reads the log.
        write_event_line(fmt::format("{{\"type\":\"storage_io_error\",\"error\":{},\"message\":\"{}\"}}",
                                     error, failure.what()));
        return status_unexpected_io_error;
    }
}

void write_io_status(State& state, std::uint32_t status_block, std::uint32_t status,
                     std::uint32_t information)
{
    // All eight bytes are checked before the first store, so a block that runs into unmapped
    // memory raises before its status word has changed.
    state.memory.access(status_block, 8);
    state.memory.store<std::uint32_t>(status_block, status);
    state.memory.store<std::uint32_t>(status_block + 4, information);
}

bool check_io_event(const Memory& memory, const std::map<std::uint32_t, State::ObjectEntry>& handles,
                    std::uint32_t stack_pointer)
{
    // The stack pointer still points at the return address, so argument 0 lies at +4 and the
    // event, argument 1, at +8. An event of 0 means none was passed.
    const std::uint32_t event = memory.load<std::uint32_t>(stack_pointer + 8);
    if (event == 0)
        return true;
    auto found = handles.find(event);
    return found != handles.end() && found->second.kind == ObjectKind::event;
}

void queue_io_apc(GuestThread* thread, std::uint32_t routine, std::uint32_t context,
                  std::uint32_t status_block, std::uint32_t address)
{
    if (routine == 0 || thread == nullptr || thread->run_state == run_ended)
        return;
    // With 1024 callbacks waiting the next one throws; `address` serves only to locate that error.
    if (thread->user_apcs.size() >= user_apc_limit)
        throw NativeBoundary(address, "native user APC queue exceeds 1024 callbacks");
    thread->user_apcs.push_back({routine, context, status_block});
}

void complete_io_request(State& state, Cpu& cpu, std::uint32_t status, std::uint32_t information)
{
    const std::uint32_t event = service_argument(cpu, state.memory, 1);
    const std::uint32_t routine = service_argument(cpu, state.memory, 2);
    const std::uint32_t context = service_argument(cpu, state.memory, 3);
    const std::uint32_t status_block = service_argument(cpu, state.memory, 4);
    // The result is stored before the event is signalled, so that a waiter released by the signal
    // finds it in place.
    write_io_status(state, status_block, status, information);
    if (event != 0) {
        auto found = state.handles.find(event);
        if (found == state.handles.end())
            throw std::out_of_range("invalid map<K, T> key");
        set_signal_state(state, found->second.object, 1);
    }
    // Statuses from 0xC0000000 up signal the event but queue no callback. A warning such as
    // 0x80000005 lies below the limit and still queues one.
    if (status > 0xBFFFFFFF)
        return;
    queue_io_apc(state.current_thread, routine, context, status_block, cpu.eip);
}

State::ObjectEntry* find_file_handle(State& state, std::uint32_t handle)
{
    auto found = state.handles.find(handle);
    if (found == state.handles.end() || found->second.kind != ObjectKind::file || !found->second.open_file)
        return nullptr;
    return &found->second;
}

// A null result means that the service has already returned its error to the guest, so the caller
// must simply leave. With an entry, nothing has been completed yet.
State::ObjectEntry* begin_file_request(State& state, Cpu& cpu, Memory& memory, unsigned argument_count)
{
    // The event is checked first because complete_io_request throws on an event handle that is not
    // in the table. This path writes only the status block and signals nothing.
    if (!check_io_event(memory, state.handles, cpu.registers[esp])) {
        write_io_status(state, service_argument(cpu, memory, 4), status_invalid_handle, 0);
        return_from_service(cpu, memory, argument_count, status_invalid_handle);
        return nullptr;
    }
    State::ObjectEntry* entry = find_file_handle(state, service_argument(cpu, memory, 0));
    if (entry == nullptr) {
        complete_io_request(state, cpu, status_invalid_handle, 0);
        return_from_service(cpu, memory, argument_count, status_invalid_handle);
    }
    return entry;
}

} // namespace qorn::Xbox
