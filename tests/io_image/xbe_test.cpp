/*
 * Builds small Xbox executables in memory, writes them to a temporary folder and checks how they
 * are parsed, how guest ranges map to file offsets and how sections are loaded into an image. A
 * test shapes an XbeBuilder, whose build gives the bytes and a layout with the positions to
 * expect; fields that must contradict the rest are patched into the built bytes afterwards.
 * Refusals are compared as exact message text, with "no error" standing for success, so one table
 * can hold the last accepted value next to the first refused one. The loading tests reuse the same
 * fixture and add knowledge derived from the exact file bytes, because the loader refuses an
 * executable whose identity does not match.
 */
#include "io/xbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "io/text.h"
#include "knowledge/target_knowledge.h"
#include "support/synthetic_target.h"
#include "support/temp_directory.h"
#include "support/xbe_builder.h"
#include "support/error_text.h"

namespace qorn {
namespace {

using test::BuiltXbe;
using test::kernel_import;
using test::xbe_section;
using test::XbeBuilder;
namespace header = test::xbe_header;

// The fallback text is what the case tables list for input that must be accepted, so changing it
// here means changing it in those tables too.
std::string message_of(auto&& action) { return test::error_of(action, "no error"); }

// A file that ends before what its header places is named with what it holds and what is missing.
std::string too_short(const std::filesystem::path& file, std::uint64_t size, const std::string& part)
{
    return file.string() + " is too short for an Xbox executable: it holds " + std::to_string(size) + " bytes, and " +
           part;
}

std::string_view test_ordinal_name(std::uint32_t ordinal)
{
    // A single known ordinal is enough to show that names come from this callback: ordinal 187
    // parses with a name, while ordinal 1 parses with an empty one.
    return ordinal == 187 ? "NtClose" : "";
}

// Googletest creates a new fixture object for each test, so tests do not share a folder. Within
// one test, repeated calls of parse and failure write to the same default.xbe.
class XbeTest : public testing::Test {
protected:
    std::filesystem::path write(const BuiltXbe& built, std::string_view name = "default.xbe")
    {
        // The path matters beyond storage: the "too short" messages quote it, and the tests
        // rebuild it as folder / "default.xbe". A different default name would break those
        // comparisons.
        return built.write(folder / name);
    }

    Xbe parse(const BuiltXbe& built) { return parse_xbe(write(built), test_ordinal_name); }

    std::string failure(const BuiltXbe& built)
    {
        // The parsed result is dropped, since just the message counts here. A test that needs both
        // the values and a success check calls parse directly, where an exception fails the test.
        return message_of([&] { parse(built); });
    }

    std::string failure(const XbeBuilder& builder) { return failure(builder.build()); }

