#pragma once
// The convention every kernel service follows: stdcall arguments above the return address on
// the guest stack, the result in eax, the callee removing return address and arguments.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "kernel/state.h"
#include "recording/performance_recorder.h"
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

// The services whose time a performance recording charges to "kernel services" under their
// own ordinal; the others run too briefly to be worth the switch.
inline constexpr std::array<std::uint16_t, 98> scoped_service_ordinals = {
    2,   15,  17,  23,  24,  37,  47,  49,  67,  69,  97,  99,  103, 104, 107, 108, 112, 113, 119, 124,
    126, 127, 128, 129, 137, 143, 144, 145, 149, 150, 151, 158, 159, 160, 161, 165, 166, 167, 171, 172,
    173, 178, 179, 180, 181, 182, 184, 186, 187, 189, 190, 193, 196, 198, 199, 202, 203, 207, 210, 211,
    215, 217, 218, 219, 222, 224, 225, 226, 231, 232, 233, 234, 236, 238, 246, 250, 252, 253, 255, 258,
    260, 269, 277, 279, 289, 291, 294, 301, 304, 305, 306, 308, 327, 328, 335, 336, 337, 340};

constexpr bool service_is_scoped(std::uint32_t ordinal)
{
    return std::find(scoped_service_ordinals.begin(), scoped_service_ordinals.end(), ordinal)
        != scoped_service_ordinals.end();
}

// The body of a service, inside its performance scope when it has one.
template <std::uint32_t Ordinal, Service Body>
inline void run_service(State& state, Cpu& cpu, Memory& memory)
{
    if constexpr (service_is_scoped(Ordinal)) {
        PerfScope scope(state.host.performance, phase_kernel_services, Ordinal);
        Body(state, cpu, memory);
    } else {
        Body(state, cpu, memory);
    }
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
    run_service<Ordinal, Body>(state, cpu, memory);
}

} // namespace qorn::Xbox
