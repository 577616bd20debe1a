// RAM allocations: first-fit placement, the contiguous, pool and system-memory services,
// protection codes, persistent pages and the statistics record.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kernel/state.h"
#include "support/kernel_state_fixture.h"
#include "runtime/exceptions.h"

namespace qorn::test {
namespace {

// Runs the memory services through guest calls and compares return values with the state's
// allocation table. That table is keyed by low RAM address, while the RAM services hand out the
// same bytes with the top bit set, so the tests keep converting between the two. Errors come in
// three forms: a zero or status result, a NativeBoundary carrying the guest call site, or a plain
// runtime error. boundary_of turns a thrown error into text and boundary_text builds the expected
// message, so one comparison covers type, address and wording.
std::string boundary_of(const std::function<void()>& action)
{
    try {
        action();
    } catch (const NativeBoundary& error) {
        EXPECT_EQ(error.address, guest_call_site);
        return error.what();
    } catch (const std::exception& error) {
        return std::string("not a boundary: ") + error.what();
    }
    return "(no error)";
}

std::string boundary_text(const std::string& text)
{
    return fmt::format("Native boundary at 0x{:08X}: {}", guest_call_site, text);
}

// The heap member is the first free page after the build, where a first-fit allocation without
// constraints must land. It holds only until the first allocation.
struct RamMemory : ::testing::Test {
    void SetUp() override
    {
        state = &kernel.build();
        // The descriptor table takes the first page above the image.
        heap = state->image_end + 0x1000;
    }

    // The bounds are low RAM addresses, and highest is the last byte the block may use. The result
    // is an upper-view address, or 0 when nothing fits.
    std::uint32_t contiguous_ex(std::uint32_t size, std::uint32_t lowest, std::uint32_t highest,
                                std::uint32_t alignment, std::uint32_t protection = 4)
    {
        return kernel.call(166, {size, lowest, highest, alignment, protection});
    }