    test::TempDirectory folder;
};

// Two sections that exercise every recorded field: an executable one with shared-page
// counters and a data section whose virtual size exceeds its raw size.
XbeBuilder two_section_builder()
{
    // Other tests rely on these numbers. The builder puts .text at base + 0x1000 with 0x40 bytes
    // and .data at base + 0x2000 with 8 bytes, so the last backed addresses are text + 0x3F and
    // data + 7.
    XbeBuilder builder;
    builder.sections = {xbe_section(".text", xbe_section_preload | xbe_section_executable,
                                    std::vector<std::uint8_t>(0x40, 0x90)),
                        xbe_section(".data", xbe_section_preload | 0x1, {1, 2, 3, 4, 5, 6, 7, 8})};
    builder.sections[0].page_counters = true;
    // Raw data covers offsets 0 to 7 of .data, and offsets 8 to 0x1FFF exist in memory without
    // bytes in the file. Tests of entry points, TLS and loading use this unbacked tail.
    builder.sections[1].virtual_size = 0x2000;
    // Ordinals 1 and 511 are the two ends of the accepted range; KernelImportTableBounds shows 0
    // and 512 (0x200) being refused.
    builder.kernel_thunks = {kernel_import(1), kernel_import(187), kernel_import(511)};
    return builder;
}

TEST_F(XbeTest, ParsesEveryRecordedField)
{
    XbeBuilder builder = two_section_builder();
    // The title is stored as UTF-16 and reported as UTF-8, so the single unit 0x00E9 must come
    // back as the two bytes C3 A9.
    builder.title = u"Tumble\u00E9";
    builder.title_id = 0x4D530042;
    builder.certificate_version = 3;
    builder.stack_commit = 0x20000;
    builder.heap_reserve = 0x300000;
    builder.heap_commit = 0x4000;
    // The 18 bytes not listed are zero, so the text form is AB01 followed by 36 zeros: upper case,
    // two digits a byte, 40 characters in total.
    builder.sections[1].digest = std::array<std::uint8_t, 20>{0xAB, 0x01};
    const BuiltXbe built = builder.build();
    const Xbe xbe = parse(built);

    EXPECT_EQ(xbe.base_address, builder.base_address);
    EXPECT_EQ(xbe.image_size, built.layout.image_size);
    EXPECT_EQ(xbe.headers_size, built.layout.headers_size);
    // No entry point was set on this builder, so the start of the first section is expected.
    EXPECT_EQ(xbe.entry_point, built.layout.section_virtual[0]);
    EXPECT_EQ(xbe.kernel_thunk_address, built.layout.kernel_thunk_address);
    EXPECT_EQ(xbe.address_encoding, "retail");
    EXPECT_EQ(xbe.title_id, 0x4D530042u);
    EXPECT_EQ(xbe.certificate_version, 3u);
    EXPECT_EQ(xbe.title_name, "Tumble\xC3\xA9");
    EXPECT_EQ(xbe.stack_commit, 0x20000u);
    EXPECT_EQ(xbe.heap_reserve, 0x300000u);
    EXPECT_EQ(xbe.heap_commit, 0x4000u);
    EXPECT_EQ(xbe.non_kernel_imports, 0u);
    EXPECT_EQ(xbe.sha256, test::sha256_text(built.bytes));
    EXPECT_EQ(xbe.file.size, built.bytes.size());
    EXPECT_FALSE(xbe.tls.has_value());

    ASSERT_EQ(xbe.sections.size(), 2u);
    const XbeSection& text = xbe.sections[0];
    EXPECT_EQ(text.name, ".text");
    EXPECT_EQ(text.flags, xbe_section_preload | xbe_section_executable);
    EXPECT_EQ(text.virtual_address, built.layout.section_virtual[0]);
    EXPECT_EQ(text.virtual_size, 0x40u);
    EXPECT_EQ(text.raw_address, built.layout.section_raw[0]);
    EXPECT_EQ(text.raw_size, 0x40u);
    EXPECT_EQ(text.header_address, builder.base_address + built.layout.section_headers);
    EXPECT_EQ(text.head_page_reference, built.layout.head_page_references[0]);
    EXPECT_EQ(text.tail_page_reference, built.layout.tail_page_references[0]);
    // Comparing with the layout alone would also pass if both sides were zero. This line proves
    // that the counters requested for .text really have an address.
    EXPECT_NE(text.head_page_reference, 0u);
    const XbeSection& data = xbe.sections[1];
    EXPECT_EQ(data.name, ".data");
    EXPECT_EQ(data.flags, xbe_section_preload | 0x1u);
    EXPECT_EQ(data.virtual_size, 0x2000u);
    EXPECT_EQ(data.raw_size, 8u);
    EXPECT_EQ(data.digest, "AB01000000000000000000000000000000000000");
    // Section headers form an array with a stride of 56 bytes, so the second header starts 56
    // bytes after the first.
    EXPECT_EQ(data.header_address, text.header_address + 56);
    EXPECT_EQ(data.head_page_reference, 0u);
    EXPECT_EQ(data.tail_page_reference, 0u);

    ASSERT_EQ(xbe.kernel_imports.size(), 3u);
    const std::uint32_t table = built.layout.kernel_thunk_address;
    // A slot address is the guest address of the table entry itself, not of the imported function.
    // Entries are 4 bytes wide, so the second slot is at table + 4.
    EXPECT_EQ(xbe.kernel_imports[0].slot_address, table);
    EXPECT_EQ(xbe.kernel_imports[0].ordinal, 1u);
    EXPECT_EQ(xbe.kernel_imports[0].name, "");
    EXPECT_EQ(xbe.kernel_imports[1].slot_address, table + 4);
    EXPECT_EQ(xbe.kernel_imports[1].ordinal, 187u);
    EXPECT_EQ(xbe.kernel_imports[1].name, "NtClose");
    EXPECT_EQ(xbe.kernel_imports[2].ordinal, 511u);
}

TEST_F(XbeTest, ATitleOfFortyUnitsNeedsNoTerminator)
{
    XbeBuilder builder;
    builder.title = std::u16string(40, u'W');
    // A different last character shows that unit 40 is kept. A reader that reserved the last place
    // for a terminator would return 39 letters and lose the Z.
    builder.title[39] = u'Z';
    EXPECT_EQ(parse(builder.build()).title_name, std::string(39, 'W') + "Z");

    // 0xD800 is a high surrogate that needs a low one after it, and B is not one. The literal is
    // split because a hex escape takes in every hex digit that follows, and B would count as one.
    builder.title = u"A\xD800"
                    u"B";
    EXPECT_EQ(failure(builder), "Invalid Unicode text");
}

TEST_F(XbeTest, DecodesEachAddressEncoding)
{
    for (auto [encoding, name] :
         {std::pair{test::XbeEncoding::retail, "retail"}, std::pair{test::XbeEncoding::debug, "debug"},
          std::pair{test::XbeEncoding::beta, "beta"}}) {
        XbeBuilder builder;
        builder.encoding = encoding;
        builder.sections = {xbe_section(".text", xbe_section_executable, std::vector<std::uint8_t>(64))};
        // Offset 0x20 falls inside the 64 backed bytes of the section. The stored entry and thunk
        // addresses depend on the encoding, but the decoded ones must come out the same for all
        // three.
        builder.entry_point = builder.base_address + 0x1000 + 0x20;
        const BuiltXbe built = builder.build();
        const Xbe xbe = parse(built);
        EXPECT_EQ(xbe.address_encoding, name);
        EXPECT_EQ(xbe.entry_point, builder.base_address + 0x1020u);
        EXPECT_EQ(xbe.kernel_thunk_address, built.layout.kernel_thunk_address);
    }
}

TEST_F(XbeTest, AnEntryPointThatDecodesUnderTwoKeysIsAmbiguous)
{
    // The debug and beta entry keys differ by 0xF9488967, so 0x79488967 and 0x80000000 decode
    // from one encoded value; both fit in one image below 128 MiB. (The retail key differs
    // from both others by more than any image can span.)
    XbeBuilder builder;
    builder.base_address = 0x79400000;
    builder.encoding = test::XbeEncoding::debug;
    builder.sections = {xbe_section("low", xbe_section_executable, std::vector<std::uint8_t>(16, 0xC3)),
                        xbe_section("high", xbe_section_executable, std::vector<std::uint8_t>(16, 0xC3))};
    // The low section covers 0x79488960 to 0x7948896F, so the entry 0x79488967 is its eighth byte.
    // The high section starts exactly at 0x80000000, the address that the other key yields. Both
    // must be executable for the two readings to compete.
    builder.sections[0].virtual_address = 0x79488960;
    builder.sections[1].virtual_address = 0x80000000;
    builder.entry_point = 0x79488967;
    EXPECT_EQ(failure(builder), "Ambiguous executable address encoding");

    // Without the executable flag, 0x80000000 is no longer a possible entry point. One valid
    // reading remains, so the same encoded value now parses as debug.
    builder.sections[1].flags = 0;
    const Xbe xbe = parse(builder.build());
    EXPECT_EQ(xbe.address_encoding, "debug");
    EXPECT_EQ(xbe.entry_point, 0x79488967u);
}

TEST_F(XbeTest, AnEntryPointMustLieInTheBackedPartOfAnExecutableSection)
{
    XbeBuilder builder = two_section_builder();
    const std::uint32_t text = builder.base_address + 0x1000;
    const std::uint32_t data = builder.base_address + 0x2000;
    struct Case {
        std::uint32_t entry;
        const char* message;
    };
    // The first two rows are the edge of .text: its 0x40 raw bytes end at text + 0x3F, so text +
    // 0x40 is one too far. The last row points at the headers, which are backed by the file but
    // belong to no section.
    const Case cases[] = {
        {text + 0x3F, "no error"},
        {text + 0x40, "No valid executable entry point"},
        // .data is backed for 8 bytes, but it is not executable.
        {data, "No valid executable entry point"},
        {builder.base_address, "No valid executable entry point"},
    };
    for (const Case& c : cases) {
        builder.entry_point = c.entry;
        EXPECT_EQ(failure(builder), c.message) << hex32(c.entry);
    }

    // Virtual size beyond the raw size: the unbacked tail does not count.
    builder.sections[1].flags |= xbe_section_executable;
    // .data is executable from here on, so its raw size of 8 decides alone: data + 7 is the last
    // byte in the file, and data + 8 is mapped but has no bytes behind it.
    builder.entry_point = data + 7;
    EXPECT_EQ(failure(builder), "no error");
    builder.entry_point = data + 8;
    EXPECT_EQ(failure(builder), "No valid executable entry point");
}

TEST_F(XbeTest, RefusesShortOrForeignFilesBeforeReadingFields)
{
    BuiltXbe built = XbeBuilder{}.build();
    BuiltXbe short_file = built;
    short_file.bytes.resize(375);
    const std::string header_short = too_short(folder / "default.xbe", 375, "the header alone takes 376");
    EXPECT_EQ(failure(short_file), header_short);
    // These 375 bytes are zero and so lack the magic as well. Getting the same message shows that
    // the length is tested before the content.
    short_file.bytes.assign(375, 0);
    EXPECT_EQ(failure(short_file), header_short);
    short_file.bytes.clear();
    EXPECT_EQ(failure(short_file), too_short(folder / "default.xbe", 0, "the header alone takes 376"));

    // Just the case of the last letter differs from the real magic, so the comparison has to be
    // exact.
    built.patch_bytes(0, {'X', 'B', 'E', 'h'});
    EXPECT_EQ(failure(built), "Not an Xbox executable");

    const std::filesystem::path missing = folder / "missing.xbe";
    // This calls parse_xbe directly because the fixture's helpers write a file first, and this
    // test needs a path where none exists.
    EXPECT_EQ(message_of([&] { parse_xbe(missing); }), "Cannot open " + missing.string());
}

TEST_F(XbeTest, FilesUpTo64MiBAreInspected)
{
    XbeBuilder builder;
    const std::size_t plain_size = builder.build().bytes.size();
    // 64 << 20 is 67108864 bytes. Subtracting the size of the plain build makes the whole file
    // exactly that long; the limit is inclusive, and one byte more is refused.
    builder.trailing_bytes = (64u << 20) - plain_size;
    EXPECT_EQ(failure(builder), "no error");
    builder.trailing_bytes += 1;
    EXPECT_EQ(failure(builder), "Executable exceeds 64 MiB inspection limit");
}

TEST_F(XbeTest, RefusesInconsistentHeaderSizes)
{
    const BuiltXbe good = XbeBuilder{}.build();
    const std::uint32_t headers = good.layout.headers_size;
    const std::uint32_t file_size = static_cast<std::uint32_t>(good.bytes.size());
    struct Case {
        const char* what;
        std::uint32_t field, value;
    };
    // The values sit one step outside their limits: 375 for a header of 376 bytes, 0x177 (again
    // 375), one byte less than the headers, and one byte above 0x8000000. In the last row the base
    // leaves 0x1000 bytes below 4 GiB, which the image does not fit into.
    const Case cases[] = {
        {"image header below 376 bytes", header::image_header_size, 375},
        {"headers smaller than the image header", header::headers_size, 0x177},
        {"image smaller than the headers", header::image_size, headers - 1},
        {"image above 128 MiB", header::image_size, 0x8000001},
        {"image past the address space", header::base_address, 0xFFFFF000},
    };
    for (const Case& c : cases) {
        BuiltXbe built = good;
        // The patch changes one field and leaves the rest of the file as it was, for example the
        // addresses computed from the old base. The size message must still win, so these checks
        // come before anything that follows such an address.
        built.patch_u32(c.field, c.value);
        EXPECT_EQ(failure(built), "Invalid executable header sizes") << c.what;
    }
    BuiltXbe cut = good;
    // Headers that claim more than the file holds give the "too short" message with both numbers,
    // not the general one about header sizes.
    cut.patch_u32(header::headers_size, file_size + 1);
    EXPECT_EQ(failure(cut), too_short(folder / "default.xbe", file_size, "its headers take " + std::to_string(file_size + 1)))
        << "headers larger than the file";
    BuiltXbe largest = good;
    // Exactly 128 MiB is accepted, even though the sections fill just a small part of it.
    largest.patch_u32(header::image_size, 0x8000000);
    EXPECT_EQ(failure(largest), "no error");
}

TEST_F(XbeTest, AcceptsOneTo256Sections)
{
    XbeBuilder builder;
    builder.sections.clear();
    for (int i = 0; i < 256; ++i)
        builder.sections.push_back(
            xbe_section("s" + std::to_string(i), i == 0 ? xbe_section_executable : 0, {0xCC}));
    const BuiltXbe built = builder.build();
    const Xbe xbe = parse(built);
    ASSERT_EQ(xbe.sections.size(), 256u);
    EXPECT_EQ(xbe.sections[255].name, "s255");
    // With 256 headers of 56 bytes, the last one begins 255 * 56 = 14280 bytes after the first.
    EXPECT_EQ(xbe.sections[255].header_address, xbe.sections[0].header_address + 255 * 56);

    for (std::uint32_t count : {0u, 257u}) {
        BuiltXbe patched = built;
        // The count is patched because the headers stay valid for 256 sections; the message
        // therefore comes from the count itself and not from a damaged header.
        patched.patch_u32(header::section_count, count);
        EXPECT_EQ(failure(patched), "Invalid section count") << count;
    }
}

TEST_F(XbeTest, SharedPageCountersLieInTheHeaders)
{
    const BuiltXbe good = two_section_builder().build();
    const std::uint32_t base = good.read_u32(header::base_address);
    const std::uint32_t end = base + good.layout.headers_size;
    struct Case {
        std::uint32_t field, value;
        const char* message;
    };
    // A counter takes two bytes, so end - 2 is the last address that fits and end - 1 would put
    // its second byte outside. With 0xFFFFFFFF, adding 2 in 32 bits gives 1, so a wrapped sum must
    // not pass as a small address. Zero means that the section has no counter.
    const Case cases[] = {
        {0x1C, end - 2, "no error"},
        {0x20, end - 2, "no error"},
        {0x1C, end - 1, "Section shared-page reference lies outside the executable headers"},
        {0x20, end - 1, "Section shared-page reference lies outside the executable headers"},
        {0x1C, base - 1, "Section shared-page reference lies outside the executable headers"},
        {0x20, 0xFFFFFFFF, "Section shared-page reference lies outside the executable headers"},
        {0x1C, 0, "no error"},
    };
    for (const Case& c : cases) {
        BuiltXbe built = good;
        built.patch_u32(built.section_field(1, c.field), c.value);
        EXPECT_EQ(failure(built), c.message) << hex32(c.value);
    }
}

TEST_F(XbeTest, SectionsLieInTheImageAndTheFile)
{
    XbeBuilder builder = two_section_builder();
    // Without an explicit virtual size, .data takes 8 bytes in memory as well as in the file. The
    // rows below depend on that: image_end - 8 fits exactly and image_end - 7 runs one byte over.
    builder.sections[1].virtual_size.reset();
    const BuiltXbe good = builder.build();
    const std::uint32_t base = good.read_u32(header::base_address);
    const std::uint32_t image_end = base + good.layout.image_size;
    const std::uint32_t file_size = static_cast<std::uint32_t>(good.bytes.size());
    struct Case {
        const char* what;
        std::uint32_t field, value;
        std::string message;
    };
    const std::string outside = "Section lies outside the executable image";
    // Offsets 0x04 and 0x08 hold the virtual address and size, 0x0C and 0x10 the raw address and
    // size. A virtual size of 0xFFFFFFFF would wrap to one byte below the section's start in 32
    // bits. Raw data at file_size - 7 with 8 bytes ends at file_size + 1, the number the message
    // must give. Messages count sections from 1, so index 1 is "section 2 of 2".
    const Case cases[] = {
        {"inside the headers", 0x04, base + good.layout.headers_size - 1, outside},
        {"right after the headers", 0x04, base + good.layout.headers_size, "no error"},
        {"ending at the image end", 0x04, image_end - 8, "no error"},
        {"ending past the image end", 0x04, image_end - 7, outside},
        {"virtual size wrapping", 0x08, 0xFFFFFFFF, outside},
        {"raw data past the file", 0x0C, file_size - 7,
         too_short(folder / "default.xbe", file_size,
                   "the data of its section 2 of 2 ends at byte " + std::to_string(file_size + 1))},
        {"raw size past the file", 0x10, file_size,
         too_short(folder / "default.xbe", file_size,
                   "the data of its section 2 of 2 ends at byte " +
                       std::to_string(std::uint64_t{good.layout.section_raw[1]} + file_size))},
    };
    for (const Case& c : cases) {
        BuiltXbe built = good;
        // Index 1 is .data. Changing that section leaves .text and the entry point in it valid, so
        // they cannot cause a message of their own.
        built.patch_u32(built.section_field(1, c.field), c.value);
        EXPECT_EQ(failure(built), c.message) << c.what;
    }
}

TEST_F(XbeTest, SectionsMayTouchButNotOverlap)
{
    XbeBuilder builder;
    const std::uint32_t page = builder.base_address + 0x1000;
    builder.sections = {xbe_section("a", xbe_section_executable, std::vector<std::uint8_t>(0x100)),
                        xbe_section("b", 0, std::vector<std::uint8_t>(0x100)), xbe_section("empty", 0, {})};
    builder.sections[0].virtual_address = page;
    builder.sections[1].virtual_address = page + 0x100;
    // This address is in the middle of section a, but a section of size zero covers no byte and so
    // overlaps nothing.
    builder.sections[2].virtual_address = page + 0x80;
    builder.sections[2].virtual_size = 0;
    EXPECT_EQ(failure(builder), "no error");

    // Section a ends at page + 0xFF inclusive, so the two share exactly one byte.
    builder.sections[1].virtual_address = page + 0xFF;
    EXPECT_EQ(failure(builder), "Overlapping executable sections");
    // Here b covers page - 0x80 to page + 0x7F, so it starts before a although it follows a in the
    // table. A check that looked for later sections starting inside earlier ones would miss this.
    builder.sections[1].virtual_address = page - 0x80;
    EXPECT_EQ(failure(builder), "Overlapping executable sections");
}

TEST_F(XbeTest, SectionNamesHoldAtMost63Bytes)
{
    XbeBuilder builder;
    builder.sections = {xbe_section(std::string(63, 'n'), xbe_section_executable, {0xC3}),
                        xbe_section("", 0, {1})};
    const Xbe xbe = parse(builder.build());
    EXPECT_EQ(xbe.sections[0].name, std::string(63, 'n'));
    EXPECT_EQ(xbe.sections[1].name, "");

    // With 64 characters the terminator comes too late. The name is refused, not cut to 63.
    builder.sections[0].name = std::string(64, 'n');
    EXPECT_EQ(failure(builder), "Unterminated section name");

    BuiltXbe unbacked = XbeBuilder{}.build();
    // Offset 0x14 holds the guest address of the name. The new address belongs to no part of the
    // image, and the message names the address that could not be read.
    unbacked.patch_u32(unbacked.section_field(0, 0x14), 0x00800000);
    EXPECT_EQ(failure(unbacked), "Address is not backed by executable data: 0x00800000");
}

TEST_F(XbeTest, TheCertificateIsCheckedAndWhollyBacked)
{
    const BuiltXbe good = XbeBuilder{}.build();
    const std::size_t size_field = good.layout.certificate;
    const std::uint32_t address = good.read_u32(header::certificate_address);
    struct Case {
        std::size_t field;
        std::uint32_t value;
        std::string message;
    };
    // The first field of the certificate is its own size, with a minimum of 176. A size of 0x10000
    // passes that minimum but runs past the bytes in the file, and the message then gives the
    // start of the certificate, not the first missing byte. In the last row the pointer to the
    // certificate itself leads nowhere.
    const Case cases[] = {
        {size_field, 176, "no error"},
        {size_field, 175, "Truncated certificate"},
        {size_field, 0, "Truncated certificate"},
        {size_field, 0x10000, "Address is not backed by executable data: " + hex32(address)},
        {header::certificate_address, 0x00900000, "Address is not backed by executable data: 0x00900000"},
    };
    for (const Case& c : cases) {
        BuiltXbe built = good;
        built.patch_u32(c.field, c.value);
        EXPECT_EQ(failure(built), c.message) << c.value;
    }
}

TEST_F(XbeTest, KernelImportTableBounds)
{
    XbeBuilder builder;
    // The limit counts imports without the terminator: 512 entries parse, and a table with 513 is
    // reported as unterminated. The last slot is 511 * 4 = 2044 bytes after the first.
    builder.kernel_thunks.assign(512, kernel_import(187));
    const BuiltXbe full = builder.build();
    const Xbe xbe = parse(full);
    ASSERT_EQ(xbe.kernel_imports.size(), 512u);
    EXPECT_EQ(xbe.kernel_imports[511].slot_address, full.layout.kernel_thunk_address + 511 * 4);

    builder.kernel_thunks.push_back(kernel_import(2));
    EXPECT_EQ(failure(builder), "Unterminated kernel import table");

    const BuiltXbe good = XbeBuilder{}.build();
    const std::uint32_t second_slot = good.layout.kernel_thunk_address + 4;
    // In turn these are ordinal 0, an entry without the top bit, ordinal 512 (0x200), and an entry
    // with one more high bit set. The second slot is patched so that the message has to name the
    // slot in question and not the start of the table.
    for (std::uint32_t entry : {0x80000000u, 0x00000001u, 0x80000200u, 0xC0000001u}) {
        BuiltXbe built = good;
        built.patch_u32(good.layout.kernel_thunk_table + 4, entry);
        EXPECT_EQ(failure(built), "Invalid kernel import at " + hex32(second_slot)) << hex32(entry);
    }

    BuiltXbe unbacked = good;
    // The header stores this address XORed with the key of the encoding, so a patch must apply the
    // same key. A plain 0x00700000 would decode to some other address.
    unbacked.patch_u32(header::kernel_thunk_address,
                       0x00700000 ^ test::xbe_thunk_key(test::XbeEncoding::retail));
    EXPECT_EQ(failure(unbacked), "Address is not backed by executable data: 0x00700000");
}

// An image that ends at the top of the 32-bit address space, for the tables that would wrap.
struct TopOfAddressSpace {
    // The numbers must stay in step. The section starts 0x1000 above the base, where the builder
    // puts a first section, and 0xFFFF1000 + 0xF000 is exactly 0x100000000. Its last byte is at
    // 0xFFFFFFFF, and its end no longer fits in 32 bits.
    static constexpr std::uint32_t base = 0xFFFF0000;
    static constexpr std::uint32_t section = 0xFFFF1000;
    static constexpr std::uint32_t section_size = 0xF000;

