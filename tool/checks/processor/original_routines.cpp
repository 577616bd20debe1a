/*
 * Prepares a fresh processor record and a small guest stack, enters a translated routine through
 * invoke_native, and judges how it ended. One path runs to the return and checks eip and esp; the
 * other stops at a breakpoint and leaves the registers for the caller to inspect. Both write to
 * the same fixed stack addresses, so each run overwrites the frame of the one before.
 */
#include "checks/processor/original_routines.h"

#include <stdexcept>
#include <string_view>

#include "kernel/state.h"
#include "runtime/diagnostics.h"
#include "runtime/exceptions.h"
#include "runtime/memory.h"

namespace qorn::checks {
namespace {

// The budget bounds a run that would otherwise never end, and the count of 1 asks for a stop at
// the first arrival.
ExecutionDiagnostics diagnostics_for(std::uint32_t breakpoint)
{
    ExecutionDiagnostics diagnostics;
    diagnostics.budget = routine_budget;
    diagnostics.breakpoint = breakpoint;
    diagnostics.breakpoint_count = 1;
    return diagnostics;
}

} // namespace

void call_original_routine(const MemoryHolder& holder, Cpu& cpu, std::uint32_t address,
                           std::span<const std::uint32_t> arguments, bool caller_cleans,
                           std::uint32_t register_value, std::uint32_t register_index)
{
    Memory& memory = *holder.memory;
    // The reset has to come before the scope below: assigning a new record later would wipe the
    // diagnostics pointer that the scope attaches.
    cpu = Cpu{};
    cpu.registers[register_index] = register_value;
    ExecutionDiagnostics diagnostics = diagnostics_for(0);
    // Declared after `diagnostics`, so it is destroyed first and the record never points at a dead
    // object, also when a check throws.
    const DiagnosticsScope scope(cpu, diagnostics);
    cpu.fs_base = routine_handler_chain;
    // Set after the caller's register value, so a `register_index` naming esp would have no
    // effect.
    cpu.registers[esp] = routine_stack_top;
    // 0xFFFFFFFF at fs:[0] is the usual end mark of an x86 exception handler chain, so the routine
    // finds a valid empty list to link itself to.
    memory.store<std::uint32_t>(routine_handler_chain, 0xFFFFFFFF);
    memory.store<std::uint32_t>(routine_stack_top, routine_return_address);
    // The return address fills the top word and the arguments lie above it; the third (i = 2) goes
    // to 0x00F0000C.
    for (std::size_t i = 0; i < arguments.size(); ++i)
        memory.store<std::uint32_t>(routine_stack_top + 4 + 4 * static_cast<std::uint32_t>(i), arguments[i]);
    invoke_native(cpu, memory, address, holder.functions);
    if (cpu.eip != routine_return_address)
        throw std::runtime_error("Original routine returned to the wrong address");
    // The return itself pops 4 bytes. With three arguments esp must be 0x00F00004 when the caller
    // cleans up and 0x00F00010 when the routine does.
    const std::uint32_t expected =
        routine_stack_top + 4 + (caller_cleans ? 0 : 4 * static_cast<std::uint32_t>(arguments.size()));
    if (cpu.registers[esp] != expected)
        throw std::runtime_error("Original routine left the wrong stack position");
}

std::uint32_t call_routine(const MemoryHolder& holder, std::uint32_t address, std::initializer_list<std::uint32_t> arguments,
                           bool caller_cleans, std::uint32_t register_value, std::uint32_t register_index)
{
    Cpu cpu;
    call_original_routine(holder, cpu, address, std::span(arguments.begin(), arguments.size()), caller_cleans,
                          register_value, register_index);
    return cpu.registers[eax];
}

// Reaching the boundary shows up as an exception from the runtime, so the catch block is the
// successful way out and falling past the try block is the failure.
void run_original_to_boundary(Memory& memory, std::span<const CompiledFunction> functions, Cpu& cpu,
                              std::uint32_t address, std::uint32_t boundary, std::uint32_t esi_value)
{
    cpu = Cpu{};
    ExecutionDiagnostics diagnostics = diagnostics_for(boundary);
    const DiagnosticsScope scope(cpu, diagnostics);
    cpu.registers[esp] = routine_stack_top;
    cpu.registers[esi] = esi_value;
    memory.store<std::uint32_t>(routine_stack_top, routine_return_address);
    try {
        invoke_native(cpu, memory, address, functions);
    } catch (const NativeBoundary& stop) {
        // Address, eip and text must all agree. Other stops, such as a refused call target, are
        // passed on unchanged, and the dispatch cases rely on that.
        if (stop.address == boundary && cpu.eip == boundary
            && std::string_view(stop.what()).find("execution diagnostic breakpoint reached") != std::string_view::npos)
            return;
        throw;
    }
    throw std::runtime_error("Original Batwhirl path did not reach the requested boundary");
}

std::uint64_t guest_time_stamp(const std::int64_t* start)
{
    // The start is read through the pointer at each call, so a changed start takes effect at the
    // next reading.
    return Xbox::timestamp_after(Xbox::State::steady_now() - *start);
}

// The context must point to a std::int64_t that lives as long as anything may still read this
// clock.
std::uint64_t read_guest_time_stamp(void* start) { return guest_time_stamp(static_cast<const std::int64_t*>(start)); }

} // namespace qorn::checks
