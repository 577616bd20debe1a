// Guest object names, symbolic links and the resolution of guest paths onto the disc and the
// save storage.
#include <gtest/gtest.h>

#include "io_fixture.h"
#include "runtime/exceptions.h"

namespace qorn::test {
namespace {

namespace fs = std::filesystem;
using Xbox::status_invalid_parameter;

struct Names : ::testing::Test {
    std::uint32_t create_link(std::string_view link, std::string_view target)
    {
        return io.kernel.call(67, {io.counted(link), io.counted(target)});
    }
    std::optional<std::string> resolve(std::string_view name, std::uint32_t root = 0, bool follow = true)
    {
        return Xbox::resolve_object_name(io.state(), io.kernel.cpu, io.attributes(name, root), follow);
    }
    std::optional<fs::path> map(std::string_view path)
    {
        return Xbox::map_writable_path(io.state(), io.kernel.cpu, path);
    }
    // Returns the message of the NativeBoundary that the action throws. If nothing is thrown, the
    // fixed text makes the caller's search for the expected message fail. Other exceptions pass
    // through to the test runner.
    std::string boundary_of(const std::function<void()>& action)
    {
        try {
            action();
        } catch (const NativeBoundary& boundary) {
            return boundary.what();
        }
        return "no boundary";
    }

