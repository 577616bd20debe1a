// REP MOVS and REP STOS as one call: the bytes the guest would produce element by element,
// and refusals that leave guest memory untouched.
#include <gtest/gtest.h>

#include <vector>

#include "cpu.h"
#include "runtime/fixtures.h"

namespace qorn {
namespace {

using test::error_of;
using test::fault_message;
using test::HostBlock;

// Bulk moves and fills run over 64 KiB of RAM mapped at guest address 0, so a guest address is
// also an offset into `ram`. The address passed in names the element handled first: the lowest for
// ascending calls, the highest for descending ones, where the block reaches down from it. Tests
// write a pattern, make one call and compare the bytes, including neighbours that must stay as
// they were. A refused block raises an error from the plain forms and gives false from the `try_`
// forms.
struct StringElements : ::testing::Test {
    HostBlock ram{0x10000};
    Memory memory{0, ram.span()};

    void put(std::uint32_t address, std::vector<std::uint32_t> words)
    {
        for (std::size_t i = 0; i < words.size(); ++i) {
            memory.store<std::uint32_t>(address + 4 * static_cast<std::uint32_t>(i), words[i]);
        }
    }
    std::vector<std::uint32_t> get(std::uint32_t address, std::size_t count)
    {
        std::vector<std::uint32_t> words;
        for (std::size_t i = 0; i < count; ++i) {
            words.push_back(memory.load<std::uint32_t>(address + 4 * static_cast<std::uint32_t>(i)));
        }
        return words;
    }
};

TEST_F(StringElements, OverlappingMovesMatchTheGuestsElementOrder)
{
    using Words = std::vector<std::uint32_t>;
    // Ascending, destination one element above the source: the first element spreads.
    put(0x100, {1, 2, 3, 4, 5});
    // The 1 goes to 0x104, is read from there for 0x108, and so on. A memmove would give 1, 1, 2,
    // 3, 4 instead.
    memory.move_elements<std::uint32_t>(0x104, 0x100, 4, false);
    EXPECT_EQ(get(0x100, 5), (Words{1, 1, 1, 1, 1}));

    // Descending, destination one element below the source (highest elements given).
    put(0x200, {1, 2, 3, 4, 5});
    // Covers 0x20C down to 0x200. The 5 at 0x210 is copied to 0x20C first, and each later step
    // reads the copy just made.
    memory.move_elements<std::uint32_t>(0x20C, 0x210, 4, true);
    EXPECT_EQ(get(0x200, 5), (Words{5, 5, 5, 5, 5}));

    // Descending with the destination above the source is an ordinary overlapping move.
    put(0x300, {1, 2, 3, 4, 5});
    // The source is 0x300 to 0x30C. Each element is read before the move overwrites it, so nothing
    // spreads.
    memory.move_elements<std::uint32_t>(0x310, 0x30C, 4, true);
    EXPECT_EQ(get(0x300, 5), (Words{1, 1, 2, 3, 4}));

    // Ascending with the destination below the source, likewise.
    put(0x400, {1, 2, 3, 4, 5});
    memory.move_elements<std::uint32_t>(0x400, 0x404, 4, false);
    EXPECT_EQ(get(0x400, 5), (Words{2, 3, 4, 5, 5}));
}

TEST_F(StringElements, GroupedCopiesGiveTheElementwiseBytes)
{
    // Distances at and above the 32-byte grouping, including one that is not a multiple of
    // the element, compared with a byte-exact element-by-element copy.
    for (std::uint32_t distance : {32U, 34U, 36U, 64U}) {
        for (bool descending : {false, true}) {
            // The largest case touches 4 * 80 + 64 = 384 bytes, so the rest of the 512 shows
            // whether the move writes past its end.
            std::vector<std::uint8_t> expected(512);
            for (std::size_t i = 0; i < expected.size(); ++i) {
                // Seven is odd, so the byte pattern repeats only after 256 bytes and a copy from a
                // wrong distance cannot match by chance.
                expected[i] = static_cast<std::uint8_t>(i * 7 + 1);
            }
            std::memcpy(ram.data() + 0x1000, expected.data(), expected.size());
            const std::uint32_t count = 80;
            const std::uint32_t low_source = 0x1000;
            // In both directions the destination lies on the side where elements already written
            // are read again as source, the case in which grouping could change the result.
            const std::uint32_t low_destination = descending ? 0x1000 : 0x1000 + distance;
            const std::uint32_t source = descending ? low_source + distance : low_source;
            for (std::uint32_t k = 0; k < count; ++k) {
                const std::uint32_t index = descending ? count - 1 - k : k;
                std::uint32_t value;
                // Going through `value` copes with the unaligned distance of 34, and one element
                // at a time lets later reads see earlier writes.
                std::memcpy(&value, expected.data() + (source - 0x1000) + 4 * index, 4);
                std::memcpy(expected.data() + (low_destination - 0x1000) + 4 * index, &value, 4);
            }
            // For a descending move at distance 32 the first destination is 0x1000 + 4 * 79 =
            // 0x113C and the first source 0x115C.
            const std::uint32_t first_destination =
                descending ? low_destination + 4 * (count - 1) : low_destination;
            const std::uint32_t first_source = descending ? source + 4 * (count - 1) : source;
            memory.move_elements<std::uint32_t>(first_destination, first_source, count, descending);
            EXPECT_EQ(std::memcmp(ram.data() + 0x1000, expected.data(), expected.size()), 0)
                << "distance " << distance << (descending ? " descending" : " ascending");
        }
    }
}

TEST_F(StringElements, NothingHappensForZeroCount)
{
    // Neither address is mapped, so the call passes only if a zero count returns before any
    // address check.
    memory.move_elements<std::uint32_t>(0xFFFFFFF0, 0xFFFFFF00, 0, true);
    memory.fill_elements<std::uint16_t>(0xFFFFFFF0, 7, 0, false);
}

TEST_F(StringElements, DescendingBlocksMustNotStartBelowZero)
{
    memory.store<std::uint32_t>(0x100, 0xAABBCCDD);
    memory.store<std::uint32_t>(0x104, 0x11223344);
    // The lowest element is at 4 - 4 * (2 - 1) = 0, which is still allowed. Starting at 3 would
    // put it at -1, and that is refused for the destination and the source alike.
    memory.move_elements<std::uint32_t>(4, 0x104, 2, true);
    EXPECT_EQ(memory.load<std::uint32_t>(0), 0xAABBCCDDU);
    EXPECT_EQ(memory.load<std::uint32_t>(4), 0x11223344U);
    EXPECT_EQ(error_of([&] { memory.move_elements<std::uint32_t>(3, 0x104, 2, true); }),
              "String move wraps the mapped address space");
    EXPECT_EQ(error_of([&] { memory.move_elements<std::uint32_t>(0x104, 3, 2, true); }),
              "String move wraps the mapped address space");
    EXPECT_EQ(error_of([&] { memory.fill_elements<std::uint16_t>(1, 0, 2, true); }),
              "String fill wraps the mapped address space");
    // Writes the halfwords at 2 and 0, which together make up the word at 0.
    memory.fill_elements<std::uint16_t>(2, 0x7777, 2, true);
    EXPECT_EQ(memory.load<std::uint32_t>(0), 0x77777777U);
}

TEST_F(StringElements, BlocksMustBeHostContiguousAsAWhole)
{
    HostBlock joined(0x2000);
    memory.map_dynamic_guest(0x10000000, joined.span(0, 0x1000));
    memory.map_dynamic_guest(0x10001000, joined.span(0x1000, 0x1000));
    // The two guest pages lie side by side in one host block, so a fill across their border is
    // accepted.
    memory.fill_elements<std::uint8_t>(0x10000000, 0xAB, 0x2000, false);
    EXPECT_EQ(joined.data()[0], 0xAB);
    EXPECT_EQ(joined.data()[0x1FFF], 0xAB);

    HostBlock first(0x1000);
    HostBlock second(0x1000);
    memory.map_dynamic_guest(0x20000000, first.span());
    memory.map_dynamic_guest(0x20001000, second.span());
    // The fault names the start and length of the whole block, 0x800 * 4 = 0x2000 bytes, not the
    // page where it breaks.
    EXPECT_EQ(error_of([&] { memory.fill_elements<std::uint32_t>(0x20000000, 1, 0x800, false); }),
              fault_message(0x20000000, 0x2000));
    EXPECT_EQ(first.data()[0], 0) << "nothing is written";

    // With both blocks unmapped the destination is named; with only the source, the source.
    EXPECT_EQ(error_of([&] { memory.move_elements<std::uint16_t>(0x30000000, 0x40000000, 4, false); }),
              fault_message(0x30000000, 8));
    // A marker in the valid destination shows that the source is checked before anything is
    // written.
    ram.data()[0x500] = 0x99;
    EXPECT_EQ(error_of([&] { memory.move_elements<std::uint16_t>(0x500, 0x40000000, 4, false); }),
              fault_message(0x40000000, 8));
    EXPECT_EQ(ram.data()[0x500], 0x99);
    // The forms that translated code tries first answer false where these raise, and write nothing.
    EXPECT_FALSE(memory.try_move_elements<std::uint16_t>(0x500, 0x40000000, 4, false));
    EXPECT_FALSE(memory.try_fill_elements<std::uint32_t>(0x20000000, 1, 0x800, false));
    EXPECT_FALSE(memory.try_fill_elements<std::uint16_t>(1, 0, 2, true));
    EXPECT_EQ(ram.data()[0x500], 0x99);
    EXPECT_EQ(first.data()[0], 0);
    EXPECT_TRUE(memory.try_move_elements<std::uint16_t>(0x500, 0x600, 4, false));
}

TEST_F(StringElements, FillsEveryWidth)
{
    // Nine words fill 0x600 to 0x623, so the word at 0x624 must keep the zero of fresh RAM.
    memory.fill_elements<std::uint32_t>(0x600, 0x01020304, 9, false);
    for (std::uint32_t i = 0; i < 9; ++i) {
        EXPECT_EQ(memory.load<std::uint32_t>(0x600 + 4 * i), 0x01020304U);
    }
    EXPECT_EQ(memory.load<std::uint32_t>(0x624), 0U);
    // Descending from 0x708 writes 0x708, 0x706 and 0x704; the halfwords on either side stay zero.
    memory.fill_elements<std::uint16_t>(0x708, 0xBEEF, 3, true);
    EXPECT_EQ(memory.load<std::uint16_t>(0x704), 0xBEEF);
    EXPECT_EQ(memory.load<std::uint16_t>(0x708), 0xBEEF);
    EXPECT_EQ(memory.load<std::uint16_t>(0x70A), 0);
    EXPECT_EQ(memory.load<std::uint16_t>(0x702), 0);
}

} // namespace
} // namespace qorn
