/*
 * Checks how loading and unloading an executable's sections changes guest memory: the section
 * bytes, the load count in the section header and the shared-page counters. The fixture builds a
 * small executable on disk, parses it and lays its start-up image into a byte vector in which a
 * guest address is also the index. The load and unload helpers pass that vector to the code under
 * test through a range callback, and the tests then read the vector back. Refused or failed calls
 * are checked as closely as successful ones, since they must leave the count as it was.
 */
#include "io/xbe_section_loading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "io/text.h"
#include "io/xbe.h"
#include "knowledge/target_knowledge.h"
#include "support/synthetic_target.h"
#include "support/temp_directory.h"
#include "support/xbe_builder.h"
#include "support/error_text.h"

namespace qorn {
namespace {

using test::xbe_section;

std::string message_of(auto&& action) { return test::error_of(action, "no error"); }

constexpr std::uint32_t success = 0;
constexpr std::uint32_t invalid_parameter = 0xC000000D;

// Guest memory from address 0 to the end of the image, with the executable's headers and
// preloaded sections in place as start-up leaves them.
class SectionLoadingTest : public testing::Test {
protected:
    void SetUp() override
    {
        test::XbeBuilder builder;
        // The order fixes the indices the tests use: 0 is preloaded, 1 to 3 are left for explicit
        // loads. Index 3 gets no page counters, and so covers the case without them.
        builder.sections = {xbe_section(".text", xbe_section_preload | xbe_section_executable, {0xC3}),
                            xbe_section("late", 0, std::vector<std::uint8_t>(0x20, 0x11)),
                            xbe_section("short", 0, {0x21, 0x22, 0x23, 0x24}),
                            xbe_section("bare", 0, {0x31, 0x32})};
        builder.sections[1].page_counters = true;
        builder.sections[2].page_counters = true;
        // Larger than the 4 raw bytes, so a load has 252 bytes to fill that the file does not
        // supply.
        builder.sections[2].virtual_size = 0x100;
        built = builder.build();
        bytes = built.bytes;
        // The file has to stay on disk after the parse, because a section load reads its raw bytes
        // from there.
        xbe.emplace(parse_xbe(built.write(folder / "default.xbe")));
        knowledge = test::knowledge_for_executable(bytes);
        // Sized from address 0 rather than from the base address, so guest addresses index the
        // vector without translation.
        memory.assign(xbe->base_address + xbe->image_size, 0);
        load_xbe_sections(*xbe, std::span(memory).subspan(xbe->base_address), true, knowledge);
        // The kernel hands the guest its sections with the counters at 0; give the shared-page
        // counters a start value so that changes show.
        for (const XbeSection& section : xbe->sections) {
            // A counter address of 0 means the section has no such counter; writing there would
            // change guest address 0.
            for (std::uint32_t counter : {section.head_page_reference, section.tail_page_reference})
                if (counter != 0)
                    store_u16(counter, 5);
        }
    }

    std::span<std::uint8_t> range(std::uint32_t address, std::uint32_t size)
    {
        // The sum is made in 64 bits because a 32-bit one could wrap: 0xFFFFFFFF + 0x38 would
        // become 0x37 and pass the check.
        if (std::uint64_t{address} + size > memory.size())
            throw std::runtime_error("Guest memory access at " + hex32(address) + ", " +
                                     std::to_string(size) + " bytes, outside the mapped regions");
        return std::span(memory).subspan(address, size);
    }

