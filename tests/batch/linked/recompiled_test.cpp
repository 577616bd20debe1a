// The file of the recompile command compiled and linked with the runtime: its table entry
// names the function, which runs on guest memory.
#include <gtest/gtest.h>

#include <vector>

#include "cpu.h"

namespace qorn {
extern const CompiledFunction compiled_0x11000;
} // namespace qorn

namespace {

using namespace qorn;

TEST(RecompiledFunction, TheEntryRunsTheLeaf)
{
    EXPECT_EQ(compiled_0x11000.address, 0x00011000u);
    EXPECT_EQ(compiled_0x11000.executable_sha256.size(), 64u);
    std::vector<std::uint8_t> ram(0x10000);
    Memory memory{0, ram};
    Cpu cpu;
    cpu.registers[esi] = 0x100;
    cpu.registers[esp] = 0x7FFC;
    memory.store<std::uint32_t>(0x7FFC, 0xCAFE0000);
    memory.store<std::uint32_t>(0x110, 41);
    compiled_0x11000.function(cpu, memory);
    EXPECT_EQ(memory.load<std::uint32_t>(0x110), 42u);
    EXPECT_EQ(cpu.eip, 0xCAFE0000u);
    EXPECT_EQ(cpu.registers[esp], 0x8000u);
}

} // namespace
