// Deferred procedure calls and kernel timers, and the two steps of every scheduler pass
// that serve them: timer expiry, then the DPC drain.
#include <algorithm>

#include "kernel/dispatcher.h"
#include "kernel/guest_callback.h"
#include "kernel/guest_thread.h"
#include "kernel/scheduler.h"
#include "kernel/services.h"
#include "runtime/exceptions.h"
#include "kernel/guest_words.h"
#include "runtime/memory.h"

namespace qorn::Xbox {
namespace {

// Byte offsets into the 28-byte guest DPC object. The type is the 16-bit word at offset 0, and the
// two list links lie at 4 and 8.
constexpr std::uint16_t dpc_type = 19;
constexpr std::uint32_t dpc_size = 28;
constexpr std::uint32_t dpc_inserted = 2;
constexpr std::uint32_t dpc_routine = 12;
constexpr std::uint32_t dpc_context = 16;
constexpr std::uint32_t dpc_argument1 = 20;
constexpr std::uint32_t dpc_argument2 = 24;
// Bound on the host queue; queue_dpc throws rather than add an entry beyond it.
constexpr std::size_t dpc_queue_limit = 1024;

// Byte offsets into the 40-byte guest timer: a 64-bit due time at 16, two list links at 24 and 28,
// then the DPC address and the period.
constexpr std::uint32_t timer_size = 40;
constexpr std::uint32_t timer_due_time = 16;
constexpr std::uint32_t timer_list = 24;
constexpr std::uint32_t timer_dpc = 32;
constexpr std::uint32_t timer_period = 36;

// Bytes that must remain free below the 64-byte call frame. With a stack base of 0x10000, the
// borrowed stack pointer must be at least 0x10140.
constexpr std::uint32_t borrowed_stack_headroom = 256;
constexpr std::uint32_t borrowed_frame = 64;

// Starts or restarts a timer. The entry in state.timers is what expire_timers works from; the
// fields written to guest memory mirror it. Returns 1 if the timer was already running, in which
// case its old deadline, period and DPC are replaced.
std::uint32_t set_timer(State& state, Memory& memory, std::uint32_t timer, std::int64_t due,
                        std::uint32_t period, std::uint32_t dpc)
{
    const std::int64_t deadline = deadline_after(state, state.now(), due);
    // Must be asked before the assignment below, which creates the entry.
    const bool existed = state.timers.contains(timer);
    state.timers[timer] = TimerEntry{deadline, period, dpc};
    // Clears the signal left by an earlier expiry, so that it does not count for the new run.
    store_i32(memory, timer + header_signal_state, 0);
    memory.store<std::uint8_t>(timer + header_inserted, 1);
    memory.store<std::uint8_t>(timer + header_absolute, due > 0 ? 1 : 0);
    // Stored relative to the start time, in units of 100 clock ticks: a deadline 5,000,000 past
    // the start is stored as 50,000.
    store_u64(memory, timer + timer_due_time, static_cast<std::uint64_t>((deadline - state.start_time) / 100));
    memory.store<std::uint32_t>(timer + timer_dpc, dpc);
    memory.store<std::uint32_t>(timer + timer_period, period);
    return existed ? 1 : 0;
}

std::int64_t due_time(std::uint32_t low, std::uint32_t high)
{
    // The high half is widened before the shift so that no bits are lost. Low 0xFFFFD8F0 with high
    // 0xFFFFFFFF gives -10000.
    return static_cast<std::int64_t>(std::uint64_t{high} << 32 | low);
}

} // namespace

// Queues a DPC at most once, using the inserted byte in guest memory as the mark. A second call
// before the DPC runs returns false and keeps the arguments of the first.
bool queue_dpc(State& state, std::uint32_t dpc, std::uint32_t argument1, std::uint32_t argument2)
{
    Memory& memory = state.memory;
    memory.access(dpc, dpc_size);
    if (memory.load<std::uint8_t>(dpc + dpc_inserted) != 0)
        return false;
    // Checked before any field is written, so a throw does not leave the object marked as inserted
    // without being in the queue.
    if (state.dpc_queue.size() >= dpc_queue_limit)
        throw NativeBoundary(failing_guest_address(state), "DPC queue limit exceeded");
    memory.store<std::uint32_t>(dpc + dpc_argument1, argument1);
    memory.store<std::uint32_t>(dpc + dpc_argument2, argument2);
    memory.store<std::uint8_t>(dpc + dpc_inserted, 1);
    state.dpc_queue.push_back(dpc);
    return true;
}

void expire_timers(State& state, std::int64_t now)
{
    Memory& memory = state.memory;
    for (auto entry = state.timers.begin(); entry != state.timers.end();) {
        const std::uint32_t timer = entry->first;
        TimerEntry& timing = entry->second;
        // A deadline equal to now counts as expired.
        if (timing.deadline > now) {
            ++entry;
            continue;
        }
        // The signal is set before waiters are examined, so that they find the timer signaled.
        store_i32(memory, timer + header_signal_state, 1);
        if (!state.pending_waits.empty())
            satisfy_waiters(state, state.now());
        // The DPC is only queued here; drain_dpcs runs it later. If it is still queued from an
        // earlier expiry, it is not added again.
        if (timing.dpc != 0)
            queue_dpc(state, timing.dpc, 0, 0);
        if (timing.period != 0) {
            // The next deadline counts from now, not from the old deadline, so missed periods are
            // not made up. With a period of 10, a timer due at 1000 ms and served at 1035 ms fires
            // once and is next due at 1045 ms.
            timing.deadline = now + std::int64_t{timing.period} * 1'000'000;
            ++entry;
        } else {
            // A one-shot timer leaves the table but stays signaled, and a later set reports it as
            // not running.
            memory.store<std::uint8_t>(timer + header_inserted, 0);
            entry = state.timers.erase(entry);
        }
    }
}

// Runs every queued DPC on the stack of a borrowed guest thread. DPCs queued by a routine while
// this loop runs are served in the same call.
void drain_dpcs(State& state)
{
    if (state.dpc_queue.empty())
        return;
    GuestThread* borrowed = nullptr;
    for (const auto& thread : state.threads) {
        // A blocked thread will do, since only its stack and a copy of its registers are used.
        if (thread->run_state != run_ended && !thread->suspended) {
            borrowed = thread.get();
            break;
        }
    }
    // With no usable thread the queue is kept for a later call.
    if (borrowed == nullptr)
        return;
    // Code that asks for the current thread during the routine gets the borrowed one. The
    // assignment is not undone on return.
    state.current_thread = borrowed;
    Memory& memory = state.memory;
    while (!state.dpc_queue.empty()) {
        const std::uint32_t dpc = state.dpc_queue.front();
        state.dpc_queue.pop_front();
        // Cleared before the routine runs, so that the routine can queue its own DPC again.
        memory.store<std::uint8_t>(dpc + dpc_inserted, 0);
        // The routine works on a copy, so the borrowed thread's saved registers stay as they were.
        // The copy also starts without loaded floating-point state and does not share the thread's
        // host_state pointer.
        Cpu copy = borrowed->cpu;
        copy.floating.loaded = 0;
        copy.floating.host_state = nullptr;
        const std::uint32_t e = copy.registers[esp];
        const std::uint32_t routine = memory.load<std::uint32_t>(dpc + dpc_routine);
        // As for a user callback: the frame below the borrowed stack pointer must lie in
        // that thread's stack.
        if (e < borrowed->stack_base + borrowed_frame + borrowed_stack_headroom)
            throw NativeBoundary(routine, "DPC exhausted its guest stack");
        // The frame looks like a finished call: the return address first, then the DPC, its
        // context and its two arguments. A stack pointer of 0x2000 puts it at 0x1FC0.
        const std::uint32_t frame = e - borrowed_frame;
        memory.store<std::uint32_t>(frame + 0, return_sentinel);
        memory.store<std::uint32_t>(frame + 4, dpc);
        memory.store<std::uint32_t>(frame + 8, memory.load<std::uint32_t>(dpc + dpc_context));
        memory.store<std::uint32_t>(frame + 12, memory.load<std::uint32_t>(dpc + dpc_argument1));
        memory.store<std::uint32_t>(frame + 16, memory.load<std::uint32_t>(dpc + dpc_argument2));
        copy.registers[esp] = frame;

        const std::uint8_t irql = thread_irql(state, *borrowed);
        set_thread_irql(state, *borrowed, 2);
        try {
            invoke_guest_function(state, copy, routine);
            // A routine that returned normally has popped the sentinel into eip; another value
            // means that it ended elsewhere.
            if (copy.eip != return_sentinel)
                throw NativeBoundary(copy.eip, "DPC returned outside its native continuation");
        } catch (...) {
            // The thread's own level is put back on the failure path too, or it would stay at 2.
            set_thread_irql(state, *borrowed, irql);
            throw;
        }
        set_thread_irql(state, *borrowed, irql);
    }
}

void ke_initialize_dpc(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t dpc = service_argument(cpu, memory, 0);
    const std::uint32_t routine = service_argument(cpu, memory, 1);
    const std::uint32_t context = service_argument(cpu, memory, 2);
    memory.access(dpc, dpc_size);
    // Zeroing the whole object also clears the inserted byte, without which queue_dpc could refuse
    // it.
    for (std::uint32_t offset = 0; offset < dpc_size; offset += 4)
        memory.store<std::uint32_t>(dpc + offset, 0);
    memory.store<std::uint16_t>(dpc, dpc_type);
    // Both links point at the link pair itself, which is the form of an empty circular list.
    memory.store<std::uint32_t>(dpc + 4, dpc + 4);
    memory.store<std::uint32_t>(dpc + 8, dpc + 4);
    memory.store<std::uint32_t>(dpc + dpc_routine, routine);
    memory.store<std::uint32_t>(dpc + dpc_context, context);
    return_from_service(cpu, memory, 3);
}

void ke_insert_queue_dpc(State& state, Cpu& cpu, Memory& memory)
{
    const bool queued = queue_dpc(state, service_argument(cpu, memory, 0),
                                  service_argument(cpu, memory, 1), service_argument(cpu, memory, 2));
    return_from_service(cpu, memory, 3, queued ? 1 : 0);
}

void ke_remove_queue_dpc(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t dpc = service_argument(cpu, memory, 0);
    const std::uint8_t inserted = memory.load<std::uint8_t>(dpc + dpc_inserted);
    auto& queue = state.dpc_queue;
    // Takes the DPC out while the others keep their order. If it was not queued, nothing is
    // removed and the service returns 0.
    queue.erase(std::remove(queue.begin(), queue.end(), dpc), queue.end());
    memory.store<std::uint8_t>(dpc + dpc_inserted, 0);
    return_from_service(cpu, memory, 1, inserted != 0 ? 1 : 0);
}

void ke_initialize_timer_ex(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t timer = service_argument(cpu, memory, 0);
    const std::uint32_t type = service_argument(cpu, memory, 1);
    if (type > 1)
        throw NativeBoundary(cpu.eip, "invalid timer type");
    // Initializing a running timer stops it; otherwise expire_timers would still act on the old
    // entry.
    state.timers.erase(timer);
    // Timer types 0 and 1 become object types 8 and 9 in the header.
    initialize_dispatcher_header(state, timer, static_cast<std::uint8_t>(type + 8), timer_size, 0);
    memory.store<std::uint32_t>(timer + timer_list, timer + timer_list);
    memory.store<std::uint32_t>(timer + timer_list + 4, timer + timer_list);
    return_from_service(cpu, memory, 2);
}

void ke_set_timer(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t timer = service_argument(cpu, memory, 0);
    // The 64-bit due time takes two argument slots, hence four in all for this service. The period
    // of 0 passed below makes the timer one-shot.
    const std::int64_t due = due_time(service_argument(cpu, memory, 1), service_argument(cpu, memory, 2));
    const std::uint32_t dpc = service_argument(cpu, memory, 3);
    return_from_service(cpu, memory, 4, set_timer(state, memory, timer, due, 0, dpc));
}

void kernel_set_timer_periodic(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t timer = service_argument(cpu, memory, 0);
    const std::int64_t due = due_time(service_argument(cpu, memory, 1), service_argument(cpu, memory, 2));
    const auto period = static_cast<std::int32_t>(service_argument(cpu, memory, 3));
    const std::uint32_t dpc = service_argument(cpu, memory, 4);
    // The period is read as signed so that a negative value is caught here and not taken as a huge
    // unsigned one. Zero is accepted and gives a one-shot timer.
    if (period < 0)
        throw NativeBoundary(cpu.eip, "negative timer period");
    const std::uint32_t result =
        set_timer(state, memory, timer, due, static_cast<std::uint32_t>(period), dpc);
    return_from_service(cpu, memory, 5, result);
}

void ke_cancel_timer(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t timer = service_argument(cpu, memory, 0);
    // Reports whether the timer was still running; an expired one-shot gives 0. A DPC that an
    // earlier expiry has queued stays queued, and the signal state is not touched.
    const bool removed = state.timers.erase(timer) != 0;
    memory.store<std::uint8_t>(timer + header_inserted, 0);
    return_from_service(cpu, memory, 1, removed ? 1 : 0);
}

} // namespace qorn::Xbox
