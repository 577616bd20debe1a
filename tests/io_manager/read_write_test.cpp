// Reads and writes: synchronous files with their position, and the queue of background
// requests with its completion poll, disc cache, events, APCs and references.
#include <atomic>
#include <deque>
#include <latch>
#include <memory>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "host/file.h"
#include "io_fixture.h"
#include "kernel/event_log.h"
#include "runtime/exceptions.h"
#include "support/synthetic_target.h"

namespace qorn::test {
namespace {

namespace fs = std::filesystem;

// The text repeats every 23 bytes, which shares no factor with sector or page sizes, so data from
// a wrong offset shows: offset 0 holds 'a', 512 holds 'g' and 1000 holds 'l'.
std::string pattern(std::size_t size)
{
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>('a' + i % 23);
    return text;
}

// A dialog script of non-zero bytes, so that the corrections show.
std::vector<std::uint8_t> script()
{
    std::vector<std::uint8_t> bytes(5000);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(1 + i % 251);
    return bytes;
}

// 5000 bytes end in the middle of a 2048-byte sector, which gives short reads at the end of the
// file. 8192 bytes are four whole sectors, for aligned transfers. The script's file name matches
// an entry in the fixture's patch table, which the subtitle test relies on.
XisoBuilder transfer_disc()
{
    XisoBuilder disc;
    disc.add_file("media/intro.bin", pattern(5000));
    disc.add_file("big.bin", pattern(8192));
    disc.add_file("dlg/scn3_e.bin", script());
    return disc;
}

// The routine and context are only compared in the thread's APC queue. The tests do not run the
// routine.
constexpr std::uint32_t routine = 0x00401000;
constexpr std::uint32_t context = 0x1234;

// Gives each test a disc with known contents and collects the event lines that the kernel writes.
// Background transfers finish in two steps: a worker ends the host transfer, and a later poll of
// the state makes the result visible to the guest. complete_all does both.
struct Transfers : ::testing::Test {
    void SetUp() override
    {
        previous = Xbox::set_event_line_writer([this](std::string_view line) { lines.emplace_back(line); });
    }
    // The writer captures this fixture, so the previous one must be back before lines is
    // destroyed. io is declared first and goes last, so its own teardown already uses the restored
    // writer.
    void TearDown() override { Xbox::set_event_line_writer(std::move(previous)); }

    // Finishes every background transfer, then lets the kernel see them.
    static void complete_all_of(IoFixture& fixture)
    {
        for (Xbox::AsyncFileRequest& slot : fixture.state().async_file_requests) {
            // Polling the host side changes nothing the guest can see, so waiting here is separate
            // from the completion below. The loop ends only if the worker can finish: a test that
            // blocks workers in a fault hook must let them go first.
            if (slot.in_use)
                while (!host::AsyncFileIo::poll(slot.overlapped).finished)
                    std::this_thread::yield();
        }
        fixture.state().poll_async_io();
    }
    void complete_all() { complete_all_of(io); }
    std::string storage_file(std::string_view name) { return "\\Device\\Harddisk0\\Partition1\\UDATA\\" + std::string(name); }

