/*
 * Blocks guest threads on dispatcher objects and wakes them again. A wait first tries to finish at
 * once; otherwise it lists a Waiter in the shared state, parks its fiber and lets the scheduler
 * run. A later pass of satisfy_waiters writes the result into that Waiter and marks the thread
 * ready, and the resumed fiber reads it from its own frame. Whoever completes the wait also
 * consumes the signals, so another thread cannot take them before the woken one runs.
 */
#include "kernel/dispatcher.h"

#include "kernel/guest_callback.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "host/fiber.h"
#include "kernel/guest_thread.h"
#include "kernel/guest_words.h"
#include "recording/performance_recorder.h"
#include "runtime/exceptions.h"
#include "runtime/memory.h"

namespace qorn::Xbox {
namespace {

bool is_waitable_type(std::uint8_t type)
{
    switch (type) {
    case notification_event:
    case synchronization_event:
    case semaphore_object:
    case thread_object_type:
    case notification_timer:
    case synchronization_timer:
        return true;
    default:
        return false;
    }
}

// Completes the wait when its objects allow it now; consumes what it takes.
bool try_complete(State& state, const std::uint32_t* objects, std::uint32_t count, bool wait_all,
                  std::uint32_t& result)
{
    // Wait-all checks everything before it consumes anything. With states 1 and 0 the first loop
    // returns false and the first object keeps its signal for other waiters.
    if (wait_all) {
        for (std::uint32_t i = 0; i < count; ++i) {
            if (!is_signalled(state, objects[i]))
                return false;
        }
        for (std::uint32_t i = 0; i < count; ++i)
            consume_signal(state, objects[i]);
        result = 0;
        return true;
    }
    // The lowest signalled index wins and only that object is consumed: states 0, 1, 1 give result
    // 1 and leave the third object as it was.
    for (std::uint32_t i = 0; i < count; ++i) {
        if (is_signalled(state, objects[i])) {
            consume_signal(state, objects[i]);
            result = i;
            return true;
        }
    }
    return false;
}

bool apc_wakes(const State& state, const GuestThread& thread)
{
    return thread.alertable && !thread.user_apcs.empty() && thread_irql(state, thread) == 0;
}

// The native holds a wait keeps on the kernel objects it waits for.
class WaitPins {
public:
    // Objects found in the table are pinned by id, so closing a handle during the wait does not
    // drop the last hold. Addresses the table does not know, such as events in the game's own
    // memory, get no pin. An object listed twice is counted twice and released twice.
    WaitPins(State& state, const std::uint32_t* objects, std::uint32_t count) : state_(state)
    {
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t address = objects[i];
            std::uint32_t object = 0;
            if (auto found = state.objects.find(address); found != state.objects.end()) {
                object = found->second.object;
            } else if (address >= 56) {
                // A wait on a file uses an address inside the file object, which is no key of the
                // table. For example 0x80001038 is looked up again as 0x80001000. The kind check
                // keeps an unrelated object 56 bytes lower from being pinned, and the test above
                // keeps the subtraction from wrapping.
                auto file = state.objects.find(address - 56);
                if (file != state.objects.end() && file->second.kind == ObjectKind::file)
                    object = file->second.object;
            }
            if (object != 0) {
                ++state.native_references[object];
                pins_[i] = object;
            }
        }
    }
    WaitPins(const WaitPins&) = delete;
    WaitPins& operator=(const WaitPins&) = delete;
    // Destructors are noexcept by default, so without noexcept(false) an exception leaving
    // release_object_id would end the process.
    ~WaitPins() noexcept(false)
    {
        for (std::uint32_t object : pins_) {
            if (object == 0)
                continue;
            --state_.native_references[object];
            state_.release_object_id(object);
        }
    }

private:
    State& state_;
    std::array<std::uint32_t, wait_limit> pins_ = {};
};

// Keeps the waiter listed for exactly one scope. Removal in the destructor also covers unwinding,
// such as the ThreadExit thrown on shutdown; otherwise the list would keep a pointer into a dead
// stack frame.
class PendingWait {
public:
    PendingWait(State& state, Waiter& waiter) : state_(state), waiter_(waiter)
    {
        state.pending_waits.push_back(&waiter);
    }
    PendingWait(const PendingWait&) = delete;
    PendingWait& operator=(const PendingWait&) = delete;
    ~PendingWait()
    {
        auto& waits = state_.pending_waits;
        waits.erase(std::remove(waits.begin(), waits.end(), &waiter_), waits.end());
    }

private:
    State& state_;
    Waiter& waiter_;
};

} // namespace