    KernelFixture kernel;
    Xbox::State* state = nullptr;
    std::uint32_t heap = 0;
};

TEST_F(RamMemory, AllocatesFirstFitAboveTheImage)
{
    Xbox::State& s = *state;
    // A page that is not zero must come back zeroed.
    kernel.ram[heap] = 0x99;
    // A size of 1 takes a whole page, which is cleared on allocation; a reused page would
    // otherwise show its old content.
    EXPECT_EQ(s.allocate_ram_range(1, 0, 4, 0, 0, 0xFFFFFFFF), heap);
    EXPECT_EQ(kernel.ram[heap], 0);
    EXPECT_EQ(s.allocations.at(heap).size, 0x1000u);

    EXPECT_EQ(s.allocate_ram_range(0x100, 0x10000, 4, 0, 0, 0xFFFFFFFF) % 0x10000, 0u);

    // The last member is the request as the state remembers it, which may differ from what was
    // passed: alignment 0 becomes 0x1000, and a size of 10 becomes 0x1000.
    struct Refusal {
        std::uint32_t size, alignment, fixed, lowest, highest;
        Xbox::FailedAllocation recorded;
    };
    const std::uint32_t ram = Xbox::ram_size_required;
    // In order: no size, an alignment that is no power of two, more than all RAM, reversed bounds,
    // a lowest bound at the end of RAM, and a size that cannot fit beside the image. Then come
    // fixed addresses below the image, off a page boundary and already taken. In the last row even
    // a block at heap would end at heap + 0x1FFF, one byte past highest. The oversized request is
    // recorded unrounded.
    const Refusal refusals[] = {
        {0, 0, 0, 0, 0xFFFFFFFF, {0, 0x1000, 0, 0, 0xFFFFFFFF}},
        {0x1000, 0x3000, 0, 0, 0xFFFFFFFF, {0x1000, 0x3000, 0, 0, 0xFFFFFFFF}},
        {ram + 1, 0, 0, 0, 0xFFFFFFFF, {ram + 1, 0x1000, 0, 0, 0xFFFFFFFF}},
        {0x1000, 0, 0, 0x2000, 0x1000, {0x1000, 0x1000, 0, 0x2000, 0x1000}},
        {0x1000, 0, 0, ram, 0xFFFFFFFF, {0x1000, 0x1000, 0, ram, 0xFFFFFFFF}},
        {ram - 0x1000, 0, 0, 0, 0xFFFFFFFF, {ram - 0x1000, 0x1000, 0, 0, 0xFFFFFFFF}},
        {10, 0, 0x1000, 0, 0xFFFFFFFF, {0x1000, 0x1000, 0x1000, 0, 0xFFFFFFFF}},
        {10, 0, heap + 0x10, 0, 0xFFFFFFFF, {0x1000, 0x1000, heap + 0x10, 0, 0xFFFFFFFF}},
        {10, 0, heap, 0, 0xFFFFFFFF, {0x1000, 0x1000, heap, 0, 0xFFFFFFFF}},
        {0x2000, 0, 0, 0, heap + 0x1FFE, {0x2000, 0x1000, 0, 0, heap + 0x1FFE}},
    };
    const std::size_t records = s.allocations.size();
    for (const Refusal& r : refusals) {
        EXPECT_EQ(s.allocate_ram_range(r.size, r.alignment, 4, r.fixed, r.lowest, r.highest), 0u)
            << std::hex << r.size << " " << r.fixed;
        EXPECT_EQ(s.last_failed_allocation.size, r.recorded.size);
        EXPECT_EQ(s.last_failed_allocation.alignment, r.recorded.alignment);
        EXPECT_EQ(s.last_failed_allocation.fixed_address, r.recorded.fixed_address);
        EXPECT_EQ(s.last_failed_allocation.lowest, r.recorded.lowest);
        EXPECT_EQ(s.last_failed_allocation.highest, r.recorded.highest);
    }
    // A refusal leaves the table as it was.
    EXPECT_EQ(s.allocations.size(), records);

    // A fixed address in a free place, and a lowest bound inside an allocation.
    EXPECT_EQ(s.allocate_ram_range(0x1000, 0, 0, 0x02000000, 0, 0xFFFFFFFF), 0x02000000u);
    // The bound 0x02000800 lies inside the page just allocated, so the search moves on to the next
    // page.
    EXPECT_EQ(s.allocate_ram_range(0x1000, 0, 4, 0, 0x02000800, 0xFFFFFFFF), 0x02001000u);
}

TEST_F(RamMemory, ProtectionZeroTakesAddressSpaceButNoBudget)
{
    const std::uint64_t available = state->available_physical_bytes();
    ASSERT_NE(state->allocate_ram_range(0x10000, 0, 0, 0, 0, 0xFFFFFFFF), 0u);
    // A range with protection 0 is reserved but not committed, so it costs no physical memory.
    EXPECT_EQ(state->available_physical_bytes(), available);
    ASSERT_NE(state->allocate_ram_range(0x10000, 0, 4, 0, 0, 0xFFFFFFFF), 0u);
    EXPECT_EQ(state->available_physical_bytes(), available - 0x10000);
}

TEST_F(RamMemory, ContiguousAllocationsAreHandedOutInTheUpperView)
{
    const std::uint32_t one = kernel.call(165, {1});
    EXPECT_EQ(one, 0x80000000 | heap);
    EXPECT_EQ(kernel.load32(one), 0u);
    kernel.store32(one, 0x1234);
    // The low address and the upper view are the same bytes, so a write through one is seen
    // through the other.
    EXPECT_EQ(kernel.load32(heap), 0x1234u);

    EXPECT_EQ(contiguous_ex(0x100, 0, 0xFFFFFFFF, 0x10000) & 0xFFFF, 0u);
    EXPECT_EQ(contiguous_ex(0x100, 0, 0xFFFFFFFF, 0x3000), 0u);

    // Lowest inside an allocation: the first aligned place after it.
    const std::uint32_t block = contiguous_ex(0x3000, 0x01000000, 0xFFFFFFFF, 0);
    ASSERT_EQ(block, 0x81000000u);
    // The block covers 0x01000000 to 0x01002FFF, so the first place at or after the lowest bound
    // is 0x01003000.
    EXPECT_EQ(contiguous_ex(0x1000, 0x01001000, 0xFFFFFFFF, 0), 0x81003000u);
    // The page at 0x01003000 is now taken, and would in any case end at 0x01003FFF, one byte
    // beyond highest.
    EXPECT_EQ(contiguous_ex(0x1000, 0x01001000, 0x01003FFE, 0), 0u);
    EXPECT_EQ(state->last_failed_allocation.highest, 0x01003FFEu);
    // Highest is inclusive: the page from 0x01004000 to 0x01004FFF just fits.
    EXPECT_EQ(contiguous_ex(0x1000, 0x01001000, 0x01004FFF, 0, 2), 0x81004000u);
    EXPECT_EQ(state->allocations.at(0x01004000).pages[0], 2u);
}

TEST_F(RamMemory, FreesWholeContainingAllocations)
{
    const std::uint32_t block = kernel.call(165, {0x3000});
    // Any address inside the block frees all of it, not just the part from there on.
    kernel.call(171, {block + 0x100});
    EXPECT_EQ(state->allocations.count(block & 0x0FFFFFFF), 0u);
    EXPECT_EQ(boundary_of([&] { kernel.call(171, {block + 0x100}); }),
              boundary_text("free of an unknown native guest allocation"));

    const std::uint32_t pool = kernel.call(15, {100, 0x6C6F6F50});
    EXPECT_EQ(pool & 0xFFF, 0u);
    EXPECT_EQ(pool & 0x80000000, 0x80000000u);
    // The pool size is the whole page, not the 100 bytes asked for, and may be queried from inside
    // the block. After the free the same query answers 0 and raises no error.
    EXPECT_EQ(kernel.call(23, {pool + 50}), 0x1000u);
    kernel.call(17, {pool});
    EXPECT_EQ(kernel.call(23, {pool}), 0u);
    EXPECT_EQ(boundary_of([&] { kernel.call(17, {0x90000000}); }),
              boundary_text("free of an unknown native guest allocation"));
}

TEST_F(RamMemory, AnswersPhysicalAddressesProtectionAndSizes)
{
    EXPECT_EQ(kernel.call(173, {0x80345678}), 0x00345678u);
    // The service only strips the top four bits. The result may lie beyond the end of RAM and is
    // not checked.
    EXPECT_EQ(kernel.call(173, {0x9ABCDEF0}), 0x0ABCDEF0u);

    kernel.store32(guest_scratch, 0);
    kernel.store32(guest_scratch + 4, 0x2000);
    ASSERT_EQ(kernel.call(184, {guest_scratch, 0, guest_scratch + 4, 0x3000, 4}), 0u);
    const std::uint32_t virtual_base = kernel.load32(guest_scratch);
    // Virtual memory has no fixed physical address to give, so the request stops the guest and no
    // made-up value is returned.
    EXPECT_EQ(boundary_of([&] { kernel.call(173, {virtual_base + 4}); }),
              boundary_text("physical address requested for native pageable virtual memory"));

    const std::uint32_t block = kernel.call(165, {5000});
    // 5000 bytes round up to two pages. The next queries show that the size is found from any byte
    // of the block and through each view of it.
    EXPECT_EQ(kernel.call(180, {block}), 8192u);
    EXPECT_EQ(kernel.call(180, {(block & 0x0FFFFFFF) + 8191}), 8192u);
    EXPECT_EQ(kernel.call(180, {0xF0000000 | (block + 0x1000)}), 8192u);
    // The image is not an entry in the allocation table, so its size is 0.
    EXPECT_EQ(kernel.call(180, {0x00402428}), 0u);
    // The upper views alias RAM only; setting the top bit of a virtual address does not lead to
    // its allocation.
    EXPECT_EQ(kernel.call(180, {0x80000000 | virtual_base}), 0u);
    EXPECT_EQ(kernel.call(180, {virtual_base}), 0x2000u);

    // Protection is kept per page, so this changes the first page and leaves the second at 4.
    kernel.call(182, {block, 0x1000, 2});
    EXPECT_EQ(kernel.call(179, {block}), 2u);
    EXPECT_EQ(kernel.call(179, {block + 0x1000}), 4u);
    kernel.call(182, {block, 0x2000, 0x40});
    EXPECT_EQ(kernel.call(179, {block + 0x1FFF}), 0x40u);
    // Two ways to run past the two pages have different messages: an unaligned start that reaches
    // one byte too far, and an aligned range with a third page.
    EXPECT_EQ(boundary_of([&] { kernel.call(182, {block + 1, 0x2000, 4}); }),
              boundary_text("protection change crosses a guest allocation"));
    EXPECT_EQ(boundary_of([&] { kernel.call(182, {block, 0x3000, 4}); }),
              boundary_text("protection change outside a guest allocation"));
    EXPECT_EQ(boundary_of([&] { kernel.call(182, {0x02800000, 0x1000, 4}); }),
              boundary_text("protection change outside a guest allocation"));
    EXPECT_EQ(kernel.call(179, {0x90000000}), 0u);
}

TEST_F(RamMemory, FreesSystemMemoryInPieces)
{
    const std::uint32_t block = kernel.call(167, {0x4000, 0x20});
    const std::uint32_t start = block & 0x0FFFFFFF;
    ASSERT_NE(block, 0u);
    // Persistent pages are listed by low address. All four are marked so that the partial free can
    // be seen to unmark just the pages it releases.
    state->persistent_pages = {start, start + 0x1000, start + 0x2000, start + 0x3000};
    std::vector<std::pair<std::uint32_t, std::uint32_t>> invalidated;
    state->invalidate_graphics_range = [&](std::uint32_t a, std::uint32_t n) { invalidated.emplace_back(a, n); };

    // Freeing the middle two of four pages splits the record into two one-page pieces. The return
    // value is the number of pages freed.
    EXPECT_EQ(kernel.call(172, {block + 0x1000, 0x2000}), 2u);
    ASSERT_EQ(state->allocations.count(start), 1u);
    ASSERT_EQ(state->allocations.count(start + 0x3000), 1u);
    EXPECT_EQ(state->allocations.count(start + 0x1000), 0u);
    // The first piece keeps the old key and the last gets a new one at start + 0x3000; both carry
    // over the protection and have their page list cut to size.
    for (std::uint32_t piece : {start, start + 0x3000}) {
        const Xbox::GuestAllocation& record = state->allocations.at(piece);
        EXPECT_EQ(record.size, 0x1000u);
        EXPECT_EQ(record.protect, 0x20u);
        EXPECT_EQ(record.pages, std::vector<std::uint32_t>{0x20});
        EXPECT_EQ(record.kind, Xbox::AllocationKind::general);
    }
    EXPECT_EQ(state->persistent_pages, (std::set<std::uint32_t>{start, start + 0x3000}));
    // The graphics side is told once, with the low address and byte length of the freed part, so
    // it can drop what it holds for that range.
    EXPECT_EQ(invalidated, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{start + 0x1000, 0x2000}}));

