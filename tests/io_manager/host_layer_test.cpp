// The host side of the I/O manager: the error table, background transfers, and the storage
// tree with its case-insensitive lookup, containment, sharing and deletion.
#include <fcntl.h>
#include <latch>
#include <thread>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>

#include "host/async_file_io.h"
#include "host/file_error_codes.h"
#include "host/storage_tree.h"
#include "kernel/io/file_errors.h"
#include "support/temp_directory.h"

namespace qorn::test {
namespace {

namespace fs = std::filesystem;

// Exercises the host functions directly, with no guest kernel between, on real files in temporary
// directories. An errno becomes a host error code first and a guest status second, and the file
// functions return the host codes. Background transfers are structures owned by the caller, which
// worker threads fill in and the caller polls. An opened storage file also carries its sharing
// record, so assigning an empty value to it closes the file and lifts its restrictions. Several
// tests depend on the moment at which that happens.
TEST(FileErrorCodes, MapEveryErrnoThatTheFileServicesMeetToAGuestStatus)
{
    // Different errors may share a status: EACCES, EPERM and ELOOP all read as access denied.
    // ENOENT and ENOTDIR must stay apart, because a guest tells a missing name (0xC0000034) from a
    // missing path (0xC000003A).
    const std::pair<int, std::uint32_t> cases[] = {
        {ENOENT, 0xC0000034}, {ENOTDIR, 0xC000003A}, {EACCES, 0xC0000022}, {EPERM, 0xC0000022},
        {ELOOP, 0xC0000022},  {ENOMEM, 0xC0000017},  {EROFS, 0xC00000A2},  {EBUSY, 0xC0000043},
        {EEXIST, 0xC0000035}, {EINVAL, 0xC000000D},  {ENOSPC, 0xC000007F}, {EDQUOT, 0xC000007F},
        {ENAMETOOLONG, 0xC000000D}, {ENOTEMPTY, 0xC0000101}, {ECANCELED, 0xC0000120},
    };
    for (const auto& [error, status] : cases)
        EXPECT_EQ(Xbox::native_file_error_status(host::file_error_code(error)), status) << error;
    // Failures no status describes stay distinct from the mapped ones.
    EXPECT_EQ(host::file_error_code(EIO), host::error_io_device);
    EXPECT_EQ(host::file_error_code(EBADF), host::error_invalid_handle);
    EXPECT_EQ(host::file_error_code(EXDEV), host::error_general_failure);
}

// Gives each test its own ten-byte file, opened for reading and writing. The digits equal their
// offsets, so the bytes read show where a transfer began. TearDown closes the descriptor before
// the temporary directory is destroyed.
struct AsyncFiles : ::testing::Test {
    void SetUp() override
    {
        write_file(folder / "data", std::string_view("0123456789"));
        descriptor = ::open((folder / "data").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(descriptor, 0);
    }
    void TearDown() override { ::close(descriptor); }

    host::AsyncResult wait(host::AsyncFileIo& io, host::AsyncTransfer& transfer)
    {
        // Polling never blocks, so the loop yields between tries. It has no time limit: a transfer
        // that never finishes hangs the test. Polling again after the end gives the same result,
        // which is what the return relies on.
        while (!host::AsyncFileIo::poll(transfer).finished)
            std::this_thread::yield();
        return host::AsyncFileIo::poll(transfer);
    }

    TempDirectory folder;
    int descriptor = -1;
};

TEST_F(AsyncFiles, ReadsAndWritesInTheBackgroundAndReportsTheEndOfTheFile)
{
    host::AsyncFileIo io(2);
    std::uint8_t buffer[16] = {};
    host::AsyncTransfer read;
    read.descriptor = descriptor;
    // Only 4 of the 8 bytes asked for lie between offset 6 and the end at 10. A short read is a
    // success that reports the smaller count.
    read.offset = 6;
    read.data = buffer;
    read.length = 8;
    ASSERT_TRUE(io.submit(read));
    host::AsyncResult result = wait(io, read);
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(result.error, 0u);
    EXPECT_EQ(result.bytes, 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "6789");

    host::AsyncTransfer past_end;
    past_end.descriptor = descriptor;
    // Offset 10 is exactly the end, so not a single byte can be read. That is an error, unlike the
    // short read above.
    past_end.offset = 10;
    past_end.data = buffer;
    past_end.length = 1;
    ASSERT_TRUE(io.submit(past_end));
    result = wait(io, past_end);
    EXPECT_EQ(result.error, host::error_handle_end_of_file);
    EXPECT_EQ(result.bytes, 0u);

    const std::uint8_t text[] = {'a', 'b'};
    host::AsyncTransfer write;
    write.descriptor = descriptor;
    write.write = true;
    // Writing 2 bytes at 12 leaves a gap after the old end at 10 and makes the file 14 bytes long.
    write.offset = 12;
    // The same field serves reads and writes, so it points to non-const bytes. A write only takes
    // from them.
    write.data = const_cast<std::uint8_t*>(text);
    write.length = 2;
    ASSERT_TRUE(io.submit(write));
    result = wait(io, write);
    EXPECT_EQ(result.error, 0u);
    EXPECT_EQ(result.bytes, 2u);
    EXPECT_EQ(read_file(folder / "data").size(), 14u);
}

TEST_F(AsyncFiles, PollNeverWaitsAndCancelStopsWhatHasNotStarted)
{
    host::AsyncFileIo io(1);
    // The first latch tells the test that the worker has taken a transfer, and the second keeps
    // the worker there until the test lets go.
    std::latch entered(1);
    std::latch release(1);
    // The hook runs on the worker before the file is touched, and an empty result lets the
    // transfer go ahead. Only offset 0 is held, which is the first transfer and not the queued
    // one.
    io.set_fault_injection([&](const host::AsyncTransfer& transfer) -> std::optional<std::uint32_t> {
        if (transfer.offset == 0) {
            entered.count_down();
            release.wait();
        }
        return std::nullopt;
    });
    std::uint8_t first[4] = {};
    std::uint8_t second[4] = {};
    host::AsyncTransfer running;
    running.descriptor = descriptor;
    running.data = first;
    running.length = 4;
    host::AsyncTransfer queued;
    queued.descriptor = descriptor;
    queued.offset = 4;
    queued.data = second;
    queued.length = 4;
    ASSERT_TRUE(io.submit(running));
    // Waiting here makes the order certain: the single worker is busy before the second transfer
    // is queued.
    entered.wait();
    ASSERT_TRUE(io.submit(queued));

    EXPECT_FALSE(host::AsyncFileIo::poll(running).finished);
    // The only worker is held: the second transfer has not started and is cancelled at once.
    io.cancel_and_wait(queued);
    host::AsyncResult cancelled = host::AsyncFileIo::poll(queued);
    EXPECT_TRUE(cancelled.finished);
    EXPECT_EQ(cancelled.error, host::error_operation_aborted);
    // The buffer still holds its zero. Had the read run, the digit '4' would be here.
    EXPECT_EQ(second[0], 0);

    // The worker has to be released before the wait, which would otherwise poll forever.
    release.count_down();
    host::AsyncResult done = wait(io, running);
    EXPECT_EQ(done.bytes, 4u);
    EXPECT_EQ(first[0], '0');
}

TEST_F(AsyncFiles, AnInjectedFailureFinishesTheTransferWithItsCode)
{
    host::AsyncFileIo io(1);
    // The injected code comes back unchanged, and the untouched buffer shows that the hook's
    // answer replaces the read.
    io.set_fault_injection([](const host::AsyncTransfer&) { return std::optional<std::uint32_t>(87); });
    std::uint8_t buffer[4] = {};
    host::AsyncTransfer transfer;
    transfer.descriptor = descriptor;
    transfer.data = buffer;
    transfer.length = 4;
    ASSERT_TRUE(io.submit(transfer));
    EXPECT_EQ(wait(io, transfer).error, 87u);
    EXPECT_EQ(buffer[0], 0);
}

// The tree's root is a subfolder of the temporary directory, with a sibling "outside" that no path
// may reach. The host names mix upper and lower case, so lookups in another spelling have
// something to find.
struct StorageTree : ::testing::Test {
    void SetUp() override
    {
        root = folder / "root";
        fs::create_directories(root / "Saves" / "Slot1");
        write_file(root / "Saves" / "Slot1" / "Game.dat", std::string_view("save"));
        fs::create_directories(folder / "outside");
        write_file(folder / "outside" / "secret", std::string_view("secret"));
    }

