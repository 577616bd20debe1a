// A generated batch compiled and linked with the runtime: the table the runtime reads, the
// calls between translated functions, the stubs of missing callees and the entry wrappers
// with their helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "cpu.h"

namespace qorn {
void entry_000111C0(Cpu&, Memory&);
void guest_00011020(Cpu&, Memory&);
void guest_00011200(Cpu&, Memory&);
} // namespace qorn

namespace {

using namespace qorn;

struct Guest {
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(0x10000);
    Memory memory{0, ram};
    Cpu cpu;
};

TEST(LinkedBatch, TheTableIsSortedAndNamesTheEntryWrappers)
{
    std::vector<std::uint32_t> addresses;
    for (const CompiledFunction& row : compiled_batch) {
        addresses.push_back(row.address);
        EXPECT_EQ(row.executable_sha256.size(), 64u);
        EXPECT_EQ(row.executable_sha256, compiled_batch.front().executable_sha256);
    }
    EXPECT_EQ(addresses, (std::vector<std::uint32_t>{0x00011000, 0x00011020, 0x00011040, 0x00011060, 0x000111C0,
                                                     0x00011200}));
    EXPECT_EQ(find_compiled_function(compiled_batch, 0x000111C0)->function, &entry_000111C0);
    EXPECT_EQ(find_compiled_function(compiled_batch, 0x00011020)->function, &guest_00011020);
    EXPECT_EQ(find_compiled_function(compiled_batch, 0x00011220), nullptr);
}

TEST(LinkedBatch, TranslatedFunctionsCallEachOther)
{
    Guest guest;
    guest.cpu.registers[1] = 2; // caller, its two callees, and the one mutual_a calls
    find_compiled_function(compiled_batch, 0x00011020)->function(guest.cpu, guest.memory);
    EXPECT_EQ(guest.cpu.registers[0], 4u);
    EXPECT_EQ(guest.cpu.registers[1], 2u);
}

TEST(LinkedBatch, AMissingCalleeStopsAtTheBoundaryWithItsAddress)
{
    Guest guest;
    guest.cpu.registers[1] = 1;
    try {
        guest_00011200(guest.cpu, guest.memory);
        ADD_FAILURE();
    } catch (const NativeBoundary& boundary) {
        EXPECT_EQ(boundary.address, 0x00011220u);
        EXPECT_EQ(guest.cpu.eip, 0x00011220u);
    }
}

TEST(LinkedBatch, TheEntryWrapperRunsTheHelperWithTheGuestState)
{
    Guest guest;
    entry_000111C0(guest.cpu, guest.memory);
    EXPECT_EQ(guest.cpu.registers[0], 1u);
    EXPECT_EQ(guest.cpu.registers[2] & 0x45u, 0x01u); // 1 < 2: carry only
}

} // namespace