    // Size 0 frees from the address to the end of its allocation.
    const std::uint32_t other = kernel.call(167, {0x3000, 4}) & 0x0FFFFFFF;
    EXPECT_EQ(kernel.call(172, {other + 0x1000, 0}), 2u);
    EXPECT_EQ(state->allocations.at(other).size, 0x1000u);
    EXPECT_EQ(kernel.call(172, {other, 0}), 1u);
    EXPECT_EQ(state->allocations.count(other), 0u);

    const std::size_t records = state->allocations.size();
    // An unknown address with size 0 frees no pages and is no error, unlike the contiguous and
    // pool frees.
    EXPECT_EQ(kernel.call(172, {0x02800000, 0}), 0u);
    EXPECT_EQ(boundary_of([&] { kernel.call(172, {block + 0x10, 0x1000}); }),
              boundary_text("system-memory free crosses an allocation"));
    // Only the first page is left at this address after the split, so a two-page free reaches past
    // it.
    EXPECT_EQ(boundary_of([&] { kernel.call(172, {block, 0x2000}); }),
              boundary_text("system-memory free crosses an allocation"));
    try {
        // Rounding 0xFFFFF001 up to a page would wrap to 0 in 32 bits. It must be refused before
        // that, with a plain error and not a boundary.
        kernel.call(172, {block, 0xFFFFF001});
        ADD_FAILURE() << "no error";
    } catch (const NativeBoundary&) {
        ADD_FAILURE() << "a boundary";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Invalid guest allocation alignment or size");
    }
    EXPECT_EQ(state->allocations.size(), records);
}