    // The load count is the little-endian 32-bit field at offset 24 of the section header. It is
    // read from guest memory, not from the parsed structure.
    std::uint32_t count(std::size_t index) { return load_u32(xbe->sections[index].header_address + 24); }
    std::uint32_t load_u32(std::uint32_t address)
    {
        // The top byte is widened before the shift, since a value of 0x80 or more shifted by 24
        // would not fit a signed int.
        return memory[address] | memory[address + 1] << 8 | memory[address + 2] << 16 |
               std::uint32_t{memory[address + 3]} << 24;
    }
    std::uint16_t load_u16(std::uint32_t address)
    {
        return static_cast<std::uint16_t>(memory[address] | memory[address + 1] << 8);
    }
    void store_u16(std::uint32_t address, std::uint16_t value)
    {
        memory[address] = static_cast<std::uint8_t>(value);
        memory[address + 1] = static_cast<std::uint8_t>(value >> 8);
    }
    void store_count(std::size_t index, std::uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            memory[xbe->sections[index].header_address + 24 + i] =
                static_cast<std::uint8_t>(value >> (8 * i));
    }
    // Returns a copy, one virtual size long, so it covers the zero-filled tail as well as the raw
    // bytes.
    std::vector<std::uint8_t> section_bytes(std::size_t index)
    {
        const XbeSection& section = xbe->sections[index];
        return {memory.begin() + section.virtual_address,
                memory.begin() + section.virtual_address + section.virtual_size};
    }

    std::uint32_t load(std::size_t index) { return load_xbe_section(*xbe, header(index), guest, knowledge); }
    std::uint32_t unload(std::size_t index) { return unload_xbe_section(*xbe, header(index), guest); }
    std::uint32_t header(std::size_t index) const { return xbe->sections[index].header_address; }