    IoFixture io{transfer_disc()};
    Xbox::GuestThread* thread = io.thread;
    std::vector<std::string> lines;
    Xbox::EventLineWriter previous;
};

TEST_F(Transfers, ReadsASynchronousDiscFileFromItsPosition)
{
    const OpenResult file = io.open("D:\\media\\intro.bin");
    const std::uint32_t buffer = io.allocate(8192);
    std::uint32_t block = 0;
    // A length of 0 succeeds with no bytes, while a read that starts at the end of the file is an
    // error.
    EXPECT_EQ(io.read(file.handle, {buffer, 0, 0}, block), 0u);
    EXPECT_EQ(io.information_of(block), 0u);
    EXPECT_EQ(io.read(file.handle, {buffer, 10, 5000}, block), 0xC0000011u);
    // From 4990 only 10 of the 100 bytes remain. The read succeeds with 10 and leaves the position
    // at 5000.
    EXPECT_EQ(io.read(file.handle, {buffer, 100, 4990}, block), 0u);
    EXPECT_EQ(io.information_of(block), 10u);
    EXPECT_EQ(io.read_bytes(buffer, 10), pattern(5000).substr(4990));
    EXPECT_EQ(io.state().handles.at(file.handle).open_file->position, 5000u);

    const OpenResult again = io.open("D:\\media\\intro.bin");
    // An offset of -2 means the current position, the same as passing no offset. The new handle
    // starts at 0, so the two reads take bytes 0 to 5 and 6 to 11.
    EXPECT_EQ(io.read(again.handle, {buffer, 6, -2}, block), 0u);
    EXPECT_EQ(io.read(again.handle, {buffer + 6, 6}, block), 0u);
    EXPECT_EQ(io.read_bytes(buffer, 12), pattern(12));
    const std::uint32_t object = io.file_object(again.handle);
    // The position is mirrored in the guest's file object and must follow each synchronous read.
    EXPECT_EQ(io.kernel.load32(object + 20), 12u);
    EXPECT_EQ(io.kernel.load32(object + 16), 0u);
    // An error is written to the status block and signals, but queues no APC.
    EXPECT_EQ(io.read(again.handle, {buffer, 1, 5000, 0, routine, context}, block), 0xC0000011u);
    EXPECT_TRUE(thread->user_apcs.empty());
    EXPECT_EQ(io.read(again.handle, {buffer, 1, 0, 0, routine, context}, block), 0u);
    ASSERT_EQ(thread->user_apcs.size(), 1u);
    // The APC's argument is the address of the status block of the request that queued it.
    EXPECT_EQ(thread->user_apcs[0].argument, block);
}

TEST_F(Transfers, RefusesWhatADiscFileOrADirectoryCannotDo)
{
    // Option 0x8 demands whole sectors for both offset and length. On the disc a sector is 2048
    // bytes, so an offset of 512 fails here although it would do on storage.
    const OpenResult file = io.open("D:\\big.bin", access_read, synchronous | 0x8);
    const OpenResult directory = io.open("D:\\media");
    const std::uint32_t buffer = io.allocate(8192);
    std::uint32_t block = 0;
    // Four bytes are not a whole sector either, so this status shows that the disc's refusal comes
    // before the check of the length.
    EXPECT_EQ(io.write(file.handle, {buffer, 4, 0}, block), 0xC00000A2u);
    EXPECT_EQ(io.write(directory.handle, {buffer, 4, 0}, block), 0xC00000BAu);
    EXPECT_EQ(io.read(directory.handle, {buffer, 4, 0}, block), 0xC00000BAu);
    EXPECT_EQ(io.read(file.handle, {buffer, 4096, 2048}, block), 0u);
    EXPECT_EQ(io.information_of(block), 4096u);
    EXPECT_EQ(io.read(file.handle, {buffer, 4096, 512}, block), 0xC000000Du);
    EXPECT_EQ(io.read(file.handle, {buffer, 100, 0}, block), 0xC000000Du);
    EXPECT_EQ(io.read(file.handle, {buffer, 1, -5}, block), 0xC000000Du);
    EXPECT_EQ(io.read(0x777, {buffer, 1, 0}, block), 0xC0000008u);
    EXPECT_EQ(io.status_of(block), 0xC0000008u);
    std::uint32_t event_object = 0;
    // A file handle passed as the event is refused before the length is looked at: one byte would
    // otherwise have given 0xC000000D.
    EXPECT_EQ(io.read(file.handle, {buffer, 1, 0, file.handle}, block), 0xC0000008u);
    EXPECT_EQ(io.read(file.handle, {buffer, 2048, 0, io.event(event_object)}, block), 0u);
    // The word after the event's header is its signal state. A synchronous read that succeeds sets
    // it too.
    EXPECT_EQ(io.kernel.load32(event_object + 4), 1u);
}

TEST_F(Transfers, WritesAndReadsASynchronousStorageFile)
{
    // On storage the same option 0x8 works in units of 512 bytes: 1024 passes and 100 does not.
    const OpenResult file = io.create(storage_file("save.bin"), access_all, 2, synchronous | 0x8);
    ASSERT_EQ(file.status, 0u);
    const std::uint32_t data = io.bytes(pattern(1024));
    std::uint32_t block = 0;
    EXPECT_EQ(io.write(file.handle, {data, 1024, 0}, block), 0u);
    EXPECT_EQ(io.information_of(block), 1024u);
    EXPECT_EQ(io.write(file.handle, {data, 100, 0}, block), 0xC000000Du);
    const std::uint32_t buffer = io.allocate(1024);
    EXPECT_EQ(io.read(file.handle, {buffer, 512, 512}, block), 0u);
    EXPECT_EQ(io.read_bytes(buffer, 512), pattern(1024).substr(512));
    EXPECT_EQ(io.read(file.handle, {buffer, 512, 1024}, block), 0xC0000011u);

    // This access has the append right but no plain write right. The offset of 0 is then ignored
    // and each write goes to the end, so "abc" and "de" give "abcde" and not "dec".
    const OpenResult appender = io.create(storage_file("log.txt"), 0x00100004, 2);
    EXPECT_EQ(io.write(appender.handle, {io.bytes("abc"), 3, 0}, block), 0u);
    EXPECT_EQ(io.write(appender.handle, {io.bytes("de"), 2, 0}, block), 0u);
    EXPECT_EQ(io.write(file.handle, {io.bytes("\n"), 1, -1}, block), 0xC000000Du);  // not a multiple of 512
    EXPECT_EQ(read_file(io.state().storage_root / "UDATA" / "log.txt"),
              std::vector<std::uint8_t>({'a', 'b', 'c', 'd', 'e'}));
    const OpenResult reader = io.open(storage_file("log.txt"));
    EXPECT_EQ(io.write(reader.handle, {data, 1, 0}, block), 0xC0000022u);
}

TEST_F(Transfers, BackgroundAppendsInFlightTogetherEachLandAtTheEnd)
{
    // Two background handles with two requests each, all queued before any completes.
    const OpenResult first = io.create(storage_file("journal.txt"), 0x00100004, 2, 0);
    const OpenResult second = io.open(storage_file("journal.txt"), 0x00100004, 0);
    ASSERT_EQ(first.status, 0u);
    ASSERT_EQ(second.status, 0u);
    std::uint32_t blocks[4] = {};
    // Options of 0 make the handle a background one, and 0x103 means pending. Each append gets its
    // place when it is queued, not when it runs: "ab" at 0, "cde" at 2, "f" at 5 and "ghij" at 6.
    // If a request took the file's size when a worker reached it, two of them could land on the
    // same bytes.
    EXPECT_EQ(io.write(first.handle, {io.bytes("ab"), 2, 0}, blocks[0]), 0x103u);
    EXPECT_EQ(io.write(second.handle, {io.bytes("cde"), 3, 0}, blocks[1]), 0x103u);
    EXPECT_EQ(io.write(first.handle, {io.bytes("f"), 1, 0}, blocks[2]), 0x103u);
    EXPECT_EQ(io.write(second.handle, {io.bytes("ghij"), 4, -1}, blocks[3]), 0x103u);
    // A synchronous append meanwhile goes after them too.
    const OpenResult third = io.open(storage_file("journal.txt"), 0x00100004);
    std::uint32_t synchronous_block = 0;
    // The four appends before it have claimed 10 bytes, so "k" goes to offset 10 whether or not
    // the workers have written them yet.
    EXPECT_EQ(io.write(third.handle, {io.bytes("k"), 1, 0}, synchronous_block), 0u);
    complete_all();
    for (const std::uint32_t block : blocks)
        EXPECT_EQ(io.status_of(block), 0u);
    EXPECT_EQ(read_file(io.state().storage_root / "UDATA" / "journal.txt"),
              std::vector<std::uint8_t>({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k'}));
}

TEST_F(Transfers, CompletesABackgroundReadOnlyAtThePoll)
{
    const OpenResult file = io.open("D:\\media\\intro.bin", access_read, 0);
    ASSERT_EQ(file.status, 0u);
    std::uint32_t event_object = 0;
    const std::uint32_t event = io.event(event_object);
    // The event is signalled by hand first, so that the 0 expected after the read proves that
    // queuing resets it.
    io.kernel.store32(event_object + 4, 1);
    const std::uint32_t buffer = io.allocate(4096);
    std::uint32_t block = 0;
    ASSERT_EQ(io.read(file.handle, {buffer, 3000, 1000, event, routine, context}, block), 0x103u);
    const std::uint32_t object = io.file_object(file.handle);
    // The worker may well be done by now. The block still says pending and no APC is queued,
    // because nothing but the poll publishes a result.
    EXPECT_EQ(io.status_of(block), 0x103u);
    EXPECT_EQ(io.kernel.load32(object + 60), 0u);
    EXPECT_EQ(io.kernel.load32(event_object + 4), 0u);
    EXPECT_EQ(io.state().async_requests_in_flight, 1u);
    // The request holds a reference to the file and to the event, so closing their handles cannot
    // free them while it is in flight.
    EXPECT_EQ(io.state().native_references[object], 1u);
    EXPECT_EQ(io.state().native_references[event_object], 1u);
    EXPECT_TRUE(thread->user_apcs.empty());

    complete_all();
    EXPECT_EQ(io.status_of(block), 0u);
    EXPECT_EQ(io.information_of(block), 3000u);
    EXPECT_EQ(io.read_bytes(buffer, 3000), pattern(5000).substr(1000, 3000));
    EXPECT_EQ(io.kernel.load32(object + 60), 1u);
    EXPECT_EQ(io.kernel.load32(event_object + 4), 1u);
    ASSERT_EQ(thread->user_apcs.size(), 1u);
    EXPECT_EQ(thread->user_apcs[0].routine, routine);
    EXPECT_EQ(thread->user_apcs[0].context, context);
    EXPECT_EQ(io.state().async_requests_in_flight, 0u);
    // Indexing with brackets would add a missing entry as 0, so this accepts both a count of 0 and
    // a count already erased.
    EXPECT_EQ(io.state().native_references[object], 0u);
    // A background read works from its own offset and leaves the file's position alone.
    EXPECT_EQ(io.state().handles.at(file.handle).open_file->position, 0u);
    // The newest record is the completion. It still carries the call site and offset of the read
    // that queued it.
    const Xbox::StorageIoRecord& record = io.state().storage_history.back();
    EXPECT_EQ(record.ordinal, 219u);
    EXPECT_EQ(record.bytes, 3000u);
    EXPECT_EQ(record.callsite, guest_return_address);
    EXPECT_EQ(record.offset, 1000u);
}

// What another program may do to the disc image right after its check: put another file of
// its size, or a pipe, in its place.
bool replace_with_pipe = false;

// The hook is called for files that the host layer has checked, so any other name is left alone.
void replace_checked_disc(const fs::path& path)
{
    if (path.filename() != "disc.iso")
        return;
    // The replacement is made under another name in the same folder and then renamed over the
    // image, so the path changes in one step and the file that was opened keeps its contents.
    // Filled with 'z', the new file would show at once in any read that opened the path again.
    const fs::path other = fs::path(path) += ".other";
    if (replace_with_pipe)
        ASSERT_EQ(::mkfifo(other.c_str(), 0600), 0);
    else
        write_file(other, std::string(fs::file_size(path), 'z'));
    fs::rename(other, path);
}

// The hook is global to the process. Removing it in the destructor keeps it out of later tests
// even when an assertion leaves the block early.
struct CheckedFileHook {
    explicit CheckedFileHook(host::UserFileChecked hook) { host::replace_user_file_checked(hook); }
    ~CheckedFileHook() { host::replace_user_file_checked(nullptr); }
};

TEST_F(Transfers, BackgroundDiscReadsReachTheImageThatWasChecked)
{
    for (const bool pipe : {false, true}) {
        replace_with_pipe = pipe;
        // The fixture is built while the hook is in place but must outlive it, so an optional is
        // filled inside the block.
        std::optional<IoFixture> replaced;
        {
            const CheckedFileHook hook(&replace_checked_disc);
            replaced.emplace(transfer_disc());
        }
        IoFixture& fixture = *replaced;
        ASSERT_EQ(fs::is_fifo(fixture.kernel.folder / "disc.iso"), pipe) << "the image was replaced";

        const OpenResult file = fixture.open("D:\\media\\intro.bin", access_read, 0);
        ASSERT_EQ(file.status, 0u);
        const std::uint32_t buffer = fixture.allocate(16);
        std::uint32_t block = 0;
        // Reading the original pattern proves that background transfers use the image opened at
        // the check. Opening the path again would give 'z', or wait on the pipe for a writer.
        ASSERT_EQ(fixture.read(file.handle, {buffer, 16, 1000}, block), 0x103u);
        complete_all_of(fixture);
        EXPECT_EQ(fixture.status_of(block), 0u) << pipe;
        EXPECT_EQ(fixture.read_bytes(buffer, 16), pattern(5000).substr(1000, 16)) << pipe;
    }
}

TEST_F(Transfers, TracesAQueuedTransferWhenItIsMadeAndKeepsItsCompletionInTheHistory)
{
    IoFixture traced(transfer_disc(), true, provider([](Xbox::HostProvider& host) { host.trace_storage = true; }));
    const OpenResult file = traced.create(storage_file("save.bin"), access_all, 2, 0);
    ASSERT_EQ(file.status, 0u);
    // Creating the file was traced as well, so its line is dropped and the count below covers the
    // transfer alone.
    lines.clear();
    std::uint32_t block = 0;
    ASSERT_EQ(traced.write(file.handle, {traced.bytes("saved"), 5, 0}, block), 0x103u);
    complete_all_of(traced);
    EXPECT_EQ(traced.status_of(block), 0u);
    // One line for the whole transfer: it was written at queuing, with status 0x103 and no bytes.
    // The completion adds a record to the history but no line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"type\":\"storage_io\",\"ordinal\":236,"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("\"status\":\"0x00000103\",\"bytes\":0,"), std::string::npos) << lines[0];
    const std::deque<Xbox::StorageIoRecord>& history = traced.state().storage_history;
    ASSERT_GE(history.size(), 2u);
    EXPECT_EQ(history[history.size() - 2].status, 0x103u);
    const Xbox::StorageIoRecord& completion = history.back();
    EXPECT_EQ(completion.ordinal, 236u);
    EXPECT_EQ(completion.status, 0u);
    EXPECT_EQ(completion.bytes, 5u);
    EXPECT_EQ(completion.callsite, guest_return_address);
}

TEST_F(Transfers, ServesARepeatedDiscReadFromTheCacheWithoutHostIo)
{
    // Service 37 sets the size of the disc cache in pages of 4096 bytes, so 4 gives a ring of
    // 16384.
    ASSERT_EQ(io.kernel.call(37, {4}), 0u);
    const OpenResult file = io.open("D:\\media\\intro.bin", access_read, 0);
    const std::uint32_t buffer = io.allocate(4096);
    std::uint32_t block = 0;
    ASSERT_EQ(io.read(file.handle, {buffer, 2000, 100}, block), 0x103u);
    complete_all();
    // The finished read leaves one cached range, which covers bytes 100 to 2099 of the file.
    ASSERT_EQ(io.state().file_system_cache.ranges.size(), 1u);

    // From here any transfer that reaches a worker fails with host error 5, so a read that
    // succeeds cannot have used the host.
    io.state().async_io.set_fault_injection([](const host::AsyncTransfer&) { return std::optional<std::uint32_t>(5); });
    const std::uint32_t second = io.allocate(4096);
    // Bytes 1000 to 1499 lie inside the cached range. The read completes within the call and
    // returns 0, not 0x103, even on a background handle.
    EXPECT_EQ(io.read(file.handle, {second, 500, 1000}, block), 0u);
    EXPECT_EQ(io.information_of(block), 500u);
    EXPECT_EQ(io.read_bytes(second, 500), pattern(5000).substr(1000, 500));
    EXPECT_EQ(io.state().async_requests_in_flight, 0u);
    // A range the cache does not hold goes to the host.
    EXPECT_EQ(io.read(file.handle, {second, 500, 3000, 0, routine, context}, block), 0x103u);
    complete_all();
    // Host error 5 became this guest status. The file offset 3000 lies beyond the cached range, so
    // the request did go to a worker.
    EXPECT_EQ(io.status_of(block), 0xC0000022u);
    // A queued request's completion APC is queued whatever the status.
    EXPECT_EQ(thread->user_apcs.size(), 1u);
}

TEST_F(Transfers, WrapsTheDiscCacheAndDropsTheRangesItOverwrites)
{
    ASSERT_EQ(io.kernel.call(37, {1}), 0u);
    const Xbox::FileSystemCache& cache = io.state().file_system_cache;
    const OpenResult file = io.open("D:\\big.bin", access_read, 0);
    // Cached ranges are keyed by their offset in the image, not in the file, so the start of the
    // file has to be added.
    const std::uint64_t start = std::uint64_t{io.disc_image.sector_of("big.bin")} * 2048;
    const std::uint32_t buffer = io.allocate(8192);
    std::uint32_t block = 0;
    ASSERT_EQ(io.read(file.handle, {buffer, 1000, 0}, block), 0x103u);
    ASSERT_EQ(io.read(file.handle, {buffer + 1000, 2000, 1000}, block), 0x103u);
    complete_all();
    ASSERT_EQ(cache.ranges.size(), 2u);
    // The two reads take ring bytes 0 to 999 and 1000 to 2999.
    EXPECT_EQ(cache.next_write, 3000u);

    // 1500 bytes do not fit after 3000 of 4096: they go to 0 and push out the first range.
    ASSERT_EQ(io.read(file.handle, {buffer, 1500, 4000}, block), 0x103u);
    complete_all();
    // The new range takes ring bytes 0 to 1499. That overlaps both old ranges, 0 to 999 and 1000
    // to 2999, so neither may stay listed and the new one stands alone.
    ASSERT_EQ(cache.ranges.size(), 1u);
    EXPECT_EQ(cache.ranges[0].image_offset, start + 4000);
    EXPECT_EQ(cache.ranges[0].ring_offset, 0u);
    EXPECT_EQ(cache.next_write, 1500u);

    // More than the whole ring: served, not kept.
    ASSERT_EQ(io.read(file.handle, {buffer, 5000, 0}, block), 0x103u);
    complete_all();
    EXPECT_EQ(io.information_of(block), 5000u);
    EXPECT_EQ(cache.ranges.size(), 1u);
    // The oversized read evicted nothing and did not move the write position.
    EXPECT_EQ(cache.next_write, 1500u);
}

TEST_F(Transfers, CompletesEmptyAndEndOfFileRequestsAtOnce)
{
    const OpenResult file = io.open("D:\\media\\intro.bin", access_read, 0);
    const std::uint32_t buffer = io.allocate(16);
    std::uint32_t event_object = 0;
    const std::uint32_t event = io.event(event_object);
    std::uint32_t block = 0;
    // A read of no bytes never becomes a request, but a guest waiting on the event or on the file
    // must still wake, so both are signalled within the call.
    EXPECT_EQ(io.read(file.handle, {buffer, 0, 0, event}, block), 0u);
    EXPECT_EQ(io.kernel.load32(event_object + 4), 1u);
    EXPECT_EQ(io.kernel.load32(io.file_object(file.handle) + 60), 1u);
    // The end of the file is known when the read is made, so the error is returned directly and
    // takes no slot.
    EXPECT_EQ(io.read(file.handle, {buffer, 4, 5000}, block), 0xC0000011u);
    EXPECT_EQ(io.state().async_requests_in_flight, 0u);
}

TEST_F(Transfers, ReportsHostErrorsOfBackgroundRequestsAndFreesTheirSlots)
{
    const OpenResult file = io.create(storage_file("async.bin"), access_all, 2, 0);
    ASSERT_EQ(file.status, 0u);
    const std::uint32_t data = io.bytes("0123456789");
    std::uint32_t block = 0;
    ASSERT_EQ(io.write(file.handle, {data, 10, 0, 0, routine, context}, block), 0x103u);
    complete_all();
    EXPECT_EQ(io.status_of(block), 0u);
    EXPECT_EQ(read_file(io.state().storage_root / "UDATA" / "async.bin").size(), 10u);
    EXPECT_EQ(thread->user_apcs.size(), 1u);

    // The injected value is a host error code. Code 87 has a guest status of its own, and the APC
    // still arrives, which takes the count to 2.
    io.state().async_io.set_fault_injection([](const host::AsyncTransfer&) { return std::optional<std::uint32_t>(87); });
    ASSERT_EQ(io.write(file.handle, {data, 10, 0, 0, routine, context}, block), 0x103u);
    complete_all();
    EXPECT_EQ(io.status_of(block), 0xC000000Du);
    EXPECT_EQ(thread->user_apcs.size(), 2u);

    // A code outside the table neither ends the run nor keeps the slot.
    io.state().async_io.set_fault_injection([](const host::AsyncTransfer&) { return std::optional<std::uint32_t>(6); });
    ASSERT_EQ(io.read(file.handle, {data, 10, 0}, block), 0x103u);
    // Cleared here so that the one line expected below is the report of the unmapped code.
    lines.clear();
    complete_all();
    EXPECT_EQ(io.status_of(block), Xbox::status_unexpected_io_error);
    EXPECT_EQ(io.state().async_requests_in_flight, 0u);
    // The reference must be dropped on this path too, or the file object would outlive its last
    // handle.
    EXPECT_EQ(io.state().native_references[io.file_object(file.handle)], 0u);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Unmapped native file error 6"), std::string::npos);
}

TEST_F(Transfers, AcceptsThirtyTwoRequestsInFlightAndRefusesTheNext)
{
    const OpenResult file = io.open("D:\\big.bin", access_read, 0);
    const std::uint32_t buffer = io.allocate(33 * 16);
    std::uint32_t block = 0;
    // A slot is freed at the poll and not when its worker ends. Nothing polls in this loop, so all
    // 32 stay taken however fast the workers are, and the result does not depend on timing.
    for (std::uint32_t i = 0; i < 32; ++i)
        ASSERT_EQ(io.read(file.handle, {buffer + 16 * i, 16, 16 * i}, block), 0x103u);
    EXPECT_EQ(io.state().async_requests_in_flight, 32u);
    // A full queue ends in a boundary and not in a status for the guest. The refused read must
    // leave the 32 queued ones intact, which the comparison at the end checks.
    try {
        io.read(file.handle, {buffer + 16 * 32, 16, 0}, block);
        ADD_FAILURE() << "no boundary";
    } catch (const NativeBoundary& boundary) {
        EXPECT_NE(std::string(boundary.what()).find("native asynchronous file queue exceeds 32 requests"),
                  std::string::npos);
    }
    complete_all();
    EXPECT_EQ(io.state().async_requests_in_flight, 0u);
    // The reads filled 32 neighbouring pieces of 16 bytes, which together are the first 512 bytes
    // of the file.
    EXPECT_EQ(io.read_bytes(buffer, 16 * 32), pattern(512));
}

TEST_F(Transfers, KeepsAClosedFileUntilItsRequestCompletes)
{
    const OpenResult file = io.open("D:\\media\\intro.bin", access_read, 0);
    const std::uint32_t object = io.file_object(file.handle);
    const std::uint32_t buffer = io.allocate(64);
    std::uint32_t block = 0;
    ASSERT_EQ(io.read(file.handle, {buffer, 64, 0}, block), 0x103u);
    EXPECT_EQ(io.kernel.call(187, {file.handle}), 0u);
    // The handle is gone, but the reference held by the request keeps the object until the poll.
    // Then the object and its reference count are both erased.
    EXPECT_EQ(io.state().objects.count(object), 1u);
    complete_all();
    EXPECT_EQ(io.status_of(block), 0u);
    EXPECT_EQ(io.state().objects.count(object), 0u);
    EXPECT_EQ(io.state().native_references.count(object), 0u);
}

// Holds every worker of the state, so that later requests wait in the queue.
struct HeldWorkers {
    // Installs a fault hook in which workers wait, then queues one read for each of four workers.
    // On return all four are inside the hook, so a further request has to stay in the queue. The
    // hook uses this object's members, which is why the destructor must finish the transfers
    // before it removes the hook.
    HeldWorkers(IoFixture& io, const OpenResult& file) : io(io)
    {
        io.state().async_io.set_fault_injection([this](const host::AsyncTransfer& transfer) -> std::optional<std::uint32_t> {
            // A transfer into the chosen buffer passes without touching the latches. Only the four
            // blocking reads may count entered down, because its count must not go below zero.
            if (transfer.data != free_to_run) {
                entered.count_down();
                release.wait();
            }
            return std::nullopt;
        });
        const std::uint32_t buffers = io.allocate(4 * 16);
        std::uint32_t block = 0;
        for (std::uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(io.read(file.handle, {buffers + 16 * i, 16, 0}, block), 0x103u);
        entered.wait();
    }
    // The workers leave the latches before they go.
    ~HeldWorkers()
    {
        // Release comes first, or the loop below would wait forever on workers held in the hook.
        // The loop polls only the host side, so the guest still sees the requests as pending until
        // the test calls complete_all.
        release.count_down();
        for (Xbox::AsyncFileRequest& slot : io.state().async_file_requests) {
            if (slot.in_use)
                while (!host::AsyncFileIo::poll(slot.overlapped).finished)
                    std::this_thread::yield();
        }
        io.state().async_io.set_fault_injection({});
    }

    IoFixture& io;
    std::latch entered{4};
    std::latch release{1};
    std::uint8_t* free_to_run = nullptr;
};

TEST_F(Transfers, CancelsARequestWhoseBufferTheGuestGivesBack)
{
    const OpenResult file = io.open("D:\\big.bin", access_read, 0);
    std::uint32_t block = 0;
    {
        // The block ends the hold before complete_all, which could not return while the workers
        // wait.
        HeldWorkers held(io, file);
        const std::uint32_t region = io.state().allocate_ram_range(0x1000, 0x1000, 4, 0, 0, 0xFFFFFFFF);
        ASSERT_NE(region, 0u);
        std::uint8_t* host = io.state().ram.host + region;
        // Names the buffer to the hook by its host address. The guest reads into the same memory
        // through its address with the top bit set.
        held.free_to_run = host;
        std::memset(host, 0x5A, 0x1000);
        ASSERT_EQ(io.read(file.handle, {region | 0x80000000, 256, 0, 0, routine, context}, block), 0x103u);
        // Giving the memory back cancels the queued read. It has not run, so the fill bytes are
        // unchanged, and a later transfer here would write into memory that may have a new owner.
        io.state().release_guest_allocation(region);
        EXPECT_EQ(host[0], 0x5A);
    }
    complete_all();
    // The cancellation reaches the guest at the poll like any other result, with no bytes and with
    // its APC. The four blocking reads passed no routine, so the one APC belongs to this request.
    EXPECT_EQ(io.status_of(block), 0xC0000120u);
    EXPECT_EQ(io.information_of(block), 0u);
    EXPECT_EQ(io.state().async_requests_in_flight, 0u);
    EXPECT_EQ(thread->user_apcs.size(), 1u);
}

TEST_F(Transfers, CancelsARequestIntoDecommittedVirtualMemory)
{
    const OpenResult file = io.open("D:\\big.bin", access_read, 0);
    const std::uint32_t base_pointer = io.allocate(4);
    const std::uint32_t size_pointer = io.allocate(4);
    io.kernel.store32(base_pointer, 0);
    io.kernel.store32(size_pointer, 0x10000);
    ASSERT_EQ(io.kernel.call(184, {base_pointer, 0, size_pointer, 0x3000, 4}), 0u);
    const std::uint32_t base = io.kernel.load32(base_pointer);
    std::uint32_t block = 0;
    {
        HeldWorkers held(io, file);
        // The buffer lies in the third page of the region. The call below decommits just that
        // page, so giving back part of an allocation is enough to cancel the request.
        ASSERT_EQ(io.read(file.handle, {base + 0x2000, 512, 0}, block), 0x103u);
        io.kernel.store32(size_pointer, 0x1000);
        io.kernel.store32(base_pointer, base + 0x2000);
        ASSERT_EQ(io.kernel.call(199, {base_pointer, size_pointer, 0x4000}), 0u);
    }
    complete_all();
    EXPECT_EQ(io.status_of(block), 0xC0000120u);
    EXPECT_EQ(io.state().async_requests_in_flight, 0u);
}

TEST_F(Transfers, LeavesNoTransferRunningAfterTeardown)
{
    // The hook holds a copy of this pointer, so its use count tells whether the hook is still
    // alive somewhere after the state is gone.
    const auto started = std::make_shared<std::atomic<int>>(0);
    io.state().async_io.set_fault_injection([started](const host::AsyncTransfer&) -> std::optional<std::uint32_t> {
        ++*started;
        return std::nullopt;
    });
    const OpenResult file = io.open("D:\\big.bin", access_read, 0);
    const std::uint32_t buffer = io.allocate(8192);
    std::uint32_t block = 0;
    for (std::uint32_t i = 0; i < 8; ++i)
        ASSERT_EQ(io.read(file.handle, {buffer + 1024 * i, 1024, 1024 * i}, block), 0x103u);
    // Destroys the state with up to eight reads unfinished. The guest memory belongs to the
    // fixture and outlives it, so the buffers can still be read.
    io.kernel.state.reset();
    // The workers went with the state: none of them still holds the injection.
    EXPECT_EQ(started.use_count(), 1);
    // A transfer that had started was finished whole; the others never touched their bytes.
    const std::string data = pattern(8192);
    // How many transfers start before the teardown depends on timing, so any number may be whole.
    // What must hold is that a chunk is complete or still zero, and that the complete ones match
    // the number started.
    int whole = 0;
    for (std::uint32_t i = 0; i < 8; ++i) {
        const std::string chunk = io.read_bytes(buffer + 1024 * i, 1024);
        if (chunk == data.substr(1024 * i, 1024))
            ++whole;
        else
            EXPECT_EQ(chunk, std::string(1024, '\0')) << "chunk " << i;
    }
    EXPECT_EQ(whole, started->load());
}

TEST_F(Transfers, LeavesARunningRequestForALaterPoll)
{
    std::latch release(1);
    // The hook refers to the local latch, so the request must be finished before the test returns.
    io.state().async_io.set_fault_injection([&](const host::AsyncTransfer&) -> std::optional<std::uint32_t> {
        release.wait();
        return std::nullopt;
    });
    const OpenResult file = io.open("D:\\big.bin", access_read, 0);
    const std::uint32_t buffer = io.allocate(64);
    std::uint32_t block = 0;
    ASSERT_EQ(io.read(file.handle, {buffer, 64, 64}, block), 0x103u);
    io.state().poll_async_io();
    io.state().poll_async_io();
    // Two polls passed over the held request: it is neither completed nor dropped, and it keeps
    // its slot.
    EXPECT_EQ(io.status_of(block), 0x103u);
    EXPECT_EQ(io.state().async_requests_in_flight, 1u);
    // This must come before complete_all, which waits for the worker that the latch is holding.
    release.count_down();
    complete_all();
    EXPECT_EQ(io.status_of(block), 0u);
    EXPECT_EQ(io.read_bytes(buffer, 64), pattern(128).substr(64));
}

TEST_F(Transfers, ReadsTheWholeDiscThroughTheVolume)
{
    const OpenResult volume = io.open("\\??\\D:");
    const std::uint32_t buffer = io.allocate(32);
    std::uint32_t block = 0;
    // Offsets on the volume count from the start of the image. 0x10000 is sector 32 of 2048 bytes,
    // where the disc's volume descriptor begins with this signature.
    ASSERT_EQ(io.read(volume.handle, {buffer, 20, 0x10000}, block), 0u);
    EXPECT_EQ(io.read_bytes(buffer, 20), "MICROSOFT*XBOX*MEDIA");
    // The size of the image is the first offset past its end. The cast is needed because braces do
    // not allow the narrowing conversion.
    EXPECT_EQ(io.read(volume.handle, {buffer, 1, static_cast<std::int64_t>(io.disc_image.bytes.size())}, block),
              0xC0000011u);
}

TEST_F(Transfers, CorrectsDialogScriptsOnEveryReadPathWhileTheSettingIsOn)
{
    const std::vector<std::uint8_t> original = script();
    // A patch applies only to a file with the expected size and hash, so the entry is pointed at
    // the synthetic script. Without this the bytes would never change and the test would have
    // nothing to compare.
    for (DialogScriptPatch& patch : io.kernel.knowledge.dialog_script_patches) {
        if (patch.name == "scn3_e.bin") {
            patch.expected_size = static_cast<std::uint32_t>(original.size());
            patch.expected_sha256 = sha256_text(original);
        }
    }
    const std::string plain(original.begin(), original.end());
    const std::uint32_t buffer = io.allocate(5000);
    std::uint32_t block = 0;
    const OpenResult synchronous_file = io.open("D:\\dlg\\scn3_e.bin");
    ASSERT_EQ(io.read(synchronous_file.handle, {buffer, 5000, 0}, block), 0u);
    EXPECT_EQ(io.read_bytes(buffer, 5000), plain);

    // The setting is read at each transfer, so it takes effect on a file that is already open.
    io.state().host.corrected_subtitles = true;
    ASSERT_EQ(io.read(synchronous_file.handle, {buffer, 5000, 0}, block), 0u);
    const std::string corrected = io.read_bytes(buffer, 5000);
    EXPECT_NE(corrected, plain);

    // Two pages make a ring of 8192 bytes, enough to keep the whole script of 5000 as one range.
    ASSERT_EQ(io.kernel.call(37, {2}), 0u);
    const OpenResult queued = io.open("D:\\dlg\\scn3_e.bin", access_read, 0);
    const std::uint32_t first = io.allocate(5000);
    ASSERT_EQ(io.read(queued.handle, {first, 5000, 0}, block), 0x103u);
    complete_all();
    EXPECT_EQ(io.read_bytes(first, 5000), corrected);
    // The cache keeps the disc's bytes; a read served from it is corrected again.
    const Xbox::FileSystemCache& cache = io.state().file_system_cache;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cache.view), 5000), plain);
    const std::uint32_t second = io.allocate(5000);
    // The status 0 on a background handle shows that this read came from the cache. Its bytes
    // match the corrected text, so the correction was applied once to the copy and not to the
    // cache.
    ASSERT_EQ(io.read(queued.handle, {second, 5000, 0}, block), 0u);
    EXPECT_EQ(io.read_bytes(second, 5000), corrected);
}

TEST_F(Transfers, QueuesCompletionApcsUpToTheLimitOfTheThread)
{
    // Starts one entry below the limit of 1024, so the next call fills the queue and the one after
    // it throws.
    thread->user_apcs.resize(1023);
    Xbox::queue_io_apc(thread, routine, context, 0x100, 0x1000);
    EXPECT_EQ(thread->user_apcs.size(), 1024u);
    EXPECT_THROW(Xbox::queue_io_apc(thread, routine, context, 0x100, 0x1000), NativeBoundary);
    // The queue is full here, yet neither call throws: a null routine and an ended thread both
    // return before the limit is checked, and nothing is added.
    Xbox::queue_io_apc(thread, 0, context, 0x100, 0x1000);
    thread->run_state = Xbox::run_ended;
    Xbox::queue_io_apc(thread, routine, context, 0x100, 0x1000);
    EXPECT_EQ(thread->user_apcs.size(), 1024u);
}

} // namespace
} // namespace qorn::test
