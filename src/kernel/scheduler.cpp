/*
 * Runs the guest threads as fibers, one at a time, on the host thread that calls
 * run_xbox_scheduler. Each pass serves the window, I/O, timers, the vertical blank and DPCs, then
 * readies waiters, picks a thread and switches to it until its fiber switches back; with nothing
 * to run, it sleeps. The steps share State: a non-empty stop_reason ends the loop, and
 * current_thread names whose registers the report shows. The report must be gathered before the
 * threads are unwound, because unwinding runs them again.
 */
#include "kernel/scheduler.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <thread>

#include "host/fiber.h"
#include "io/xbe.h"
#include "kernel/dispatcher.h"
#include "kernel/failure_context.h"
#include "kernel/guest_thread.h"
#include "recording/performance_recorder.h"
#include "recording/session_log.h"
#include "runtime/exceptions.h"
#include "runtime/memory.h"

namespace qorn::Xbox {

namespace {

// In nanoseconds, like the other times here; quantum and io_poll_interval are 1 ms each.
constexpr std::int64_t second = 1'000'000'000;
constexpr std::int64_t boot_wall_clock_budget = 30 * second;
constexpr std::int64_t quantum = 1'000'000;
constexpr std::int64_t io_poll_interval = 1'000'000;
constexpr std::uint32_t critical_section_owner = 0x18;
// What a callback on a borrowed stack leaves free below its own frame, as a user callback does.
constexpr std::uint32_t borrowed_stack_headroom = 256;
constexpr std::uint32_t borrowed_frame = 64;

// Counts 60 blanks a second, rounded down. Whole seconds and the rest are scaled apart to keep the
// product small: 2.5 s gives 2 * 60 + 30 = 150. Elapsed must not be negative, as it is made
// unsigned.
std::uint64_t vblank_ticks(std::int64_t elapsed)
{
    const auto d = static_cast<std::uint64_t>(elapsed);
    const std::uint64_t s = static_cast<std::uint64_t>(second);
    return d / s * 60 + d % s * 60 / s;
}

// A waiting thread qualifies too, since the callback just borrows its stack. The IRQL must be 1 or
// less because the callback runs at 2.
bool may_take_interrupt(const State& state, const GuestThread& thread)
{
    return thread.run_state != run_ended && !thread.suspended
        && (thread.cpu.flags & interrupt_flag) != 0 && thread_irql(state, thread) <= 1;
}

void run_thread(State& state, GuestThread& thread)
{
    state.current_thread = &thread;
    state.refresh_tick_count();
    state.quantum_end = state.now() + quantum;
    PerfScope guest(state.host.performance, phase_guest_code);
    // Published just while the fiber runs. In contrast, current_thread stays set after the switch
    // back, so the final report can show the last thread.
    active_guest_cpu.store(&thread.cpu, std::memory_order_relaxed);
    host::switch_to_fiber(thread.fiber);
    active_guest_cpu.store(nullptr, std::memory_order_relaxed);
}

std::int64_t wake_time(State& state, std::int64_t now, std::int64_t wake)
{
    for (const auto& [address, timer] : state.timers)
        wake = std::min(wake, timer.deadline);
    if (state.async_requests_in_flight != 0)
        wake = std::min(wake, now + io_poll_interval);
    // A blank wakes whoever it serves: the stored callback, or a waiter on the library's blank
    // event, which the flag write signals.
    const std::uint32_t variable = state.host.vblank_callback_variable;
    if (variable != 0
        && (state.vblank_flag_write || state.memory.load<std::uint32_t>(variable) != 0)) {
        // Start of the next blank, rounded up so that vblank_ticks has really advanced by then:
        // for count 0 it is 16,666,667 ns, where 16,666,666 would still give 0 ticks.
        const auto next = static_cast<std::int64_t>(
            (state.vblank_count * 1'000'000'000ULL + 1'000'000'056ULL) / 60);
        wake = std::min(wake, state.vblank_epoch + next);
    }
    return wake;
}

// The steps of a pass whose failures end the run with a result.
bool serve_time_driven_work(State& state)
{
    try {
        if (state.host.window_pump && !state.host.window_pump(state.steps)) {
            state.stop_reason = window_closed_boundary;
            return false;
        }
        state.poll_async_io();
        expire_timers(state, state.now());
        deliver_vertical_blank(state);
        // Drained last, so that a DPC queued by one of the steps above runs in this pass rather
        // than the next.
        drain_dpcs(state);
    } catch (const std::exception& error) {
        state.stop_reason = error.what();
        return false;
    }
    return true;
}

BootResult gather_boot_result(State& state)
{
    BootResult result;
    if (state.host.graphics_result)
        state.host.graphics_result(state, result);
    if (!state.host.capture_path.empty() && !result.capture_written && result.capture_error.empty())
        result.capture_error =
            "Execution stopped before a frame was available for the requested screenshot";
    result.entry_returned = state.entry_returned;
    result.main_reached = state.main_reached;
    result.apcs_delivered = state.apcs_delivered;
    result.io.assign(state.storage_history.begin(), state.storage_history.end());
    result.last_failed_allocation = state.last_failed_allocation;
    result.steps = state.steps;
    result.epochs = state.epochs;
    if (state.steps != 0)
        result.milliseconds =
            static_cast<double>(state.last_step_time - state.first_step_time) / 1e6;

    const bool quiet_end = state.stop_reason.empty() || state.stop_reason == window_closed_boundary;
    // An unlimited run that ended quietly leaves out the allocation list; a budgeted or failed run
    // keeps it.
    if (!(state.unbudgeted && quiet_end)) {
        for (const auto& [address, allocation] : state.allocations)
            result.allocations.push_back({address, allocation.size,
                                          page_size * allocation.committed_pages(),
                                          allocation.protect});
    }
    for (const auto& thread : state.threads) {
        result.threads.push_back(
            {thread->id, thread->start_routine, thread->system_routine, thread->cpu.eip,
             thread->cpu.registers[esp], thread->wait_object, run_state_name(thread->run_state),
             thread->suspended,
             state.memory.load<std::uint32_t>(thread->thread_object + thread_callback_record)});
    }
    result.threads_created = static_cast<std::uint32_t>(state.threads.size());
    result.vblank_callbacks = state.vblank_callbacks;
    result.boundary = state.stop_reason;
    result.diagnostics = state.diagnostics;
    result.services = state.call_counts;
    if (state.current_thread != nullptr) {
        result.cpu = state.current_thread->cpu;
        result.active_thread = state.current_thread->id;
    }

    const std::uint32_t stack = result.cpu.registers[esp];
    // Copies up to 64 words from esp and stops at the end of RAM: 100 bytes of room give 25 words.
    // An esp beyond RAM gives none.
    if (stack < state.ram.size) {
        const std::uint64_t room = state.ram.size - stack;
        result.stack_count = room < 256 ? static_cast<std::uint32_t>(room / 4) : 64;
        for (std::uint32_t i = 0; i < result.stack_count; ++i)
            result.stack[i] = state.memory.load<std::uint32_t>(stack + 4 * i);
    }
    result.cpu.kernel = nullptr;
    result.cpu.clock = nullptr;
    detach_diagnostics(result.cpu);
    result.cpu.dispatcher_entered = nullptr;
    result.cpu.checkpoint_hook = nullptr;
    return result;
}

void unwind_threads(State& state)
{
    state.stopping = true;
    // Indexed, with the size read anew, so the loop stays valid if the vector grows during a
    // switch. Suspended and waiting threads are resumed as well.
    for (std::size_t i = 0; i < state.threads.size(); ++i) {
        GuestThread& thread = *state.threads[i];
        if (thread.run_state == run_ended)
            continue;
        run_thread(state, thread);
    }
}

} // namespace

const char* run_state_name(std::uint32_t run_state)
{
    switch (run_state) {
    case run_ready:
        return "ready";
    case run_running:
        return "running";
    case run_waiting:
        return "waiting";
    default:
        return "ended";
    }
}

GuestThread* choose_next_thread(State& state, std::int64_t now, std::int64_t& wake, bool& blocked)
{
    const std::size_t n = state.threads.size();
    GuestThread* chosen = nullptr;
    std::size_t chosen_index = 0;
    std::uint8_t chosen_priority = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // The search starts just past the last thread chosen, and a later thread wins only with a
        // strictly higher priority. Equal priorities therefore take turns: with cursor 1, thread 1
        // runs and the cursor moves to 2.
        const std::size_t index = (state.schedule_cursor + i) % n;
        GuestThread& thread = *state.threads[index];
        // Neither kind sets blocked, so a run left with just ended and suspended threads comes to
        // an end.
        if (thread.run_state == run_ended || thread.suspended)
            continue;
        if (thread.run_state == run_waiting) {
            bool ready = false;
            // Not readied here even past its deadline; satisfy_waiters runs earlier in the pass.
            // The deadline still counts towards wake below.
            if (thread.wait_kind == wait_dispatcher) {
                ready = false;
            } else if (thread.deadline <= now) {
                ready = true;
            } else if (thread.alertable && !thread.user_apcs.empty()
                       && thread_irql(state, thread) == 0) {
                ready = true;
            } else if (thread.wait_kind == wait_critical_section) {
                ready = state.memory.load<std::uint32_t>(thread.wait_object
                                                         + critical_section_owner)
                     == 0;
            }
            if (!ready) {
                wake = std::min(wake, thread.deadline);
                blocked = true;
                continue;
            }
            // Done for each thread whose wait is over, chosen or not, so several waiters on one
            // critical section can become ready in the same pass.
            thread.run_state = run_ready;
        }
        const std::uint8_t priority =
            state.memory.load<std::uint8_t>(thread.thread_object + thread_priority);
        if (chosen == nullptr || priority > chosen_priority) {
            chosen = &thread;
            chosen_index = index;
            chosen_priority = priority;
        }
    }
    // With no threads at all, chosen is null and the modulo by zero is not reached.
    if (chosen != nullptr)
        state.schedule_cursor = (chosen_index + 1) % n;
    return chosen;
}