void initialize_dispatcher_header(State& state, std::uint32_t address, std::uint8_t type,
                                  std::uint32_t size, std::int32_t signal_state)
{
    Memory& memory = state.memory;
    memory.access(address, size);
    // Clears whole words only; the type, size, state and list links are then written over the
    // zeros.
    for (std::uint32_t offset = 0; offset + 4 <= size; offset += 4)
        memory.store<std::uint32_t>(address + offset, 0);
    memory.store<std::uint8_t>(address + header_type, type);
    // The size is kept in 32-bit words: a 16-byte event stores 4 and a 20-byte semaphore stores 5.
    memory.store<std::uint8_t>(address + header_size, static_cast<std::uint8_t>(size / 4));
    store_i32(memory, address + header_signal_state, signal_state);
    // Both links point at the list head itself, which is the form of an empty doubly linked list.
    memory.store<std::uint32_t>(address + header_wait_list, address + header_wait_list);
    memory.store<std::uint32_t>(address + header_wait_list + 4, address + header_wait_list);
}

void set_signal_state(State& state, std::uint32_t address, std::int32_t value)
{
    store_i32(state.memory, address + header_signal_state, value);
    // A state of zero cannot complete a wait, so the walk over the waiters is skipped.
    if (value != 0 && !state.pending_waits.empty())
        satisfy_waiters(state, state.now());
}

bool is_signalled(State& state, std::uint32_t address)
{
    if (!is_waitable_type(state.memory.load<std::uint8_t>(address + header_type)))
        throw NativeBoundary(failing_guest_address(state),
                             "unsupported guest dispatcher object type");
    return load_i32(state.memory, address + header_signal_state) > 0;
}

// Call this only once is_signalled has returned true: the semaphore count is lowered without a
// check. Notification events, notification timers and threads keep their state, so one signal lets
// every waiter through.
void consume_signal(State& state, std::uint32_t address)
{
    Memory& memory = state.memory;
    switch (memory.load<std::uint8_t>(address + header_type)) {
    case synchronization_event:
    case synchronization_timer:
        store_i32(memory, address + header_signal_state, 0);
        break;
    case semaphore_object:
        store_i32(memory, address + header_signal_state,
                                   load_i32(memory, address + header_signal_state) - 1);
        break;
    default:
        break;
    }
}

void satisfy_waiters(State& state, std::int64_t now)
{
    // Completing a wait never blocks, but it may read guest memory that faults; the list is
    // walked by index so that nothing here depends on iterator stability.
    for (std::size_t i = 0; i < state.pending_waits.size(); ++i) {
        Waiter& waiter = *state.pending_waits[i];
        // A completed waiter stays listed until its own fiber runs again. Skipping it protects its
        // result and stops it from consuming a second signal.
        if (waiter.result)
            continue;
        GuestThread& thread = *waiter.thread;
        std::uint32_t result = 0;
        // The order sets priority: an APC comes before the time-out, and a deadline already
        // reached comes before an object that is signalled now. In both cases no signal is
        // consumed.
        if (apc_wakes(state, thread)) {
            result = status_user_apc;
        } else if (now >= thread.deadline) {
            result = status_timeout;
        } else if (!try_complete(state, waiter.objects, waiter.count, waiter.wait_all, result)) {
            continue;
        }
        waiter.result = result;
        thread.run_state = run_ready;
    }
}