    test::TempDirectory folder;
    test::BuiltXbe built;
    std::vector<std::uint8_t> bytes;
    std::optional<Xbe> xbe;
    TargetKnowledge knowledge;
    std::vector<std::uint8_t> memory;
    // Calls range on each access, so it follows the vector's current size and storage even after a
    // test resizes it.
    GuestRange guest = [this](std::uint32_t address, std::uint32_t size) { return range(address, size); };
};

TEST_F(SectionLoadingTest, CountsLoadsAndCopiesTheBytesOnce)
{
    const XbeSection& late = xbe->sections[1];
    // Not preloaded, so start-up left its memory at zero.
    EXPECT_EQ(section_bytes(1), std::vector<std::uint8_t>(0x20, 0));

    EXPECT_EQ(load(1), success);
    EXPECT_EQ(section_bytes(1), std::vector<std::uint8_t>(0x20, 0x11));
    EXPECT_EQ(count(1), 1u);
    // The first load takes each page counter from 5 to 6. They follow whether the section is
    // loaded, not how often, so the second load below leaves them at 6.
    EXPECT_EQ(load_u16(late.head_page_reference), 6);
    EXPECT_EQ(load_u16(late.tail_page_reference), 6);

    // The second load only counts: bytes the game changed meanwhile stay.
    memory[late.virtual_address] = 0x99;
    EXPECT_EQ(load(1), success);
    EXPECT_EQ(count(1), 2u);
    EXPECT_EQ(memory[late.virtual_address], 0x99);
    EXPECT_EQ(load_u16(late.head_page_reference), 6);

    // Going from 2 to 1 leaves the section in use: its bytes and page counters must not change.
    EXPECT_EQ(unload(1), success);
    EXPECT_EQ(count(1), 1u);
    EXPECT_EQ(memory[late.virtual_address], 0x99);
    EXPECT_EQ(load_u16(late.tail_page_reference), 6);

    // Going from 1 to 0 clears the bytes and returns the page counters to 5.
    EXPECT_EQ(unload(1), success);
    EXPECT_EQ(count(1), 0u);
    EXPECT_EQ(section_bytes(1), std::vector<std::uint8_t>(0x20, 0));
    EXPECT_EQ(load_u16(late.head_page_reference), 5);
    EXPECT_EQ(load_u16(late.tail_page_reference), 5);

    // An unload at count 0 is refused; counting down would wrap to 0xFFFFFFFF.
    EXPECT_EQ(unload(1), invalid_parameter);
    EXPECT_EQ(count(1), 0u);
    EXPECT_EQ(load_u16(late.head_page_reference), 5);
}

TEST_F(SectionLoadingTest, ZeroesTheTailPastTheRawBytes)
{
    const XbeSection& section = xbe->sections[2];
    // Memory is already zero after set-up, so without this fill a load that skipped the tail would
    // still pass.
    std::fill_n(memory.begin() + section.virtual_address, section.virtual_size, 0xEE);
    EXPECT_EQ(load(2), success);
    std::vector<std::uint8_t> expected(0x100, 0);
    std::copy_n(std::vector<std::uint8_t>{0x21, 0x22, 0x23, 0x24}.begin(), 4, expected.begin());
    EXPECT_EQ(section_bytes(2), expected);
}

TEST_F(SectionLoadingTest, SectionsWithoutCountersTouchOnlyTheirCount)
{
    // Comparing the whole of memory also catches stray writes, such as one through a counter
    // address of 0.
    const std::vector<std::uint8_t> before = memory;
    EXPECT_EQ(load(3), success);
    EXPECT_EQ(unload(3), success);
    EXPECT_EQ(memory, before);
    EXPECT_EQ(load(3), success);
    std::vector<std::uint8_t> expected = before;
    expected[header(3) + 24] = 1;
    expected[xbe->sections[3].virtual_address] = 0x31;
    expected[xbe->sections[3].virtual_address + 1] = 0x32;
    EXPECT_EQ(memory, expected);
}

TEST_F(SectionLoadingTest, RefusesUnknownHeadersAndAFullCount)
{
    const std::vector<std::uint8_t> before = memory;
    // Only the exact start of a section header is accepted: an address 4 bytes into one, one 56
    // bytes before the first section's, and both ends of the address space are refused.
    for (std::uint32_t address : {header(1) + 4, header(0) - 56, 0u, 0xFFFFFFFFu}) {
        EXPECT_EQ(load_xbe_section(*xbe, address, guest, knowledge), invalid_parameter) << hex32(address);
        EXPECT_EQ(unload_xbe_section(*xbe, address, guest), invalid_parameter) << hex32(address);
    }
    EXPECT_EQ(memory, before);

    // One more load would wrap the count to 0 and make a loaded section look unloaded. The last
    // accepted step is from 0xFFFFFFFE to 0xFFFFFFFF.
    store_count(1, 0xFFFFFFFF);
    const std::vector<std::uint8_t> full = memory;
    EXPECT_EQ(load(1), invalid_parameter);
    EXPECT_EQ(memory, full);
    store_count(1, 0xFFFFFFFE);
    EXPECT_EQ(load(1), success);
    EXPECT_EQ(count(1), 0xFFFFFFFFu);
}

TEST_F(SectionLoadingTest, OnlyTheSupportedExecutableLoadsSections)
{
    const std::vector<std::uint8_t> before = memory;
    // The fixture's knowledge was made for the built bytes; the built-in one does not match them,
    // so a load that would copy bytes throws before it changes memory.
    EXPECT_EQ(message_of([&] { load_xbe_section(*xbe, header(1), guest, builtin_target_knowledge()); }),
              "Invalid executable section load");
    EXPECT_EQ(memory, before);
    // A section that is already loaded is only counted, without the identity test.
    store_count(1, 1);
    EXPECT_EQ(load_xbe_section(*xbe, header(1), guest, builtin_target_knowledge()), success);
    EXPECT_EQ(count(1), 2u);
}

TEST_F(SectionLoadingTest, AFileCutAfterTheParseFailsTheRead)
{
    // Cuts the file where the section's raw bytes begin. The parsed structure still describes
    // them, so the failure comes from the read during the load.
    std::filesystem::resize_file(folder / "default.xbe", xbe->sections[1].raw_address);
    EXPECT_EQ(message_of([&] { load(1); }), "File read failed");
    // The count must stay 0 after a failure, or the next load would only count and never copy the
    // bytes.
    EXPECT_EQ(count(1), 0u);
}

TEST_F(SectionLoadingTest, AnUnmappedRangeRaisesTheGuestFault)
{
    // Leaves 16 of the section's 256 bytes mapped. The 4 raw bytes would still fit, but the load
    // asks for the full virtual size as one range, which is why the message names 256 bytes.
    memory.resize(xbe->sections[2].virtual_address + 0x10);
    EXPECT_EQ(message_of([&] { load(2); }), "Guest memory access at " +
                                                hex32(xbe->sections[2].virtual_address) +
                                                ", 256 bytes, outside the mapped regions");
    EXPECT_EQ(count(2), 0u);
}

} // namespace
} // namespace qorn
