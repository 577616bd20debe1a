#pragma once
// The guest machine of the scheme tests: 1 MiB of guest RAM at address 0, a stack near its top,
// and the native entry convention that runs a fixture function through the function table. The
// first machine alive takes the fixed window; one made beside it has its RAM elsewhere.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "batch.h"
#include "cpu.h"
#include "runtime/guest_ram.h"

namespace qorn::test {

inline constexpr std::uint32_t native_return = 0xFFFFFFF0U;
inline constexpr std::uint32_t stack_top = 0x000F0000U;

struct Guest {
    static constexpr std::size_t ram_size = 0x100000;

    Guest() : ram(GuestRam::allocate(ram_size)), memory(0, ram.span())
    {
        cpu.registers[esp] = stack_top;
    }

    // Pushes the native return address and runs `address` through the table; the guest
    // function must return through its own ret.
    void run(std::uint32_t address)
    {
        push(native_return);
        invoke_native(cpu, memory, address);
        if (cpu.eip != native_return) {
            throw std::logic_error("fixture returned to 0x" + std::to_string(cpu.eip));
        }
    }

    void push(std::uint32_t value)
    {
        cpu.registers[esp] -= 4;
        memory.store<std::uint32_t>(cpu.registers[esp], value);
    }

    std::uint32_t word(std::uint32_t address) const { return memory.load<std::uint32_t>(address); }

    GuestRam ram;
    Memory memory;
    Cpu cpu;
};

// The exception that `action` raises, as type E; fails the test when there is none.
template <class E, class F> E thrown(F&& action)
{
    try {
        action();
    } catch (const E& error) {
        return error;
    }
    throw std::logic_error("the expected exception was not raised");
}

} // namespace qorn::test
