#pragma once
// Guest threads: the native record of each thread, the guest page that holds its thread
// object and processor block, its host fiber, and the kernel services that create and end
// threads.
#include <cstdint>
#include <deque>
#include <limits>

#include "kernel/state.h"
#include "runtime/processor.h"
#include "kernel/status.h"

namespace qorn::Xbox {

inline constexpr std::uint32_t return_sentinel = 0xFFFFFFF0;
inline constexpr std::int64_t no_deadline = std::numeric_limits<std::int64_t>::max();
inline constexpr std::size_t thread_limit = 64;
inline constexpr std::uint32_t interrupt_flag = 0x200;

enum RunState : std::uint32_t {
    run_ready = 0,
    run_running = 1,
    run_waiting = 2,
    run_ended = 3,
};

enum WaitKind : std::uint32_t {
    wait_none = 0,
    wait_critical_section = 1,
    wait_dispatcher = 2,
    wait_delay = 3,
};

// Offsets in the guest thread page.
inline constexpr std::uint32_t thread_stack_top = 0x1C;
inline constexpr std::uint32_t thread_stack_limit = 0x20;
inline constexpr std::uint32_t thread_tls_data = 0x28;
inline constexpr std::uint32_t thread_priority = 0x70;
inline constexpr std::uint32_t thread_callback_record = 0x250;
inline constexpr std::uint32_t processor_block_offset = 0x400;
inline constexpr std::uint32_t processor_irql = 0x24;

// A completion routine queued to run on a thread when it next waits alertably.
struct UserApc {
    std::uint32_t routine = 0;
    std::uint32_t context = 0;
    std::uint32_t argument = 0;
};

struct GuestThread {
    State* owner = nullptr;
    Cpu cpu;
    host::Fiber* fiber = nullptr;
    std::uint32_t thread_object = 0;
    std::uint32_t processor_block = 0;
    std::uint32_t stack_base = 0;
    std::uint32_t stack_size = 0;
    std::uint32_t tls_size = 0;
    std::uint32_t start_routine = 0;
    std::uint32_t start_context = 0;
    std::uint32_t system_routine = 0;
    std::uint32_t id = 0;
    std::uint32_t exit_status = 0;
    std::uint32_t run_state = run_ready;
    bool suspended = false;
    bool boot_thread = false;
    bool disable_boost = false;
    std::uint32_t suspend_count = 0;
    std::uint32_t wait_object = 0;
    std::uint32_t wait_kind = wait_none;
    bool alertable = false;
    std::deque<UserApc> user_apcs;
    std::int64_t deadline = no_deadline;
};

// Sets a thread's alertable flag for the length of a wait or an APC delivery and puts the
// previous value back however it ends.
class AlertableScope {
public:
    AlertableScope(GuestThread& thread, bool alertable)
        : thread_(thread), saved_(thread.alertable)
    {
        thread.alertable = alertable;
    }
    AlertableScope(const AlertableScope&) = delete;
    AlertableScope& operator=(const AlertableScope&) = delete;
    ~AlertableScope() { thread_.alertable = saved_; }

private:
    GuestThread& thread_;
    bool saved_;
};

// Ends a guest thread: unwinds its host stack up to the fiber entry. Deliberately not a
// standard exception, so that no handler for those can swallow it.
struct ThreadExit {
    std::uint32_t status;
};

// Where a thread's first stack frame begins: its return word, with its arguments above.
std::uint32_t initial_stack_frame(const GuestThread& thread);

// The guest byte that holds a thread's interrupt request level.
std::uint8_t thread_irql(const State& state, const GuestThread& thread);
void set_thread_irql(State& state, const GuestThread& thread, std::uint8_t irql);

GuestThread& create_guest_thread(State& state, std::uint32_t start_routine,
                                 std::uint32_t start_context, std::uint32_t system_routine,
                                 std::uint32_t stack_size, std::uint32_t tls_size,
                                 bool create_suspended, bool boot_thread);

// Runs the guest function at `address` on `cpu` from the state's function table.
void invoke_guest_function(State& state, Cpu& cpu, std::uint32_t address);

// Where a failing kernel operation names the guest: the current thread's eip, or the
// executable's entry point outside guest threads.
std::uint32_t failing_guest_address(const State& state);

// Called every 1024 checkpoints on the running thread; preempts it when its quantum is over.
void thread_periodic_hook(Cpu& cpu);

// The running guest thread, which waits, delays and IRQL changes act on; fails outside guest
// threads.
GuestThread& running_thread(State& state);

// The record whose guest thread object is at `thread_object`, or null.
GuestThread* find_thread(State& state, std::uint32_t thread_object);

// Frees the record; its guest stack and page stay with the allocation table.
void guest_thread_record_destroy(GuestThread* thread);

} // namespace qorn::Xbox
