/*
 * Builds small Xbox disc images with a builder, writes them to a temporary folder and checks how
 * the disc reader opens, lists, searches and reads them. A test may damage the built bytes, or
 * redirect an entry, between building and writing. Opening gives a DiscImage with a reader, a root
 * entry and a directory cache that successive parses share, so the order of calls matters in the
 * cache tests. Refusals are compared by their whole message, and expected sectors and sizes come
 * from the builder's own record of where it put things.
 */
#include "io/disc_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "knowledge/target_knowledge.h"
#include "support/synthetic_target.h"
#include "support/temp_directory.h"
#include "support/xiso_builder.h"
#include "support/error_text.h"

namespace qorn {
namespace {

using test::BuiltXiso;
using test::XisoBuilder;
using test::XisoNode;

// Gives "no error" when the action returns normally, so accepted and refused inputs can share one
// expected-message column.
std::string message_of(auto&& action) { return test::error_of(action, "no error"); }

std::vector<std::string> names_of(const std::vector<DiscEntry>& entries)
{
    std::vector<std::string> names;
    for (const DiscEntry& entry : entries)
        names.push_back(entry.name);
    return names;
}

std::vector<std::uint8_t> bytes_of(std::string_view text)
{
    return {text.begin(), text.end()};
}

// An image that ends before what its file system places is named with what it holds and the
// end of what is missing.
std::string too_short(const std::filesystem::path& image, std::uint64_t size, const std::string& part,
                      std::uint64_t end)
{
    // The end is exclusive: a part that ends at byte 67584 needs an image of at least 67584 bytes.
    return image.string() + " is too short for an Xbox disc image: it holds " + std::to_string(size) + " bytes, and " +
           part + " ends at byte " + std::to_string(end);
}

class DiscImageTest : public testing::Test {
protected:
    // Each call writes the same game.iso, so a test must be done with one image before it opens
    // the next.
    DiscImage open(const BuiltXiso& built) { return open_xiso(built.write(folder / "game.iso")); }

    // The message of opening the image and listing every directory in it.
    std::string failure(const BuiltXiso& built)
    {
        // Opening happens inside the action too, so a refused volume and a refused directory deep
        // in the tree are both caught here.
        return message_of([&] {
            DiscImage image = open(built);
            // A stack of directories still to list, starting at the root. Visited directories are
            // not recorded, so the walk ends only if the entries form a tree; images with entries
            // redirected to a parent need single path lookups instead.
            std::vector<DiscEntry> pending{image.root};
            while (!pending.empty()) {
                // Copied, not referenced, because the pop on the next step destroys the element
                // and later pushes may move the rest.
                const DiscEntry directory = pending.back();
                pending.pop_back();
                // The list is a reference into the image and may be overwritten by a later parse.
                // The loop only collects subdirectories and parses none of them until it is done
                // with this list.
                for (const DiscEntry& entry : parse_disc_directory(image, directory))
                    if (entry.is_directory())
                        pending.push_back(entry);
            }
        });
    }

    std::string failure(const XisoBuilder& builder) { return failure(builder.build()); }

