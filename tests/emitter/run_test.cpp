// Runs the translated fixture functions on the runtime and checks registers, flags and memory.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpu.h"
#include "fixture.h"

namespace qorn::test {
namespace {

using namespace emitter_fixture;

constexpr std::uint32_t ram_base = 0x00010000;
constexpr std::uint32_t ram_size = 0x00100000;
constexpr std::uint32_t stack_top = 0x00100000;
constexpr std::uint32_t sentinel = 0xCAFE0000;
constexpr std::uint32_t buffer = 0x00080000;

struct Machine {
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(ram_size);
    Memory memory{ram_base, std::span(ram.data(), ram.size())};
    Cpu cpu;

    Machine() { cpu.registers[esp] = stack_top; }

    void push(std::uint32_t value)
    {
        cpu.registers[esp] -= 4;
        memory.store<std::uint32_t>(cpu.registers[esp], value);
    }

    // A guest call of `entry` with the arguments pushed right to left.
    void call(std::uint32_t entry, std::initializer_list<std::uint32_t> arguments)
    {
        std::vector<std::uint32_t> reversed(arguments);
        for (auto it = reversed.rbegin(); it != reversed.rend(); ++it) {
            push(*it);
        }
        push(sentinel);
        const CompiledFunction* function = find_compiled_function(compiled_batch, entry);
        ASSERT_NE(function, nullptr);
        {
            FloatingScope scope(cpu.floating);
            function->function(cpu, memory);
        }
        EXPECT_EQ(cpu.eip, sentinel);
    }

    std::uint32_t word(std::uint32_t address) const { return memory.load<std::uint32_t>(address); }
};

TEST(TranslatedCode, AdditionSetsTheFlagsOfTheSum)
{
    Machine machine;
    machine.call(sum, {0x7FFFFFFF, 1});
    EXPECT_EQ(machine.cpu.registers[eax], 0x80000000U);
    // OF, SF, AF and PF (the low byte 0 has even parity); CF and ZF clear.
    EXPECT_EQ(machine.cpu.flags & arithmetic_flags, 0x800U | 0x080U | 0x010U | 0x004U);
    EXPECT_EQ(machine.cpu.registers[esp], stack_top - 8);
}

} // namespace
} // namespace qorn::test