    // The defaults open an existing file for reading data (0x1) and share reading, writing and
    // deleting (7). The returned object has to be kept for as long as the open should count; a
    // discarded one closes at the end of its statement.
    host::OpenedStorageFile open(const host::StoragePath& path, std::uint32_t access = 0x1,
                                 std::uint32_t share = 7,
                                 host::StorageDisposition disposition = host::StorageDisposition::open_existing)
    {
        host::StorageOpenRequest request;
        request.access = access;
        request.share = share;
        request.disposition = disposition;
        return host::open_storage_file(root, path, request);
    }

    TempDirectory folder;
    fs::path root;
};

TEST_F(StorageTree, FindsEntriesWithoutRegardToCaseAndKeepsTheHostNames)
{
    // The three names that exist come back in the host's spelling and are counted in "existing".
    // The last one has no match, so it keeps the spelling it was given.
    host::ResolvedStoragePath resolved = host::resolve_storage_path(root, {"SAVES", "slot1", "game.DAT", "x"});
    EXPECT_EQ(resolved.components, (host::StoragePath{"Saves", "Slot1", "Game.dat", "x"}));
    EXPECT_EQ(resolved.existing, 3u);
    EXPECT_FALSE(resolved.link);

    host::OpenedStorageFile opened = open({"saves", "SLOT1", "GAME.dat"});
    ASSERT_EQ(opened.error, 0u);
    EXPECT_TRUE(opened.existed);
    std::uint8_t data[8] = {};
    std::uint32_t bytes = 0;
    EXPECT_EQ(host::read_storage_file(opened.file, 0, data, bytes), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), bytes), "save");

