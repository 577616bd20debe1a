// The processor check's cases that need no game code: the parity flag, guest string moves
// between two views of the same bytes in both directions, and the address space's bounds.
#include "checks/processor/cpu_check.h"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/memory.h"
#include "support/error_text.h"

namespace qorn::test {
namespace {

TEST(NativeCases, ParityAndTheAddressSpaceHoldAsTheRuntimeKeepsThem)
{
    EXPECT_EQ(error_of(checks::cpu_cases::arithmetic_parity), "");
    EXPECT_EQ(error_of(checks::cpu_cases::address_space), "");
}

TEST(NativeCases, StringMovesBetweenAliasesSeeEachWriteInTheGuestsDirection)
{
    std::vector<std::uint8_t> ram(0x1000000, 0);
    Memory memory(0x00010000, ram);
    const std::span<std::uint8_t> bytes(memory.access(0x00C00000, 256), 256);
    memory.map_guest_mappings(0x80C00000, bytes);
    memory.map_guest_mappings(0xF0C00000, bytes);
    std::array<std::uint32_t, 17> forward;
    forward.fill(0x03020100);
    EXPECT_EQ(checks::cpu_cases::move_across_aliases(memory, false), forward);
    std::array<std::uint32_t, 17> backward;
    backward.fill(0x03020110);
    EXPECT_EQ(checks::cpu_cases::move_across_aliases(memory, true), backward);
}

} // namespace
} // namespace qorn::test
