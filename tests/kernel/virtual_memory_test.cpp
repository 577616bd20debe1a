// The virtual-memory services: placement, commitment against the physical budget, decommit,
// release and queries, with the guest mappings that each leaves behind.
#include <cstring>

#include <gtest/gtest.h>

#include "support/kernel_state_fixture.h"
#include "runtime/exceptions.h"

namespace qorn::test {
namespace {

// Calls the allocate, free and query ordinals and compares the status, the base and size written
// back, and which pages the guest can then reach. Each test gets its own freshly built kernel
// state, which the absolute addresses expected here depend on. Base and size are in-out words in
// guest scratch memory: a helper stores them, makes the call and reads them back, so the next
// helper call overwrites them. The tests also follow the physical budget, the allocation records
// and the dynamic mappings, so that a refused request can be shown to leave nothing behind.
constexpr std::uint32_t mem_commit = 0x1000;
constexpr std::uint32_t mem_reserve = 0x2000;
constexpr std::uint32_t mem_decommit = 0x4000;
constexpr std::uint32_t mem_release = 0x8000;
// Only modifies how a reservation is placed; without reserve or commit the request is refused.
constexpr std::uint32_t mem_top_down = 0x100000;
constexpr std::uint32_t invalid_parameter = 0xC000000D;
constexpr std::uint32_t no_memory = 0xC0000017;
constexpr std::uint32_t conflicting = 0xC0000018;

// The two in-out words are adjacent, and the seven-word query result starts 0x100 bytes further
// on, so no call's output overlaps another's input.
constexpr std::uint32_t base_pointer = guest_scratch;
constexpr std::uint32_t size_pointer = guest_scratch + 4;
constexpr std::uint32_t information = guest_scratch + 0x100;

struct VirtualMemory : ::testing::Test {
    void SetUp() override { kernel.build(); }

    struct Result {
        std::uint32_t status;
        std::uint32_t base;
        std::uint32_t size;
    };

    // The base and size are read back whatever the status, so after a failure they are not a
    // usable range. The second argument of the call is fixed at 0; the refusal test varies it by
    // calling directly.
    Result allocate(std::uint32_t base, std::uint32_t size, std::uint32_t type,
                    std::uint32_t protection = 4)
    {
        kernel.store32(base_pointer, base);
        kernel.store32(size_pointer, size);
        const std::uint32_t status = kernel.call(184, {base_pointer, 0, size_pointer, type, protection});
        return {status, kernel.load32(base_pointer), kernel.load32(size_pointer)};
    }

    Result free(std::uint32_t base, std::uint32_t size, std::uint32_t type)
    {
        kernel.store32(base_pointer, base);
        kernel.store32(size_pointer, size);
        const std::uint32_t status = kernel.call(199, {base_pointer, size_pointer, type});
        return {status, kernel.load32(base_pointer), kernel.load32(size_pointer)};
    }

    // Fields in order: run base, allocation base, allocation protection, run size, state,
    // protection, type. The filler stored first shows whether a refused query wrote anything.
    std::array<std::uint32_t, 7> query(std::uint32_t address, std::uint32_t expected_status = 0)
    {
        for (std::uint32_t i = 0; i < 7; ++i)
            kernel.store32(information + 4 * i, 0xEEEEEEEE);
        EXPECT_EQ(kernel.call(217, {address, information}), expected_status);
        std::array<std::uint32_t, 7> fields{};
        for (std::uint32_t i = 0; i < 7; ++i)
            fields[i] = kernel.load32(information + 4 * i);
        return fields;
    }

    // Tests the four bytes at the address, so the last word of a page is probed at offset 0xFFC.
    bool mapped(std::uint32_t address) { return kernel.memory->try_access(address, 4) != nullptr; }