std::int64_t deadline_after(const State& state, std::int64_t start, std::int64_t timeout)
{
    std::uint64_t remaining = 0;
    if (timeout > 0) {
        const std::uint64_t now = state.system_time();
        const auto absolute = static_cast<std::uint64_t>(timeout);
        remaining = absolute > now ? absolute - now : 0;
    } else {
        // Negating as unsigned is defined even for the lowest 64-bit value. A timeout of -10000
        // becomes 10000 units, which the last line turns into start + 1000000.
        remaining = 0 - static_cast<std::uint64_t>(timeout);
    }
    // The room left is measured in guest units before multiplying, so neither the product nor the
    // sum can overflow. This relies on start being zero or more and not beyond no_deadline.
    const std::uint64_t room = static_cast<std::uint64_t>(no_deadline - start) / 100;
    if (remaining > room)
        return no_deadline;
    return start + static_cast<std::int64_t>(remaining * 100);
}

std::uint32_t wait_for_objects(State& state, const std::uint32_t* objects, std::uint32_t count,
                               bool wait_all, std::uint32_t timeout_address, bool alertable)
{
    if (count == 0 || count > wait_limit)
        return status_invalid_parameter;
    if (wait_all) {
        // A repeated object would pass the signalled check twice and then be consumed twice: a
        // semaphore with count 1 would end at -1. Wait-any takes one object at most, so it allows
        // repeats.
        for (std::uint32_t i = 1; i < count; ++i) {
            if (std::find(objects, objects + i, objects[i]) != objects + i)
                return status_invalid_parameter;
        }
    }
    GuestThread& thread = running_thread(state);
    AlertableScope alertable_scope(thread, alertable);

    const std::int64_t start = state.now();
    std::int64_t deadline = no_deadline;
    // A null address means no time limit, while an address holding zero gives a deadline equal to
    // start, which makes the call a poll.
    if (timeout_address != 0)
        deadline = deadline_after(state, start, static_cast<std::int64_t>(load_u64(state.memory, timeout_address)));

    // The pins are taken before APC delivery and last until this function returns, so they cover
    // both the delivery and the blocked time.
    WaitPins pins(state, objects, count);
    if (alertable && poll_and_deliver_user_apcs(state))
        return status_user_apc;
    std::uint32_t result = 0;
    // The objects are tried before the deadline is checked, so a zero time-out still takes an
    // object that is already signalled.
    if (try_complete(state, objects, count, wait_all, result))
        return result;
    if (state.now() >= deadline)
        return status_timeout;

    // The waiter stores the pointer to the caller's array, not a copy, so that array must last
    // until this call returns.
    Waiter waiter{&thread, objects, count, wait_all, {}};
    {
        PendingWait pending(state, waiter);
        // Set before blocking; the wait object of 0 passed below makes block_current_thread leave
        // this kind alone.
        thread.wait_kind = wait_dispatcher;
        block_current_thread(state, run_waiting, 0, deadline);
    }
    // satisfy_waiters fills the result before it makes the thread ready, so an empty one means the
    // fiber was resumed by some other path.
    if (!waiter.result)
        throw std::logic_error("A dispatcher wait resumed without a result");
    // The waiter has already left the pending list here, so APC delivery runs without a stale
    // entry for this thread.
    if (*waiter.result == status_user_apc)
        deliver_user_apcs(state);
    return *waiter.result;
}

void block_current_thread(State& state, std::uint32_t run_state, std::uint32_t wait_object,
                          std::int64_t deadline)
{
    PerfScope idle(state.host.performance, phase_scheduler_idle);
    GuestThread& thread = running_thread(state);
    // A callback that runs on the scheduler's own stack (a DPC, the vertical blank) has no
    // fiber of its own to park, whatever IRQL it lowered itself to.
    if (thread_irql(state, thread) >= 2 || host::current_fiber() == state.scheduler_fiber)
        throw NativeBoundary(thread.cpu.eip, "a DPC attempted a blocking wait");
    // The thread's state must be complete before the switch, because the scheduler runs next and
    // this code does not continue until it switches back.
    thread.run_state = run_state;
    thread.wait_object = wait_object;
    thread.deadline = deadline;
    if (wait_object != 0)
        thread.wait_kind = wait_critical_section;
    host::switch_to_fiber(state.scheduler_fiber);
    // On shutdown the exception unwinds the parked fiber's stack, which runs the destructors that
    // unlist the waiter and drop its pins.
    if (state.stopping)
        throw ThreadExit{status_cancelled};
    thread.run_state = run_running;
    thread.wait_kind = wait_none;
}

} // namespace qorn::Xbox
