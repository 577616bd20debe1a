#pragma once
// Game routines run through their translated form, one call at a time, on a processor
// record prepared from scratch for each call: to their return (with the return address and
// the stack position a caller expects checked), or up to a chosen guest address where they
// are stopped; and the guest's time-stamp clock.
#include <cstdint>
#include <initializer_list>
#include <span>

#include "runtime/diagnostics.h"
#include "runtime/native_transfer.h"
#include "runtime/processor.h"

namespace qorn {
class Memory;
}

namespace qorn::checks {

inline constexpr std::uint32_t routine_return_address = 0xDEADC0DE;
inline constexpr std::uint32_t routine_stack_top = 0x00F00000;
inline constexpr std::uint32_t routine_handler_chain = 0x00C10000;
inline constexpr std::uint64_t routine_budget = 10'000;

// What the cases hand the routine harness: the address space and the translated code.
struct MemoryHolder {
    Memory* memory = nullptr;
    std::span<const CompiledFunction> functions;
};

// Points a processor record at an execution diagnostics record for the length of a scope,
// and clears the pointer however the scope ends.
class DiagnosticsScope {
public:
    DiagnosticsScope(Cpu& cpu, ExecutionDiagnostics& diagnostics) : cpu_(cpu) { attach_diagnostics(cpu, diagnostics); }
    DiagnosticsScope(const DiagnosticsScope&) = delete;
    DiagnosticsScope& operator=(const DiagnosticsScope&) = delete;
    ~DiagnosticsScope() { detach_diagnostics(cpu_); }

private:
    Cpu& cpu_;
};

// Runs the routine at `address` to its return with the words as stack arguments (first
// lowest) and `register_value` in the general register `register_index` (x86 order); fails
// "Original routine returned to the wrong address" or "Original routine left the wrong stack
// position" unless it returned as a cdecl (`caller_cleans`) or stdcall routine does.
void call_original_routine(const MemoryHolder& holder, Cpu& cpu, std::uint32_t address,
                           std::span<const std::uint32_t> arguments, bool caller_cleans,
                           std::uint32_t register_value = 0, std::uint32_t register_index = 0);

// The same on a processor record of its own; returns eax.
std::uint32_t call_routine(const MemoryHolder& holder, std::uint32_t address, std::initializer_list<std::uint32_t> arguments,
                           bool caller_cleans, std::uint32_t register_value = 0, std::uint32_t register_index = 0);

// Runs the routine at `address` with `esi_value` in esi until execution first arrives at
// `boundary`; the record then holds the registers of that moment. "Original Batwhirl path
// did not reach the requested boundary" when it returns first.
void run_original_to_boundary(Memory& memory, std::span<const CompiledFunction> functions, Cpu& cpu,
                              std::uint32_t address, std::uint32_t boundary, std::uint32_t esi_value);

// Ticks of the guest's 733,333,333 Hz time-stamp counter since *start (steady nanoseconds).
std::uint64_t guest_time_stamp(const std::int64_t* start);
// The same as a clock binding's reader; the context is the start.
std::uint64_t read_guest_time_stamp(void* start);

} // namespace qorn::checks
