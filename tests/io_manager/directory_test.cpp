// Directory enumeration on the disc and in the save storage.
#include <gtest/gtest.h>

#include "io_fixture.h"
#include "runtime/exceptions.h"

namespace qorn::test {
namespace {

namespace fs = std::filesystem;

// Checks directory listing through kernel call 207, which hands back one entry per call and
// remembers its place in the handle. The fixture keeps the guest addresses of the latest buffer
// and status block, so a name or a field has to be read before the next query replaces them. The
// same record layouts are checked against the disc image and against real host folders. The disc
// names mix upper case, lower case and an underscore, so that the expected order shows how names
// are compared.
XisoBuilder directory_disc()
{
    XisoBuilder disc;
    disc.add_file("media/abcde", std::string_view("x"));
    disc.add_file("media/_x", std::string_view("yy"));
    disc.add_file("media/Ax", std::string_view("zzz"));
    disc.add_directory("media/sub");
    return disc;
}

// A query's defaults ask for class 1 records in a 256-byte buffer. Fields left out of the braces
// keep these values, so a test spells out only what matters to it.
struct Directories : ::testing::Test {
    struct Query {
        std::uint32_t length = 256;
        std::uint32_t information_class = 1;
        std::optional<std::string> pattern{};
        bool restart = false;
        std::uint32_t event = 0;
        std::uint32_t apc_routine = 0;
    };
    std::uint32_t query(std::uint32_t handle, const Query& q)
    {
        // Each query gets fresh guest memory, so a record cannot be mistaken for one left by an
        // earlier call. The 16 extra bytes lie outside the length told to the kernel.
        buffer = io.allocate(q.length + 16);
        block = io.status_block();
        // A query without a pattern passes a null pointer, which is not the same as an empty
        // pattern string.
        const std::uint32_t pattern = q.pattern ? io.counted(*q.pattern) : 0;
        return io.kernel.call(207, {handle, q.event, q.apc_routine, 0, block, buffer, q.length, q.information_class,
                                    pattern, q.restart ? 1u : 0u});
    }
    std::string name_of(std::uint32_t information_class)
    {
        // The name follows a fixed part of 64 bytes in class 1 and 12 bytes in class 12. Its
        // length is the last word of that part, at offset 60 or 8.
        const std::uint32_t fixed = information_class == 1 ? 64 : 12;
        return io.read_bytes(buffer + fixed, io.kernel.load32(buffer + fixed - 4));
    }
    std::vector<std::string> names(std::uint32_t handle, std::optional<std::string> pattern = std::nullopt)
    {
        std::vector<std::string> found;
        // Any status other than 0 ends the loop, so a refused query yields a short or empty list,
        // not an error. Callers see that only by comparing the names.
        while (query(handle, {256, 12, pattern}) == 0)
            found.push_back(name_of(12));
        return found;
    }

    IoFixture io{directory_disc()};
    std::uint32_t buffer = 0;
    std::uint32_t block = 0;
};

TEST_F(Directories, MatchesSearchPatterns)
{
    // A question mark takes exactly one character, so "a?c" refuses "ac". "*.*" accepts a name
    // without a dot, and an empty pattern accepts any name. "a*c*e" needs its second star to run
    // on to the last letter.
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"a?c", "ABC", true}, {"a?c", "abc", true}, {"a?c", "ac", false}, {"*b*", "abc", true},
        {"*", "", true},      {"*.*", "noext", true}, {"", "x", true},    {"*.XBE", "default.xbe", true},
        {"*.XBE", "default.xb", false}, {"a*c*e", "abcde", true}, {"a*c*f", "abcde", false},
    };
    for (const auto& [pattern, name, matches] : cases)
        EXPECT_EQ(Xbox::matches_search_pattern(pattern, name), matches) << pattern << " " << name;
}

TEST_F(Directories, WalksADiscDirectoryOneRecordPerCall)
{
    const OpenResult root = io.open("\\??\\D:\\", access_read, synchronous | 0x1);
    ASSERT_EQ(root.status, 0u);
    ASSERT_EQ(query(root.handle, {256, 1, "*.XBE"}), 0u);
    // 64 fixed bytes and the 11 of "default.xbe" make 75, which is reported rounded up to a
    // multiple of 8.
    EXPECT_EQ(io.information_of(block), 80u);
    EXPECT_EQ(name_of(1), "default.xbe");
    const std::uint64_t size = io.kernel.load32(buffer + 40);
    EXPECT_EQ(size, io.kernel.built.bytes.size());
    // The allocation is the file size rounded up to whole 2048-byte sectors.
    EXPECT_EQ(io.kernel.load32(buffer + 48), (size + 2047) / 2048 * 2048);
    EXPECT_EQ(io.kernel.load32(buffer + 56), 0x81u);
    // The first word is the offset to a next record. It is 0 because a call returns a single one.
    EXPECT_EQ(io.kernel.load32(buffer), 0u);
    // The first pattern stays for the handle, whatever later calls pass.
    EXPECT_EQ(query(root.handle, {256, 1, "*"}), 0x80000006u);
    EXPECT_EQ(io.information_of(block), 0u);
    EXPECT_EQ(query(root.handle, {256, 1, "*", true}), 0u);
    EXPECT_EQ(name_of(1), "default.xbe");

    const OpenResult media = io.open("D:\\media", access_read, synchronous | 0x1);
    // The underscore sorts before the letters here, as it does when names are compared in lower
    // case.
    EXPECT_EQ(names(media.handle), (std::vector<std::string>{"_x", "abcde", "Ax", "sub"}));
}

