// Priority, boost and suspension of guest threads; IRQL and the guest's clocks; delays and
// yields.
#include <algorithm>
#include <vector>

#include "kernel/dispatcher.h"
#include "kernel/guest_callback.h"
#include "kernel/guest_thread.h"
#include "kernel/services.h"
#include "runtime/exceptions.h"
#include "kernel/guest_words.h"
#include "runtime/memory.h"
#include "kernel/status.h"

namespace qorn::Xbox {
namespace {

// A pseudo-handle, -2 as a signed number. It has no entry in state.handles, so it must be tested
// before the table is searched.
constexpr std::uint32_t current_thread_handle = 0xFFFFFFFE;
// Highest count nt_suspend_thread lets a thread reach; a further suspension is refused.
constexpr std::uint32_t suspend_limit = 127;

// Returns null for an unknown handle and for a handle to another kind of object; the suspend and
// resume services turn that into status_invalid_handle.
GuestThread* thread_of_handle(State& state, std::uint32_t handle)
{
    if (handle == current_thread_handle)
        return state.current_thread;
    auto found = state.handles.find(handle);
    if (found == state.handles.end() || found->second.kind != ObjectKind::thread)
        return nullptr;
    return found->second.thread;
}

} // namespace

void ke_query_base_priority_thread(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t thread = service_argument(cpu, memory, 0);
    // The stored byte is 8 above the value the guest sees: 10 reads as 2, and 6 reads as -2. The
    // byte widens to int before the subtraction, so the result can go negative.
    const std::int32_t value = memory.load<std::uint8_t>(thread + thread_priority) - 8;
    return_from_service(cpu, memory, 1, static_cast<std::uint32_t>(value));
}

void ke_set_base_priority_thread(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t thread = service_argument(cpu, memory, 0);
    const auto increment = static_cast<std::int32_t>(service_argument(cpu, memory, 1));
    const std::int32_t previous = memory.load<std::uint8_t>(thread + thread_priority) - 8;
    // The sum is made in 64 bits so that an increment near the 32-bit maximum cannot overflow. The
    // stored priority stays within 1 to 15: an increment of 20 gives 28 and is stored as 15, one
    // of -20 gives -12 and is stored as 1.
    const std::int64_t wanted = std::clamp<std::int64_t>(std::int64_t{increment} + 8, 1, 15);
    memory.store<std::uint8_t>(thread + thread_priority, static_cast<std::uint8_t>(wanted));
    return_from_service(cpu, memory, 2, static_cast<std::uint32_t>(previous));
}

void ke_set_disable_boost_thread(State& state, Cpu& cpu, Memory& memory)
{
    GuestThread* thread = find_thread(state, service_argument(cpu, memory, 0));
    if (thread == nullptr)
        throw NativeBoundary(cpu.eip, "disable-boost target is not a native thread");
    // Read before the flag is overwritten, because the service returns the old setting.
    const bool previous = thread->disable_boost;
    thread->disable_boost = service_argument(cpu, memory, 1) != 0;
    return_from_service(cpu, memory, 2, previous ? 1 : 0);
}

void nt_suspend_thread(State& state, Cpu& cpu, Memory& memory)
{
    GuestThread* thread = thread_of_handle(state, service_argument(cpu, memory, 0));
    const std::uint32_t previous_out = service_argument(cpu, memory, 1);
    if (thread == nullptr) {
        return_from_service(cpu, memory, 2, status_invalid_handle);
        return;
    }
    const std::uint32_t count = thread->suspend_count;
    // Tested before anything is written, so a refused call leaves the count, the flag and the
    // guest's output word as they were.
    if (count == suspend_limit) {
        return_from_service(cpu, memory, 2, status_suspend_count_exceeded);
        return;
    }
    thread->suspend_count = count + 1;
    thread->suspended = true;
    // The output pointer is optional. It receives the count from before this call, so a first
    // suspension writes 0.
    if (previous_out != 0)
        memory.store<std::uint32_t>(previous_out, count);
    // The service completes first, so that the thread resumes past its call.
    return_from_service(cpu, memory, 2, 0);
    // A thread that suspends itself must give up the processor here. It waits on no object and has
    // no deadline; the suspended flag is what marks it as held.
    if (thread == state.current_thread)
        block_current_thread(state, run_ready, 0, no_deadline);
}

void nt_resume_thread(State& state, Cpu& cpu, Memory& memory)
{
    GuestThread* thread = thread_of_handle(state, service_argument(cpu, memory, 0));
    const std::uint32_t previous_out = service_argument(cpu, memory, 1);
    if (thread == nullptr) {
        return_from_service(cpu, memory, 2, status_invalid_handle);
        return;
    }
    const std::uint32_t count = thread->suspend_count;
    // Suspensions nest: a count of 2 drops to 1 and the thread stays suspended, while 1 drops to 0
    // and releases it. A count of 0 is not decremented, which would wrap, and the call still
    // succeeds.
    if (count != 0) {
        thread->suspend_count = count - 1;
        thread->suspended = count - 1 != 0;
    } else {
        thread->suspended = false;
    }
    if (previous_out != 0)
        memory.store<std::uint32_t>(previous_out, count);
    return_from_service(cpu, memory, 2, 0);
    // A current thread that still has suspensions left after this one blocks again.
    if (thread == state.current_thread && thread->suspended)
        block_current_thread(state, run_ready, 0, no_deadline);
}

void kernel_get_current_irql(State& state, Cpu& cpu, Memory& memory)
{
    return_from_service(cpu, memory, 0, thread_irql(state, running_thread(state)));
}

void ke_raise_irql_to_dpc_level(State& state, Cpu& cpu, Memory& memory)
{
    GuestThread& thread = running_thread(state);
    const std::uint8_t previous = thread_irql(state, thread);
    // Level 2 is also the level at which drain_dpcs runs its routines.
    set_thread_irql(state, thread, 2);
    return_from_service(cpu, memory, 0, previous);
}

void kf_raise_irql(State& state, Cpu& cpu, Memory& memory)
{
    GuestThread& thread = running_thread(state);
    const std::uint8_t previous = thread_irql(state, thread);
    // The new level arrives in ecx, not on the stack, so the service returns with 0 stack
    // arguments. Only the low byte of the register counts.
    set_thread_irql(state, thread, static_cast<std::uint8_t>(cpu.registers[ecx]));
    return_from_service(cpu, memory, 0, previous);
}

void kf_lower_irql(State& state, Cpu& cpu, Memory& memory)
{
    set_thread_irql(state, running_thread(state), static_cast<std::uint8_t>(cpu.registers[ecx]));
    return_from_service(cpu, memory, 0);
}

void kernel_query_performance_counter(State& state, Cpu& cpu, Memory& memory)
{
    // The 64-bit result is split over two registers: the low half goes through return_from_service
    // and the high half into edx. A counter of 0x100000005 gives 5 and 1.
    const auto counter = static_cast<std::uint64_t>(state.now());
    return_from_service(cpu, memory, 0, static_cast<std::uint32_t>(counter));
    cpu.registers[edx] = static_cast<std::uint32_t>(counter >> 32);
}

void kernel_query_performance_frequency(State& state, Cpu& cpu, Memory& memory)
{
    return_from_service(cpu, memory, 0, static_cast<std::uint32_t>(state.performance_frequency));
    cpu.registers[edx] = static_cast<std::uint32_t>(state.performance_frequency >> 32);
}

void ke_query_system_time(State& state, Cpu& cpu, Memory& memory)
{
    store_u64(memory, service_argument(cpu, memory, 0), state.system_time());
    return_from_service(cpu, memory, 1);
}

// Blocks the current thread until the deadline passes or, if the delay is alertable, until a user
// APC has been delivered.
void ke_delay_execution_thread(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t wait_mode = service_argument(cpu, memory, 0);
    const std::uint32_t alertable_argument = service_argument(cpu, memory, 1);
    // The interval is passed by pointer and is read before the wait mode is checked, so the
    // pointer is used even when the call is then refused.
    const std::int64_t interval = static_cast<std::int64_t>(load_u64(memory, service_argument(cpu, memory, 2)));
    if (wait_mode >= 2) {
        return_from_service(cpu, memory, 3, status_invalid_parameter);
        return;
    }
    GuestThread& thread = running_thread(state);
    // Only wait mode 1 can be alertable; with mode 0 the guest's alertable argument has no effect.
    const bool alertable = alertable_argument != 0 && wait_mode == 1;
    std::uint32_t result = 0;
    {
        AlertableScope alertable_scope(thread, alertable);
        // Worked out once, outside the loop, so that an early wake-up does not lengthen the delay.
        // With a deadline of 5000, a thread woken at 3000 blocks again until the same 5000.
        const std::int64_t deadline = deadline_after(state, state.now(), interval);
        for (;;) {
            // APCs that are already pending end the delay before the thread blocks at all.
            if (alertable && poll_and_deliver_user_apcs(state)) {
                result = status_user_apc;
                break;
            }
            thread.wait_kind = wait_delay;
            block_current_thread(state, run_waiting, 0, deadline);
            // Checked before the clock, so an APC delivered just as the deadline passes still
            // gives status_user_apc.
            if (alertable && poll_and_deliver_user_apcs(state)) {
                result = status_user_apc;
                break;
            }
            // Since the clock is tested only after blocking, even a deadline that has already
            // passed gives up the processor once.
            if (state.now() >= deadline)
                break;
        }
    }
    return_from_service(cpu, memory, 3, result);
}

void nt_yield_execution(State& state, Cpu& cpu, Memory& memory)
{
    // Unlike in nt_suspend_thread, the service completes only after the thread has been scheduled
    // again. The result is 0 whether or not another thread ran.
    block_current_thread(state, run_ready, 0, no_deadline);
    return_from_service(cpu, memory, 0, 0);
}

} // namespace qorn::Xbox
