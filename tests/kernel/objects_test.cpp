// Handles and the object table: numbering, closing, the release of objects and their slab
// slots, and the storage I/O record.
#include <gtest/gtest.h>

#include "kernel/event_log.h"
#include "kernel/io/storage_record.h"
#include "support/kernel_state_fixture.h"

namespace qorn::test {
namespace {

using Entry = Xbox::State::ObjectEntry;
using Xbox::ObjectKind;

// Opens kernel objects straight in the state's tables and closes them through service 187, then
// checks what is left. An object lives in a 128-byte slab slot or in its own allocation, and is
// released once neither a handle nor a native reference holds it; a slab page goes with its last
// slot. Closing a file also produces a storage record, so the last tests cover the trace line and
// the bounded history of those records. The fixture collects trace lines in a vector by replacing
// the process's line writer while a test runs.
constexpr std::uint32_t invalid_handle = 0xC0000008;

struct Objects : ::testing::Test {
    void SetUp() override
    {
        // The lambda captures this fixture, so the earlier writer is kept and put back in
        // TearDown; otherwise later lines would be written into a destroyed vector.
        previous = Xbox::set_event_line_writer([this](std::string_view line) { lines.emplace_back(line); });
    }
    void TearDown() override { Xbox::set_event_line_writer(std::move(previous)); }

    Xbox::State& build(bool trace = false, bool unbudgeted = false)
    {
        Xbox::State& state = kernel.build(provider([&](Xbox::HostProvider& h) { h.trace_storage = trace; }));
        state.unbudgeted = unbudgeted;
        // Lines written while the kernel was being built are dropped, so a test counts only its
        // own.
        lines.clear();
        return state;
    }

    // A kernel object in a slab slot, entered in the object table with one handle.
    std::uint32_t open_object(Xbox::State& state, ObjectKind kind, std::uint32_t& object,
                              std::shared_ptr<Xbox::State::OpenFile> file = {})
    {
        // The slot comes back as a low RAM address, while objects are known by their address in
        // the upper view. The slab and allocation tables keep the low form, which is why the tests
        // mask the top bits before looking there.
        object = state.allocate_object_slot() | 0x80000000;
        Entry entry{kind, object, nullptr, std::move(file)};
        // The object goes in the table before it gets a handle, as closing the last handle is what
        // removes this entry.
        state.objects.emplace(object, entry);
        return state.new_handle(entry);
    }