    KernelFixture kernel;
};

TEST_F(VirtualMemory, PlacesReservationsBottomUpTopDownAndAtAGivenBase)
{
    Result bottom = allocate(0, 0x10000, mem_reserve);
    EXPECT_EQ(bottom.status, 0u);
    EXPECT_EQ(bottom.base, 0x04000000u);
    EXPECT_EQ(bottom.size, 0x10000u);
    // Takes the next 64 KiB step although it needs only one page.
    Result next = allocate(0, 0x1000, mem_reserve);
    EXPECT_EQ(next.base, 0x04010000u);

    Result top = allocate(0, 0x10000, mem_reserve | mem_top_down);
    EXPECT_EQ(top.status, 0u);
    // Ends at 0x7FFF0000, the top of the range; the next top-down request goes directly below it.
    EXPECT_EQ(top.base, 0x7FFE0000u);
    Result below = allocate(0, 0x10000, mem_reserve | mem_top_down);
    EXPECT_EQ(below.base, 0x7FFD0000u);

    // The base rounds down to 64 KiB, 0x05010000, while the end 0x05013345 rounds up to a page,
    // 0x05014000, so one requested page becomes 0x4000 bytes.
    Result fixed = allocate(0x05012345, 0x1000, mem_reserve);
    EXPECT_EQ(fixed.status, 0u);
    EXPECT_EQ(fixed.base, 0x05010000u);
    EXPECT_EQ(fixed.size, 0x4000u);

    // Reserved pages are not mapped.
    EXPECT_FALSE(mapped(0x05010000));
}

TEST_F(VirtualMemory, RefusesBadRequestsAndLeavesThePointersAlone)
{
    struct Case {
        std::uint32_t base, size, type, zero_bits, status;
    };
    // Malformed requests give invalid_parameter. Well-formed ones that cannot be placed give
    // conflicting when the caller names the base and no_memory when the kernel has to find one.
    const Case cases[] = {
        {0, 0, mem_reserve | mem_commit, 0, invalid_parameter},
        {0, 0x1000, mem_commit | 0x40, 0, invalid_parameter},
        {0, 0x1000, 0x100000, 0, invalid_parameter},
        {0, 0x1000, mem_reserve, 1, invalid_parameter},
        // The request length passes 2^32 with the base's low bits; in 32 bits it would wrap
        // to a few bytes and succeed.
        {0x05010010, 0xFFFFFFF8, mem_reserve, 0, conflicting},
        {0, 0xFFFFFFFF, mem_reserve, 0, no_memory},
        {0x90000000, 0x1000, mem_reserve, 0, conflicting},
        {0x03000000, 0x1000, mem_reserve, 0, conflicting},
    };
    for (const Case& c : cases) {
        kernel.store32(base_pointer, c.base);
        kernel.store32(size_pointer, c.size);
        EXPECT_EQ(kernel.call(184, {base_pointer, c.zero_bits, size_pointer, c.type, 4}), c.status)
            << std::hex << c.base << " " << c.size << " " << c.type;
        // The words keep the exact input, so rounding must not be written back before the request
        // is accepted: 0x05010010 stays as it is.
        EXPECT_EQ(kernel.load32(base_pointer), c.base);
        EXPECT_EQ(kernel.load32(size_pointer), c.size);
    }
    EXPECT_EQ(kernel.state->allocations.size(), 1u); // the descriptor table only
}

TEST_F(VirtualMemory, RefusesOverlapsAndFullAddressSpace)
{
    ASSERT_EQ(allocate(0x05000000, 0x20000, mem_reserve).status, 0u);
    const std::size_t records = kernel.state->allocations.size();
    // Starts inside the existing reservation, which runs to 0x05020000; the record count shows
    // that the refusal added nothing.
    EXPECT_EQ(allocate(0x05010000, 0x1000, mem_reserve).status, conflicting);
    EXPECT_EQ(kernel.state->allocations.size(), records);

    // The whole virtual range: a second request without a base finds no gap.
    Result rest = allocate(0, 0x7FFF0000 - 0x05020000, mem_reserve | mem_top_down);
    // The size equals the gap between 0x05020000 and 0x7FFF0000 exactly, so everything above the
    // first reservation is now taken.
    ASSERT_EQ(rest.status, 0u);
    EXPECT_EQ(rest.base, 0x05020000u);
    ASSERT_EQ(allocate(0, 0x01000000, mem_reserve).status, 0u); // below 0x05000000
    // Both search directions have to report the lack of a gap.
    EXPECT_EQ(allocate(0, 0x00010000, mem_reserve).status, no_memory);
    EXPECT_EQ(allocate(0, 0x00010000, mem_reserve | mem_top_down).status, no_memory);
}

TEST_F(VirtualMemory, CommitsAgainstThePhysicalBudget)
{
    Result region = allocate(0, 0x100000, mem_reserve);
    ASSERT_EQ(region.status, 0u);
    const std::uint64_t available = kernel.state->available_physical_bytes();

    // The range 0x1800 to 0x2800 touches two pages, so it widens to 0x1000 through 0x3000 and
    // costs 0x2000 bytes of budget.
    Result first = allocate(region.base + 0x1800, 0x1000, mem_commit);
    EXPECT_EQ(first.status, 0u);
    EXPECT_EQ(first.base, region.base + 0x1000);
    EXPECT_EQ(first.size, 0x2000u);
    EXPECT_EQ(kernel.state->available_physical_bytes(), available - 0x2000);
    EXPECT_TRUE(mapped(region.base + 0x1000));
    EXPECT_TRUE(mapped(region.base + 0x2FFC));
    EXPECT_FALSE(mapped(region.base));

    // Use up the budget but two pages; a commit of four pages of which two are committed
    // already needs exactly those two.
    const std::uint32_t left = static_cast<std::uint32_t>(kernel.state->available_physical_bytes());
    ASSERT_NE(kernel.state->allocate_ram_range(left - 0x2000, 0, 4, 0, 0, 0xFFFFFFFF), 0u);
    // Five pages, two of them committed, need three where two are left. The refusal must not take
    // any of them, or the four-page commit that follows would fail.
    EXPECT_EQ(allocate(region.base, 0x5000, mem_commit).status, no_memory);
    Result four = allocate(region.base, 0x4000, mem_commit);
    EXPECT_EQ(four.status, 0u);
    EXPECT_EQ(four.base, region.base);
    EXPECT_EQ(four.size, 0x4000u);
    EXPECT_EQ(kernel.state->available_physical_bytes(), 0u);
    // Even a single byte needs a whole page.
    EXPECT_EQ(allocate(region.base + 0x8000, 0x1, mem_commit).status, no_memory);

    // Commits inside an allocation must name a plain address of a virtual allocation.
    EXPECT_EQ(allocate(0x80000000 | region.base, 0x1000, mem_commit).status, conflicting);
    EXPECT_EQ(allocate(region.base - 0x10000, 0x1000, mem_commit).status, conflicting);
    EXPECT_EQ(allocate(kernel.state->image_end, 0x1000, mem_commit).status, conflicting);
    // Offset plus size beyond the allocation, also where a 32-bit sum would wrap.
    EXPECT_EQ(allocate(region.base + 0xFF000, 0x2000, mem_commit).status, conflicting);
    // 0x1000 + 0xFFFFF800 is 0x100000800; cut to 32 bits it would be 0x800 and seem to fit.
    EXPECT_EQ(allocate(region.base + 0x1000, 0xFFFFF800, mem_commit).status, conflicting);
}

TEST_F(VirtualMemory, RecommitsKeepContentsAndDecommittedPagesComeBackZero)
{
    Result region = allocate(0, 0x4000, mem_reserve | mem_commit);
    ASSERT_EQ(region.status, 0u);
    kernel.store32(region.base + 0x10, 0xABCD1234);
    const std::size_t mappings = kernel.memory->dynamic_mappings.size();

    // Committing pages that are already committed succeeds but adds no mapping and keeps the
    // stored word.
    EXPECT_EQ(allocate(region.base, 0x4000, mem_commit).status, 0u);
    EXPECT_EQ(kernel.load32(region.base + 0x10), 0xABCD1234u);
    EXPECT_EQ(kernel.memory->dynamic_mappings.size(), mappings);

    Result decommitted = free(region.base, 0x1000, mem_decommit);
    EXPECT_EQ(decommitted.status, 0u);
    EXPECT_EQ(decommitted.base, region.base);
    EXPECT_EQ(decommitted.size, 0x1000u);
    EXPECT_FALSE(mapped(region.base));
    EXPECT_TRUE(mapped(region.base + 0x1000));
    EXPECT_EQ(allocate(region.base, 0x1000, mem_commit).status, 0u);
    // The word stored earlier at this address must not come back with the new page.
    EXPECT_EQ(kernel.load32(region.base + 0x10), 0u);
}

TEST_F(VirtualMemory, PagesCommittedWithProtectionZeroAreNeverMappedTwice)
{
    // Protection 0 leaves the pages mapped while a query reports them as reserved, so neither
    // protection nor reported state tells whether a page already has a mapping.
    Result region = allocate(0, 0x3000, mem_reserve | mem_commit, 0);
    ASSERT_EQ(region.status, 0u);
    EXPECT_TRUE(mapped(region.base));
    kernel.store32(region.base, 0x55);
    EXPECT_EQ(query(region.base)[4], 0x2000u); // still reads as reserved

    Result again = allocate(region.base, 0x3000, mem_commit, 4);
    EXPECT_EQ(again.status, 0u);
    // The surviving 0x55 shows that the second commit changed the protection and did not put a
    // fresh page in place.
    EXPECT_EQ(kernel.load32(region.base), 0x55u);
    EXPECT_EQ(query(region.base)[4], 0x1000u);

    // The same after a protection change to 0.
    kernel.call(182, {region.base + 0x1000, 0x1000, 0});
    EXPECT_EQ(allocate(region.base + 0x1000, 0x1000, mem_commit, 2).status, 0u);
    EXPECT_EQ(query(region.base + 0x1000)[5], 2u);
}

TEST_F(VirtualMemory, FreesByDecommitAndRelease)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> invalidated;
    // Records each range reported for graphics invalidation, in order; it is installed before the
    // first free so that refused frees would show up too.
    kernel.state->invalidate_graphics_range = [&](std::uint32_t a, std::uint32_t n) {
        invalidated.emplace_back(a, n);
    };
    Result region = allocate(0, 0x8000, mem_reserve | mem_commit);
    ASSERT_EQ(region.status, 0u);