    IoFixture io;
};

TEST_F(Names, CreatesAndDeletesLinksUnderFoldedKeysWithTargetsAsGiven)
{
    EXPECT_EQ(create_link("\\??\\d:", "\\Device\\CdRom0"), 0xC0000035u);
    EXPECT_EQ(create_link("/?\?/X:", "\\Device\\Harddisk0\\partition1\\tdata"), 0u);
    EXPECT_EQ(io.state().symbolic_links.at("\\??\\X:"), "\\Device\\Harddisk0\\partition1\\tdata");
    EXPECT_EQ(create_link("\\??\\Y:", "/Device/CdRom0"), status_invalid_parameter);
    EXPECT_EQ(create_link("", "\\Device\\CdRom0"), status_invalid_parameter);
    EXPECT_EQ(io.state().symbolic_links.count("\\??\\Y:"), 0u);

    // A name of length 0 is empty without its buffer being read.
    const std::uint32_t empty = io.allocate(8);
    // The low word is the length, 0, and the high word the maximum, 4. The buffer address that
    // follows is one the service has no reason to touch.
    io.kernel.store32(empty, 0x00040000);
    io.kernel.store32(empty + 4, 0xDEAD0000);
    EXPECT_EQ(io.kernel.call(69, {empty}), status_invalid_parameter);

    // The first delete finds the link by its folded name. The second finds nothing, so the first
    // really removed it.
    EXPECT_EQ(io.kernel.call(69, {io.counted("\\??\\D:")}), 0u);
    EXPECT_EQ(io.kernel.call(69, {io.counted("\\??\\D:")}), 0xC0000034u);
}

TEST_F(Names, RefusesMalformedCountedStrings)
{
    // The explicit size of 7 carries the zero byte into the counted string. Built from the literal
    // alone, the view would stop after 6 characters.
    const std::uint32_t zero = io.counted(std::string_view("\\??\\Q:\0", 7));
    EXPECT_NE(boundary_of([&] { io.kernel.call(67, {zero, io.counted("\\x")}); })
                  .find("embedded zero in guest object name"),
              std::string::npos);
    const std::uint32_t short_buffer = io.counted("\\??\\Q:");
    // The maximum becomes 3 while the length stays 6, which no valid counted string can have.
    io.kernel.memory->store<std::uint16_t>(short_buffer + 2, 3);
    EXPECT_NE(boundary_of([&] { io.kernel.call(67, {short_buffer, io.counted("\\x")}); })
                  .find("invalid counted guest string"),
              std::string::npos);
    // The one link is the D: that the state starts with, so neither refused call stored anything.
    EXPECT_EQ(io.state().symbolic_links.size(), 1u);
}

TEST_F(Names, ResolvesDriveLettersSeparatorsAndRootDirectories)
{
    const std::pair<const char*, const char*> cases[] = {
        {"D:\\default.xbe", "\\Device\\CdRom0\\default.xbe"},
        {"\\??\\D:", "\\Device\\CdRom0"},
        {"\\??\\D:\\", "\\Device\\CdRom0\\"},
        {"//?\?//D://a///b", "\\Device\\CdRom0\\a\\b"},
        {"\\Device\\Harddisk0\\Partition1\\x", "\\Device\\Harddisk0\\Partition1\\x"},
    };
    for (const auto& [name, path] : cases)
        EXPECT_EQ(resolve(name), std::optional<std::string>(path)) << name;
    EXPECT_EQ(resolve("d:\\a", Xbox::root_directory_dos_devices), "\\Device\\CdRom0\\a");
    // With follow false the name is completed and its separators settled, but the link is not
    // replaced by its target.
    EXPECT_EQ(resolve("D:\\a", 0, false), "\\??\\D:\\a");
    EXPECT_EQ(Xbox::resolve_object_name(io.state(), io.kernel.cpu, 0, true), std::nullopt);
    // A root directory handle must name an open directory.
    EXPECT_EQ(resolve("x", 0x1234), std::nullopt);
    const OpenResult root = io.open("\\??\\D:", access_read, synchronous);
    ASSERT_EQ(root.status, 0u);
    // The relative name is joined to the path the directory was opened as, which is already the
    // link's target. A handle to a file, below, gives no name at all.
    EXPECT_EQ(resolve("default.xbe", root.handle), "\\Device\\CdRom0\\default.xbe");
    const OpenResult file = io.open("D:\\default.xbe");
    EXPECT_EQ(resolve("x", file.handle), std::nullopt);
}

TEST_F(Names, StopsACycleOfLinksOnTheSixteenthRewrite)
{
    // L0 to L14 each point at the next name and L15 at the disc, 16 links in all. From L1 the name
    // is rewritten 15 times and resolves. From L0 it needs a sixteenth rewrite, which is reported
    // as a cycle although the chain does end.
    for (int i = 0; i < 15; ++i)
        ASSERT_EQ(create_link("\\L" + std::to_string(i), "\\L" + std::to_string(i + 1)), 0u);
    ASSERT_EQ(create_link("\\L15", "\\Device\\CdRom0"), 0u);
    EXPECT_EQ(resolve("\\L1\\a"), "\\Device\\CdRom0\\a");
    EXPECT_NE(boundary_of([&] { resolve("\\L0"); }).find("cyclic guest symbolic links"), std::string::npos);
    ASSERT_EQ(create_link("\\A", "\\B"), 0u);
    ASSERT_EQ(create_link("\\B", "\\A"), 0u);
    EXPECT_NE(boundary_of([&] { resolve("\\A"); }).find("cyclic guest symbolic links"), std::string::npos);
}

TEST_F(Names, FindsDiscPathsAndRefusesMalformedOnes)
{
    // An empty string means the root of the disc, and nullopt means that the path is not a usable
    // disc path. Callers must keep the two apart. The device name matches in any case, and the
    // rest of the path keeps the guest's case.
    EXPECT_EQ(Xbox::disc_relative_path("\\Device\\CdRom0"), "");
    EXPECT_EQ(Xbox::disc_relative_path("\\device\\cdrom0\\"), "");
    EXPECT_EQ(Xbox::disc_relative_path("\\Device\\CdRom0\\Media\\A.bin"), "Media\\A.bin");
    // The refused parts are dot names, colons and forward slashes. CdRom01 shows that the device
    // name has to end at a separator or at the end of the path.
    for (const char* path : {"\\Device\\CdRom0\\a\\..\\b", "\\Device\\CdRom0\\a:b", "\\Device\\CdRom0\\.",
                             "\\Device\\CdRom0\\a/../b", "\\Device\\CdRom01", "\\Device\\Harddisk0\\Partition1"})
        EXPECT_EQ(Xbox::disc_relative_path(path), std::nullopt) << path;
}

TEST_F(Names, MapsWritablePartitionsUnderTheStorageRoot)
{
    const fs::path& root = io.state().storage_root;
    // Partition1 is the storage root itself, while Partition3 has its own folder under CACHE.
    EXPECT_EQ(map("\\Device\\Harddisk0\\Partition1"), root);
    EXPECT_EQ(map("\\Device\\Harddisk0\\Partition1\\"), root);
    EXPECT_EQ(map("\\Device\\Harddisk0\\Partition3\\save.dat"), root / "CACHE" / "PARTITION3" / "save.dat");
    // Existing entries keep the host's case: the storage holds "TDATA".
    EXPECT_EQ(map("\\DEVICE\\HARDDISK0\\PARTITION1\\tdata\\Game"), root / "TDATA" / "Game");
    // Partition10 must not pass as Partition1 followed by a 0. The other names would mean
    // something else to a Windows host: con and Com1.txt are devices even with an extension, a
    // final dot is dropped, and a colon names a stream.
    for (const char* path : {"\\Device\\Harddisk0\\Partition10", "\\Device\\Harddisk0\\Partition2\\x",
                             "\\Device\\Harddisk0\\Partition1\\con", "\\Device\\Harddisk0\\Partition1\\Com1.txt",
                             "\\Device\\Harddisk0\\Partition1\\name.", "\\Device\\Harddisk0\\Partition1\\a:b",
                             "\\Device\\Harddisk0\\Partition1\\a\\..\\..\\x",
                             "\\Device\\Harddisk0\\Partition1\\a/../../x"})
        EXPECT_EQ(map(path), std::nullopt) << path;
    // com0 and conx only resemble device names, so they stay ordinary files.
    EXPECT_EQ(map("\\Device\\Harddisk0\\Partition1\\com0"), root / "com0");
    EXPECT_EQ(map("\\Device\\Harddisk0\\Partition1\\conx"), root / "conx");
    // A byte above 0x7F ends in a boundary and not in nullopt, so the guest does not see it as a
    // missing file.
    EXPECT_NE(boundary_of([&] { map("\\Device\\Harddisk0\\Partition1\\caf\xE9"); })
                  .find("non-ASCII writable filename requires an explicit guest encoding"),
              std::string::npos);
}

TEST_F(Names, ALinkTargetCannotLeadOutOfTheStorageRoot)
{
    const fs::path outside = io.kernel.folder / "outside";
    fs::create_directories(outside);
    // Creating the link succeeds, because targets are stored as given. The refusal has to come
    // when a path through the link is mapped. If the forward slashes reached the host, the two
    // parent steps would climb from UDATA to the folder above the storage root.
    ASSERT_EQ(create_link("\\??\\E:", "\\Device\\Harddisk0\\Partition1\\UDATA/../../outside"), 0u);
    const OpenResult escaped = io.create("E:\\planted", access_write, 2);
    EXPECT_EQ(escaped.status, 0xC0000034u);
    // The status alone would not prove that nothing was written, so the folder itself is checked.
    EXPECT_TRUE(fs::is_empty(outside));

    // The same kind of target on the disc is a name that is not found, not the end of the run.
    ASSERT_EQ(create_link("\\??\\F:", "\\Device\\CdRom0\\a/../b"), 0u);
    EXPECT_EQ(io.open("F:\\default.xbe").status, 0xC0000034u);
}

TEST_F(Names, RefusesPathsThroughHostLinks)
{
    const fs::path root = io.state().storage_root;
    fs::create_directories(io.kernel.folder / "outside");
    // The link sits inside the storage root and its name is harmless, so checking the text of the
    // path is not enough. The mapping has to look at the directories on the host.
    fs::create_directory_symlink(io.kernel.folder / "outside", root / "UDATA" / "jump");
    EXPECT_NE(boundary_of([&] { map("\\Device\\Harddisk0\\Partition1\\UDATA\\jump\\x"); })
                  .find("writable guest path crosses a reparse point"),
              std::string::npos);
    // This needs CACHE not to exist yet, since making a link over an existing entry fails. The
    // cache root has a check and a message of its own.
    fs::create_directory_symlink(io.kernel.folder / "outside", root / "CACHE");
    EXPECT_NE(boundary_of([&] { map("\\Device\\Harddisk0\\Partition4\\x"); })
                  .find("native cache root is a reparse point"),
              std::string::npos);
}

} // namespace
} // namespace qorn::test
