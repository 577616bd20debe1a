#pragma once
// Checkpoints with the diagnostic budget, breakpoint and ring of recent addresses, and the
// process-wide call trace of transfers into native code.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/processor.h"

namespace qorn {

class Memory;

struct ExecutionDiagnostics {
    std::uint64_t budget = 0;
    // Also the write index of `recent`: address number k lands at k mod 64.
    std::uint64_t checkpoints = 0;
    std::uint32_t recent[64] = {};
    std::uint32_t breakpoint = 0;
    std::uint32_t breakpoint_count = 0;
};

static_assert(offsetof(ExecutionDiagnostics, budget) == 0);
static_assert(offsetof(ExecutionDiagnostics, checkpoints) == 8);
static_assert(offsetof(ExecutionDiagnostics, recent) == 16);
static_assert(offsetof(ExecutionDiagnostics, breakpoint) == 16 + 4 * 64);
static_assert(offsetof(ExecutionDiagnostics, breakpoint_count) == 20 + 4 * 64);

[[noreturn]] void raise_breakpoint_reached(std::uint32_t address);
[[noreturn]] void raise_budget_exhausted(std::uint32_t address);

// Diagnostics count every checkpoint. While they are attached, the record's countdown stays at 1,
// so that every function entry and loop head reaches `checkpoint`, and the hook counts down in
// `hook_countdown`, which takes over the countdown on attach and gives it back on detach. Set and
// clear `Cpu::diagnostics` only through these two.
inline void attach_diagnostics(Cpu& cpu, ExecutionDiagnostics& diagnostics)
{
    if (cpu.diagnostics == nullptr) {
        cpu.hook_countdown = cpu.checkpoint_countdown;
        cpu.checkpoint_countdown = 1;
    }
    cpu.diagnostics = &diagnostics;
}

inline void detach_diagnostics(Cpu& cpu)
{
    if (cpu.diagnostics != nullptr) {
        cpu.checkpoint_countdown = cpu.hook_countdown;
        cpu.diagnostics = nullptr;
    }
}

// Called when `checkpoint_due` says so; the hook may switch guest threads and return much
// later, so translated code has written its registers back before. Out of line: one entry in
// 1024 reaches it without diagnostics, and in line at every function entry it was a tenth of
// the compile time of a small translated function.
[[gnu::noinline, gnu::cold]] inline void checkpoint(Cpu& cpu, std::uint32_t address)
{
    cpu.eip = address;
    std::uint32_t* countdown = &cpu.checkpoint_countdown;
    if (ExecutionDiagnostics* diagnostics = cpu.diagnostics) {
        // The hook's countdown takes the step that the entry's test took from the record, before
        // anything here may end the run, and the record goes back to 1 for the next checkpoint.
        cpu.checkpoint_countdown = 1;
        countdown = &cpu.hook_countdown;
        --*countdown;
        if (address == diagnostics->breakpoint && --diagnostics->breakpoint_count == 0) {
            raise_breakpoint_reached(address);
        }
        if (diagnostics->budget == 0) {
            raise_budget_exhausted(address);
        }
        --diagnostics->budget;
        diagnostics->recent[diagnostics->checkpoints % 64] = address;
        ++diagnostics->checkpoints;
    }
    if (*countdown == 0) {
        *countdown = 1024;
        if (cpu.checkpoint_hook != nullptr) {
            cpu.checkpoint_hook(cpu);
        }
    }
}

// A function with loop checkpoints keeps the countdown in a local of its own, so that a loop
// head's test is a register decrement instead of a store and reload of the record on every
// turn. It takes the countdown from the record after its entry and after everything that may
// run other translated code, and gives it back before. While diagnostics are attached, the local
// is 1 like the record, and every loop head reaches `loop_checkpoint`.
[[gnu::always_inline]] inline std::uint32_t take_countdown(const Cpu& cpu)
{
    return cpu.checkpoint_countdown;
}

[[gnu::always_inline]] inline void give_countdown(Cpu& cpu, std::uint32_t countdown)
{
    cpu.checkpoint_countdown = countdown;
}

// A loop head's checkpoint once its local countdown, given back, has run out.
inline void loop_checkpoint(Cpu& cpu, std::uint32_t address)
{
    checkpoint(cpu, address);
}

struct CallRecord {
    std::uint32_t site = 0;
    std::uint32_t target = 0;
    std::uint64_t visits = 0;
    std::uint32_t registers[8] = {};
    std::uint32_t stack[8] = {};
    std::uint32_t pointees[8][4] = {};
};

struct CallTrace {
    static constexpr std::size_t capacity = 4096;

    // Keyed by (site, target), in ascending order of both.
    std::map<std::pair<std::uint32_t, std::uint32_t>, CallRecord> records;
    std::uint64_t record_count = 0;
    std::uint64_t dropped_calls = 0;
    // Index 0: intermediate frames; 1: logic frames.
    std::uint64_t ui_draw_calls[2] = {};
    bool enabled = false;
};

// Process-wide; off until `reset_call_trace`, and never turned off again.
extern CallTrace call_trace;

// The processor record of the guest thread that runs right now; null while the scheduler
// itself runs. Set by the scheduler, read by the crash record, possibly from a signal handler.
extern std::atomic<Cpu*> active_guest_cpu;

void reset_call_trace();
// While tracing is on, at the start of every transfer through `invoke_native`, with eip still
// the site.
void record_call(Cpu& cpu, Memory& memory, std::uint32_t target);
// On entry to the game's interface drawing routine.
void trace_ui_draw(Cpu& cpu, Memory& memory);
// The trace as one JSON object; `digest` is the target executable's SHA-256 in hexadecimal.
std::string write_call_trace(std::string_view digest);
// Publishes `write_call_trace` and a line feed as `path`, replacing what was there.
void publish_call_trace(const std::filesystem::path& path, std::string_view digest);

} // namespace qorn