    // Release wants the allocation's own base and size 0. The refusals cover an inner address, a
    // given size, a range past the end, both operations at once, an address through a view, and
    // the descriptor table, which is not a virtual allocation.
    EXPECT_EQ(free(region.base + 0x1000, 0, mem_release).status, invalid_parameter);
    EXPECT_EQ(free(region.base, 0x1000, mem_release).status, invalid_parameter);
    EXPECT_EQ(free(region.base, 0x9000, mem_decommit).status, invalid_parameter);
    EXPECT_EQ(free(region.base, 0x1000, mem_release | mem_decommit).status, invalid_parameter);
    EXPECT_EQ(free(0x80000000 | region.base, 0, mem_release).status, invalid_parameter);
    EXPECT_EQ(free(kernel.state->gdt_address & 0x0FFFFFFF, 0, mem_release).status, invalid_parameter);
    EXPECT_TRUE(invalidated.empty());

    // Size 0 decommits from the base's page to the end.
    Result tail = free(region.base + 0x2345, 0, mem_decommit);
    EXPECT_EQ(tail.status, 0u);
    EXPECT_EQ(tail.base, region.base + 0x2000);
    EXPECT_EQ(tail.size, 0x6000u);
    EXPECT_TRUE(mapped(region.base + 0x1FFC));
    EXPECT_FALSE(mapped(region.base + 0x2000));
    EXPECT_FALSE(mapped(region.base + 0x7FFC));