TEST_F(RamMemory, RefusesToSplitAVirtualAllocationThroughSystemMemoryFree)
{
    kernel.store32(guest_scratch, 0);
    kernel.store32(guest_scratch + 4, 0x4000);
    ASSERT_EQ(kernel.call(184, {guest_scratch, 0, guest_scratch + 4, 0x3000, 4}), 0u);
    const std::uint32_t base = kernel.load32(guest_scratch);
    // A virtual allocation has to be freed by its own service. The refusal must come before any
    // change, so the record keeps its full size and the page can still be accessed.
    EXPECT_EQ(boundary_of([&] { kernel.call(172, {base + 0x1000, 0x1000}); }),
              boundary_text("system-memory free of native pageable virtual memory"));
    EXPECT_EQ(state->allocations.at(base).size, 0x4000u);
    EXPECT_NE(kernel.memory->try_access(base + 0x1000, 4), nullptr);
}

TEST_F(RamMemory, MarksPersistentPages)
{
    kernel.call(178, {0x80010800, 0x1000, 1});
    // The range runs from 0x10800 to 0x117FF, so both pages it touches are marked, by their low
    // addresses.
    EXPECT_EQ(state->persistent_pages, (std::set<std::uint32_t>{0x10000, 0x11000}));
    kernel.call(178, {0x80010800, 0x1000, 0});
    EXPECT_TRUE(state->persistent_pages.empty());
    kernel.call(178, {0x00020000, 0, 1});
    EXPECT_TRUE(state->persistent_pages.empty());
    // Ends at 0x04000001, one byte past RAM.
    EXPECT_EQ(boundary_of([&] { kernel.call(178, {0x83FFF000, 0x1001, 1}); }),
              boundary_text("persistent memory range leaves native RAM"));
    // The start is checked even when the length is 0.
    EXPECT_EQ(boundary_of([&] { kernel.call(178, {0x84000001, 0, 1}); }),
              boundary_text("persistent memory range leaves native RAM"));
}