    KernelFixture kernel;
    std::vector<std::string> lines;
    Xbox::EventLineWriter previous;
};

TEST_F(Objects, NumbersHandlesWithoutReuseAndClosesEachOnce)
{
    Xbox::State& state = build();
    std::uint32_t first_object = 0;
    std::uint32_t second_object = 0;
    EXPECT_EQ(open_object(state, ObjectKind::event, first_object), 0x100u);
    EXPECT_EQ(open_object(state, ObjectKind::semaphore, second_object), 0x104u);
    // The first close ends the handle and, with no other holder, the object. The same value is
    // then invalid for good, because numbers rise by 4 and are not reused.
    EXPECT_EQ(kernel.call(187, {0x100}), 0u);
    EXPECT_EQ(kernel.call(187, {0x100}), invalid_handle);
    EXPECT_EQ(kernel.call(187, {0x101}), invalid_handle);
    EXPECT_EQ(state.objects.count(first_object), 0u);
    EXPECT_EQ(state.objects.count(second_object), 1u);
    // The slot is free again, the handle value is not.
    std::uint32_t third_object = 0;
    EXPECT_EQ(open_object(state, ObjectKind::event, third_object), 0x108u);
    EXPECT_EQ(third_object, first_object);
    // Refused closes are counted as well.
    EXPECT_EQ(state.call_counts[187], 3u);
}

TEST_F(Objects, KeepsAnObjectWhileAReferenceOrAnotherHandleHoldsIt)
{
    Xbox::State& state = build();
    std::uint32_t object = 0;
    const std::uint32_t handle = open_object(state, ObjectKind::event, object);
    const std::uint32_t page = object & 0x0FFFF000;
    const std::uint32_t second = state.new_handle(state.objects.at(object));
    // Stands for a hold by the kernel itself, which keeps the object after both handles are
    // closed.
    state.native_references[object] = 1;

    EXPECT_EQ(kernel.call(187, {handle}), 0u);
    EXPECT_EQ(kernel.call(187, {second}), 0u);
    EXPECT_EQ(state.objects.count(object), 1u);
    // Bit 0 is the first slot of the page, still in use.
    EXPECT_EQ(state.object_slabs.at(page), 1u);

    // Lowering the count frees nothing by itself; release_object_id has to be called to notice
    // that no holder is left. It then drops the object, its reference entry and, as this was the
    // only slot, the page.
    state.native_references[object] = 0;
    state.release_object_id(object);
    EXPECT_EQ(state.objects.count(object), 0u);
    EXPECT_EQ(state.native_references.count(object), 0u);
    EXPECT_EQ(state.object_slabs.count(page), 0u);
    EXPECT_EQ(state.allocations.count(page), 0u);
}

TEST_F(Objects, FreesASlabPageWithItsLastSlot)
{
    Xbox::State& state = build();
    std::vector<std::uint32_t> handles;
    std::vector<std::uint32_t> objects;
    // 32 slots of 128 bytes fill a 4096-byte page, so the 33rd object forces a second one.
    for (int i = 0; i < 33; ++i) {
        std::uint32_t object = 0;
        handles.push_back(open_object(state, ObjectKind::event, object));
        objects.push_back(object);
    }
    const std::uint32_t page = objects[0] & 0x0FFFF000;
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(objects[i], (page + 128u * i) | 0x80000000) << i;
    EXPECT_NE(objects[32] & 0x0FFFF000, page);
    EXPECT_EQ(state.object_slabs.at(page), 0xFFFFFFFFu);

    for (int i = 0; i < 31; ++i)
        kernel.call(187, {handles[i]});
    // The slab mask has one bit per slot. With slots 0 to 30 freed only bit 31 remains, and that
    // is enough to keep the page.
    EXPECT_EQ(state.object_slabs.at(page), 0x80000000u);
    EXPECT_EQ(state.allocations.count(page), 1u);
    kernel.call(187, {handles[31]});
    EXPECT_EQ(state.object_slabs.count(page), 0u);
    EXPECT_EQ(state.allocations.count(page), 0u);

    // The freed page is gone; the next slot comes from the page that is left.
    std::uint32_t reused = 0;
    open_object(state, ObjectKind::event, reused);
    EXPECT_NE(reused & 0x0FFFF000, page);
}

TEST_F(Objects, ReleasesAnObjectWithAnAllocationOfItsOwn)
{
    Xbox::State& state = build();
    // This object starts its own allocation and sits in no slab, so its release must free the
    // whole allocation, not clear a slot bit.
    const std::uint32_t body = state.allocate_ram_range(0x1000, 0, 4, 0, 0, 0xFFFFFFFF);
    const std::uint32_t object = body | 0x80000000;
    Entry entry{ObjectKind::semaphore, object, nullptr, {}};
    state.objects.emplace(object, entry);
    kernel.call(187, {state.new_handle(entry)});
    EXPECT_EQ(state.allocations.count(body), 0u);
}

TEST_F(Objects, ClosingAThreadHandleLeavesTheThreadAlone)
{
    Xbox::State& state = build();
    const std::uint32_t thread_object = state.allocate_ram_range(0x1000, 0, 4, 0, 0, 0xFFFFFFFF) | 0x80000000;
    // A thread's memory must outlive its handle, since the thread may go on running after the game
    // closes it.
    const std::uint32_t handle = state.new_handle({ObjectKind::thread, thread_object, nullptr, {}});
    EXPECT_EQ(kernel.call(187, {handle}), 0u);
    EXPECT_EQ(state.allocations.count(thread_object & 0x0FFFFFFF), 1u);
}

TEST_F(Objects, TracesClosedFilesOnTheHardDiskOnly)
{
    Xbox::State& state = build(true);
    auto file = std::make_shared<Xbox::State::OpenFile>();
    file->guest_path = "\\Device\\Harddisk0\\Partition1\\UDATA\\save.dat";
    std::uint32_t object = 0;
    const std::uint32_t handle = open_object(state, ObjectKind::file, object, file);
    // A second handle and two native references keep the object open, and the close is still
    // traced.
    state.new_handle(state.objects.at(object));
    state.native_references[object] = 2;
    EXPECT_EQ(kernel.call(187, {handle}), 0u);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "{\"type\":\"storage_io\",\"ordinal\":187,\"path\":\"\\\\Device\\\\Harddisk0\\\\Partition1"
              "\\\\UDATA\\\\save.dat\",\"status\":\"0x00000000\",\"bytes\":2,\"requested\":0,"
              "\"options_or_class\":0,\"offset\":0,\"callsite\":\"0x00012345\"}");
    EXPECT_EQ(state.storage_history.back().callsite, guest_return_address);

