// A batch written by the tool's own emitter, compiled and linked with the runtime, run
// through the function table: direct calls between translated functions, and an x87
// function behind its entry wrapper and helper procedures.
#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "cpu.h"

namespace {

using namespace qorn;

constexpr std::uint32_t stack_top = 0x8000;
constexpr std::uint32_t return_address = 0xCAFE0000;

struct Guest {
    Guest()
    {
        cpu.registers[esp] = stack_top - 4;
        memory.store<std::uint32_t>(stack_top - 4, return_address);
    }

    void call(std::uint32_t address)
    {
        const CompiledFunction* row = find_compiled_function(compiled_batch, address);
        ASSERT_NE(row, nullptr);
        cpu.eip = address;
        row->function(cpu, memory);
    }

    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(0x10000);
    Memory memory{0, ram};
    Cpu cpu;
};

TEST(TranslatedBatch, CallsRunThroughTheTranslatedCallees)
{
    Guest guest;
    guest.cpu.registers[esi] = 0x100;
    guest.memory.store<std::uint32_t>(0x110, 0xFFFFFFFF); // the counter wraps to 0, so no recursion
    guest.call(0x00011020);
    EXPECT_EQ(guest.memory.load<std::uint32_t>(0x110), 0u);
    EXPECT_EQ(guest.cpu.registers[eax], 0u);
    EXPECT_EQ(guest.cpu.eip, return_address);
    EXPECT_EQ(guest.cpu.registers[esp], stack_top);
}

TEST(TranslatedBatch, FloatingPointRunsBehindTheEntryWrapper)
{
    Guest guest;
    guest.cpu.registers[esi] = 0x200;
    guest.memory.store<std::uint32_t>(0x200, std::bit_cast<std::uint32_t>(1.5f));
    guest.memory.store<std::uint32_t>(0x204, std::bit_cast<std::uint32_t>(2.25f));
    guest.call(0x00011460);
    EXPECT_EQ(std::bit_cast<float>(guest.memory.load<std::uint32_t>(0x208)), 3.75f);
    EXPECT_EQ(guest.cpu.eip, return_address);
    EXPECT_EQ(guest.cpu.registers[esp], stack_top);
}

} // namespace