    Result released = free(region.base, 0, mem_release);
    // A successful release clears both words, unlike a decommit, which writes back the rounded
    // range.
    EXPECT_EQ(released.status, 0u);
    EXPECT_EQ(released.base, 0u);
    EXPECT_EQ(released.size, 0u);
    EXPECT_FALSE(mapped(region.base));
    EXPECT_EQ(kernel.state->allocations.count(region.base), 0u);
    // The release reports the whole 0x8000 bytes, including the tail that was decommitted before.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
        {region.base + 0x2000, 0x6000}, {region.base, 0x8000}};
    EXPECT_EQ(invalidated, expected);
}

TEST_F(VirtualMemory, QueriesRunsOfEqualPageState)
{
    Result region = allocate(0, 0x10000, mem_reserve, 0x40);
    ASSERT_EQ(region.status, 0u);
    ASSERT_EQ(allocate(region.base + 0x3000, 0x2000, mem_commit, 4).status, 0u);
    // The answer describes the whole run of equal pages from its start, so 0x4FFF reports 0x3000
    // and not its own page 0x4000. The allocation protection stays 0x40 although these pages were
    // committed with 4.
    const std::array<std::uint32_t, 7> committed = {region.base + 0x3000, region.base, 0x40, 0x2000, 0x1000, 4, 0x20000};
    EXPECT_EQ(query(region.base + 0x4FFF), committed);
    // From 0x5000 to the end at 0x10000 is 0xB000, even though the query asks in the middle.
    const std::array<std::uint32_t, 7> above = {region.base + 0x5000, region.base, 0x40, 0xB000, 0x2000, 0, 0x20000};
    EXPECT_EQ(query(region.base + 0x9000), above);
    EXPECT_EQ(query(region.base)[3], 0x3000u);

    // A RAM allocation answers by plain address and by its views.
    const std::uint32_t contiguous = kernel.call(165, {5000});
    ASSERT_NE(contiguous, 0u);
    // Drops the top four bits that select the view and leaves the plain address. Each answer uses
    // the form of the address asked about: plain, or with the same view bits.
    const std::uint32_t offset = contiguous & 0x0FFFFFFF;
    const std::array<std::uint32_t, 7> ram = {offset, offset, 4, 0x2000, 0x1000, 4, 0x20000};
    EXPECT_EQ(query(offset + 0x1234), ram);
    const std::array<std::uint32_t, 7> view = {contiguous, contiguous, 4, 0x2000, 0x1000, 4, 0x20000};
    EXPECT_EQ(query(contiguous + 0x1234), view);
    EXPECT_EQ(query(0xF0000000 | offset)[0], 0xF0000000 | offset);

    // The image, a gap, a refused address and a virtual allocation through a view.
    const std::array<std::uint32_t, 7> untouched = {0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE,
                                                    0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE};
    EXPECT_EQ(query(0x00402428, invalid_parameter), untouched);
    EXPECT_EQ(query(0x02000000, invalid_parameter), untouched);
    EXPECT_EQ(query(0x90000000, invalid_parameter), untouched);
}

} // namespace
} // namespace qorn::test
