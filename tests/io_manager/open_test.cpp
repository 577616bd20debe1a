// Opens of disc files, the disc volume, storage files and directories, symbolic link objects,
// and flushes.
#include <gtest/gtest.h>

#include "io_fixture.h"
#include "kernel/event_log.h"

namespace qorn::test {
namespace {

namespace fs = std::filesystem;

// Puts a file inside a directory, so that the tests have a disc directory to open as well. The
// fixture adds default.xbe beside it.
XisoBuilder open_disc()
{
    XisoBuilder disc;
    disc.add_file("media/intro.bin", std::string_view("intro"));
    return disc;
}

struct Opens : ::testing::Test {
    IoFixture io{open_disc()};
    fs::path storage() { return io.state().storage_root; }
};

TEST_F(Opens, OpensADiscFileWithItsFileObjectAndRecord)
{
    const OpenResult opened = io.open("D:\\default.xbe", access_read, synchronous, 1);
    ASSERT_EQ(opened.status, 0u);
    EXPECT_EQ(opened.information, 1u);
    // The file object lives in guest memory, and the loads below read its fields at fixed offsets,
    // as guest code could.
    const std::uint32_t object = io.file_object(opened.handle);
    EXPECT_EQ(object & 0xF0000000, 0x80000000u);
    EXPECT_EQ(io.kernel.memory->load<std::uint16_t>(object), 5u);
    // The low bits hold the granted access and the high bits the share mode moved up by four:
    // share 1 gives 0x10. The storage test below gets 0x0E and 0x70 for full access and share 7.
    EXPECT_EQ(io.kernel.memory->load<std::uint8_t>(object + 2), 0x02u | 0x10u);
    EXPECT_EQ(io.kernel.load32(object + 40), 0x00040001u);  // synchronisation event
    EXPECT_EQ(io.kernel.load32(object + 44), 1u);
    // A list head that points to itself is an empty wait list. Both events of the object start
    // signalled, with 1 in the word after their header.
    EXPECT_EQ(io.kernel.load32(object + 48), object + 48);
    EXPECT_EQ(io.kernel.load32(object + 56), 0x00040000u);  // notification event
    EXPECT_EQ(io.kernel.load32(object + 60), 1u);
    const Xbox::OpenFile& file = *io.state().handles.at(opened.handle).open_file;
    EXPECT_EQ(file.guest_path, "\\Device\\CdRom0\\default.xbe");
    EXPECT_EQ(file.disc_key, "\\DEVICE\\CDROM0\\DEFAULT.XBE");
    // The generic read bit is replaced by the specific rights 0x00120089. That value already
    // includes the synchronize bit 0x00100000.
    EXPECT_EQ(file.access, 0x00120089u | 0x00100000u);
    EXPECT_FALSE(file.has_host_handle());
    EXPECT_EQ(io.state().objects.count(object), 1u);
    const Xbox::StorageIoRecord& record = io.state().storage_history.back();
    EXPECT_EQ(record.ordinal, 202u);
    // The history keeps the resolved path, not the D: name that the guest passed.
    EXPECT_EQ(record.path, "\\Device\\CdRom0\\default.xbe");
}

TEST_F(Opens, RefusesDiscOpensThatWouldChangeTheDisc)
{
    struct Case {
        const char* path;
        std::uint32_t access;
        std::uint32_t disposition;
        std::uint32_t options;
        std::uint32_t status;
    };
    // Disposition 2 asks for a new file: an existing name collides, and a missing one is not
    // found, since the disc cannot take it. Dispositions 5 and 0 would replace the contents, so
    // the disc refuses them even with read access. The 0xC000000D rows fail on their arguments:
    // 0x30 sets a second bit next to synchronous, access 0x1 lacks the synchronize right that
    // synchronous needs, and 6 is past the last disposition.
    const Case cases[] = {
        {"D:\\default.xbe", access_read, 2, synchronous, 0xC0000035},
        {"D:\\missing", access_read, 2, synchronous, 0xC0000034},
        {"D:\\default.xbe", access_read, 5, synchronous, 0xC00000A2},
        {"D:\\default.xbe", access_read, 0, synchronous, 0xC00000A2},
        {"D:\\default.xbe", access_write, 1, synchronous, 0xC0000022},
        {"D:\\default.xbe", access_read, 1, synchronous | 0x1, 0xC0000103},
        {"D:\\media", access_read, 1, synchronous | 0x40, 0xC00000BA},
        {"\\??\\D:", access_read, 1, synchronous | 0x40, 0xC00000BA},
        {"D:\\default.xbe", access_read, 1, synchronous | 0x1000, 0xC00000A2},
        {"D:\\default.xbe", access_read, 1, 0x30, 0xC000000D},
        {"D:\\default.xbe", 0x1, 1, synchronous, 0xC000000D},
        {"D:\\media", access_read, 0, 0x1, 0xC000000D},
        {"D:\\default.xbe", access_read, 6, synchronous, 0xC000000D},
        {"\\Device\\Elsewhere\\x", access_read, 1, synchronous, 0xC0000034},
    };
    for (const Case& c : cases)
        EXPECT_EQ(io.create(c.path, c.access, c.disposition, c.options).status, c.status) << c.path;
    // No refusal may leave a handle behind, including those that come after the path was found.
    EXPECT_TRUE(io.state().handles.empty());
}

TEST_F(Opens, OpensTheDiscVolumeAndEnforcesReadSharingOnDiscFiles)
{
    // The link's name with nothing after it opens the disc as a whole. Its record acts as a
    // directory, and its key ends in a separator, unlike a file's.
    const OpenResult volume = io.open("\\??\\D:");
    ASSERT_EQ(volume.status, 0u);
    const Xbox::OpenFile& record = *io.state().handles.at(volume.handle).open_file;
    EXPECT_TRUE(record.is_volume);
    EXPECT_TRUE(record.entry.is_directory());
    EXPECT_EQ(record.disc_key, "\\DEVICE\\CDROM0\\");

    // The handles in this test are never closed, so each open is judged against the ones before
    // it. The second spelling folds to the same disc key and counts as the same file.
    EXPECT_EQ(io.open("D:\\media\\intro.bin", access_read, synchronous, 1).status, 0u);
    EXPECT_EQ(io.open("d:\\MEDIA\\INTRO.BIN", access_read, synchronous, 1).status, 0u);
    EXPECT_EQ(io.open("D:\\media\\intro.bin", access_read, synchronous, 0).status, 0xC0000043u);
    // The other direction: the first open shares nothing, so a later reader is refused even though
    // it would itself share reading.
    const OpenResult denying = io.open("D:\\default.xbe", access_read, synchronous, 0);
    ASSERT_EQ(denying.status, 0u);
    EXPECT_EQ(io.open("D:\\default.xbe", access_read, synchronous, 1).status, 0xC0000043u);
}

TEST_F(Opens, ReportsNoMediaWithoutADisc)
{
    // A second fixture with its own state and no image path. The status says that there is no
    // disc, not that the file is missing.
    IoFixture bare(XisoBuilder(), false);
    EXPECT_EQ(bare.open("D:\\default.xbe").status, 0xC0000013u);
}

TEST_F(Opens, CreatesStorageFilesAndDirectoriesWithTheirInformationValues)
{
    const std::string dir = "\\Device\\Harddisk0\\Partition1\\UDATA\\Slot";
    // A missing name opened as a directory gives 0xC000003A. For a plain file that status means a
    // missing parent, and a missing last part gives 0xC0000034, as the end of the test shows.
    EXPECT_EQ(io.create(dir, access_read, 1, synchronous | 0x1).status, 0xC000003Au);
    const OpenResult made = io.create(dir, access_read, 3, synchronous | 0x1);
    ASSERT_EQ(made.status, 0u);
    // The information word tells what was done: 2 created, 1 opened, 3 overwritten and 0
    // superseded. The expectations below go through all four.
    EXPECT_EQ(made.information, 2u);
    EXPECT_TRUE(fs::is_directory(storage() / "UDATA" / "Slot"));
    EXPECT_EQ(io.create(dir, access_read, 3, synchronous | 0x1).information, 1u);
    // Option 0x40 refuses a directory and option 0x1 a file, each with its own status.
    EXPECT_EQ(io.create(dir, access_read, 1, synchronous | 0x40).status, 0xC00000BAu);

    const std::string file = dir + "\\save.dat";
    const OpenResult created = io.create(file, access_all, 2);
    ASSERT_EQ(created.status, 0u);
    EXPECT_EQ(created.information, 2u);
    const std::uint32_t object = io.file_object(created.handle);
    EXPECT_EQ(io.kernel.memory->load<std::uint8_t>(object + 2), 0x0Eu | 0x70u);
    // The earlier handles stay open, but all of them share with mode 7, so these results come from
    // the disposition and not from a sharing conflict.
    EXPECT_EQ(io.create(file, access_all, 2).status, 0xC0000035u);
    EXPECT_EQ(io.create(file, access_all, 3).information, 1u);
    EXPECT_EQ(io.create(file, access_all, 5).information, 3u);
    EXPECT_EQ(io.create(file, access_all, 0).information, 0u);
    // Dispositions 4 and 0 replace the contents and therefore need write access, which access_read
    // lacks. Delete on close needs the delete right in the same way.
    EXPECT_EQ(io.create(file, access_read, 4).status, 0xC0000022u);
    EXPECT_EQ(io.create(file, access_read, 0).status, 0xC0000022u);
    EXPECT_EQ(io.create(file, access_read, 1, synchronous | 0x1).status, 0xC0000103u);
    EXPECT_EQ(io.create(file, access_read, 1, synchronous | 0x1000).status, 0xC0000022u);
    // The guest's names fold case; the host's directory is found whatever the case.
    EXPECT_EQ(io.open("\\device\\harddisk0\\partition1\\udata\\SLOT\\SAVE.DAT").status, 0u);

    EXPECT_EQ(io.open(dir + "\\missing").status, 0xC0000034u);
    EXPECT_EQ(io.open(dir + "\\none\\missing").status, 0xC000003Au);
}

TEST_F(Opens, DeletesAFileOpenedForDeleteOnCloseWhenItsLastHandleCloses)
{
    const std::string file = "\\Device\\Harddisk0\\Partition1\\UDATA\\temp.bin";
    // access_all includes the delete right that option 0x1000 needs. The file exists until service
    // 187 closes its last handle.
    const OpenResult created = io.create(file, access_all, 2, synchronous | 0x1000);
    ASSERT_EQ(created.status, 0u);
    EXPECT_TRUE(fs::exists(storage() / "UDATA" / "temp.bin"));
    EXPECT_EQ(io.kernel.call(187, {created.handle}), 0u);
    EXPECT_FALSE(fs::exists(storage() / "UDATA" / "temp.bin"));
}

TEST_F(Opens, NamesTheInvalidAttributesInTheStorageRecord)
{
    const std::uint32_t handle = io.allocate(4);
    const std::uint32_t block = io.status_block();
    // Service 202 is called directly, because open always builds an attributes structure. With a
    // null one there is no name to log, so the history gets a fixed text, and the status block is
    // still filled in.
    EXPECT_EQ(io.kernel.call(202, {handle, access_read, 0, block, 7, synchronous}), 0xC000000Du);
    EXPECT_EQ(io.status_of(block), 0xC000000Du);
    EXPECT_EQ(io.information_of(block), 0u);
    EXPECT_EQ(io.state().storage_history.back().path, "<invalid object attributes>");
}

TEST_F(Opens, OpensAndQueriesSymbolicLinkObjects)
{
    const std::uint32_t handle = io.allocate(4);
    ASSERT_EQ(io.kernel.call(203, {handle, io.attributes("\\??\\d:")}), 0u);
    const std::uint32_t link = io.kernel.load32(handle);
    EXPECT_EQ(io.state().handles.at(link).kind, Xbox::ObjectKind::symbolic_link);
    EXPECT_EQ(io.kernel.call(203, {handle, io.attributes("\\??\\Q:")}), 0xC0000034u);
    EXPECT_EQ(io.kernel.call(203, {handle, 0}), 0xC000000Du);

    const std::uint32_t buffer = io.allocate(16);
    const std::uint32_t string = io.allocate(8);
    const std::uint32_t returned = io.allocate(4);
    // The length is 0 and the maximum 13, one less than the 14 characters of \Device\CdRom0. The
    // call fails, reports the 14 it needs and leaves the length at 0.
    io.kernel.store32(string, 13u << 16);
    io.kernel.store32(string + 4, buffer);
    EXPECT_EQ(io.kernel.call(215, {link, string, returned}), 0xC0000023u);
    EXPECT_EQ(io.kernel.load32(returned), 14u);
    EXPECT_EQ(io.kernel.memory->load<std::uint16_t>(string), 0u);
    // A maximum of exactly 14 is enough, since a counted string needs no room for a terminator.
    // The address for the returned length may be null.
    io.kernel.store32(string, 14u << 16);
    EXPECT_EQ(io.kernel.call(215, {link, string, 0}), 0u);
    EXPECT_EQ(io.kernel.memory->load<std::uint16_t>(string), 14u);
    EXPECT_EQ(io.read_bytes(buffer, 15), std::string("\\Device\\CdRom0\0", 15));
    const OpenResult file = io.open("D:\\default.xbe");
    // A valid handle of another kind is refused just like an unknown one.
    EXPECT_EQ(io.kernel.call(215, {file.handle, string, 0}), 0xC0000008u);
}

TEST_F(Opens, FlushesStorageFilesAndAcceptsDiscFiles)
{
    const OpenResult disc = io.open("D:\\default.xbe");
    // One block serves all three calls. It holds 0 after the second, so the error found at the end
    // was written by the third.
    const std::uint32_t block = io.status_block();
    EXPECT_EQ(io.kernel.call(198, {disc.handle, block}), 0u);
    EXPECT_EQ(io.status_of(block), 0u);
    EXPECT_EQ(io.information_of(block), 0u);
    const OpenResult file = io.create("\\Device\\Harddisk0\\Partition1\\f", access_all, 2);
    EXPECT_EQ(io.kernel.call(198, {file.handle, block}), 0u);
    EXPECT_EQ(io.kernel.call(198, {0x999, block}), 0xC0000008u);
    EXPECT_EQ(io.status_of(block), 0xC0000008u);
}

} // namespace
} // namespace qorn::test
