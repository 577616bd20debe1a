// File information by handle and by name, its changes, and volume information.
#include <gtest/gtest.h>

#include "io_fixture.h"
#include "runtime/exceptions.h"

namespace qorn::test {
namespace {

namespace fs = std::filesystem;

// Checks the kernel calls that read and change file information by handle (211 and 226), by name
// (210) and for a volume (218). The fixture's helpers allocate a new buffer and status block for
// each request and pass their addresses back, so the tests read fields at fixed offsets. Disc
// answers are compared with the built image, and storage answers with the host file system. A
// class that is not handled raises NativeBoundary, while a bad request returns a status.
XisoBuilder information_disc()
{
    XisoBuilder disc;
    disc.add_file("one.bin", std::vector<std::uint8_t>{7}, 0x80 | 0x04);
    disc.add_directory("media");
    return disc;
}

struct Information : ::testing::Test {
    std::uint32_t query(std::uint32_t handle, std::uint32_t length, std::uint32_t information_class,
                        std::uint32_t& buffer, std::uint32_t& block)
    {
        buffer = io.allocate(length + 16);
        block = io.status_block();
        return io.kernel.call(211, {handle, block, buffer, length, information_class});
    }
    // Checks on every returned status, refusals included, that the block repeats it and that no
    // bytes are reported. A call that throws leaves before these checks.
    std::uint32_t set(std::uint32_t handle, std::uint32_t information_class, std::uint32_t input,
                      std::uint32_t length)
    {
        const std::uint32_t block = io.status_block();
        const std::uint32_t status = io.kernel.call(226, {handle, block, input, length, information_class});
        EXPECT_EQ(io.status_of(block), status);
        EXPECT_EQ(io.information_of(block), 0u);
        return status;
    }
    std::uint64_t load64(std::uint32_t address)
    {
        // Guest values of 64 bits are stored with the low word first.
        return std::uint64_t{io.kernel.load32(address + 4)} << 32 | io.kernel.load32(address);
    }
    std::uint32_t volume(std::uint32_t handle, std::uint32_t length, std::uint32_t information_class,
                         std::uint32_t& buffer, std::uint32_t& block)
    {
        buffer = io.allocate(length + 16);
        block = io.status_block();
        return io.kernel.call(218, {handle, block, buffer, length, information_class});
    }
    std::string storage_file(std::string_view name) { return "\\Device\\Harddisk0\\Partition1\\" + std::string(name); }