    // A new file takes the name the guest gave, inside the directory as the host names it.
    host::OpenedStorageFile created = open({"SAVES", "New.dat"}, 0x3, 7, host::StorageDisposition::create_new);
    ASSERT_EQ(created.error, 0u);
    EXPECT_FALSE(created.existed);
    EXPECT_TRUE(fs::exists(root / "Saves" / "New.dat"));
}

TEST_F(StorageTree, NeverFollowsALinkOrANameThatHoldsASeparator)
{
    fs::create_directory_symlink(folder / "outside", root / "escape");
    fs::create_symlink(folder / "outside" / "secret", root / "file_link");

    host::ResolvedStoragePath resolved = host::resolve_storage_path(root, {"escape", "secret"});
    // The value is the position of the link among the components: 0 is "escape", the first. It is
    // optional, so it must be tested before it is read.
    ASSERT_TRUE(resolved.link);
    EXPECT_EQ(*resolved.link, 0u);
    EXPECT_EQ(open({"escape", "secret"}).error, host::error_access_denied);
    EXPECT_EQ(open({"file_link"}).error, host::error_access_denied);
    // Creating over a link could empty the file it points to. The size checked below shows that
    // the six bytes outside the root are still there.
    EXPECT_EQ(open({"file_link"}, 0x3, 7, host::StorageDisposition::create_always).error,
              host::error_access_denied);
    EXPECT_EQ(read_file(folder / "outside" / "secret").size(), 6u);

    // Each component must be one plain name. The last case hides a climb out of the root in a
    // single component, which splitting the guest's path would not have caught.
    for (const char* name : {"..", ".", "", "a/../../outside"})
        EXPECT_EQ(open({"Saves", name}).error, host::error_invalid_name) << name;
    std::uint32_t attributes = 0;
    EXPECT_EQ(host::storage_attributes(root, {"..", "outside"}, attributes), host::error_invalid_name);
}

TEST_F(StorageTree, TellsAMissingFileFromAMissingDirectory)
{
    std::uint32_t attributes = 0;
    // A missing last name is a missing file; a missing name before it is a missing path. Attribute
    // queries and opens must agree on this.
    EXPECT_EQ(host::storage_attributes(root, {"Saves", "none"}, attributes), host::error_file_not_found);
    EXPECT_EQ(host::storage_attributes(root, {"none", "file"}, attributes), host::error_path_not_found);
    EXPECT_EQ(open({"Saves", "none"}).error, host::error_file_not_found);
    EXPECT_EQ(open({"none", "file"}).error, host::error_path_not_found);
    EXPECT_EQ(host::storage_attributes(root, {"saves"}, attributes), 0u);
    EXPECT_EQ(attributes, host::attribute_directory);
}

TEST_F(StorageTree, RefusesOpensThatTheOtherOpensDoNotShare)
{
    const host::StoragePath game = {"Saves", "Slot1", "Game.dat"};
    // This open reads and lets others only read.
    host::OpenedStorageFile reader = open(game, 0x1, 0x1);
    ASSERT_EQ(reader.error, 0u);
    // The result is a temporary, closed at once, so it leaves no restriction for the checks that
    // follow.
    EXPECT_EQ(open(game, 0x1, 0x1).error, 0u);
    EXPECT_EQ(open(game, 0x2, 0x7).error, host::error_sharing_violation);  // the reader denies writers
    EXPECT_EQ(open(game, 0x1, 0x0).error, host::error_sharing_violation);  // a new open denies the reader
    // Closing the reader lifts its ban on writers, and the same file can then be opened for
    // writing.
    reader = {};
    host::OpenedStorageFile writer = open(game, 0x2, 0x3);
    EXPECT_EQ(writer.error, 0u);
}

TEST_F(StorageTree, AnOpenForAttributesAloneNeitherMeetsNorLeavesSharingRestrictions)
{
    const host::StoragePath save = {"Saves", "Slot1", "Game.dat"};
    // Sharing nothing would refuse any other data open while this one lives.
    host::OpenedStorageFile exclusive = open(save, 0x3, 0);
    ASSERT_EQ(exclusive.error, 0u);
    // Attributes and synchronisation only (the guest's 0x00100080), sharing nothing.
    host::OpenedStorageFile attributes = open(save, 0x00100080, 0);
    EXPECT_EQ(attributes.error, 0u);
    exclusive = {};
    // 0x10116 includes writing data and deleting, and shares nothing. It succeeds although the
    // attribute open is still alive, so that open left no restriction behind.
    host::OpenedStorageFile writer = open(save, 0x10116, 0);
    EXPECT_EQ(writer.error, 0u);
    // A data open still meets the writer's restriction.
    EXPECT_EQ(open(save, 0x1, 7).error, host::error_sharing_violation);
}

TEST_F(StorageTree, AReservationCanShrinkWithoutTouchingTheEndOfFileOrTheTimes)
{
    host::OpenedStorageFile file = open({"Saves", "Reserved.dat"}, 0x3, 7, host::StorageDisposition::create_new);
    ASSERT_EQ(file.error, 0u);
    // A fixed write time is set first, so that a change made by the allocation calls would show.
    // The zeros leave the other times alone.
    EXPECT_EQ(host::set_storage_basic_information(file.file, 0, 132537600000000000, 0), 0u);
    host::StorageFileInformation information;
    // The sizes go down from four units of 16384 bytes to one and then to none. The end of the
    // file stays at 0, since reserving space writes no data.
    for (const std::uint64_t size : {65536u, 16384u, 0u}) {
        ASSERT_EQ(host::set_storage_allocation_size(file.file, size), 0u);
        ASSERT_EQ(host::query_storage_file(file.file, information), 0u);
        EXPECT_EQ(information.allocation_size, size);
        EXPECT_EQ(information.end_of_file, 0u);
        EXPECT_EQ(information.last_write_time, 132537600000000000u);
    }
}

TEST_F(StorageTree, SaysWhetherWritesGoThroughAndWhetherFullAccessIsGranted)
{
    for (const bool through : {false, true}) {
        host::StorageOpenRequest request;
        request.access = 0x3;
        request.share = 7;
        request.write_through = through;
        host::OpenedStorageFile file = host::open_storage_file(root, {"Saves", "Slot1", "Game.dat"}, request);
        ASSERT_EQ(file.error, 0u);
        // Starting from the opposite value makes the check fail if the call succeeds without
        // storing an answer.
        bool reported = !through;
        EXPECT_EQ(host::storage_write_through(file.file, reported), 0u);
        EXPECT_EQ(reported, through);
    }
    EXPECT_EQ(host::probe_full_access(root / "Saves" / "Slot1" / "Game.dat"), 0u);
    EXPECT_EQ(host::probe_full_access(root / "Saves" / "Missing.dat"), host::error_file_not_found);
    // A link is never followed, not even to a file that could be opened.
    fs::create_symlink(folder / "outside" / "secret", root / "Saves" / "link");
    EXPECT_NE(host::probe_full_access(root / "Saves" / "link"), 0u);
}

TEST_F(StorageTree, DeletesAMarkedFileAtItsLastCloseAndRefusesNewOpensMeanwhile)
{
    const host::StoragePath game = {"Saves", "Slot1", "Game.dat"};
    // 0x10001 joins the right to delete with reading.
    host::OpenedStorageFile first = open(game, 0x10001);
    host::OpenedStorageFile second = open(game, 0x1);
    ASSERT_EQ(first.error, 0u);
    ASSERT_EQ(second.error, 0u);
    EXPECT_EQ(first.sharing.set_delete_pending(first.file, true), 0u);
    // The mark belongs to the file and not to one handle, so the second open sees what the first
    // one set.
    EXPECT_TRUE(second.sharing.delete_pending());
    EXPECT_EQ(open(game).error, host::error_access_denied);
    // The open that set the mark closes first, yet the file stays until the other one is gone too.
    first = {};
    EXPECT_TRUE(fs::exists(root / "Saves" / "Slot1" / "Game.dat"));
    second = {};
    EXPECT_FALSE(fs::exists(root / "Saves" / "Slot1" / "Game.dat"));

    host::OpenedStorageFile directory = open({"Saves"});
    EXPECT_TRUE(directory.directory);
    write_file(root / "Saves" / "keep", std::string_view("x"));
    // A directory with entries refuses the mark at once, so the caller learns of it here and not
    // at the close.
    EXPECT_EQ(directory.sharing.set_delete_pending(directory.file, true), host::error_directory_not_empty);
}

TEST_F(StorageTree, ListsADirectoryWithItsLinksAndStopsPastTheBound)
{
    // A link is listed and flagged, neither followed nor refused. The caller decides what to do
    // with it.
    fs::create_symlink(folder / "outside", root / "Saves" / "link");
    host::OpenedStorageFile directory = open({"Saves"});
    std::vector<host::StorageListEntry> entries;
    ASSERT_EQ(host::list_storage_directory(directory.file, 10, entries), 0u);
    ASSERT_EQ(entries.size(), 2u);
    // The host lists entries in no fixed order, so they are sorted first. Comparing bytes puts
    // "Slot1" before "link", since capitals come first.
    std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.name < b.name; });
    EXPECT_EQ(entries[0].name, "Slot1");
    EXPECT_TRUE(entries[0].directory);
    EXPECT_TRUE(entries[1].link);
    // Going past the bound is not an error. The caller sees it from the count, 2 for a bound of 1.
    // The call also replaces the old entries; added to them, they would make 4.
    ASSERT_EQ(host::list_storage_directory(directory.file, 1, entries), 0u);
    EXPECT_EQ(entries.size(), 2u);
}

} // namespace
} // namespace qorn::test
