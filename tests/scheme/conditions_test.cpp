// The sixteen conditions of translated code through setcc, cmovcc and branches, against the
// host processor's own setcc over every combination of the five flags they read.
#include <array>
#include <cstring>

#include <gtest/gtest.h>

#include "support.h"

namespace qorn {
namespace {

using test::Guest;
using test::thrown;

// The host's own answers for the condition codes 0 to 15 under a flags image.
std::array<std::uint8_t, 16> host_conditions(std::uint32_t flags)
{
    std::array<std::uint8_t, 16> result{};
    std::uint64_t image = flags;
    asm volatile("pushfq\n\t"
                 "pushq %1\n\t"
                 "popfq\n\t"
                 "seto 0(%0)\n\tsetno 1(%0)\n\tsetb 2(%0)\n\tsetnb 3(%0)\n\t"
                 "setz 4(%0)\n\tsetnz 5(%0)\n\tsetbe 6(%0)\n\tsetnbe 7(%0)\n\t"
                 "sets 8(%0)\n\tsetns 9(%0)\n\tsetp 10(%0)\n\tsetnp 11(%0)\n\t"
                 "setl 12(%0)\n\tsetnl 13(%0)\n\tsetle 14(%0)\n\tsetnle 15(%0)\n\t"
                 "popfq"
                 :
                 : "r"(result.data()), "r"(image)
                 : "memory", "cc");
    return result;
}

// Every combination of carry, parity, zero, sign and overflow, over the bits that no
// condition reads.
std::vector<std::uint32_t> flag_images()
{
    const std::uint32_t bits[] = {carry, parity, zero, sign, overflow};
    std::vector<std::uint32_t> images;
    for (std::uint32_t combination = 0; combination < 32; ++combination) {
        std::uint32_t image = 0x202 | 0x010; // interrupt, reserved bit 1, adjust
        for (int b = 0; b < 5; ++b) {
            if (combination & (1U << b)) {
                image |= bits[b];
            }
        }
        images.push_back(image);
    }
    return images;
}

TEST(Conditions, SetccMatchesTheHostForEveryFlagCombination)
{
    for (const std::uint32_t image : flag_images()) {
        Guest guest;
        guest.cpu.flags = image;
        guest.cpu.registers[edi] = 0x4000;
        guest.cpu.registers[ecx] = 1;
        guest.run(0x00015000);
        const auto expected = host_conditions(image);
        for (int k = 0; k < 16; ++k) {
            EXPECT_EQ(guest.memory.load<std::uint8_t>(0x4000 + k), expected[k])
                << "condition " << k << " flags 0x" << std::hex << image;
        }
        EXPECT_EQ(guest.cpu.flags, image);
    }
}

TEST(Conditions, BranchesMatchTheHostForEveryFlagCombination)
{
    for (const std::uint32_t image : flag_images()) {
        Guest guest;
        guest.cpu.flags = image;
        guest.cpu.registers[edi] = 0x4000;
        guest.run(0x00015200);
        const auto expected = host_conditions(image);
        for (int k = 0; k < 16; ++k) {
            // The store of 1 stands on the path where the branch is not taken.
            EXPECT_EQ(guest.memory.load<std::uint8_t>(0x4000 + k), expected[k] ? 0 : 1)
                << "condition " << k << " flags 0x" << std::hex << image;
        }
    }
}

TEST(Conditions, CmovMatchesTheHostForEveryFlagCombination)
{
    for (const std::uint32_t image : flag_images()) {
        Guest guest;
        guest.cpu.flags = image;
        guest.cpu.registers[edx] = 0xEEEEEEEE;
        guest.cpu.registers[esi] = 0x5000;
        guest.cpu.registers[edi] = 0x6000;
        for (std::uint32_t k = 0; k < 16; ++k) {
            guest.memory.store<std::uint32_t>(0x5000 + 4 * k, 0x100 + k);
        }
        guest.run(0x00015100);
        const auto expected = host_conditions(image);
        for (std::uint32_t k = 0; k < 16; ++k) {
            EXPECT_EQ(guest.word(0x6000 + 4 * k), expected[k] ? 0x100 + k : 0xEEEEEEEE)
                << "condition " << k << " flags 0x" << std::hex << image;
        }
    }
}

// The pairs that test the setter's operands give what the flags would: setl and cmovs in a
// loop, with the flags of the last dec and the carry of the last add at the end.
TEST(Conditions, FusedPairsAndTheFlagsTheyLeave)
{
    struct Case {
        std::uint32_t eax, ebx, ecx, edx;
        std::uint32_t result_eax, result_ebx, result_ecx, result_flags;
    };
    const Case cases[] = {
        // 1 < 2 sets cl, 1 < -249 (2*3 + 0xFFFFFF01) does not; the second add carries.
        {1, 2, 0xFFFFFFFF, 2, 1, 0xFFFFFC15, 0xFFFFFF00, carry | parity | zero},
        // 5 < 1 is false, so cl is cleared; one step; the add carries nothing.
        {5, 1, 0x1FF, 1, 5, 0x103, 0x100, parity | zero},
    };
    for (const Case& c : cases) {
        Guest guest;
        guest.cpu.flags = 0x202 | sign | overflow;
        guest.cpu.registers[eax] = c.eax;
        guest.cpu.registers[ebx] = c.ebx;
        guest.cpu.registers[ecx] = c.ecx;
        guest.cpu.registers[edx] = c.edx;
        guest.run(0x00015300);
        EXPECT_EQ(guest.cpu.registers[eax], c.result_eax);
        EXPECT_EQ(guest.cpu.registers[ebx], c.result_ebx);
        EXPECT_EQ(guest.cpu.registers[ecx], c.result_ecx);
        EXPECT_EQ(guest.cpu.registers[edx], 0U);
        EXPECT_EQ(guest.cpu.flags & arithmetic_flags, c.result_flags) << std::hex << guest.cpu.flags;
    }
}

TEST(Conditions, CmovReadsItsSourceEvenWhenTheConditionIsFalse)
{
    Guest guest;
    guest.cpu.flags = 0x202 | overflow; // condition 0 (o) true, so the first fault comes from
    guest.cpu.registers[esi] = 0x000FFFFC; // the second move, whose condition (no) is false
    guest.cpu.registers[edi] = 0x6000;
    const auto error = thrown<std::runtime_error>([&] { guest.run(0x00015100); });
    EXPECT_STREQ(error.what(), "Guest memory access at 0x00100000, 4 bytes, outside the mapped regions");
}

TEST(Conditions, JecxzTestsEcxAlone)
{
    for (const std::uint32_t image : {0x202U, 0x202U | zero}) {
        for (const std::uint32_t count : {0U, 1U}) {
            Guest guest;
            guest.cpu.flags = image;
            guest.cpu.registers[ecx] = count;
            guest.cpu.registers[edi] = 0x4000;
            guest.run(0x00015000);
            EXPECT_EQ(guest.memory.load<std::uint8_t>(0x4010), count == 0 ? 0 : 1);
            EXPECT_EQ(guest.memory.load<std::uint8_t>(0x4011), count == 0 ? 1 : 0);
        }
    }
}

} // namespace
} // namespace qorn
