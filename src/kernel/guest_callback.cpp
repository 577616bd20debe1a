// Guest routines that native code runs on a guest thread's stack, and the delivery of the user
// APCs queued to a thread.
#include "kernel/guest_callback.h"

#include "kernel/guest_thread.h"
#include "runtime/exceptions.h"
#include "runtime/memory.h"

namespace qorn::Xbox {
namespace {

constexpr std::uint32_t callback_headroom = 256;

} // namespace

void call_guest_callback(State& state, Cpu& cpu, std::uint32_t routine,
                         std::initializer_list<std::uint32_t> arguments, bool caller_cleans)
{
    // The whole record is copied, so that registers, flags and the instruction pointer come back
    // on both the normal and the failing path.
    const Cpu saved = cpu;
    const auto size = static_cast<std::uint32_t>(4 * arguments.size());
    const std::uint32_t e = cpu.registers[esp];
    const std::uint32_t limit = state.current_thread != nullptr ? state.current_thread->stack_base : 0;
    // Compared in 64 bits so that the sum cannot wrap. With a stack base of 0x100000 and three
    // arguments, esp must be at least 0x10010C.
    if (std::uint64_t{e} < std::uint64_t{limit} + size + callback_headroom)
        throw NativeBoundary(routine, "user callback exhausted its guest stack");
    // The frame starts below a gap of 256 bytes under the interrupted esp. The sentinel lies at g
    // as the return address, and the arguments follow upwards in call order.
    const std::uint32_t g = e - size - callback_headroom;
    try {
        Memory& memory = state.memory;
        memory.store<std::uint32_t>(g, return_sentinel);
        std::uint32_t at = g + 4;
        for (std::uint32_t argument : arguments) {
            memory.store<std::uint32_t>(at, argument);
            at += 4;
        }
        cpu.registers[esp] = g;
        cpu.floating.loaded = 0;
        cpu.floating.host_state = nullptr;
        invoke_guest_function(state, cpu, routine);
        // The return pops four bytes, and a stdcall routine also drops its arguments: with three
        // of them esp ends at g + 16, or at g + 4 when the caller cleans.
        const std::uint32_t expected = g + 4 + (caller_cleans ? 0 : size);
        if (cpu.eip != return_sentinel || cpu.registers[esp] != expected)
            throw NativeBoundary(routine, "user callback has an unexpected return convention");
    } catch (...) {
        cpu = saved;
        throw;
    }
    cpu = saved;
}

bool deliver_user_apcs(State& state)
{
    GuestThread* thread = state.current_thread;
    if (thread == nullptr || thread->user_apcs.empty() || !thread->alertable)
        return false;
    if (thread_irql(state, *thread) != 0)
        return false;
    // While a routine runs the thread is not alertable, so a nested delivery returns false instead
    // of re-entering this loop.
    AlertableScope alertable_scope(*thread, false);
    std::uint32_t delivered = 0;
    while (!thread->user_apcs.empty()) {
        // A routine may queue further APCs, so the bound is on the whole loop and not on the
        // initial queue length.
        if (++delivered > user_apc_limit)
            throw NativeBoundary(thread->cpu.eip, "user APC delivery exceeded its bounded work limit");
        // Copied and removed before the call, because the routine can change the queue.
        const UserApc apc = thread->user_apcs.front();
        thread->user_apcs.pop_front();
        call_guest_callback(state, thread->cpu, apc.routine, {apc.context, apc.argument, 0}, false);
        ++state.apcs_delivered;
    }
    return true;
}

bool poll_and_deliver_user_apcs(State& state)
{
    state.poll_async_io();
    return deliver_user_apcs(state);
}

} // namespace qorn::Xbox