    auto disc = std::make_shared<Xbox::State::OpenFile>();
    disc->guest_path = "\\Device\\CdRom0\\default.xbe";
    const std::uint32_t disc_handle = open_object(state, ObjectKind::file, object, disc);
    EXPECT_EQ(kernel.call(187, {disc_handle}), 0u);
    EXPECT_EQ(lines.size(), 1u);

    // The folded form decides; the line keeps the path as the game wrote it.
    const std::string written = "/device/harddisk0/partition1/x";
    // Slashes and letter case are folded before the path is compared with the hard disk prefix.
    // The offset of 0x100000000 checks that it is printed with more than 32 bits.
    Xbox::record_storage_io(state, kernel.cpu, 219, 0xC0000011, 5, written, 9, 16, 0x100000000ull, 0x1234);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("\"path\":\"/device/harddisk0/partition1/x\""), std::string::npos);
    EXPECT_NE(lines[1].find("\"status\":\"0xC0000011\""), std::string::npos);
    EXPECT_NE(lines[1].find("\"offset\":4294967296"), std::string::npos);
    // This is the shortest path that still counts as hard disk; the next one lacks its last
    // letter. Only one of the two calls adds a line, from 2 to 3.
    Xbox::record_storage_io(state, kernel.cpu, 219, 0, 0, "\\Device\\Harddisk", 0, 0, 0, 0);
    Xbox::record_storage_io(state, kernel.cpu, 219, 0, 0, "\\Device\\Harddis", 0, 0, 0, 0);
    EXPECT_EQ(lines.size(), 3u);
}

TEST_F(Objects, KeepsTheLatest64StorageRecordsWhenBudgeted)
{
    Xbox::State& state = build(false, false);
    // The 65th record pushes out the one with 0 bytes, so the history runs from 1 to 64.
    for (std::uint32_t i = 0; i < 65; ++i)
        Xbox::record_storage_io(state, kernel.cpu, 219, 0, i, "\\Device\\CdRom0\\a", 0, 0, 0, 0);
    ASSERT_EQ(state.storage_history.size(), 64u);
    EXPECT_EQ(state.storage_history.front().bytes, 1u);
    EXPECT_EQ(state.storage_history.back().bytes, 64u);
    // Disc paths with tracing off write no lines, though the history is still kept.
    EXPECT_TRUE(lines.empty());

    KernelFixture unbudgeted;
    Xbox::State& other = unbudgeted.build();
    other.unbudgeted = true;
    Xbox::record_storage_io(other, unbudgeted.cpu, 219, 0, 0, "\\Device\\CdRom0\\a", 0, 0, 0, 0);
    // An unbudgeted state keeps no history unless the host asks for it with keep_storage_history.
    EXPECT_TRUE(other.storage_history.empty());
    other.host.keep_storage_history = true;
    Xbox::record_storage_io(other, unbudgeted.cpu, 219, 0, 0, "\\Device\\CdRom0\\a", 0, 0, 0, 0);
    EXPECT_EQ(other.storage_history.size(), 1u);
}

} // namespace
} // namespace qorn::test
