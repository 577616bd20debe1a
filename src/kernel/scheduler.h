#pragma once
// The cooperative scheduler that runs the guest threads on the runner's main thread, the
// time-driven kernel work of each pass, and the record a run leaves behind.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/state.h"
#include "runtime/diagnostics.h"
#include "runtime/processor.h"

namespace qorn::Xbox {

// The end of a run whose host stopped it (the window closed, or a limit of the host's own):
// an orderly end, not a failure of the game.
inline constexpr std::string_view window_closed_boundary = "Native window closed";

inline constexpr std::uint32_t vblank_flag_address = 0x0032D470;

struct AllocationSnapshot {
    std::uint32_t address = 0;
    std::uint32_t size = 0;
    std::uint32_t committed_bytes = 0;
    std::uint32_t protection = 0;
};

struct ThreadSnapshot {
    std::uint32_t id = 0;
    std::uint32_t routine = 0;
    std::uint32_t system_routine = 0;
    std::uint32_t eip = 0;
    std::uint32_t esp = 0;
    std::uint32_t wait_object = 0;
    std::string state;
    bool suspended = false;
    std::uint32_t optional_callback_record = 0;
};

struct BootResult {
    bool entry_returned = false;
    bool main_reached = false;
    std::vector<StorageIoRecord> io;
    std::vector<AllocationSnapshot> allocations;
    std::vector<ThreadSnapshot> threads;
    FailedAllocation last_failed_allocation;
    std::uint32_t active_thread = 0;
    std::uint32_t threads_created = 0;
    std::uint64_t vblank_callbacks = 0;
    std::uint64_t completion_callbacks = 0;
    std::uint64_t apcs_delivered = 0;
    std::uint64_t draws = 0;
    std::uint64_t frames = 0;
    std::uint64_t submissions = 0;
    std::uint64_t vertices = 0;
    std::uint64_t blits = 0;
    std::uint64_t steps = 0;
    std::uint64_t epochs = 0;
    double milliseconds = 0.0;
    std::string adapter;
    std::string capture_error;
    bool capture_written = false;
    std::string boundary;
    std::string failure_context;
    Cpu cpu;
    ExecutionDiagnostics diagnostics;
    std::uint32_t stack[64] = {};
    std::uint32_t stack_count = 0;
    std::array<std::uint64_t, 512> services = {};
};

// The run-state names that reports use.
const char* run_state_name(std::uint32_t run_state);

// Steps of a scheduler pass, in the order the pass takes them.
void expire_timers(State& state, std::int64_t now);
void deliver_vertical_blank(State& state);
void drain_dpcs(State& state);

// The next thread to run at pass time `now`, or null; `wake` receives the earliest
// deadline of the threads it found blocked, `blocked` whether there was one.
GuestThread* choose_next_thread(State& state, std::int64_t now, std::int64_t& wake, bool& blocked);

} // namespace qorn::Xbox