    static XbeBuilder builder()
    {
        XbeBuilder builder;
        builder.base_address = base;
        builder.sections = {
            xbe_section(".top", xbe_section_executable, std::vector<std::uint8_t>(section_size, 0xCC))};
        return builder;
    }

    // File offset of a guest address in the one section.
    static std::size_t offset(const BuiltXbe& built, std::uint32_t address)
    {
        // The address must lie in the section, or the unsigned subtraction gives a meaningless
        // offset. For 0xFFFFFFF8 the distance from the section's start is 0xEFF8.
        return built.layout.section_raw[0] + (address - section);
    }
};

TEST_F(XbeTest, TablesAndNamesMustNotWrapTheAddressSpace)
{
    const BuiltXbe good = TopOfAddressSpace::builder().build();
    // Reaching the top of the address space is allowed in itself, so the three refusals below come
    // from the tables and the name.
    EXPECT_EQ(failure(good), "no error");

    BuiltXbe name = good;
    // The byte at 0xFFFFFFFF is the filler 0xCC and not a terminator, so reading the name would
    // have to go on at address 0.
    name.patch_u32(name.section_field(0, 0x14), 0xFFFFFFFF);
    EXPECT_EQ(failure(name), "Section name address overflow");

    BuiltXbe thunks = good;
    thunks.patch_u32(header::kernel_thunk_address,
                     0xFFFFFFF8 ^ test::xbe_thunk_key(test::XbeEncoding::retail));
    // Both of the last two slots hold valid imports. A zero would end the table and a bad entry
    // would give another message; this way the reader needs a third slot, which would be at
    // address 0.
    thunks.patch_u32(TopOfAddressSpace::offset(thunks, 0xFFFFFFF8), kernel_import(1));
    thunks.patch_u32(TopOfAddressSpace::offset(thunks, 0xFFFFFFFC), kernel_import(2));
    EXPECT_EQ(failure(thunks), "Kernel import table wraps the address space");

    XbeBuilder with_tls = TopOfAddressSpace::builder();
    with_tls.tls = test::XbeTlsContent{};
    with_tls.tls->callbacks_address = 0xFFFFFFF8;
    BuiltXbe callbacks = with_tls.build();
    // The two callbacks point at executable bytes at the start of the section, so they pass their
    // own check and the missing terminator after 0xFFFFFFFC is what fails.
    callbacks.patch_u32(TopOfAddressSpace::offset(callbacks, 0xFFFFFFF8), TopOfAddressSpace::section);
    callbacks.patch_u32(TopOfAddressSpace::offset(callbacks, 0xFFFFFFFC), TopOfAddressSpace::section + 1);
    EXPECT_EQ(failure(callbacks), "TLS callback table wraps the address space");
}

TEST_F(XbeTest, ParsesTheTlsDirectoryAndItsCallbacks)
{
    XbeBuilder builder = two_section_builder();
    const std::uint32_t text = builder.base_address + 0x1000;
    const std::uint32_t data = builder.base_address + 0x2000;
    // The values sit on their limits. The template is the 8 raw bytes of .data, the index takes
    // the last four bytes of its virtual size (0x1FFC + 4 = 0x2000) and needs no bytes in the
    // file, and the second callback is the last raw byte of .text.
    builder.tls = test::XbeTlsContent{data, data + 8, data + 0x1FFC, 0x20, 0x00100000, {text, text + 0x3F}};
    const Xbe xbe = parse(builder.build());
    ASSERT_TRUE(xbe.tls.has_value());
    EXPECT_EQ(xbe.tls->raw_data_start, data);
    EXPECT_EQ(xbe.tls->raw_data_end, data + 8);
    EXPECT_EQ(xbe.tls->index_address, data + 0x1FFC);
    // The test gives no address for the callback table, so it checks just that there is one; the
    // callbacks read through it are compared below.
    EXPECT_NE(xbe.tls->callbacks_address, 0u);
    EXPECT_EQ(xbe.tls->zero_fill_size, 0x20u);
    EXPECT_EQ(xbe.tls->characteristics, 0x00100000u);
    EXPECT_EQ(xbe.tls->callbacks, (std::vector<std::uint32_t>{text, text + 0x3F}));
}

TEST_F(XbeTest, RefusesBrokenTlsDirectories)
{
    XbeBuilder base = two_section_builder();
    const std::uint32_t text = base.base_address + 0x1000;
    const std::uint32_t data = base.base_address + 0x2000;
    struct Case {
        const char* what;
        test::XbeTlsContent tls;
        std::string message;
    };
    // The template size is the raw range plus the zero fill: 8 + (1 MiB - 8) is the largest
    // allowed, and a fill of 1 MiB - 7 is one over. The index needs four mapped bytes, so data +
    // 0x1FFD would end at data + 0x2001. It may lie in the unbacked tail but not in the headers.
    // Callbacks need backed bytes in an executable section, and at most 256 of them may come
    // before the terminator. A zero address means that the item is absent.
    const Case cases[] = {
        {"template of exactly 1 MiB", {data, data + 8, 0, (1u << 20) - 8, 0, {}}, "no error"},
        {"template one byte over 1 MiB",
         {data, data + 8, 0, (1u << 20) - 7, 0, {}},
         "Invalid or oversized TLS template"},
        {"zero fill wrapping", {0, 0, 0, 0xFFFFFFFF, 0, {}}, "Invalid or oversized TLS template"},
        {"end before start", {data + 8, data, 0, 0, 0, {}}, "Invalid or oversized TLS template"},
        {"raw data past the backed extent",
         {data, data + 9, 0, 0, 0, {}},
         "Address is not backed by executable data: " + hex32(data)},
        {"index in the unbacked tail", {0, 0, data + 0x1FFC, 0, 0, {}}, "no error"},
        {"index crossing the section end",
         {0, 0, data + 0x1FFD, 0, 0, {}},
         "TLS index lies outside the mapped sections"},
        {"index in the headers",
         {0, 0, base.base_address + 0x10, 0, 0, {}},
         "TLS index lies outside the mapped sections"},
        {"callback in a data section",
         {0, 0, 0, 0, 0, {text, data}},
         "Address is not executable code: " + hex32(data)},
        {"callback past the raw size",
         {0, 0, 0, 0, 0, {text + 0x40}},
         "Address is not executable code: " + hex32(text + 0x40)},
        {"callback table not backed",
         {0, 0, 0, 0, 0, {}, 0x00600000},
         "Address is not backed by executable data: 0x00600000"},
        {"256 callbacks", {0, 0, 0, 0, 0, std::vector<std::uint32_t>(256, text)}, "no error"},
        {"257 callbacks",
         {0, 0, 0, 0, 0, std::vector<std::uint32_t>(257, text)},
         "Unterminated TLS callback table"},
    };
    for (const Case& c : cases) {
        XbeBuilder builder = base;
        builder.tls = c.tls;
        EXPECT_EQ(failure(builder), c.message) << c.what;
    }
    BuiltXbe unbacked = base.build();
    // This builder has no TLS content, so a nonzero address in the header is enough to make the
    // parser look for a directory there.
    unbacked.patch_u32(header::tls_address, 0x00500000);
    EXPECT_EQ(failure(unbacked), "Address is not backed by executable data: 0x00500000");
}

TEST_F(XbeTest, FileOffsetsOfGuestRanges)
{
    const BuiltXbe built = two_section_builder().build();
    const Xbe xbe = parse(built);
    const std::uint32_t base = xbe.base_address;
    const std::uint32_t text = xbe.sections[0].virtual_address;
    const std::uint32_t data = xbe.sections[1].virtual_address;

    // The result is an offset into the file. Headers are stored from offset 0, so there the offset
    // equals the distance from the base.
    EXPECT_EQ(xbe_section_for_address(xbe, base, xbe.headers_size), 0u);
    EXPECT_EQ(xbe_section_for_address(xbe, base + 0x104, 4), 0x104u);
    EXPECT_EQ(xbe_section_for_address(xbe, text + 0x10, 0x30), xbe.sections[0].raw_address + 0x10u);
    EXPECT_EQ(xbe_section_for_address(xbe, data, 8), xbe.sections[1].raw_address);
    // An empty range may start right after the last backed byte. The same address with a length of
    // 1 is refused below.
    EXPECT_EQ(xbe_section_for_address(xbe, data + 8, 0), xbe.sections[1].raw_address + 8u);

    struct Case {
        std::uint32_t address;
        std::uint64_t length;
    };
    // Several rows go one byte too far: 0x30 + 0x11 is 0x41 in a section of 0x40 bytes, and 4 + 5
    // is 9 in one of 8. The last length would become 0x10 if cut to 32 bits and then fit into
    // .text, so it has to be compared in 64 bits.
    const Case refused[] = {
        {base - 1, 1},
        {base, std::uint64_t{xbe.headers_size} + 1},
        {text + 0x30, 0x11},
        {data + 4, 5},
        {data + 8, 1},
        {0xFFFFFFFF, 2},
        {text, 0x100000000ull + 0x10},
    };
    for (const Case& c : refused) {
        EXPECT_EQ(message_of([&] { xbe_section_for_address(xbe, c.address, c.length); }),
                  "Address is not backed by executable data: " + hex32(c.address))
            << hex32(c.address) << " " << c.length;
    }
}

class XbeLoadTest : public XbeTest {
protected:
    // .text preloaded and executable, .data preloaded with an unbacked tail, .late not preloaded.
    XbeBuilder builder()
    {
        XbeBuilder builder = two_section_builder();
        builder.sections.push_back(xbe_section(".late", 0, std::vector<std::uint8_t>(0x30, 0x77)));
        return builder;
    }