TEST_F(Directories, OffersAnEntryAgainAfterABufferTooSmall)
{
    const OpenResult media = io.open("D:\\media");
    std::uint32_t event_object = 0;
    const std::uint32_t event = io.event(event_object);
    // "abcde" needs 12 + 5 = 17 bytes, one more than the 16 offered. The status is a warning and
    // still completes the request: the event is signalled and the routine is queued.
    EXPECT_EQ(query(media.handle, {16, 12, "abcde", false, event, 0x401000}), 0x80000005u);
    EXPECT_EQ(io.information_of(block), 0u);
    EXPECT_EQ(io.kernel.load32(event_object + 4), 1u);
    EXPECT_EQ(io.thread->user_apcs.size(), 1u);
    // The entry was not used up, and the handle still holds its pattern. The 17 bytes are reported
    // as 24.
    EXPECT_EQ(query(media.handle, {24, 12}), 0u);
    EXPECT_EQ(io.information_of(block), 24u);
    EXPECT_EQ(name_of(12), "abcde");
    EXPECT_EQ(io.kernel.load32(io.file_object(media.handle) + 16), 0u);
}

TEST_F(Directories, RefusesFilesHandlesWithoutListAccessAndOtherClasses)
{
    const OpenResult file = io.open("D:\\media\\abcde");
    EXPECT_EQ(query(file.handle, {}), 0xC0000103u);
    EXPECT_EQ(io.kernel.load32(io.file_object(file.handle) + 16), 0xC0000103u);
    // 0x00100000 is the right to synchronise alone, without the right to list.
    const OpenResult blind = io.open("D:\\media", 0x00100000);
    EXPECT_EQ(query(blind.handle, {}), 0xC0000022u);
    const OpenResult media = io.open("D:\\media");
    EXPECT_THROW(query(media.handle, {256, 3}), NativeBoundary);
    EXPECT_EQ(query(0x999, {}), 0xC0000008u);
}

TEST_F(Directories, ListsAStorageDirectoryInFoldedOrder)
{
    const fs::path saves = io.state().storage_root / "UDATA" / "Saves";
    fs::create_directories(saves / "Ax");
    write_file(saves / "_x", std::string_view("1"));
    write_file(saves / "b", std::string_view("12"));
    const OpenResult directory = io.open("\\Device\\Harddisk0\\Partition1\\UDATA\\Saves");
    ASSERT_EQ(directory.status, 0u);
    // In storage the underscore comes after the letters, as it does when names are compared in
    // upper case.
    EXPECT_EQ(names(directory.handle), (std::vector<std::string>{"Ax", "b", "_x"}));

    ASSERT_EQ(query(directory.handle, {256, 1, "*", true}), 0u);
    EXPECT_EQ(name_of(1), "Ax");
    EXPECT_EQ(io.kernel.load32(buffer + 40), 0u);
    EXPECT_EQ(io.kernel.load32(buffer + 48), 0u);
    EXPECT_EQ(io.kernel.load32(buffer + 56), 0x10u);
    // Without a restart the listing moves on to "b", whose two bytes occupy one 16384-byte unit.
    ASSERT_EQ(query(directory.handle, {256, 1}), 0u);
    EXPECT_EQ(io.kernel.load32(buffer + 40), 2u);
    EXPECT_EQ(io.kernel.load32(buffer + 48), 16384u);
    EXPECT_EQ(io.kernel.load32(buffer + 56), 0x20u);
}

TEST_F(Directories, RefusesAStorageDirectoryWithALinkOrTooManyEntries)
{
    const fs::path root = io.state().storage_root / "UDATA";
    fs::create_directories(root / "linked");
    fs::create_symlink(io.kernel.folder.path(), root / "linked" / "out");
    const OpenResult linked = io.open("\\Device\\Harddisk0\\Partition1\\UDATA\\linked");
    try {
        query(linked.handle, {});
        ADD_FAILURE() << "no boundary";
    } catch (const NativeBoundary& boundary) {
        EXPECT_NE(std::string(boundary.what()).find("native directory exceeds its bound or contains a link"),
                  std::string::npos);
    }

    fs::create_directories(root / "many");
    // 4097 entries are one too many. Removing one leaves 4096, which the last query accepts.
    for (int i = 0; i < 4097; ++i)
        write_file(root / "many" / std::to_string(i), std::string_view());
    const OpenResult many = io.open("\\Device\\Harddisk0\\Partition1\\UDATA\\many");
    EXPECT_THROW(query(many.handle, {}), NativeBoundary);
    fs::remove(root / "many" / "0");
    EXPECT_EQ(query(many.handle, {256, 12, std::nullopt, true}), 0u);
}

} // namespace
} // namespace qorn::test