    // GoogleTest makes a new fixture for each test, so tests do not share this folder or the
    // game.iso in it.
    test::TempDirectory folder;
};

// A disc with nested folders, an empty folder, and a file of 5000 bytes, which takes two full
// 2048-byte sectors and 904 bytes of a third. Folder and file names mix upper and lower case so
// that sorting and lookup have something to fold.
XisoBuilder game_disc()
{
    XisoBuilder builder;
    builder.add_file("default.xbe", "XBEH synthetic executable")
        .add_file("Media/dlg/scn3_e.bin", "script")
        .add_file("Media/Movies/intro.xmv", std::vector<std::uint8_t>(5000, 0x5A))
        .add_directory("Media/empty");
    return builder;
}

TEST_F(DiscImageTest, OpensTheVolumeAndListsDirectoriesSorted)
{
    const BuiltXiso built = game_disc().build();
    DiscImage image = open(built);
    EXPECT_EQ(image.reader.size, built.bytes.size());
    EXPECT_EQ(image.root.name, "");
    EXPECT_EQ(image.root.attributes, 0x10);
    EXPECT_EQ(image.root.start_sector, built.sector_of(""));
    // Each recorded place is a pair of start sector and size, keyed by path; the empty path stands
    // for the root.
    EXPECT_EQ(image.root.size, built.places.at("").second);

    EXPECT_EQ(names_of(parse_disc_directory(image, image.root)),
              (std::vector<std::string>{"default.xbe", "Media"}));
    // Plain byte order would put "Movies" before "dlg", since upper-case letters have the lower
    // codes; the expected order holds only with case folded.
    const std::vector<DiscEntry> media = list_disc_directory(image, "Media");
    EXPECT_EQ(names_of(media), (std::vector<std::string>{"dlg", "empty", "Movies"}));
    EXPECT_EQ(media[2].start_sector, built.sector_of("Media/Movies"));
    EXPECT_TRUE(media[2].is_directory());
    const std::vector<DiscEntry> movies = list_disc_directory(image, "Media/Movies");
    ASSERT_EQ(movies.size(), 1u);
    EXPECT_EQ(movies[0].size, 5000u);
    EXPECT_EQ(movies[0].attributes, test::xiso_normal_file);
    EXPECT_TRUE(list_disc_directory(image, "media/empty").empty());
}

TEST_F(DiscImageTest, RefusesImagesWithoutBothVolumeMarks)
{
    // The descriptor starts at 0x10000, which is sector 32, and carries a 20-byte mark at both
    // ends. The second starts at 0x7EC, so adding 19 reaches its last byte, the last of the
    // 2048-byte sector. Changing one byte of either mark is enough for a refusal.
    BuiltXiso head_only = game_disc().build();
    head_only.bytes[0x10000 + 0x7EC + 19] = 'a';
    EXPECT_EQ(failure(head_only), "Not an Xbox XISO image");
    BuiltXiso tail_only = game_disc().build();
    tail_only.bytes[0x10000] = 'm';
    EXPECT_EQ(failure(tail_only), "Not an Xbox XISO image");

    // The descriptor ends at 65536 + 2048 = 67584. With one byte less, the image is reported as
    // too short, not as lacking its marks.
    BuiltXiso short_image = game_disc().build();
    short_image.bytes.resize(67583);
    EXPECT_EQ(failure(short_image), too_short(folder / "game.iso", 67583, "the volume descriptor alone", 67584));

    // Rewrites the root's sector at 0x14 and its size at 0x18 of the descriptor, low byte first.
    // The root then starts exactly at the end of the image and is 1 byte long, so it ends one byte
    // too far.
    BuiltXiso root_past_end = XisoBuilder{}.build();
    const std::uint32_t sectors = static_cast<std::uint32_t>(root_past_end.bytes.size() / 2048);
    for (int i = 0; i < 4; ++i) {
        root_past_end.bytes[0x10014 + i] = static_cast<std::uint8_t>(sectors >> (8 * i));
        root_past_end.bytes[0x10018 + i] = static_cast<std::uint8_t>(1 >> (8 * i));
    }
    EXPECT_EQ(failure(root_past_end), too_short(folder / "game.iso", root_past_end.bytes.size(), "its root folder",
                                                std::uint64_t{sectors} * 2048 + 1));

    const std::filesystem::path missing = folder / "missing.iso";
    EXPECT_EQ(message_of([&] { open_xiso(missing); }), "Cannot open " + missing.string());
}

TEST_F(DiscImageTest, FoldsOnlyAsciiLettersAndPutsShorterNamesFirst)
{
    // The names go in unsorted, so the expected order can only come from the reader's comparison.
    XisoBuilder builder;
    for (const char* name : {"b", "_z", "A", "ab", "abc", "\xC3\xA9", "\xC3\x89", "Z"})
        builder.add_file(name, "x");
    DiscImage image = open(builder.build());
    // '_' (0x5F) sorts before every letter once A to Z fold to lower case; bytes from 0x80 on
    // are left unfolded, so the two spellings of e-acute are distinct names.
    EXPECT_EQ(names_of(parse_disc_directory(image, image.root)),
              (std::vector<std::string>{"_z", "A", "ab", "abc", "b", "Z", "\xC3\x89", "\xC3\xA9"}));

    // The characters between 'Z' and 'a' show which way case is folded. '[' is 0x5B: it sorts
    // before 'a' (0x61) but would sort after 'A' (0x41), so these results require folding to lower
    // case.
    EXPECT_TRUE(disc_name_less("_", "a"));
    EXPECT_TRUE(disc_name_less("_", "A"));
    EXPECT_TRUE(disc_name_less("[", "A"));
    EXPECT_FALSE(disc_name_less("A", "["));
    EXPECT_TRUE(disc_names_equal("MEDIA", "media"));
    EXPECT_FALSE(disc_names_equal("media", "medi"));
}

TEST_F(DiscImageTest, RefusesMalformedDirectoryTrees)
{
    // The left and right links count 4-byte units from the start of the directory, and 0 means no
    // child. A node at byte 24 is therefore linked as 24 / 4 = 6.
    auto node = [](std::string name, std::uint16_t left = 0, std::uint16_t right = 0) {
        XisoNode result;
        result.name = std::move(name);
        result.left = left;
        result.right = right;
        return result;
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> nodes;
        std::string message;
    };
    // The stored length is set apart from the text: 0 for a name that has one byte, and below 4
    // for a name that has three.
    XisoNode no_name = node("a");
    no_name.name_length = 0;
    XisoNode long_name = node("abc");
    long_name.name_length = 4;
    // A node has 14 bytes before its name. That is why 13 bytes cut the root node short, and why a
    // name length of 4 is refused in a directory of 17 bytes but fits one of 18. The link 0x100
    // leads to byte 1024, far outside 16 bytes. Rows that expect "no error" mark the near side of
    // a rule.
    const Case cases[] = {
        {"a cycle", test::cyclic_directory_nodes(), "Cyclic or shared directory node"},
        {"a shared node", test::shared_directory_nodes(), "Cyclic or shared directory node"},
        {"a node cut by the directory end", test::truncated_directory_nodes(), "Truncated directory node"},
        {"a link past the directory", test::encode_directory_nodes({{0, node("a", 0x100)}}, 16),
         "Truncated directory node"},
        {"a root node cut short", std::vector<std::uint8_t>(13, 0), "Truncated directory node"},
        {"an empty name", test::encode_directory_nodes({{0, no_name}}, 16),
         "Invalid directory filename length"},
        {"a name past the directory", test::encode_directory_nodes({{0, long_name}}, 17),
         "Invalid directory filename length"},
        {"a name that fills the directory", test::encode_directory_nodes({{0, long_name}}, 18), "no error"},
        {"the name .", test::encode_directory_nodes({{0, node(".")}}, 16), "Invalid directory filename"},
        {"the name ..", test::encode_directory_nodes({{0, node("..")}}, 16), "Invalid directory filename"},
        {"a slash", test::encode_directory_nodes({{0, node("a/b")}}, 20), "Invalid directory filename"},
        {"a backslash", test::encode_directory_nodes({{0, node("a\\b")}}, 20), "Invalid directory filename"},
        {"a colon", test::encode_directory_nodes({{0, node("c:")}}, 16), "Invalid directory filename"},
        {"a NUL byte", test::encode_directory_nodes({{0, node(std::string("a\0b", 3))}}, 20),
         "Invalid directory filename"},
        // Names are printed in reports and become parts of host paths.
        {"a line feed", test::encode_directory_nodes({{0, node("a\nb")}}, 20), "Invalid directory filename"},
        {"an escape sequence", test::encode_directory_nodes({{0, node("\x1B[2J")}}, 20), "Invalid directory filename"},
        {"a delete byte", test::encode_directory_nodes({{0, node("a\x7F")}}, 20), "Invalid directory filename"},
        {"bytes above ASCII", test::encode_directory_nodes({{0, node("caf\xE9")}}, 20), "no error"},
        {"names equal but for case",
         test::encode_directory_nodes({{0, node("ReadMe", 0, 24 / 4)}, {24, node("README")}}, 48),
         "Duplicate directory filename"},
        {"a name continued by another",
         test::encode_directory_nodes({{0, node("read", 0, 20 / 4)}, {20, node("READme")}}, 40), "no error"},
    };
    // The damaged directory hangs below a sound root, so each image opens and the refusal comes
    // from listing "bad".
    for (const Case& c : cases) {
        XisoBuilder builder;
        builder.add_raw_directory("bad", c.nodes);
        EXPECT_EQ(failure(builder), c.message) << c.what;
    }
}

TEST_F(DiscImageTest, APathThatLeadsBackIntoADirectoryOnItsWayIsALoop)
{
    // Sectors are known only after the build, so "up" and "twin" are added with a place of 0 and
    // redirected afterwards. In the result "a/b/up" leads back to "a", while "a/twin" is a second
    // name for "a/b".
    XisoBuilder builder;
    builder.add_file("a/b/file", "x").add_entry("a/b/up", 0, 0, test::xiso_directory).add_entry("a/twin", 0, 0,
                                                                                              test::xiso_directory);
    BuiltXiso built = builder.build();
    const auto [a_sector, a_size] = built.places.at("a");
    const auto [b_sector, b_size] = built.places.at("a/b");
    built.redirect("a/b/up", a_sector, a_size);
    built.redirect("a/twin", b_sector, b_size);
    DiscImage image = open(built);
    const std::string loop = "Cyclic or shared directory node";
    // The lookup fails even where "up" is the last component, because its place is that of "a",
    // already passed on the way. Going further down or using another spelling changes nothing.
    EXPECT_EQ(message_of([&] { find_disc_entry(image, "a/b/up"); }), loop);
    EXPECT_EQ(message_of([&] { find_disc_entry(image, "a/b/up/b/file"); }), loop);
    EXPECT_EQ(message_of([&] { list_disc_directory(image, "a\\B\\Up"); }), loop);
    // The entry itself is listed, and a directory that two entries name is no loop on a path.
    EXPECT_EQ(names_of(list_disc_directory(image, "a/b")), (std::vector<std::string>{"file", "up"}));
    EXPECT_EQ(names_of(list_disc_directory(image, "a/twin")), (std::vector<std::string>{"file", "up"}));
    EXPECT_EQ(find_disc_file(image, "a/twin/file").size, 1u);
}

TEST_F(DiscImageTest, EveryEntryRangeMustLieInTheImage)
{
    XisoBuilder builder;
    builder.add_file("fine.bin", "x");
    // The cases count from the end of the image, so the added entry must not make it grow. It
    // brings no data of its own and only extends the root directory, which has to stay within its
    // sector.
    const std::uint32_t sectors = static_cast<std::uint32_t>(builder.build().bytes.size() / 2048);
    struct Case {
        std::uint32_t sector, size;
        std::uint8_t attributes;
        bool fits;
    };
    // An entry ends at sector * 2048 + size, and that end may equal the image size but not pass
    // it. From the last sector 2048 bytes fit and 2049 do not. An empty file is held to the same
    // rule: it may start at the very end, but not one sector later.
    const Case cases[] = {
        {sectors - 1, 2048, test::xiso_normal_file, true},
        {sectors - 1, 2049, test::xiso_normal_file, false},
        {sectors, 0, test::xiso_normal_file, true},
        {sectors + 1, 0, test::xiso_normal_file, false},
        {sectors, 1, test::xiso_directory, false},
        {0xFFFFFFFF, 0xFFFFFFFF, test::xiso_normal_file, false},
    };
    for (const Case& c : cases) {
        // Works on a copy, so that each image has a single "late.bin" and no entries left from
        // earlier cases.
        XisoBuilder image = builder;
        image.add_entry("late.bin", c.sector, c.size, c.attributes);
        const BuiltXiso built = image.build();
        // The end is computed in 64 bits. The largest case ends at 4294967295 * 2048 + 4294967295
        // = 8800387987455, which would wrap in 32 bits and could look like a place inside the
        // image.
        const std::string expected =
            c.fits ? "no error"
                   : too_short(folder / "game.iso", built.bytes.size(),
                               c.attributes == test::xiso_directory ? "its folder late.bin" : "its file late.bin",
                               std::uint64_t{c.sector} * 2048 + c.size);
        EXPECT_EQ(failure(built), expected) << c.sector << " " << c.size;
    }
}

TEST_F(DiscImageTest, DirectoriesUpTo1MiBAreParsed)
{
    // One small node in a directory of exactly 1048576 bytes: the limit applies to the directory's
    // size, not to the number of entries in it.
    const std::vector<std::uint8_t> one_entry = test::encode_directory_nodes({{0,
                                                                               [] {
                                                                                   XisoNode node;
                                                                                   node.name = "only";
                                                                                   return node;
                                                                               }()}},
                                                                             1u << 20);
    XisoBuilder largest;
    largest.add_raw_directory("big", one_entry);
    EXPECT_EQ(failure(largest), "no error");

    // The same nodes with a size one byte over the limit, 1048577.
    XisoBuilder oversize;
    oversize.add_raw_directory("big", one_entry, (1u << 20) + 1);
    EXPECT_EQ(failure(oversize), "Directory exceeds 1 MiB inspection limit");

    // An empty directory is never read: its sector may be anything.
    DiscImage image = open(XisoBuilder{}.build());
    const DiscEntry nowhere{"nowhere", 0xFFFFFFFF, 0, test::xiso_directory};
    EXPECT_TRUE(parse_disc_directory(image, nowhere).empty());
    // Compares addresses: both empty directories are answered with the same list object.
    EXPECT_EQ(&parse_disc_directory(image, nowhere), &parse_disc_directory(image, image.root));
    // A file of size 0 shows that the kind of entry is checked before the shortcut for empty
    // directories; otherwise it would come back as an empty list.
    const DiscEntry file{"file", 0, 0, test::xiso_normal_file};
    EXPECT_EQ(message_of([&] { parse_disc_directory(image, file); }), "Path is not a directory");
}

TEST_F(DiscImageTest, ResolvesPathsInAnyCaseWithEitherSeparator)
{
    const BuiltXiso built = game_disc().build();
    DiscImage image = open(built);

    // Lookup ignores case and accepts both separators, but the entry that comes back keeps the
    // disc's spelling.
    const std::optional<DiscEntry> script = find_disc_entry(image, "MEDIA\\DLG/Scn3_E.BIN");
    ASSERT_TRUE(script.has_value());
    EXPECT_EQ(script->name, "scn3_e.bin");
    EXPECT_EQ(script->start_sector, built.sector_of("Media/dlg/scn3_e.bin"));
    EXPECT_EQ(script->size, 6u);

    const std::optional<DiscEntry> root = find_disc_entry(image, "");
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(root->start_sector, image.root.start_sector);
    EXPECT_EQ(find_disc_entry(image, "media")->name, "Media");

    // A well-formed path that leads nowhere gives an empty optional, not an error. That includes a
    // path that goes on below a file: "default.xbe/" is simply not found, whereas a trailing
    // separator after a folder is refused in the cases below.
    EXPECT_FALSE(find_disc_entry(image, "Media/none.bin").has_value());
    EXPECT_FALSE(find_disc_entry(image, "default.xbe/below").has_value());
    EXPECT_FALSE(find_disc_entry(image, "default.xbe/").has_value());
    EXPECT_FALSE(find_disc_entry(image, "Media/empty/x").has_value());

    struct Case {
        const char* path;
        const char* message;
    };
    // Empty, "." and ".." components are refused and not resolved, even where the path would lead
    // to an existing folder, as "Media/dlg/../dlg" would.
    const Case cases[] = {
        {"/Media", "Invalid disc path component"},           {"\\Media", "Invalid disc path component"},
        {"Media//dlg", "Invalid disc path component"},       {"Media\\/dlg", "Invalid disc path component"},
        {"./Media", "Invalid disc path component"},          {"Media/./dlg", "Invalid disc path component"},
        {"Media/dlg/../dlg", "Invalid disc path component"}, {"Media/", "Trailing disc path separator"},
        {"Media\\dlg\\", "Trailing disc path separator"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(message_of([&] { find_disc_entry(image, c.path); }), c.message) << c.path;

    // Unlike find_disc_entry, this lookup throws when nothing is found, and it quotes the path as
    // the caller wrote it.
    EXPECT_EQ(message_of([&] { find_disc_file(image, "Media/None.bin"); }),
              "Disc file not found: Media/None.bin");
    EXPECT_EQ(message_of([&] { list_disc_directory(image, "default.xbe"); }), "Path is not a directory");
}

TEST_F(DiscImageTest, ReadsFileBytesInsideTheEntryOnly)
{
    const BuiltXiso built = game_disc().build();
    DiscImage image = open(built);
    const DiscEntry movie = find_disc_file(image, "Media/Movies/intro.xmv");

    // The file has 5000 bytes, so 4999 is the last offset that holds one.
    std::vector<std::uint8_t> last(1);
    read_disc_file(image, movie, 4999, last);
    EXPECT_EQ(last[0], 0x5A);
    std::vector<std::uint8_t> all(5000);
    read_disc_file(image, movie, 0, all);
    EXPECT_TRUE(std::all_of(all.begin(), all.end(), [](std::uint8_t value) { return value == 0x5A; }));
    // An empty read may start exactly at the end of the file.
    read_disc_file(image, movie, 5000, {});

    // find_disc_file also returns folders, so it is the read that has to refuse "Media".
    std::vector<std::uint8_t> two(2);
    const DiscEntry media = find_disc_file(image, "Media");
    // Two bytes from 4999 would end at 5001, one past the file. With ~0ull, offset plus length
    // wraps around to 1, so a check on that sum alone would let it through.
    for (auto [entry, offset] : {std::pair{movie, 4999ull}, std::pair{movie, 5001ull},
                                 std::pair{movie, ~0ull}, std::pair{media, 0ull}})
        EXPECT_EQ(message_of([&] { read_disc_file(image, entry, offset, two); }), "Read outside disc file")
            << entry.name << " " << offset;
    // A read of no bytes still needs an offset within the file or at its end, and 5001 is past it.
    std::vector<std::uint8_t> none;
    EXPECT_EQ(message_of([&] { read_disc_file(image, movie, 5001, none); }), "Read outside disc file");
}

TEST_F(DiscImageTest, CachesAtMost1024Directories)
{
    // The root and 1025 directories of one file each; the root takes the first cache place.
    DiscImage image = open(test::many_directories(1025).build());
    // A copy, since its entries are used across many later parses that change the image's cache
    // and its uncached list.
    const std::vector<DiscEntry> root = parse_disc_directory(image, image.root);
    ASSERT_EQ(root.size(), 1025u);
    // With the root already cached, 1023 more directories bring the count to exactly 1024.
    for (int i = 0; i < 1023; ++i)
        parse_disc_directory(image, root[i]);
    EXPECT_EQ(image.directory_cache.size(), 1024u);
    EXPECT_GT(image.cached_charge, 0u);
    const std::uint64_t charge = image.cached_charge;

    // Once the cache is full, a parsed list goes into one slot of the image that each further
    // uncached parse overwrites. The reference taken for root[1023] therefore shows "f1024" after
    // the next call; a caller who needs such a list for longer must copy it.
    const std::vector<DiscEntry>& first_uncached = parse_disc_directory(image, root[1023]);
    EXPECT_EQ(&first_uncached, &image.uncached_directory);
    EXPECT_EQ(names_of(first_uncached), (std::vector<std::string>{"f1023"}));
    const std::vector<DiscEntry>& second_uncached = parse_disc_directory(image, root[1024]);
    EXPECT_EQ(&second_uncached, &first_uncached);
    EXPECT_EQ(names_of(first_uncached), (std::vector<std::string>{"f1024"}));
    EXPECT_EQ(image.directory_cache.size(), 1024u);
    EXPECT_EQ(image.cached_charge, charge);

    // Cached lists are served again; a path through an uncached directory still resolves.
    EXPECT_EQ(&parse_disc_directory(image, root[5]), &parse_disc_directory(image, root[5]));
    EXPECT_EQ(find_disc_file(image, "D1023/F1023").name, "f1023");
}

TEST_F(DiscImageTest, CachesAtMost16MiBOfEntries)
{
    // Twenty directories of 12000 entries each hold more than 16 MiB in memory, far fewer
    // than 1024 directories.
    std::vector<std::pair<std::uint32_t, XisoNode>> nodes;
    // Each node takes 14 + 6 = 20 bytes, already a multiple of 4, and links only to the right, so
    // the tree is one chain of 12000 nodes. The largest link is 11999 * 20 / 4 = 59995, which
    // still fits 16 bits. The last node gets 0 and ends the chain.
    for (std::uint32_t i = 0; i < 12000; ++i) {
        XisoNode node;
        char name[8];
        std::snprintf(name, sizeof name, "n%05u", i);
        node.name = name;
        node.right = i + 1 < 12000 ? static_cast<std::uint16_t>((i + 1) * 20 / 4) : 0;
        nodes.emplace_back(i * 20, node);
    }
    // 240000 bytes, well under the 1 MiB limit for one directory. All twenty take 4800000 bytes on
    // disc, less than 16 MiB, so the limit can only be reached if the charge reflects memory, not
    // disc size.
    const std::vector<std::uint8_t> large = test::encode_directory_nodes(nodes, 12000 * 20);
    XisoBuilder builder;
    for (int i = 0; i < 20; ++i)
        builder.add_raw_directory("d" + std::to_string(100 + i), large);
    DiscImage image = open(builder.build());
    const std::vector<DiscEntry> root = parse_disc_directory(image, image.root);

    // The index of the first directory whose list was served from the uncached slot, which means
    // that the cache had no room for it.
    std::optional<std::size_t> first_refused;
    for (std::size_t i = 0; i < root.size(); ++i) {
        const std::vector<DiscEntry>& entries = parse_disc_directory(image, root[i]);
        ASSERT_EQ(entries.size(), 12000u);
        EXPECT_EQ(entries.front().name, "n00000");
        if (&entries == &image.uncached_directory && !first_refused)
            first_refused = i;
    }
    ASSERT_TRUE(first_refused.has_value());
    // Only a lower bound, because the exact number depends on how much memory an entry takes.
    EXPECT_GT(*first_refused, 10u);
    // The directories before the first refused one are cached, and the root adds one. With a first
    // refusal at index 12, the cache would hold 13 lists. The equality also requires that none of
    // the later directories, all equally large, gets in.
    EXPECT_EQ(image.directory_cache.size(), *first_refused + 1);
    EXPECT_LE(image.cached_charge, 16u << 20);
}

TEST_F(DiscImageTest, AFailedParseLeavesTheCachesAsTheyWere)
{
    XisoBuilder builder = game_disc();
    builder.add_raw_directory("bad", test::cyclic_directory_nodes());
    DiscImage image = open(builder.build());
    // Caches the root first, so that looking up "bad" has no reason to add anything and only the
    // failed parse could change the counts.
    parse_disc_directory(image, image.root);
    // A recognisable list in the uncached slot, which a parse would lose if it wrote there before
    // it had succeeded.
    image.uncached_directory = {DiscEntry{"kept", 1, 2, 0}};
    const std::size_t cached = image.directory_cache.size();
    const std::uint64_t charge = image.cached_charge;
    EXPECT_EQ(message_of([&] { list_disc_directory(image, "bad"); }), "Cyclic or shared directory node");
    EXPECT_EQ(image.directory_cache.size(), cached);
    EXPECT_EQ(image.cached_charge, charge);
    EXPECT_EQ(names_of(image.uncached_directory), (std::vector<std::string>{"kept"}));
}

TEST_F(DiscImageTest, VerifiesTheSupportedExecutableBySizeAndDigest)
{
    const std::vector<std::uint8_t> executable = bytes_of("XBEH synthetic executable");
    XisoBuilder builder;
    // Spelled differently from the "default.xbe" named in the error below, to show that the
    // executable is found in any case and returned with the disc's spelling.
    builder.add_file("Default.XBE", executable);
    DiscImage image = open(builder.build());
    const TargetKnowledge knowledge = test::knowledge_for_executable(executable);
    const DiscEntry found = verify_default_xbe(image, knowledge);
    EXPECT_EQ(found.name, "Default.XBE");
    EXPECT_EQ(found.size, executable.size());

    const std::string refusal = "Select the supported US Xbox release of Tumblewick.";
    EXPECT_EQ(message_of([&] { verify_default_xbe(image, builtin_target_knowledge()); }), refusal);
    // Flipping one bit keeps the size, so only the digest can tell the two apart. The byte
    // appended further down makes the size differ as well.
    std::vector<std::uint8_t> changed = executable;
    changed.back() ^= 1;
    EXPECT_EQ(message_of([&] { verify_default_xbe(image, test::knowledge_for_executable(changed)); }),
              refusal);
    changed.push_back(0);
    EXPECT_EQ(message_of([&] { verify_default_xbe(image, test::knowledge_for_executable(changed)); }),
              refusal);

    // Here "default.xbe" is a folder, created by the path of the file inside it. It gets the same
    // refusal as a wrong executable, not an error about directories.
    XisoBuilder directory;
    directory.add_file("default.xbe/inside", "x");
    DiscImage with_directory = open(directory.build());
    TargetKnowledge any_size = knowledge;
    any_size.identity.file_size = with_directory.root.size;
    EXPECT_EQ(message_of([&] { verify_default_xbe(with_directory, any_size); }), refusal);

    // A missing executable is reported as not found, which keeps it distinct from one that is
    // present but not supported.
    XisoBuilder other;
    other.add_file("other.xbe", executable);
    DiscImage no_default = open(other.build());
    EXPECT_EQ(message_of([&] { verify_default_xbe(no_default, knowledge); }),
              "Disc file not found: default.xbe");
}

} // namespace
} // namespace qorn
