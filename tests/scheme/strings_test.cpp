// String instructions of translated code: bulk moves and fills with their register updates,
// compare and scan loops with their exit rules, and the direction flag.
#include <cstring>

#include <gtest/gtest.h>

#include "support.h"

namespace qorn {
namespace {

using test::Guest;
using test::thrown;

// Places data in guest memory, sets esi, edi, ecx, eax or the flags as the string instruction
// needs, runs a guest function at a fixed address and checks what changed. Moves and fills are
// judged by the bytes written and the final pointers, compares and scans by how far they got, the
// count left over and the flags. Registers and memory that a test does not set are expected to
// start at zero, and several tests rely on that for a zero count or an untouched target.
void write_bytes(Guest& guest, std::uint32_t address, const char* text, std::size_t size)
{
    // The size is passed explicitly because some texts contain zero bytes, where a string length
    // would stop early.
    std::memcpy(guest.memory.access(address, size), text, size);
}

TEST(Move, RepeatedMovesTheWholeCountInTheDirectionOfTheFlag)
{
    for (const bool descending : {false, true}) {
        Guest guest;
        // A descending move starts at the last of the 12 doublewords, 11 * 4 = 44 bytes up, and
        // ends 4 bytes below the first.
        const std::uint32_t source = descending ? 0x1000 + 44 : 0x1000;
        const std::uint32_t destination = descending ? 0x2000 + 44 : 0x2000;
        for (std::uint32_t i = 0; i < 12; ++i) {
            // Distinct values make a wrong order or offset visible.
            guest.memory.store<std::uint32_t>(0x1000 + 4 * i, 0xA0 + i);
        }
        guest.cpu.registers[esi] = source;
        guest.cpu.registers[edi] = destination;
        guest.cpu.registers[ecx] = 12;
        guest.cpu.flags = descending ? 0x202 | direction : 0x202;
        guest.run(descending ? 0x00014600 : 0x00014000);
        for (std::uint32_t i = 0; i < 12; ++i) {
            EXPECT_EQ(guest.word(0x2000 + 4 * i), 0xA0 + i);
        }
        EXPECT_EQ(guest.cpu.registers[esi], descending ? source - 48 : source + 48);
        EXPECT_EQ(guest.cpu.registers[edi], descending ? destination - 48 : destination + 48);
        EXPECT_EQ(guest.cpu.registers[ecx], 0U);
        // The descending fixture sets the flag itself and clears it after the move.
        EXPECT_EQ(guest.cpu.flags & direction, 0U);
    }
}

TEST(Move, ACountOfZeroMovesNothing)
{
    Guest guest;
    guest.cpu.registers[esi] = 0x1000;
    guest.cpu.registers[edi] = 0x2000;
    // ecx is left at its initial zero; the nonzero source would show up at 0x2000 if even one
    // element moved.
    guest.memory.store<std::uint32_t>(0x1000, 0x5A5A5A5A);
    guest.run(0x00014000);
    EXPECT_EQ(guest.word(0x2000), 0U);
    EXPECT_EQ(guest.cpu.registers[esi], 0x1000U);
    EXPECT_EQ(guest.cpu.registers[edi], 0x2000U);
    EXPECT_EQ(guest.cpu.registers[ecx], 0U);
}

TEST(Move, SingleMovesStepByTheirWidthAndLeaveEcx)
{
    Guest guest;
    write_bytes(guest, 0x1000, "abcdefghij", 10);
    guest.cpu.registers[esi] = 0x1000;
    guest.cpu.registers[edi] = 0x2000;
    guest.cpu.registers[ecx] = 0x1234;
    guest.run(0x00014100);
    // The eleventh byte must still be zero, so the moves wrote exactly 10 bytes.
    EXPECT_EQ(std::memcmp(guest.memory.access(0x2000, 11), "abcdefghij\0", 11), 0);
    EXPECT_EQ(guest.cpu.registers[esi], 0x100AU);
    EXPECT_EQ(guest.cpu.registers[edi], 0x200AU);
    EXPECT_EQ(guest.cpu.registers[ecx], 0x1234U);
}

TEST(Move, AFaultingMoveChangesNoRegister)
{
    Guest guest;
    guest.cpu.registers[esi] = 0x1000;
    // The elements at 0x000FFFF8 and 0x000FFFFC fit, but the next would start at 0x00100000; the
    // registers must still keep their start values.
    guest.cpu.registers[edi] = 0x000FFFF8; // the last element leaves guest RAM
    guest.cpu.registers[ecx] = 4;
    EXPECT_THROW(guest.run(0x00014000), std::runtime_error);
    EXPECT_EQ(guest.cpu.registers[esi], 0x1000U);
    EXPECT_EQ(guest.cpu.registers[edi], 0x000FFFF8U);
    EXPECT_EQ(guest.cpu.registers[ecx], 4U);
    EXPECT_EQ(guest.word(0x000FFFF8), 0U);
}

TEST(Fill, ADoublewordFillThenAByteFillCoverTheWholeRange)
{
    Guest guest;
    const std::uint32_t n = 11;
    guest.cpu.registers[eax] = 0x11223344;
    guest.cpu.registers[edi] = 0x3000;
    guest.cpu.registers[ecx] = n / 4;
    // The remainder waits in ebx because the doubleword fill counts ecx down to zero: 11 bytes are
    // 2 doublewords and 3 bytes.
    guest.cpu.registers[ebx] = n % 4;
    guest.run(0x00014200);
    // The byte fill repeats al, 0x44, and the final zero guards against writing past the range.
    const std::uint8_t expected[12] = {0x44, 0x33, 0x22, 0x11, 0x44, 0x33, 0x22, 0x11, 0x44, 0x44, 0x44, 0};
    EXPECT_EQ(std::memcmp(guest.memory.access(0x3000, 12), expected, 12), 0);
    EXPECT_EQ(guest.cpu.registers[edi], 0x3000U + n);
    EXPECT_EQ(guest.cpu.registers[ecx], 0U);
    EXPECT_EQ(guest.cpu.registers[eax], 0x11223344U);
}

TEST(Scan, RepneScasbStopsPastTheTerminator)
{
    Guest guest;
    write_bytes(guest, 0x1000, "hello\0xyz", 9);
    guest.cpu.registers[eax] = 0xFFFFFF00; // al = 0
    guest.cpu.registers[edi] = 0x1000;
    guest.cpu.registers[ecx] = 0xFFFFFFFF;
    guest.run(0x00014300);
    // Five letters and the terminator make 6 steps; inverting the remaining count and subtracting
    // 1 gives the length 5.
    EXPECT_EQ(guest.cpu.registers[ecx], 0xFFFFFFFFU - 6);
    EXPECT_EQ(guest.cpu.registers[edi], 0x1006U);
    EXPECT_NE(guest.cpu.flags & zero, 0U);
}

TEST(Compare, RepeCmpsbStopsPastTheFirstDifference)
{
    Guest guest;
    write_bytes(guest, 0x1000, "abcdXf", 6);
    write_bytes(guest, 0x2000, "abcdYf", 6);
    guest.cpu.registers[esi] = 0x1000;
    guest.cpu.registers[edi] = 0x2000;
    guest.cpu.registers[ecx] = 6;
    guest.run(0x00014400);
    // The difference at index 4 is itself consumed, so 5 of the 6 elements are used and both
    // pointers stand one past it.
    EXPECT_EQ(guest.cpu.registers[ecx], 1U);
    EXPECT_EQ(guest.cpu.registers[esi], 0x1005U);
    EXPECT_EQ(guest.cpu.registers[edi], 0x2005U);
    EXPECT_EQ(guest.cpu.flags & zero, 0U);
    EXPECT_NE(guest.cpu.flags & carry, 0U); // 'X' < 'Y'
}

TEST(Compare, ACountOfZeroLeavesTheFlags)
{
    for (const std::uint32_t function : {0x00014300U, 0x00014400U}) {
        Guest guest;
        // A compare of the zeros in fresh memory would set the zero flag and clear carry and sign,
        // so a stray step would be noticed.
        guest.cpu.flags = 0x202 | carry | sign;
        guest.cpu.registers[esi] = 0x1000;
        guest.cpu.registers[edi] = 0x2000;
        guest.run(function);
        EXPECT_EQ(guest.cpu.flags, 0x202U | carry | sign);
        EXPECT_EQ(guest.cpu.registers[edi], 0x2000U);
    }
}

TEST(Compare, SingleFormsCompareOneElementAtTheirWidth)
{
    Guest guest;
    guest.memory.store<std::uint16_t>(0x1000, 0x0005);
    guest.memory.store<std::uint16_t>(0x2000, 0x0005);
    // This doubleword starts at 0x2002, where the word compare leaves edi; the scan then adds 4 to
    // edi only, so esi ends at 0x1002.
    guest.memory.store<std::uint32_t>(0x2002, 0x80000000);
    guest.cpu.registers[eax] = 0x7FFFFFFF;
    guest.cpu.registers[esi] = 0x1000;
    guest.cpu.registers[edi] = 0x2000;
    // Without a repeat prefix ecx is not a count, so 9 must survive.
    guest.cpu.registers[ecx] = 9;
    guest.run(0x00014700);
    // scasd: 0x7FFFFFFF - 0x80000000 overflows and borrows.
    EXPECT_EQ(guest.cpu.flags & (carry | overflow | zero), carry | overflow);
    EXPECT_EQ(guest.cpu.registers[esi], 0x1002U);
    EXPECT_EQ(guest.cpu.registers[edi], 0x2006U);
    EXPECT_EQ(guest.cpu.registers[ecx], 9U);
}

TEST(Compare, ADescendingScanStepsDown)
{
    Guest guest;
    write_bytes(guest, 0x1000, "\0abc", 4);
    guest.cpu.flags = 0x202 | direction;
    guest.cpu.registers[eax] = 0;
    guest.cpu.registers[edi] = 0x1003;
    guest.cpu.registers[ecx] = 10;
    guest.run(0x00014300);
    // Four steps, from 'c' at 0x1003 down to the zero at 0x1000, leave edi one below the match and
    // ecx at 10 - 4 = 6.
    EXPECT_EQ(guest.cpu.registers[edi], 0x0FFFU);
    EXPECT_EQ(guest.cpu.registers[ecx], 6U);
}

TEST(Compare, AnUnmappedElementFaults)
{
    Guest guest;
    guest.cpu.registers[edi] = 0x000FFFFF;
    // The byte at 0x000FFFFF is zero, so al = 1 does not match there and the scan goes on to the
    // unmapped address.
    guest.cpu.registers[eax] = 1;
    guest.cpu.registers[ecx] = 3;
    const auto error = thrown<std::runtime_error>([&] { guest.run(0x00014300); });
    EXPECT_STREQ(error.what(), "Guest memory access at 0x00100000, 1 bytes, outside the mapped regions");
}

TEST(DirectionFlag, SetAndClearLeaveTheArithmeticFlags)
{
    Guest guest;
    guest.cpu.flags = 0x202 | arithmetic_flags;
    guest.run(0x00014500);
    // Every arithmetic flag is set beforehand, so a lost one would show; the direction flag must
    // be clear again at the end.
    EXPECT_EQ(guest.cpu.flags, 0x202U | arithmetic_flags);
}

} // namespace
} // namespace qorn
