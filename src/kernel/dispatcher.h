#pragma once
// Guest dispatcher objects (events, semaphores, timers, threads) in guest memory, the native
// record of every blocked wait, and the one wait core that every wait service goes through.
#include <cstdint>
#include <optional>

#include "kernel/state.h"
#include "kernel/status.h"

namespace qorn::Xbox {

struct GuestThread;

// Dispatcher header fields.
inline constexpr std::uint32_t header_type = 0;
inline constexpr std::uint32_t header_absolute = 1;
inline constexpr std::uint32_t header_size = 2;
inline constexpr std::uint32_t header_inserted = 3;
inline constexpr std::uint32_t header_signal_state = 4;
inline constexpr std::uint32_t header_wait_list = 8;

enum DispatcherType : std::uint8_t {
    notification_event = 0,
    synchronization_event = 1,
    semaphore_object = 5,
    thread_object_type = 6,
    notification_timer = 8,
    synchronization_timer = 9,
};

inline constexpr std::uint32_t wait_limit = 64;

// One blocked dispatcher wait; it lives in the waiting call's frame on the thread's fiber.
struct Waiter {
    GuestThread* thread = nullptr;
    const std::uint32_t* objects = nullptr;
    std::uint32_t count = 0;
    bool wait_all = false;
    std::optional<std::uint32_t> result;
};

void initialize_dispatcher_header(State& state, std::uint32_t address, std::uint8_t type,
                                  std::uint32_t size, std::int32_t signal_state);
// Never switches threads: waiters made ready run when the caller next yields.
void set_signal_state(State& state, std::uint32_t address, std::int32_t value);
void satisfy_waiters(State& state, std::int64_t now);
bool is_signalled(State& state, std::uint32_t address);
void consume_signal(State& state, std::uint32_t address);

// The steady deadline of a guest time-out in 100 ns units: positive absolute system time,
// zero or negative relative; saturates at `no_deadline`.
std::int64_t deadline_after(const State& state, std::int64_t start, std::int64_t timeout);

std::uint32_t wait_for_objects(State& state, const std::uint32_t* objects, std::uint32_t count,
                               bool wait_all, std::uint32_t timeout_address, bool alertable);

// Parks the current thread and runs the scheduler; returns when the scheduler resumes it.
void block_current_thread(State& state, std::uint32_t run_state, std::uint32_t wait_object,
                          std::int64_t deadline);

} // namespace qorn::Xbox
