// The memory-operation trace, the fault-free guest view it reads through, and the memory
// totals it keeps for failures.
#include <gtest/gtest.h>

#include "kernel/memory_trace.h"
#include "support/kernel_state_fixture.h"

namespace qorn::test {
namespace {

// Makes kernel calls by service number and inspects the records they leave in the state. Each
// traced call that returns gets a slot in the operation ring, and a failed one is also entered in
// the failure ring together with the memory totals. The later tests check two helpers directly:
// the view that returns an empty or shortened span where memory cannot be read, and the totals
// computed from the allocation table. SetUp builds the kernel first, because the state pointer
// refers into the fixture's own kernel.
struct MemoryTrace : ::testing::Test {
    void SetUp() override { state = &kernel.build(); }

    KernelFixture kernel;
    Xbox::State* state = nullptr;
};

TEST_F(MemoryTrace, KeepsTheLatest64CallsInARing)
{
    // Counting from 1 makes the argument equal to the call's number, so a slot's content shows
    // which call wrote it.
    for (std::uint32_t i = 1; i <= 70; ++i)
        kernel.call(165, {i});
    EXPECT_EQ(state->memory_operation_count, 70u);
    EXPECT_EQ(state->memory_failure_count, 0u);
    // Call k lands in slot (k - 1) mod 64: calls 65 to 70 overwrote the first six.
    EXPECT_EQ(state->recent_memory_operations[6].arguments[0], 7u);
    // Call 70 is the newest, in slot 69 mod 64 = 5; the slot after it holds call 7, the oldest one
    // left.
    EXPECT_EQ(state->recent_memory_operations[5].arguments[0], 70u);
    const Xbox::MemoryOperation& last = state->recent_memory_operations[5];
    EXPECT_EQ(last.ordinal, 165u);
    EXPECT_EQ(last.argument_count, 1u);
    EXPECT_EQ(last.callsite, guest_return_address);
    EXPECT_EQ(last.result, kernel.cpu.registers[eax]);
    EXPECT_EQ(last.failed, 0);
}

TEST_F(MemoryTrace, KeepsFailuresWithTheTotalsOfTheMoment)
{
    kernel.call(165, {0x100});
    // 0x05000000 bytes is 80 MiB, more than the 64 MiB of RAM, so the allocation returns 0, and
    // the trace counts that as a failure.
    EXPECT_EQ(kernel.call(165, {0x05000000}), 0u);
    ASSERT_EQ(state->memory_failure_count, 1u);
    const Xbox::MemoryOperation& failure = state->recent_memory_failures[0];
    EXPECT_EQ(failure.failed, 1);
    EXPECT_EQ(failure.result, 0u);
    // The refused call allocated nothing, so totals taken now still equal those stored at the
    // moment of failure.
    const Xbox::GuestMemoryStatistics expected = state->guest_memory_statistics();
    EXPECT_EQ(failure.memory_at_failure.allocations, expected.allocations);
    // One page for the descriptor table and one for the 0x100 bytes, which are rounded up to a
    // page.
    EXPECT_EQ(failure.memory_at_failure.committed_bytes, 0x2000u);
    EXPECT_EQ(failure.memory_at_failure.available_physical_bytes, expected.available_physical_bytes);
    EXPECT_EQ(state->memory_operation_count, 2u);
    EXPECT_EQ(state->recent_memory_operations[1].failed, 1);
    // Totals are filled in for failures only; the record of a successful call leaves them at zero.
    EXPECT_EQ(state->recent_memory_operations[0].memory_at_failure.allocations, 0u);
}

TEST_F(MemoryTrace, RecordsThePointedValuesBeforeAndAfter)
{
    const std::uint32_t base_pointer = guest_scratch;
    const std::uint32_t size_pointer = guest_scratch + 4;
    kernel.store32(base_pointer, 0x05012345);
    kernel.store32(size_pointer, 0x1000);
    // The base is rounded down to 64 KiB, from 0x05012345 to 0x05010000. The requested end,
    // 0x05013345, is rounded up to 0x05014000, so the size written back is 0x4000.
    ASSERT_EQ(kernel.call(184, {base_pointer, 0, size_pointer, 0x2000, 4}), 0u);
    const Xbox::MemoryOperation& record = state->recent_memory_operations[0];
    EXPECT_EQ(record.argument_count, 5u);
    EXPECT_EQ(record.arguments[0], base_pointer);
    EXPECT_EQ(record.arguments[3], 0x2000u);
    EXPECT_EQ(record.base_before, 0x05012345u);
    EXPECT_EQ(record.size_before, 0x1000u);
    EXPECT_EQ(record.base_after, 0x05010000u);
    EXPECT_EQ(record.size_after, 0x4000u);

    // A fault inside the service leaves no record.
    try {
        // The size pointer is unmapped. The trace reads pointed values without faulting, so the
        // error comes from the service itself and passes through before a record is stored.
        kernel.call(184, {base_pointer, 0, 0x30000000, 0x2000, 4});
        ADD_FAILURE() << "no fault";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Guest memory access at 0x30000000, 4 bytes, outside the mapped regions");
    }
    EXPECT_EQ(state->memory_operation_count, 1u);

    // A refused free is a negative status and so a failure.
    kernel.store32(size_pointer, 0x10);
    // 0xC000000D has its top bit set, which makes it negative as a signed status. The values
    // behind the pointers are recorded even for a refused call.
    EXPECT_EQ(kernel.call(199, {base_pointer, size_pointer, 0x8000}), 0xC000000Du);
    EXPECT_EQ(state->memory_failure_count, 1u);
    EXPECT_EQ(state->recent_memory_failures[0].ordinal, 199u);
    EXPECT_EQ(state->recent_memory_failures[0].argument_count, 3u);
    EXPECT_EQ(state->recent_memory_failures[0].size_before, 0x10u);
}

TEST_F(MemoryTrace, ViewsGuestMemoryWithoutFaults)
{
    struct Case {
        std::uint32_t address, length, expected;
    };
    const std::uint32_t image_end = state->image_end;
    // A span may be shorter than asked: at 0x03FFFFFE only two bytes remain before RAM ends at
    // 0x04000000. The descriptor table's page at image_end is visible through both the 0x80000000
    // and 0xF0000000 views, while 0x80001000, which lies in no allocation, gives nothing.
    const Case cases[] = {
        {0, 4, 0},
        {0x00402428, 4, 4},
        {0x03FFFFFE, 4, 2},
        {0x80000000 + 0x1000, 4, 0},
        {0x80000000 + image_end, 8, 8},
        {0xF0000000 + image_end, 8, 8},
        {0x90000000, 4, 0},
        {0x84000000, 4, 0},
        {0x05000000, 4, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Xbox::guest_memory_span(*state, c.address, c.length).size(), c.expected)
            << std::hex << c.address;
    // The span points straight into host RAM and is no copy, so it is valid only as long as that
    // memory.
    EXPECT_EQ(Xbox::guest_memory_span(*state, 0x80000000 + image_end, 4).data(),
              kernel.ram.data() + image_end);

    kernel.store32(guest_scratch, 0);
    kernel.store32(guest_scratch + 4, 0x3000);
    ASSERT_EQ(kernel.call(184, {guest_scratch, 0, guest_scratch + 4, 0x2000, 4}), 0u);
    const std::uint32_t base = kernel.load32(guest_scratch);
    // The first call wrote its own size back through the pointer, so it is set again. The base
    // pointer now holds the reserved base, and this call commits its first two pages.
    kernel.store32(guest_scratch + 4, 0x2000);
    ASSERT_EQ(kernel.call(184, {guest_scratch, 0, guest_scratch + 4, 0x1000, 4}), 0u);
    EXPECT_EQ(Xbox::guest_memory_span(*state, base + 0x1000, 0x100).size(), 0x100u);
    // Only four bytes are left before the uncommitted page, yet the result is empty: in a virtual
    // allocation the span is all or nothing, unlike the shortened one at the end of RAM.
    EXPECT_EQ(Xbox::guest_memory_span(*state, base + 0x1FFC, 0x100).size(), 0u);
    EXPECT_EQ(Xbox::guest_memory_span(*state, base + 0x2000, 4).size(), 0u);
}

TEST_F(MemoryTrace, SummarisesTheAllocationTable)
{
    const std::uint32_t ram = Xbox::ram_size_required;
    const std::uint32_t image_end = state->image_end;
    state->allocate_ram_range(0x2000, 0, 4, 0x01000000, 0, 0xFFFFFFFF);
    // Protection 0 makes this page count as reserved but not committed, which is the 0x1000
    // difference between the two sums below.
    state->allocate_ram_range(0x1000, 0, 0, 0x02000000, 0, 0xFFFFFFFF);
    kernel.call(37, {3});
    kernel.store32(guest_scratch, 0);
    kernel.store32(guest_scratch + 4, 0x10000);
    ASSERT_EQ(kernel.call(184, {guest_scratch, 0, guest_scratch + 4, 0x3000, 4}), 0u);

    const Xbox::GuestMemoryStatistics statistics = state->guest_memory_statistics();
    // The descriptor table, the two fixed ranges, the disc cache and the virtual allocation.
    EXPECT_EQ(statistics.allocations, 5u);
    EXPECT_EQ(statistics.reserved_bytes, 0x1000u + 0x2000 + 0x1000 + 0x3000 + 0x10000);
    EXPECT_EQ(statistics.committed_bytes, 0x1000u + 0x2000 + 0x3000 + 0x10000);
    EXPECT_EQ(statistics.disc_cache_bytes, 0x3000u);
    // The virtual allocation does use up physical budget, although it closes no gap in RAM.
    EXPECT_EQ(statistics.available_physical_bytes, ram - image_end - statistics.committed_bytes);
    // Gaps in RAM above the image: after the table and cache pages, after 0x01002000, and
    // after 0x02001000 to the end of RAM; the virtual allocation takes no part.
    const std::uint32_t after_cache = image_end + 0x4000;
    EXPECT_EQ(statistics.unallocated_address_bytes,
              (0x01000000 - after_cache) + (0x02000000 - 0x01002000) + (ram - 0x02001000));
    // This gap is 0x01FFF000 bytes, against 0x00FFE000 for the one between the two fixed ranges.
    EXPECT_EQ(statistics.largest_unallocated_range, ram - 0x02001000);
}

} // namespace
} // namespace qorn::test