    std::vector<std::uint8_t> load(const BuiltXbe& built, bool preload_only)
    {
        const Xbe xbe = parse(built);
        // The filler is neither zero nor a byte pattern of the sections, so the test can tell
        // bytes the loader cleared from bytes it never touched.
        std::vector<std::uint8_t> image(xbe.image_size, 0xAA);
        // The knowledge comes from the very bytes that were parsed, which lets the executable pass
        // the identity check.
        load_xbe_sections(xbe, image, preload_only, test::knowledge_for_executable(built.bytes));
        return image;
    }
};

TEST_F(XbeLoadTest, LoadsHeadersAndPreloadedSectionsOnly)
{
    const BuiltXbe built = builder().build();
    const std::vector<std::uint8_t> image = load(built, true);
    const test::XbeLayout& layout = built.layout;
    const std::uint32_t base = built.read_u32(header::base_address);

    EXPECT_TRUE(std::equal(image.begin(), image.begin() + layout.headers_size, built.bytes.begin()));
    auto at = [&](std::uint32_t address) { return image.begin() + (address - base); };
    EXPECT_TRUE(std::equal(at(layout.section_virtual[0]), at(layout.section_virtual[0]) + 0x40,
                           built.bytes.begin() + layout.section_raw[0]));
    EXPECT_TRUE(std::equal(at(layout.section_virtual[1]), at(layout.section_virtual[1]) + 8,
                           built.bytes.begin() + layout.section_raw[1]));
    // Everything else is zero: the gaps, the unbacked tail of .data and all of .late.
    std::vector<bool> loaded(image.size(), false);
    std::fill(loaded.begin(), loaded.begin() + layout.headers_size, true);
    std::fill(loaded.begin() + (layout.section_virtual[0] - base),
              loaded.begin() + (layout.section_virtual[0] - base) + 0x40, true);
    std::fill(loaded.begin() + (layout.section_virtual[1] - base),
              loaded.begin() + (layout.section_virtual[1] - base) + 8, true);
    // This needs the loader to clear the whole image, not just to copy into it, since the buffer
    // started out as 0xAA. The assertion stops at the first wrong byte instead of reporting
    // thousands.
    for (std::size_t i = 0; i < image.size(); ++i) {
        if (!loaded[i]) {
            ASSERT_EQ(image[i], 0) << "offset " << i;
        }
    }

    const std::vector<std::uint8_t> everything = load(built, false);
    // The helper returns iterators into image, which must not be mixed with those of another
    // vector. Subtracting image.begin() turns them into offsets that are then applied to
    // everything.
    EXPECT_TRUE(std::all_of(at(layout.section_virtual[2]) - image.begin() + everything.begin(),
                            at(layout.section_virtual[2]) - image.begin() + everything.begin() + 0x30,
                            [](std::uint8_t value) { return value == 0x77; }));
}

TEST_F(XbeLoadTest, RefusesWhatItMustNotLoad)
{
    const BuiltXbe built = builder().build();
    const Xbe xbe = parse(built);
    std::vector<std::uint8_t> image(xbe.image_size, 0xAA);

    EXPECT_FALSE(is_verified_target(xbe, builtin_target_knowledge()));
    EXPECT_EQ(message_of([&] { load_xbe_sections(xbe, image, true, builtin_target_knowledge()); }),
              "Loading requires the verified target executable");
    // Another executable's identity does not do either.
    BuiltXbe other = built;
    // Flipping one bit keeps the size and changes the digest, so a match on size alone would
    // wrongly accept this file.
    other.bytes.back() ^= 1;
    const TargetKnowledge other_knowledge = test::knowledge_for_executable(other.bytes);
    EXPECT_FALSE(is_verified_target(xbe, other_knowledge));
    EXPECT_EQ(message_of([&] { load_xbe_sections(xbe, image, true, other_knowledge); }),
              "Loading requires the verified target executable");
    // Both refused calls were given this buffer, and it still holds the filler: identity is
    // checked before anything is written, even before the clearing.
    EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](std::uint8_t value) { return value == 0xAA; }));

    // The built-in knowledge knows the size of the supported executable but not its digest, so
    // an executable of exactly that size is refused as well.
    ASSERT_EQ(builtin_target_knowledge().identity.file_size, 7143424u);
    BuiltXbe sized = built;
    // Padding with zeros makes the size match while the parser still accepts the file, so the
    // digest is what is left to refuse it.
    sized.bytes.resize(7143424, 0);
    const Xbe same_size = parse(sized);
    ASSERT_EQ(same_size.file.size, 7143424u);
    EXPECT_FALSE(is_verified_target(same_size, builtin_target_knowledge()));
    EXPECT_EQ(message_of([&] { load_xbe_sections(same_size, image, true, builtin_target_knowledge()); }),
              "Loading requires the verified target executable");

    const TargetKnowledge knowledge = test::knowledge_for_executable(built.bytes);
    EXPECT_TRUE(is_verified_target(xbe, knowledge));
    // The identity matches here, so the buffer, one byte short of image_size, is the reason for
    // the refusal. The loader demands the exact size instead of loading what fits.
    std::vector<std::uint8_t> small(xbe.image_size - 1);
    EXPECT_EQ(message_of([&] { load_xbe_sections(xbe, small, true, knowledge); }),
              "Executable image buffer has the wrong size");

    XbeBuilder imports = builder();
    // Such an executable can be parsed and inspected; loading is what refuses it. The knowledge is
    // made from these bytes so that the identity check does not answer first.
    imports.non_kernel_imports = 0x00012000;
    const BuiltXbe with_imports = imports.build();
    const Xbe importing = parse_xbe(write(with_imports, "imports.xbe"));
    std::vector<std::uint8_t> buffer(importing.image_size);
    EXPECT_EQ(message_of([&] {
                  load_xbe_sections(importing, buffer, true,
                                    test::knowledge_for_executable(with_imports.bytes));
              }),
              "Non-kernel imports need loader bindings");
}

} // namespace
} // namespace qorn
