// Guest critical sections, status conversion, the I/O completion dispatcher, the firmware
// return and the shutdown notification list.
#include <algorithm>
#include <fmt/format.h>

#include "host/status_codes.h"
#include "kernel/dispatcher.h"
#include "kernel/guest_callback.h"
#include "kernel/guest_thread.h"
#include "kernel/services.h"
#include "runtime/exceptions.h"
#include "kernel/guest_words.h"
#include "runtime/memory.h"

namespace qorn::Xbox {
namespace {

// Layout of a guest critical section: lock count, recursion and owner are the last three 32-bit
// words of its 28 bytes.
constexpr std::uint32_t section_size = 28;
constexpr std::uint32_t section_lock_count = 16;
constexpr std::uint32_t section_recursion = 20;
constexpr std::uint32_t section_owner = 24;
constexpr std::uint32_t registration_size = 16;

// The guest address of the thread's object identifies an owner. Without a current thread it is 0,
// the value that also marks a section as unowned.
std::uint32_t current_identity(const State& state)
{
    return state.current_thread != nullptr ? state.current_thread->thread_object : 0;
}

void add(Memory& memory, std::uint32_t address, std::int32_t delta)
{
    store_i32(memory, address, load_i32(memory, address) + delta);
}

// Takes the section for the current thread, waiting if another one owns it. The lock count is
// raised before the wait and so includes waiters: from -1 when free, the first entry makes it 0,
// and a nested entry or a waiting thread adds one more.
void enter_section(State& state, Memory& memory, std::uint32_t section)
{
    add(memory, section + section_lock_count, 1);
    const std::uint32_t self = current_identity(state);
    // The owner is read again after each wait, because another thread may have taken the section
    // before this one runs.
    for (;;) {
        const std::uint32_t owner = memory.load<std::uint32_t>(section + section_owner);
        if (owner == 0 || owner == self)
            break;
        block_current_thread(state, run_waiting, section, no_deadline);
    }
    memory.store<std::uint32_t>(section + section_owner, self);
    add(memory, section + section_recursion, 1);
}

} // namespace

std::uint32_t host_status_to_dos_error(std::uint32_t status)
{
    return host::status_to_win32_error(status);
}

void rtl_initialize_critical_section(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t section = service_argument(cpu, memory, 0);
    memory.access(section, section_size);
    for (std::uint32_t offset = 0; offset < section_size; offset += 4)
        memory.store<std::uint32_t>(section + offset, 0);
    memory.store<std::uint32_t>(section, 0x00040001);
    // An empty wait list is a head whose two links both point at itself.
    memory.store<std::uint32_t>(section + header_wait_list, section + header_wait_list);
    memory.store<std::uint32_t>(section + header_wait_list + 4, section + header_wait_list);
    // Starts at -1 so that the first entry brings the count to 0.
    store_i32(memory, section + section_lock_count, -1);
    return_from_service(cpu, memory, 1);
}

void rtl_enter_critical_section(State& state, Cpu& cpu, Memory& memory)
{
    enter_section(state, memory, service_argument(cpu, memory, 0));
    return_from_service(cpu, memory, 1);
}

// Returns 0 without touching the section when another thread owns it, otherwise enters it and
// returns 1, also for a nested entry. Because the owner is tested first, the loop in enter_section
// ends at its first pass and cannot block.
void kernel_try_enter_critical_section(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t section = service_argument(cpu, memory, 0);
    const std::uint32_t owner = memory.load<std::uint32_t>(section + section_owner);
    if (owner != 0 && owner != current_identity(state)) {
        return_from_service(cpu, memory, 1, 0);
        return;
    }
    enter_section(state, memory, section);
    return_from_service(cpu, memory, 1, 1);
}

// Undoes one entry. After two entries by one thread the lock count is 1 and the recursion 2; the
// first leave makes them 0 and 1 and keeps the owner, the second makes them -1 and 0 and clears
// it.
void rtl_leave_critical_section(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t section = service_argument(cpu, memory, 0);
    const std::int32_t recursion = load_i32(memory, section + section_recursion);
    if (recursion == 0
        || memory.load<std::uint32_t>(section + section_owner) != current_identity(state))
        throw NativeBoundary(cpu.eip, "critical section released without ownership");
    store_i32(memory, section + section_recursion, recursion - 1);
    add(memory, section + section_lock_count, -1);
    if (recursion == 1)
        memory.store<std::uint32_t>(section + section_owner, 0);
    return_from_service(cpu, memory, 1);
}

void rtl_nt_status_to_dos_error(State& state, Cpu& cpu, Memory& memory)
{
    return_from_service(cpu, memory, 1, host_status_to_dos_error(service_argument(cpu, memory, 0)));
}

void nt_user_io_apc_dispatcher(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t routine = service_argument(cpu, memory, 0);
    const std::uint32_t status_block = service_argument(cpu, memory, 1);
    const std::uint32_t status = memory.load<std::uint32_t>(status_block);
    const std::uint32_t information = memory.load<std::uint32_t>(status_block + 4);
    // Only error statuses are converted. A warning such as 0x80000005 is below the limit, so the
    // routine receives 0 for it.
    const std::uint32_t error = status >= 0xC0000000 ? host_status_to_dos_error(status) : 0;
    call_guest_callback(state, cpu, routine, {error, information, status_block}, false);
    return_from_service(cpu, memory, 3);
}

// Does not return to the guest: the requested action only appears in the text of the exception.
void hal_return_to_firmware(State& state, Cpu& cpu, Memory& memory)
{
    throw NativeBoundary(cpu.eip, fmt::format("guest requested firmware action {}",
                                              service_argument(cpu, memory, 0)));
}

void hal_register_shutdown_notification(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t record = service_argument(cpu, memory, 0);
    const std::uint32_t registering = service_argument(cpu, memory, 1);
    memory.access(record, registration_size);
    auto& list = state.shutdown_registrations;
    // Removing the record first keeps it from being listed twice when it is registered again, and
    // makes removal of an unlisted record harmless to the list.
    list.erase(std::remove(list.begin(), list.end(), record), list.end());
    if (registering != 0)
        list.push_back(record);
    // Higher signed values at offset 4 come first, and records with equal values keep their order.
    // The values are read from guest memory on every call, so a changed one takes effect at the
    // next call.
    std::stable_sort(list.begin(), list.end(), [&](std::uint32_t a, std::uint32_t b) {
        return load_i32(memory, a + 4) > load_i32(memory, b + 4);
    });
    // Rebuilds the guest's doubly linked list from the host's order. Links point at the link field
    // at offset 8, not at the start of a record: with the head at 0x2000 and one record at 0x1000,
    // the head's two words become 0x1008 and the record's two links 0x2000. With no records the
    // head ends up pointing at itself.
    const std::uint32_t head = state.shutdown_list_head;
    std::uint32_t previous = head;
    for (std::uint32_t entry : list) {
        memory.store<std::uint32_t>(previous, entry + 8);
        memory.store<std::uint32_t>(entry + 12, previous);
        previous = entry + 8;
    }
    memory.store<std::uint32_t>(previous, head);
    memory.store<std::uint32_t>(head + 4, previous);
    return_from_service(cpu, memory, 2);
}

} // namespace qorn::Xbox
