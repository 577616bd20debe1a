// The address space: which layer serves a range, what is refused with which message, and how
// the mappings keep the page table in step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "cpu.h"
#include "host/virtual_memory.h"
#include "runtime/fixtures.h"
#include "runtime/guest_ram.h"

namespace {

// Fault injection for page-table allocations: while not negative, the number of array
// allocations that still succeed.
int array_allocations_left = -1;

} // namespace

// Array allocations of this test program, with their own matching releases.
void* operator new[](std::size_t size)
{
    // The count stays at zero once it is reached, so every later array allocation fails too, until
    // a test sets it back to -1.
    if (array_allocations_left == 0) {
        throw std::bad_alloc();
    }
    if (array_allocations_left > 0) {
        --array_allocations_left;
    }
    // malloc may answer a request for zero bytes with null, which would look like exhausted memory
    // here; one byte avoids that.
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}

// The other programs' forms (the runtime's own records allocate with nothrow) come here too,
// so that every release meets its own allocation.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    // Going through the throwing form makes nothrow allocations use up the same budget. The
    // exception has to be caught here, since leaving a noexcept function would end the program.
    try {
        return operator new[](size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void operator delete[](void* block) noexcept
{
    std::free(block);
}

// The compiler may call either the sized or the unsized release, so both are replaced and both end
// in free, the partner of malloc.
void operator delete[](void* block, std::size_t) noexcept
{
    std::free(block);
}

namespace qorn {
namespace {

using test::error_of;
using test::fault_message;
using test::guest_ram_size;
using test::HostBlock;

// Guest RAM at the fixed window, as the runner has it.
struct AddressSpace : ::testing::Test {
    // Declared before the memory that keeps a view of it, so it outlives that view. The fixed
    // window has one holder at a time, so each test must give it back before the next fixture can
    // take it.
    GuestRam ram = GuestRam::at_fixed_window(guest_ram_size);
    Memory memory{0, ram.span()};
};

TEST_F(AddressSpace, WindowServesLoadsAndStoresLittleEndian)
{
    // The bytes from 0x1000 are 44 33 22 11, so the halfword at the odd address 0x1001 takes 33 22
    // and reads as 0x2233.
    memory.store<std::uint32_t>(0x1000, 0x11223344);
    EXPECT_EQ(ram.data()[0x1000], 0x44);
    EXPECT_EQ(memory.load<std::uint16_t>(0x1001), 0x2233);
    EXPECT_EQ(memory.load<std::uint8_t>(0x1003), 0x11);
    // This is the last word of the window: 0x03FFFFFC + 4 is 0x04000000, exactly its end.
    memory.store<std::uint32_t>(0x03FFFFFC, 0xCAFEF00D);
    EXPECT_EQ(memory.load<std::uint32_t>(0x03FFFFFC), 0xCAFEF00D);
}

// A 64-bit value is one access of eight bytes: served whole by the layer that holds all of
// them, and refused whole where it runs past a region's end, even past the address space's.
TEST_F(AddressSpace, SixtyFourBitValuesAreOneAccess)
{
    memory.store<std::uint64_t>(0x2000, 0x0102030405060708);
    EXPECT_EQ(ram.data()[0x2000], 0x08);
    EXPECT_EQ(ram.data()[0x2007], 0x01);
    EXPECT_EQ(memory.load<std::uint64_t>(0x2000), 0x0102030405060708U);
    memory.store<std::uint64_t>(0x03FFFFF8, 0xCAFEF00DDEADBEEF);
    EXPECT_EQ(memory.load<std::uint64_t>(0x03FFFFF8), 0xCAFEF00DDEADBEEFU);
    EXPECT_EQ(memory.load<std::uint32_t>(0x03FFFFFC), 0xCAFEF00DU);

    HostBlock top(16);
    // The mapping ends at 2^32, an end that 32 bits cannot hold; it must still be accepted and
    // serve its last eight bytes.
    memory.map_guest_mappings(0xFFFFFFF0, top.span());
    memory.store<std::uint64_t>(0xFFFFFFF8, 0x123456789ABCDEF0);
    EXPECT_EQ(memory.load<std::uint64_t>(0xFFFFFFF8), 0x123456789ABCDEF0U);
    EXPECT_EQ(top.data()[8], 0xF0);

    // The first four bytes lie in RAM and the last four beyond it. The check of the old word
    // afterwards shows that not even the valid half was written.
    EXPECT_EQ(error_of([&] { memory.store<std::uint64_t>(0x03FFFFFC, 0); }), fault_message(0x03FFFFFC, 8));
    EXPECT_EQ(memory.load<std::uint32_t>(0x03FFFFFC), 0xCAFEF00DU) << "a refused store writes nothing";
    EXPECT_EQ(error_of([&] { memory.load<std::uint64_t>(0x03FFFFF9); }), fault_message(0x03FFFFF9, 8));
    // In 32 bits 0xFFFFFFFC + 8 wraps to 4, which would look like an end in low RAM; the range
    // must be refused all the same.
    EXPECT_EQ(error_of([&] { memory.load<std::uint64_t>(0xFFFFFFFC); }), fault_message(0xFFFFFFFC, 8));
    // This store begins four bytes below the mapping and ends four bytes inside it, so the first
    // mapped byte must stay 0.
    EXPECT_EQ(error_of([&] { memory.store<std::uint64_t>(0xFFFFFFEC, 0); }), fault_message(0xFFFFFFEC, 8));
    EXPECT_EQ(top.data()[0], 0);
}

// A translated function's view: the same layers and faults as the address space, and spans
// that are null exactly where some byte of them lies outside the window.
TEST_F(AddressSpace, AFunctionsViewServesAndRefusesAsTheAddressSpace)
{
    HostBlock block(0x1000);
    memory.map_dynamic_guest(0x04000000, block.span());
    const FunctionMemory view(memory);
    view.store<std::uint32_t>(0x03FFFFFC, 0x01020304);
    EXPECT_EQ(memory.load<std::uint32_t>(0x03FFFFFC), 0x01020304U);
    view.store<std::uint16_t>(0x04000002, 0xBEEF);
    EXPECT_EQ(memory.load<std::uint16_t>(0x04000002), 0xBEEFU);
    EXPECT_EQ(view.load<std::uint8_t>(0x04000003), 0xBEU);
    EXPECT_EQ(error_of([&] { view.load<std::uint32_t>(0x03FFFFFE); }), fault_message(0x03FFFFFE, 4));
    EXPECT_EQ(error_of([&] { view.store<std::uint32_t>(0x05000000, 1); }), fault_message(0x05000000, 4));
    EXPECT_EQ(view.access(0x04000000, 4), block.data());
    // The view converts to the address space it was made from, the same object and not a copy, so
    // code holding only a view can still reach the full interface.
    Memory& space = view;
    EXPECT_EQ(&space, &memory);

    std::uint8_t* inside = view.window_span(0x03FFFFF0, 16);
    EXPECT_EQ(inside, ram.data() + 0x03FFFFF0);
    // The span form takes an offset into the span together with the guest address of the same
    // bytes: 0x03FFFFF0 + 12 is 0x03FFFFFC. The address is what remains to go by when the span is
    // null.
    view.store<std::uint32_t>(inside, 12, 0x03FFFFFC, 0xA5A5A5A5);
    EXPECT_EQ(view.load<std::uint32_t>(inside, 12, 0x03FFFFFC), 0xA5A5A5A5U);
    // A span that reaches past the window is null; every access of it then takes the address
    // space, and faults where the address space faults.
    std::uint8_t* across = view.window_span(0x03FFFFFC, 8);
    // Four of the eight bytes are inside the window, but a span is given for the whole range or
    // not at all.
    EXPECT_EQ(across, nullptr);
    EXPECT_EQ(view.load<std::uint32_t>(across, 0, 0x03FFFFFC), 0xA5A5A5A5U);
    // The guest address decides here, not the offset: 0x04000000, four bytes after the span's
    // start, is mapped in this test, so an address that nothing maps is passed to get the error.
    EXPECT_EQ(error_of([&] { view.store<std::uint32_t>(across, 4, 0x05000000, 1); }), fault_message(0x05000000, 4));
}

// A view of a window that is not the fixed window, or not at guest address 0, has no spans and
// serves every access through its own address space.
TEST_F(AddressSpace, AViewOfAWindowElsewhereTakesTheAddressSpace)
{
    GuestRam other_ram = GuestRam::allocate(0x10000);
    // The fixture already holds the fixed window, so this RAM has to come from elsewhere; without
    // that the first case would not test anything different.
    ASSERT_FALSE(other_ram.fixed()) << "the fixed window has one holder";
    Memory other(0, other_ram.span());
    // The host bytes are those of the fixed window, but they start at guest address 0x1000. Guest
    // address 0x1200 is therefore host offset 0x200, and using the guest address directly as an
    // offset would hit the wrong byte.
    Memory shifted(0x1000, std::span(ram.data(), 0x10000));
    struct Case {
        Memory* space;
        std::uint32_t offset;
    };
    for (const Case& c : {Case{&other, 0x100}, Case{&shifted, 0x200}}) {
        const FunctionMemory view(*c.space);
        const std::uint32_t address = c.space->base + c.offset;
        view.store<std::uint32_t>(address, 0x01020304);
        EXPECT_EQ(c.space->window[c.offset], 0x04);
        // The stored bytes are 04 03 02 01, so the halfword one byte further takes 03 02 and reads
        // as 0x0203.
        EXPECT_EQ(view.load<std::uint16_t>(address + 1), 0x0203U);
        EXPECT_EQ(view.window_span(address, 4), nullptr);
        EXPECT_EQ(view.load<std::uint32_t>(nullptr, 0, address), 0x01020304U);
        EXPECT_EQ(view.access(address, 4), c.space->window + c.offset);
        // Both windows are 0x10000 bytes long, so a word at offset 0xFFFE runs two bytes past the
        // end.
        const std::uint32_t last = c.space->base + 0xFFFE;
        EXPECT_EQ(error_of([&] { view.load<std::uint32_t>(last); }), fault_message(last, 4));
        view.prefetch<_MM_HINT_T0>(address);
    }
    // The bytes that the fixed window holds at the guest addresses written above.
    EXPECT_EQ(ram.data()[0x100], 0);
    // The shifted view wrote guest address 0x1200 at host offset 0x200. A 4 in this byte would
    // mean that the view had ignored the base.
    EXPECT_EQ(ram.data()[0x1200], 0);
    const FunctionMemory fixed(memory);
    // The same guest address, 0x100, now goes to the fixed window, while the other RAM keeps the
    // 0x04 written through its own view.
    fixed.store<std::uint32_t>(0x100, 7);
    EXPECT_EQ(ram.data()[0x100], 7);
    EXPECT_EQ(other_ram.data()[0x100], 0x04);
}

TEST_F(AddressSpace, ALoopsSteppedSpanHoldsEveryTurnOrIsNull)
{
    // The start is the expected lowest address of the span and is compared only for cases inside
    // the window.
    struct Case {
        std::uint32_t address;
        std::int64_t stride;
        std::uint64_t turns;
        std::uint32_t size;
        std::uint32_t start;
        bool in_window;
    };
    const std::uint32_t end = guest_ram_size;
    // A span runs from the lowest byte of all turns to the highest. Four turns of -16 from 0x1000
    // end at 0x1000 - 48 = 0x0FD0. Sixteen single bytes from end - 16 just fit and a seventeenth
    // does not. A stride of -8 times 2^61 is -2^64, which is 0 in 64 bits and would look like no
    // movement, while a stride of 0 really stays on the same four bytes. No turns give no span.
    const Case cases[] = {
        {0x1000, 16, 4, 16, 0x1000, true},
        // Downwards the span starts at the last turn's bytes.
        {0x1000, -16, 4, 16, 0x0FD0, true},
        {end - 16, 1, 16, 1, end - 16, true},
        {end - 16, 1, 17, 1, end - 16, false},
        // Below the window's start, the span wraps the address space.
        {0x10, -16, 3, 16, 0xFFFFFFF0, false},
        // 2^32 turns of a byte are more than a window holds; more turns than that never multiply
        // out past 64 bits.
        {0x1000, 1, std::uint64_t{1} << 32, 1, 0x1000, false},
        {0x1000, -8, std::uint64_t{1} << 61, 4, 0x1000, false},
        {0x1000, 0, std::uint64_t{1} << 61, 4, 0x1000, true},
        {0x1000, 4, 0, 4, 0x1000, false},
    };
    const FunctionMemory view(memory);
    for (const Case& c : cases) {
        std::uint32_t start = 0;
        std::uint8_t* span = view.stepped_span(start, c.address, c.stride, c.turns, c.size);
        EXPECT_EQ(span, c.in_window ? ram.data() + c.start : nullptr) << std::hex << c.address << " " << c.turns;
        if (c.in_window) {
            EXPECT_EQ(start, c.start) << std::hex << c.address;
        }
    }
}

TEST_F(AddressSpace, RangeIsNeverSplitBetweenWindowAndMapping)
{
    HostBlock block(0x1000);
    // The mapping starts exactly where RAM ends, so every byte of the straddling accesses below is
    // backed, only by two different layers.
    memory.map_dynamic_guest(0x04000000, block.span());
    EXPECT_EQ(error_of([&] { memory.load<std::uint32_t>(0x03FFFFFE); }),
              fault_message(0x03FFFFFE, 4));
    EXPECT_EQ(error_of([&] { memory.store<std::uint16_t>(0x03FFFFFF, 1); }),
              fault_message(0x03FFFFFF, 2));
    EXPECT_EQ(ram.data()[0x03FFFFFF], 0) << "a refused store writes nothing";
    EXPECT_EQ(memory.access(0x04000000, 4), block.data());
}

TEST_F(AddressSpace, PageCrossingAccessNeedsOneHostContiguousDynamicMapping)
{
    HostBlock joined(0x2000);
    // The two halves adjoin in guest and host space alike, so they become one entry and an access
    // may cross the page boundary between them.
    memory.map_dynamic_guest(0x10000000, joined.span(0, 0x1000));
    memory.map_dynamic_guest(0x10001000, joined.span(0x1000, 0x1000));
    ASSERT_EQ(memory.dynamic_mappings.size(), 1U);
    // The bytes D4 C3 end the first page and B2 A1 begin the second, which puts A1 at offset
    // 0x1001.
    memory.store<std::uint32_t>(0x10000FFE, 0xA1B2C3D4);
    EXPECT_EQ(memory.load<std::uint32_t>(0x10000FFE), 0xA1B2C3D4);
    EXPECT_EQ(joined.data()[0x1001], 0xA1);

    // These pages are neighbours for the guest but separate blocks on the host, so they stay two
    // entries beside the joined one. No single host pointer could serve a word across them.
    HostBlock first(0x1000);
    HostBlock second(0x1000);
    memory.map_dynamic_guest(0x20000000, first.span());
    memory.map_dynamic_guest(0x20001000, second.span());
    EXPECT_EQ(memory.dynamic_mappings.size(), 3U);
    EXPECT_EQ(error_of([&] { memory.load<std::uint32_t>(0x20000FFE); }),
              fault_message(0x20000FFE, 4));
    EXPECT_EQ(memory.load<std::uint32_t>(0x20000FFC), 0U);
}

TEST_F(AddressSpace, PartialPagesOfUnalignedStaticMappingUseTheStaticSearch)
{
    HostBlock block(0x2000);
    // The mapping covers 0x80000800 to 0x800027FF: half a page, one whole page and another half
    // page.
    memory.map_guest_mappings(0x80000800, block.span());
    // Only the page at 0x80001000 is whole.
    EXPECT_EQ(memory.directory[0x80000800 >> 22][0], nullptr);
    // The directory is indexed by address bits 22 and up, and each table by page. An entry is the
    // host address of the page's first byte, here 0x80001000 - 0x80000800 = 0x800 into the block.
    // A partial page gets no entry, since the entry would also cover bytes outside the mapping.
    EXPECT_EQ(memory.directory[0x80000800 >> 22][1], block.data() + 0x800);
    EXPECT_EQ(memory.directory[0x80000800 >> 22][2], nullptr);
    memory.store<std::uint8_t>(0x80000900, 0x5A);
    EXPECT_EQ(block.data()[0x100], 0x5A);
    EXPECT_EQ(memory.load<std::uint32_t>(0x800027FC), 0U);
    EXPECT_EQ(memory.access(0x80000FFE, 4), block.data() + 0x7FE) << "crossing into the whole page";
    // The mapping ends at 0x80002800, so the last two bytes of this word are outside it.
    EXPECT_EQ(error_of([&] { memory.load<std::uint32_t>(0x800027FE); }),
              fault_message(0x800027FE, 4));
}

TEST_F(AddressSpace, ZeroSizedAccessAtEndsAndBelowBase)
{
    HostBlock block(0x1000);
    memory.map_dynamic_guest(0x10000000, block.span());
    // An empty range may sit right at the end of a layer and yields the pointer one past its last
    // byte.
    EXPECT_EQ(memory.access(0x10001000, 0), block.data() + 0x1000);
    EXPECT_EQ(memory.access(0x04000000, 0), ram.data() + guest_ram_size);

    HostBlock high_ram(0x1000);
    Memory high(0x1000, high_ram.span());
    // Being empty does not excuse an address below the base, where subtracting the base would wrap
    // to a huge offset.
    EXPECT_EQ(error_of([&] { high.access(0x0800, 0); }), fault_message(0x0800, 0));
    EXPECT_EQ(high.access(0x1000, 0), high_ram.data());
}

TEST_F(AddressSpace, TryAccessAndPrefetchNeverRaise)
{
    EXPECT_EQ(memory.try_access(0x50000000, 4), nullptr);
    EXPECT_EQ(memory.try_access(0x03FFFFFE, 4), nullptr);
    EXPECT_EQ(memory.try_access(0x100, 16), ram.data() + 0x100);
    // A prefetch is only a hint, so an address that no layer holds must pass without an error.
    memory.prefetch<_MM_HINT_T0>(0x50000000);
    memory.prefetch<_MM_HINT_NTA>(0x100);
}

TEST_F(AddressSpace, HugeSizesAreNeverServedByOnePage)
{
    HostBlock block(0x2000);
    memory.map_dynamic_guest(0x10000000, block.span());
    // Each size defeats a careless sum or cast. From page offset 0x800, the size 2^64 - 0x800 adds
    // up to 0 in 64 bits, the size 2^64 - 1 adds up to 0x7FF, and 2^32 cut to 32 bits is 0; each
    // would then seem to fit in one page.
    for (const std::uint64_t size : {~std::uint64_t{0}, ~std::uint64_t{0} - 0x7FF, std::uint64_t{1} << 32}) {
        EXPECT_EQ(memory.try_access(0x10000800, size), nullptr) << size;
        EXPECT_EQ(memory.try_access(0x100, size), nullptr) << size;
    }
    EXPECT_EQ(memory.try_access(0, std::uint64_t{1} << 32), nullptr);
}

TEST(AddressSpaceConstruction, WindowMustNotWrap)
{
    HostBlock block(0x2000);
    // 0xFFFFF000 + 0x2000 passes 2^32 by a page. The half-sized window below ends exactly at 2^32
    // and is accepted.
    EXPECT_EQ(error_of([&] { Memory memory(0xFFFFF000, block.span()); }),
              "Guest memory wraps the address space");
    Memory top(0xFFFFF000, block.span(0, 0x1000));
    top.store<std::uint32_t>(0xFFFFFFFC, 7);
    EXPECT_EQ(top.load<std::uint32_t>(0xFFFFFFFC), 7U);
}

TEST_F(AddressSpace, StaticMappingLimits)
{
    HostBlock blocks(0x10000);
    // The pages adjoin in guest and host space, yet static mappings are not merged as dynamic ones
    // are: each takes an entry, and eight fill the table.
    for (std::uint32_t i = 0; i < 8; ++i) {
        memory.map_guest_mappings(0x80000000 + i * 0x1000, blocks.span(i * 0x1000, 0x1000));
    }
    EXPECT_EQ(memory.static_count, 8U);
    EXPECT_EQ(error_of([&] { memory.map_guest_mappings(0x90000000, blocks.span(0, 0x1000)); }),
              "Invalid or exhausted guest memory mappings");

    // A new address space with free entries, so that the refusals below come from the empty size
    // and from the wrap, not from a full table.
    Memory other(0, std::span(ram.data(), 0x1000));
    EXPECT_EQ(error_of([&] { other.map_guest_mappings(0x90000000, blocks.span(0, 0)); }),
              "Invalid or exhausted guest memory mappings");
    EXPECT_EQ(error_of([&] { other.map_guest_mappings(0xFFFFF000, blocks.span(0, 0x2000)); }),
              "Invalid or exhausted guest memory mappings");
    other.map_guest_mappings(0xFFFFF000, blocks.span(0, 0x1000));
    other.store<std::uint32_t>(0xFFFFFFFC, 9);
    EXPECT_EQ(other.load<std::uint32_t>(0xFFFFFFFC), 9U);
    EXPECT_EQ(blocks.data()[0xFFC], 9);
}

TEST_F(AddressSpace, OverlappingMappingsAreRefusedAndChangeNothing)
{
    // The cases below are laid around these two: a static mapping from 0x80010000 to 0x80011FFF
    // and a dynamic one from 0x90000000 to 0x90001FFF.
    HostBlock block(0x4000);
    memory.map_guest_mappings(0x80010000, block.span(0, 0x2000));
    memory.map_dynamic_guest(0x90000000, block.span(0x2000, 0x2000));

    struct Case {
        const char* what;
        std::uint32_t guest;
        std::size_t size;
        bool dynamic;
        const char* message;
    };
    // The ranges meet at their edges where they can: the static one at 0x80011FFF shares a single
    // byte with its neighbour, and the one at 0x8FFFFFF0 reaches 16 bytes into the dynamic
    // mapping. The message also depends on the kind of mapping being added and on what it meets.
    const Case cases[] = {
        {"static over RAM", 0x03FFF000, 0x2000, false, "Guest mappings overlap"},
        {"static over static", 0x80011FFF, 0x10, false, "Guest mappings overlap"},
        {"static over dynamic head", 0x8FFFFFF0, 0x20, false, "Guest mappings overlap"},
        {"static inside dynamic", 0x90001800, 0x10, false, "Guest mappings overlap"},
        {"dynamic over RAM", 0x01000000, 0x1000, true, "Dynamic guest mapping overlaps RAM"},
        {"dynamic over static", 0x80011000, 0x1000, true,
         "Dynamic guest mapping overlaps a static mapping"},
        {"dynamic over dynamic", 0x8FFFF000, 0x2000, true, "Dynamic guest mappings overlap"},
        {"dynamic inside dynamic", 0x90001000, 0x1000, true, "Dynamic guest mappings overlap"},
        {"dynamic unaligned", 0x90010800, 0x1000, true,
         "Invalid or exhausted dynamic guest mappings"},
        {"dynamic odd size", 0x90010000, 0x1800, true,
         "Invalid or exhausted dynamic guest mappings"},
        {"dynamic empty", 0x90010000, 0, true, "Invalid or exhausted dynamic guest mappings"},
        {"dynamic past the top", 0xFFFFF000, 0x2000, true,
         "Invalid or exhausted dynamic guest mappings"},
    };
    HostBlock other(0x2000);
    for (const Case& c : cases) {
        const auto span = other.span(0, c.size);
        EXPECT_EQ(error_of([&] {
                      c.dynamic ? memory.map_dynamic_guest(c.guest, span)
                                : memory.map_guest_mappings(c.guest, span);
                  }),
                  c.message)
            << c.what;
    }
    EXPECT_EQ(memory.static_count, 1U);
    EXPECT_EQ(memory.dynamic_mappings.size(), 1U);
    // This is the free first page of the refused dynamic mapping that ran into its neighbour; it
    // must not have been entered before the refusal.
    EXPECT_EQ(memory.try_access(0x8FFFF000, 1), nullptr);
}

TEST_F(AddressSpace, FailedPageTableAllocationLeavesNoPageOfTheMapping)
{
    // Pages on both sides of a 4 MiB boundary: the second page table cannot be had.
    HostBlock block(0x2000);
    bool refused = false;
    // The table for directory entry 0x200 can still be allocated and the one for 0x201 cannot, so
    // the mapping fails halfway through.
    array_allocations_left = 1;
    try {
        memory.map_guest_mappings(0x803FF000, block.span());
    } catch (const std::bad_alloc&) {
        refused = true;
    }
    // The budget is lifted before any assertion, because a failing ASSERT leaves the test at once
    // and the other tests would inherit the failing allocations.
    array_allocations_left = -1;
    ASSERT_TRUE(refused);
    EXPECT_EQ(memory.static_count, 0U);
    EXPECT_EQ(memory.try_access(0x803FF000, 4), nullptr);
    // The same range can be mapped on a second attempt, so the failed one left nothing that counts
    // as an overlap. The access that follows crosses the 4 MiB boundary.
    memory.map_guest_mappings(0x803FF000, block.span());
    EXPECT_EQ(memory.access(0x803FFFFE, 4), block.data() + 0xFFE);
}

TEST_F(AddressSpace, DynamicMappingsMergeOnlyWhenHostContiguousBothWays)
{
    HostBlock block(0x3000);
    // The last page comes first, then the first, then the middle one, which has to join with the
    // entry below and the entry above in a single call.
    memory.map_dynamic_guest(0x10002000, block.span(0x2000, 0x1000));
    memory.map_dynamic_guest(0x10000000, block.span(0, 0x1000));
    memory.map_dynamic_guest(0x10001000, block.span(0x1000, 0x1000));
    ASSERT_EQ(memory.dynamic_mappings.size(), 1U);
    EXPECT_EQ(memory.dynamic_mappings.begin()->first, 0x10000000U);
    EXPECT_EQ(memory.dynamic_mappings.begin()->second.size, 0x3000U);
    // The range starts at 0x800 and ends at 0x2800, touching all three pages, and is served by one
    // pointer.
    EXPECT_EQ(memory.access(0x10000800, 0x2000), block.data() + 0x800);
}

TEST_F(AddressSpace, UnmapSplitsShrinksAndIgnoresUnmappedSpace)
{
    HostBlock block(0x3000);
    memory.map_dynamic_guest(0x10000000, block.span());
    // Cutting out the middle page leaves two entries; the tail needs a new key and a host pointer
    // moved on by 0x2000.
    memory.unmap_dynamic_guest(0x10001000, 0x1000);
    ASSERT_EQ(memory.dynamic_mappings.size(), 2U);
    const auto& head = memory.dynamic_mappings.at(0x10000000);
    const auto& tail = memory.dynamic_mappings.at(0x10002000);
    EXPECT_EQ(head.size, 0x1000U);
    EXPECT_EQ(tail.size, 0x1000U);
    EXPECT_EQ(tail.host, block.data() + 0x2000);
    EXPECT_EQ(error_of([&] { memory.load<std::uint8_t>(0x10001800); }),
              fault_message(0x10001800, 1));
    EXPECT_EQ(memory.access(0x10002000, 4), block.data() + 0x2000);

    // Across the end of the first entry and the head of the second.
    memory.map_dynamic_guest(0x10001000, block.span(0x1000, 0x1000));
    // The hole has been filled again, so the first entry is whole up to 0x10003000, where this
    // separate block follows. The unmap then takes the last page of one and the first page of the
    // other, leaving 0x2000 bytes at 0x10000000 and one page at 0x10004000.
    HostBlock more(0x2000);
    memory.map_dynamic_guest(0x10003000, more.span());
    memory.unmap_dynamic_guest(0x10002000, 0x2000);
    ASSERT_EQ(memory.dynamic_mappings.size(), 2U);
    EXPECT_EQ(memory.dynamic_mappings.at(0x10000000).size, 0x2000U);
    EXPECT_EQ(memory.dynamic_mappings.at(0x10004000).host, more.data() + 0x1000);
    EXPECT_EQ(memory.try_access(0x10003000, 1), nullptr);

    // An empty unmap does nothing, even at an unaligned address, and a range without mappings is
    // no error. The later refusals are for a non-empty unaligned range and for one past the top.
    memory.unmap_dynamic_guest(0x10000001, 0);
    memory.unmap_dynamic_guest(0x30000000, 0x5000);
    EXPECT_EQ(memory.dynamic_mappings.size(), 2U);
    EXPECT_EQ(error_of([&] { memory.unmap_dynamic_guest(0x10000800, 0x1000); }),
              "Invalid dynamic guest unmap");
    EXPECT_EQ(error_of([&] { memory.unmap_dynamic_guest(0xFFFFF000, 0x2000); }),
              "Invalid dynamic guest unmap");
    EXPECT_EQ(memory.dynamic_mappings.size(), 2U);
}

TEST_F(AddressSpace, DynamicMapRefusesAnAddOnceItHolds32768Entries)
{
    // One host page mapped at every other guest page: no two entries touch, none merge.
    HostBlock page(0x1000);
    // The steps of 0x2000 fill guest addresses 0x10000000 to 0x1FFFFFFF, well clear of 0x30000000,
    // so the refusal below can only come from the number of entries.
    for (std::uint32_t i = 0; i < 32768; ++i) {
        memory.map_dynamic_guest(0x10000000 + i * 0x2000, page.span());
    }
    ASSERT_EQ(memory.dynamic_mappings.size(), 32768U);
    EXPECT_EQ(error_of([&] { memory.map_dynamic_guest(0x30000000, page.span()); }),
              "Invalid or exhausted dynamic guest mappings");
    EXPECT_EQ(memory.try_access(0x30000000, 1), nullptr);
    // The range takes in one entry and the gap behind it, which frees exactly the one place that
    // the next mapping needs.
    memory.unmap_dynamic_guest(0x10000000, 0x2000);
    memory.map_dynamic_guest(0x30000000, page.span());
    EXPECT_EQ(memory.access(0x30000004, 4), page.data() + 4);
}

TEST_F(AddressSpace, AtomicOperationsReturnThePriorValue)
{
    memory.store<std::uint32_t>(0x100, 0xFFFFFFFF);
    // The sum wraps to 0 without an error, and the value returned is the one from before the
    // addition.
    EXPECT_EQ(memory.fetch_add<std::uint32_t>(0x100, 1), 0xFFFFFFFFU);
    EXPECT_EQ(memory.load<std::uint32_t>(0x100), 0U);

    memory.store<std::uint16_t>(0x200, 0x1234);
    // A mismatch leaves memory alone. The caller tells success from failure by comparing the
    // returned value with the expected one.
    EXPECT_EQ(memory.compare_exchange<std::uint16_t>(0x200, 0x1111, 0x2222), 0x1234);
    EXPECT_EQ(memory.load<std::uint16_t>(0x200), 0x1234);
    EXPECT_EQ(memory.compare_exchange<std::uint16_t>(0x200, 0x1234, 0x2222), 0x1234);
    EXPECT_EQ(memory.load<std::uint16_t>(0x200), 0x2222);

    memory.store<std::uint32_t>(0x300, 0x44332211);
    EXPECT_EQ(memory.exchange<std::uint8_t>(0x301, 0xEE), 0x22);
    EXPECT_EQ(memory.load<std::uint32_t>(0x300), 0x4433EE11U);
    // This exchange is unaligned: the bytes from 0x301 are EE 33 44 00, which read as 0x004433EE.
    // It ends at 0x304, so the byte at 0x305 is still 0 for the next line.
    EXPECT_EQ(memory.exchange<std::uint32_t>(0x301, 0xA5A5A5A5), 0x004433EEU);
    EXPECT_EQ(memory.fetch_add<std::uint8_t>(0x305, 0x80), 0);

    EXPECT_EQ(error_of([&] { memory.exchange<std::uint32_t>(0x03FFFFFE, 1); }),
              fault_message(0x03FFFFFE, 4));
}

// The fixed window is lent whole to one holder at a time; RAM asked for beside it comes from the
// heap, and what a holder wrote is gone for the next.
TEST(GuestRamAtTheFixedWindow, HasOneHolderAtATime)
{
    GuestRam first = GuestRam::allocate(0x10000);
    // No fixture holds the window in this test, so a plain allocation gets it.
    ASSERT_TRUE(first.fixed());
    EXPECT_EQ(first.data(), fixed_window_byte(0));
    // The memory recognises the fixed window by the span it is given: the fixed size is the RAM's
    // size there and 0 for RAM elsewhere.
    EXPECT_EQ(Memory(0, first.span()).fixed_size, 0x10000U);
    first.data()[5] = 1;
    const GuestRam beside = GuestRam::allocate(0x10000);
    EXPECT_FALSE(beside.fixed());
    EXPECT_EQ(Memory(0, beside.span()).fixed_size, 0U);
    EXPECT_EQ(std::count(beside.data(), beside.data() + beside.size(), 0), 0x10000);
    // Unlike a plain allocation, this request has no heap to fall back on and raises an error that
    // names the host range.
    EXPECT_EQ(error_of([] { GuestRam::at_fixed_window(0x10000); }),
              "Host addresses 0x40000000 to 0x4000FFFF for guest RAM are taken");
    // Assigning an empty object gives the window back; without this the request for the whole
    // window would be refused.
    first = GuestRam();
    const GuestRam whole = GuestRam::at_fixed_window(fixed_window_capacity);
    // The first holder wrote a 1 here, so a zero shows that the window was cleared between
    // holders.
    EXPECT_EQ(whole.data()[5], 0);
    EXPECT_EQ(Memory(0, whole.span()).fixed_size, fixed_window_capacity);
    EXPECT_EQ(error_of([] { GuestRam::at_fixed_window(fixed_window_capacity + 1); }),
              "Guest RAM of 67108865 bytes does not fit the fixed window of 67108864 bytes");
}

TEST(GuestRamAtTheFixedWindow, AnotherMappingThereIsNamed)
{
    // The foreign page lies inside the requested range but not at its start, so the whole range
    // has to be free, not just its first address.
    std::uint8_t* foreign = host::map_fixed_address_space(fixed_window_address + 0x3000, 0x1000);
    ASSERT_NE(foreign, nullptr);
    EXPECT_EQ(error_of([] { GuestRam::at_fixed_window(0x10000); }),
              "Host addresses 0x40000000 to 0x4000FFFF for guest RAM are taken");
    // The plain allocation still succeeds while the window is blocked, only with RAM from
    // elsewhere.
    EXPECT_FALSE(GuestRam::allocate(0x10000).fixed());
    host::release_address_space(foreign, 0x1000);
    EXPECT_TRUE(GuestRam::allocate(0x10000).fixed()) << "a refused attempt leaves the window free";
}

} // namespace
} // namespace qorn