    IoFixture io{information_disc()};
};

TEST_F(Information, AnswersDiscFilesWithRoundedSizesAndReadOnlyAttributes)
{
    const OpenResult file = io.open("D:\\one.bin");
    std::uint32_t buffer = 0;
    std::uint32_t block = 0;
    ASSERT_EQ(query(file.handle, 24, 5, buffer, block), 0u);
    EXPECT_EQ(io.information_of(block), 24u);
    // One byte of data takes a whole 2048-byte sector, while the end of the file stays at 1.
    EXPECT_EQ(load64(buffer), 2048u);
    EXPECT_EQ(load64(buffer + 8), 1u);
    EXPECT_EQ(io.kernel.load32(buffer + 16), 1u);
    EXPECT_EQ(io.kernel.load32(buffer + 20), 0u);
    ASSERT_EQ(query(file.handle, 36, 4, buffer, block), 0u);
    EXPECT_EQ(load64(buffer + 16), 0u);
    // The disc entry holds 0x84, and the read-only bit is added to it, giving 0x85.
    EXPECT_EQ(io.kernel.load32(buffer + 32), 0x85u);
    ASSERT_EQ(query(file.handle, 8, 6, buffer, block), 0u);
    // The number that identifies a disc file is its first sector.
    EXPECT_EQ(load64(buffer), io.disc_image.sector_of("one.bin"));
    ASSERT_EQ(query(file.handle, 4, 17, buffer, block), 0u);
    // The alignment is given as a mask, one less than the 2048-byte sector.
    EXPECT_EQ(io.kernel.load32(buffer), 2047u);

    const std::string path = "\\Device\\CdRom0\\one.bin";
    // The record is a 4-byte length and then the name. The path has 22 characters, so 26 bytes are
    // enough and 25 are refused. The name is the device path, although the file was opened through
    // D:.
    ASSERT_EQ(query(file.handle, 4 + static_cast<std::uint32_t>(path.size()), 9, buffer, block), 0u);
    EXPECT_EQ(io.kernel.load32(buffer), path.size());
    EXPECT_EQ(io.read_bytes(buffer + 4, static_cast<std::uint32_t>(path.size())), path);
    EXPECT_EQ(query(file.handle, 3 + static_cast<std::uint32_t>(path.size()), 9, buffer, block), 0xC0000023u);
    EXPECT_EQ(io.information_of(block), 0u);

    const OpenResult directory = io.open("D:\\media");
    ASSERT_EQ(query(directory.handle, 24, 5, buffer, block), 0u);
    EXPECT_EQ(load64(buffer), 0u);
    EXPECT_EQ(load64(buffer + 8), 0u);
    // The flag for a directory is the single byte at offset 21, next to the one for a pending
    // deletion at 20.
    EXPECT_EQ(io.kernel.memory->load<std::uint8_t>(buffer + 21), 1u);
    EXPECT_EQ(query(0x999, 24, 5, buffer, block), 0xC0000008u);
    EXPECT_THROW(query(file.handle, 64, 10, buffer, block), NativeBoundary);
}

TEST_F(Information, AnswersStorageFilesFromTheHost)
{
    const OpenResult file = io.create(storage_file("one.bin"), access_all, 2);
    std::uint32_t block = 0;
    ASSERT_EQ(io.write(file.handle, {io.bytes("x"), 1, 0}, block), 0u);
    std::uint32_t buffer = 0;
    ASSERT_EQ(query(file.handle, 24, 5, buffer, block), 0u);
    // Storage is handed out in units of 16384 bytes, so one byte written reserves a full unit.
    EXPECT_EQ(load64(buffer), 16384u);
    EXPECT_EQ(load64(buffer + 8), 1u);
    ASSERT_EQ(query(file.handle, 52, 34, buffer, block), 0u);
    EXPECT_NE(load64(buffer + 16), 0u);
    // The change time is reported as equal to the last write time.
    EXPECT_EQ(load64(buffer + 24), load64(buffer + 16));
    EXPECT_EQ(load64(buffer + 32), 16384u);
    EXPECT_EQ(io.kernel.load32(buffer + 48), 0x20u);
    ASSERT_EQ(query(file.handle, 4, 17, buffer, block), 0u);
    EXPECT_EQ(io.kernel.load32(buffer), 511u);
    ASSERT_EQ(query(file.handle, 4, 8, buffer, block), 0u);
    // The access reported is the one recorded for the handle, not the one asked for in the open.
    EXPECT_EQ(io.kernel.load32(buffer), io.state().handles.at(file.handle).open_file->access);
}

TEST_F(Information, AnswersByNameForTheDiscAndTheStorage)
{
    const std::uint32_t buffer = io.allocate(64);
    EXPECT_EQ(io.kernel.call(210, {io.attributes("\\??\\D:\\"), buffer}), 0u);
    // The disc's root is a directory (0x10) and read-only (0x01). The storage directory below has
    // 0x10 alone.
    EXPECT_EQ(io.kernel.load32(buffer + 48), 0x11u);
    EXPECT_EQ(io.kernel.call(210, {io.attributes("D:\\one.bin"), buffer}), 0u);
    EXPECT_EQ(load64(buffer + 40), 1u);
    EXPECT_EQ(io.kernel.call(210, {io.attributes("D:\\none"), buffer}), 0xC0000034u);
    // A null attributes pointer is answered like a name that does not exist, without an exception.
    EXPECT_EQ(io.kernel.call(210, {0, buffer}), 0xC0000034u);
    EXPECT_EQ(io.kernel.call(210, {io.attributes(storage_file("TDATA")), buffer}), 0u);
    EXPECT_EQ(io.kernel.load32(buffer + 48), 0x10u);
    EXPECT_EQ(io.kernel.call(210, {io.attributes(storage_file("missing")), buffer}), 0xC0000034u);
    // This second fixture stands for a drive without a disc, so the same path now fails with the
    // status for no media.
    IoFixture bare(XisoBuilder(), false);
    EXPECT_EQ(bare.kernel.call(210, {bare.attributes("D:\\one.bin"), buffer}), 0xC0000013u);
}

TEST_F(Information, MovesThePositionWithinTheAlignmentOfTheFile)
{
    // Option 0x8 turns buffering off, so positions must be multiples of the 2048-byte sector. 4096
    // is accepted although the file has one byte. 1000 is not aligned, and -2048 is aligned but
    // negative.
    const OpenResult file = io.open("D:\\one.bin", access_read, synchronous | 0x8);
    EXPECT_EQ(set(file.handle, 14, io.offset(4096), 8), 0u);
    EXPECT_EQ(io.state().handles.at(file.handle).open_file->position, 4096u);
    // The guest can read the position in the file object too, so both copies must move together.
    EXPECT_EQ(io.kernel.load32(io.file_object(file.handle) + 20), 4096u);
    EXPECT_EQ(set(file.handle, 14, io.offset(1000), 8), 0xC000000Du);
    EXPECT_EQ(set(file.handle, 14, io.offset(-2048), 8), 0xC000000Du);
    EXPECT_EQ(set(file.handle, 14, io.offset(0), 7), 0xC0000023u);
    // On the disc these changes are refused with the write-protected status. The disc check comes
    // before the class check, since class 10 raises a boundary on storage.
    EXPECT_EQ(set(file.handle, 10, io.offset(0), 8), 0xC00000A2u);
    EXPECT_EQ(set(file.handle, 20, io.offset(0), 8), 0xC00000A2u);
}

TEST_F(Information, ChangesStorageFiles)
{
    const fs::path host = io.state().storage_root / "f.bin";
    const OpenResult file = io.create(storage_file("f.bin"), access_all, 2);
    ASSERT_EQ(file.status, 0u);
    // Class 20 sets the end of the file and can extend it, here from 0 to 300. Class 19 sets the
    // allocation, and an allocation of 100 below that end cuts the file to 100.
    EXPECT_EQ(set(file.handle, 20, io.offset(300), 8), 0u);
    EXPECT_EQ(fs::file_size(host), 300u);
    EXPECT_EQ(set(file.handle, 19, io.offset(100), 8), 0u);
    EXPECT_EQ(fs::file_size(host), 100u);
    EXPECT_EQ(set(file.handle, 20, io.offset(-1), 8), 0xC000000Du);

    const std::uint32_t basic = io.allocate(40);
    // A time of zero means "leave as it is", so an all-zero record must not move the host's write
    // time.
    std::memset(io.kernel.memory->access(basic, 40), 0, 40);
    const auto before = fs::last_write_time(host);
    EXPECT_EQ(set(file.handle, 4, basic, 36), 0u);
    EXPECT_EQ(fs::last_write_time(host), before);
    // Guest times count units of 100 ns from the year 1601. The value does not fit in one word, so
    // its halves are stored separately.
    const std::uint64_t time = 132'000'000'000'000'000ULL;  // 2019
    io.kernel.store32(basic + 16, static_cast<std::uint32_t>(time));
    io.kernel.store32(basic + 20, static_cast<std::uint32_t>(time >> 32));
    EXPECT_EQ(set(file.handle, 4, basic, 36), 0u);
    std::uint32_t buffer = 0;
    std::uint32_t block = 0;
    ASSERT_EQ(query(file.handle, 36, 4, buffer, block), 0u);
    EXPECT_EQ(load64(buffer + 16), time);
    // The record is 36 bytes long, and one byte less is refused.
    EXPECT_EQ(set(file.handle, 4, basic, 35), 0xC0000023u);

    // This handle lacks the rights to write, so both changes are denied. It stays open for the
    // deletion check below.
    const OpenResult reader = io.open(storage_file("f.bin"));
    EXPECT_EQ(set(reader.handle, 20, io.offset(1), 8), 0xC0000022u);
    EXPECT_EQ(set(reader.handle, 4, basic, 36), 0xC0000022u);
    EXPECT_THROW(set(file.handle, 10, basic, 8), NativeBoundary);

    const std::uint32_t flag = io.bytes(std::string_view("\1", 1));
    EXPECT_EQ(set(file.handle, 13, flag, 1), 0u);
    // The mark was set through one handle and is read through the other, so it belongs to the
    // file.
    ASSERT_EQ(query(reader.handle, 24, 5, buffer, block), 0u);
    EXPECT_EQ(io.kernel.memory->load<std::uint8_t>(buffer + 20), 1u);
    EXPECT_EQ(set(file.handle, 13, flag, 0), 0xC0000023u);
    // Both handles must be closed before the host file disappears.
    io.kernel.call(187, {file.handle});
    io.kernel.call(187, {reader.handle});
    EXPECT_FALSE(fs::exists(host));
}

TEST_F(Information, DescribesTheDiscAndTheStorageVolumes)
{
    const OpenResult disc = io.open("D:\\one.bin");
    const OpenResult storage = io.create(storage_file("v.bin"), access_all, 2);
    std::uint32_t buffer = 0;
    std::uint32_t block = 0;
    // 12 fixed bytes and the six of "XDVDFS" make 18, so 16 is too short. The same 16 are enough
    // for the four letters of "FATX".
    EXPECT_EQ(volume(disc.handle, 16, 5, buffer, block), 0xC0000023u);
    ASSERT_EQ(volume(disc.handle, 18, 5, buffer, block), 0u);
    EXPECT_EQ(io.information_of(block), 18u);
    EXPECT_EQ(io.kernel.load32(buffer), 0x80000u);
    EXPECT_EQ(io.read_bytes(buffer + 12, 6), "XDVDFS");
    ASSERT_EQ(volume(storage.handle, 16, 5, buffer, block), 0u);
    EXPECT_EQ(io.kernel.load32(buffer + 4), 42u);
    EXPECT_EQ(io.read_bytes(buffer + 12, 4), "FATX");

    ASSERT_EQ(volume(disc.handle, 8, 4, buffer, block), 0u);
    // Type 2 is a CD-ROM drive and type 7 a disk.
    EXPECT_EQ(io.kernel.load32(buffer), 2u);
    EXPECT_EQ(io.kernel.load32(buffer + 4), 0x24u);
    ASSERT_EQ(volume(storage.handle, 8, 4, buffer, block), 0u);
    EXPECT_EQ(io.kernel.load32(buffer), 7u);

    ASSERT_EQ(volume(disc.handle, 24, 3, buffer, block), 0u);
    // The disc's size is counted in sectors of 2048 bytes, and none are free.
    EXPECT_EQ(load64(buffer), io.disc_image.bytes.size() / 2048);
    EXPECT_EQ(load64(buffer + 8), 0u);
    EXPECT_EQ(io.kernel.load32(buffer + 20), 2048u);
    ASSERT_EQ(volume(storage.handle, 24, 3, buffer, block), 0u);
    const std::uint64_t total = load64(buffer);
    const std::uint64_t available = load64(buffer + 8);
    const fs::space_info space = fs::space(io.state().storage_root);
    // The host's capacity is capped at 5,132,779,520 bytes, which is 313280 units of 16384. A
    // smaller host volume gives a smaller total.
    EXPECT_EQ(total, std::min<std::uint64_t>(space.capacity, 5'132'779'520ULL) / 16384);
    EXPECT_LE(total, 313280u);
    EXPECT_LE(available, total);
    // 32 sectors of 512 bytes make the 16384-byte unit that the total is divided by.
    EXPECT_EQ(io.kernel.load32(buffer + 16), 32u);
    EXPECT_EQ(io.kernel.load32(buffer + 20), 512u);
    EXPECT_EQ(volume(disc.handle, 23, 3, buffer, block), 0xC0000023u);
    EXPECT_THROW(volume(disc.handle, 64, 1, buffer, block), NativeBoundary);
}

} // namespace
} // namespace qorn::test