TEST_F(RamMemory, FillsTheStatisticsRecord)
{
    const std::uint32_t record = guest_scratch;
    // The first word states the record's size. The service accepts 36, for nine words, and refuses
    // 32 as well as a null pointer.
    kernel.store32(record, 32);
    EXPECT_EQ(kernel.call(181, {record}), 0xC000000Du);
    EXPECT_EQ(kernel.call(181, {0}), 0xC000000Du);

    auto read = [&] {
        std::array<std::uint32_t, 9> fields{};
        for (std::uint32_t i = 0; i < 9; ++i)
            fields[i] = kernel.load32(record + 4 * i);
        return fields;
    };
    const std::uint32_t image_pages = state->image_end / 0x1000;
    kernel.store32(record, 36);
    ASSERT_EQ(kernel.call(181, {record}), 0u);
    // Only the descriptor table's page is committed.
    const std::uint32_t base_pages = kernel.xbe->base_address / 0x1000;
    // RAM is 16384 pages of 4 KiB. The image and the descriptor table's page are taken off to give
    // the free count.
    const std::array<std::uint32_t, 9> empty = {
        36, 16384, 16384 - image_pages - 1, 0, 0, 0, base_pages + 1, 0, (state->image_end - 0x10000) / 0x1000};
    EXPECT_EQ(read(), empty);

    kernel.store32(guest_scratch + 0x100, 0);
    kernel.store32(guest_scratch + 0x104, 0x10000);
    ASSERT_EQ(kernel.call(184, {guest_scratch + 0x100, 0, guest_scratch + 0x104, 0x2000, 4}), 0u);
    kernel.store32(guest_scratch + 0x104, 0x3000);
    // The base pointer still holds the reserved base, so this commits 0x3000 bytes inside the
    // 0x10000 reserved.
    ASSERT_EQ(kernel.call(184, {guest_scratch + 0x100, 0, guest_scratch + 0x104, 0x1000, 4}), 0u);
    kernel.call(37, {4});
    kernel.call(165, {0x2000});
    kernel.store32(record, 36);
    ASSERT_EQ(kernel.call(181, {record}), 0u);
    // Three virtual, four cache and two contiguous pages leave the free count. The fourth and
    // fifth fields are in bytes, committed and then reserved, while the cache field counts pages.
    // The two contiguous pages are added to the same field as the descriptor table's.
    const std::array<std::uint32_t, 9> used = {
        36, 16384, 16384 - image_pages - 1 - 3 - 4 - 2, 0x3000, 0x10000, 4, base_pages + 1 + 2, 0,
        (state->image_end - 0x10000) / 0x1000};
    EXPECT_EQ(read(), used);
}

} // namespace
} // namespace qorn::test