void deliver_vertical_blank(State& state)
{
    // The blanks start with the game's graphics library, which names the callback variable.
    const std::uint32_t variable = state.host.vblank_callback_variable;
    if (variable == 0)
        return;
    const std::uint64_t ticks = vblank_ticks(state.now() - state.vblank_epoch);
    if (ticks == state.vblank_count)
        return;
    // Counted before a thread is looked for. Blanks that passed since the last count merge, so
    // going from 10 to 13 calls back once with 13, and a blank that finds no eligible thread is
    // not tried again.
    state.vblank_count = ticks;
    Memory& memory = state.memory;
    if (state.vblank_flag_write)
        memory.store<std::uint32_t>(vblank_flag_address, 1);
    const std::uint32_t callback = memory.load<std::uint32_t>(variable);
    if (callback == 0 || state.threads.empty())
        return;
    GuestThread* target = nullptr;
    for (const auto& thread : state.threads) {
        if (may_take_interrupt(state, *thread)) {
            target = thread.get();
            break;
        }
    }
    if (target == nullptr)
        return;

    state.current_thread = target;
    // The callback works on a copy of the registers, so the borrowed thread later resumes with its
    // own unchanged.
    Cpu copy = target->cpu;
    copy.checkpoint_hook = nullptr;
    copy.floating.loaded = 0;
    copy.floating.host_state = nullptr;
    const std::uint32_t e = copy.registers[esp];
    // The record and the frame go below the borrowed thread's stack pointer; a thread that
    // is nearly out of stack must not have the memory below its stack overwritten.
    if (e < target->stack_base + borrowed_frame + borrowed_stack_headroom)
        throw NativeBoundary(callback, "vertical-blank callback exhausted its guest stack");
    std::uint64_t swaps = 0;
    if (state.gpu && state.presented_graphics_frames)
        swaps = state.presented_graphics_frames();
    else if (state.host.presented_frames)
        swaps = state.host.presented_frames();
    // Layout below esp: the return address at e - 64, the single argument at e - 60, and the
    // record it points to at e - 32, holding blank count, frame count and 0. Both counts keep
    // their low 32 bits.
    memory.store<std::uint32_t>(e - 64, return_sentinel);
    memory.store<std::uint32_t>(e - 60, e - 32);
    memory.store<std::uint32_t>(e - 32, static_cast<std::uint32_t>(ticks));
    memory.store<std::uint32_t>(e - 28, static_cast<std::uint32_t>(swaps));
    memory.store<std::uint32_t>(e - 24, 0);
    copy.registers[esp] = e - 64;

    const std::uint8_t irql = thread_irql(state, *target);
    // Raised for the callback and put back on both the normal and the throwing path; a thread left
    // at 2 would not be eligible for another blank.
    set_thread_irql(state, *target, 2);
    try {
        invoke_guest_function(state, copy, callback);
        // The callback must pop its return address and nothing else, ending at e - 60; one that
        // also removed its argument would end at e - 56 and be refused.
        if (copy.eip != return_sentinel || copy.registers[esp] != e - 60)
            throw NativeBoundary(copy.eip, "vertical-blank callback has an unexpected ABI");
    } catch (...) {
        set_thread_irql(state, *target, irql);
        throw;
    }
    set_thread_irql(state, *target, irql);
    ++state.vblank_callbacks;
}

