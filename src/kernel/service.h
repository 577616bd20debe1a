#pragma once
// The convention every kernel service follows: stdcall arguments above the return address on
// the guest stack, the result in eax, the callee removing return address and arguments.
#include <cstdint>
#include <string_view>

#include "kernel/state.h"
#include "runtime/exceptions.h"
#include "runtime/memory.h"
#include "runtime/processor.h"

namespace qorn::Xbox {

using Service = void (*)(State& state, Cpu& cpu, Memory& memory);

// Argument `index` (from 0) of the service being called.
inline std::uint32_t service_argument(const Cpu& cpu, const Memory& memory, unsigned index)
{
    return memory.load<std::uint32_t>(cpu.registers[esp] + 4 + 4 * index);
}

// A service without a result: eax stays as it was.
inline void return_from_service(Cpu& cpu, Memory& memory, unsigned argument_count)
{
    cpu.eip = memory.load<std::uint32_t>(cpu.registers[esp]);
    cpu.registers[esp] += 4 + 4 * argument_count;
}

inline void return_from_service(Cpu& cpu, Memory& memory, unsigned argument_count,
                                std::uint32_t result)
{
    return_from_service(cpu, memory, argument_count);
    cpu.registers[eax] = result;
}

// One native answer to a guest call of a replaced library routine: its arguments, the guest
// words it reads and writes, and its refusals.
struct NativeCall {
    State& state;
    Cpu& cpu;
    Memory& memory;
    // The eip at entry, where refusals are reported.
    std::uint32_t site;

    std::uint32_t argument(unsigned index) const { return service_argument(cpu, memory, index); }
    std::uint32_t load(std::uint32_t address) const { return memory.load<std::uint32_t>(address); }
    void store(std::uint32_t address, std::uint32_t value) { memory.store<std::uint32_t>(address, value); }
    [[noreturn]] void refuse(std::string_view text) const { throw NativeBoundary(site, text); }
};

// The handler that the table binds to an ordinal.
template <std::uint32_t Ordinal, Service Body>
void kernel_entry(void* context, Cpu& cpu, Memory& memory)
{
    State& state = *static_cast<State*>(context);
    state.enter_service(Ordinal);
    Body(state, cpu, memory);
}

} // namespace qorn::Xbox