BootResult State::run_xbox_scheduler(std::uint32_t budget, std::uint32_t breakpoint,
                                     std::uint32_t breakpoint_count)
{
    if (scheduler_fiber != nullptr)
        throw std::runtime_error("A native Xbox instance can boot only once");
    host::Fiber* fiber = host::current_fiber();
    // A host thread must itself be a fiber before it can switch to others. converted_to_fiber
    // records that the conversion happened here, not in the caller.
    if (fiber == nullptr) {
        fiber = host::convert_thread_to_fiber(host::FloatSwitching::on);
        converted_to_fiber = fiber != nullptr;
    }
    scheduler_fiber = fiber;
    if (scheduler_fiber == nullptr)
        throw std::runtime_error("Cannot enter native Xbox scheduler");

    // A budget of 0 means no limit: the diagnostics get the largest 64-bit value and the 30-second
    // deadline is left off.
    unbudgeted = budget == 0;
    diagnostics.budget = budget == 0 ? ~std::uint64_t{0} : budget;
    diagnostics.breakpoint = breakpoint;
    diagnostics.breakpoint_count = breakpoint_count;
    create_guest_thread(*this, xbe.entry_point, 0, 0, xbe.stack_commit, 0, false, true);
    const std::int64_t boot_deadline =
        budget != 0 ? now() + boot_wall_clock_budget : no_deadline;

    while (stop_reason.empty()) {
        PerfScope pass(host.performance, phase_scheduler_idle);
        ++scheduler_passes;
        const std::int64_t pass_time = now();
        if (pass_time >= boot_deadline) {
            stop_reason = "Native boot wall-clock budget exhausted";
            break;
        }
        if (!serve_time_driven_work(*this))
            break;
        // Follows the time-driven work, so that what it signalled can wake a thread in this pass.
        satisfy_waiters(*this, pass_time);

        std::int64_t wake = no_deadline;
        bool blocked = false;
        if (GuestThread* next = choose_next_thread(*this, pass_time, wake, blocked)) {
            run_thread(*this, *next);
            continue;
        }
        wake = wake_time(*this, pass_time, wake);
        // No thread waits and none can run, so they have all ended or are suspended. The loop ends
        // with an empty stop_reason, which counts as a quiet end.
        if (!blocked)
            break;
        if (wake == no_deadline) {
            stop_reason = "All native guest threads are waiting without a signal source";
            break;
        }
        PerfScope pacing(host.performance, phase_frame_pacing);
        if (host.idle_wait)
            host.idle_wait(wake);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    BootResult result = gather_boot_result(*this);
    if (!stop_reason.empty() && stop_reason != window_closed_boundary) {
        // A standard exception while describing the failure must not lose the report, so
        // failure_context_error takes the place of the context.
        try {
            write_failure_context(*this, result.failure_context,
                                  std::span<const std::uint32_t, 8>(result.cpu.registers.data(), 8));
        } catch (const std::exception&) {
            result.failure_context = failure_context_error;
        }
        write_log_record("{\"type\":\"failure_context\",\"context\":" + result.failure_context + "}");
    }
    // Comes last, since resuming the threads can change the registers and stacks reported above.
    unwind_threads(*this);
    return result;
}

} // namespace qorn::Xbox
