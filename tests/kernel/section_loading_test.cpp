// XeLoadSection and XeUnloadSection called as kernel services: the section's bytes come from
// the executable file, the reference counts live in guest memory.
#include <algorithm>

#include <gtest/gtest.h>

#include "support/kernel_state_fixture.h"

namespace qorn::test {
namespace {

// Loads and unloads one section through its kernel ordinals, then compares the returned status,
// the section's bytes in RAM and its counters in guest memory. A section is named by the guest
// address of its header, and the reference count sits 24 bytes into that header.
constexpr std::uint32_t load_section = 327;
constexpr std::uint32_t unload_section = 328;
constexpr std::uint32_t invalid_parameter = 0xC000000D;

TEST(SectionServices, LoadAndUnloadThroughTheStackFrame)
{
    KernelFixture fixture;
    fixture.build();
    const XbeSection& later = fixture.xbe->sections.at(3);
    ASSERT_EQ(later.name, "later");
    std::uint8_t* bytes = fixture.ram.data() + later.virtual_address;
    // The 0xEE filler makes the load visible: without it the zero expected at bytes[4] could be
    // left over from untouched RAM.
    std::fill_n(bytes, later.virtual_size, 0xEE);
    const auto head_counter = [&] { return fixture.memory->load<std::uint16_t>(later.head_page_reference); };
    const std::uint16_t head_before = head_counter();

    EXPECT_EQ(fixture.call(load_section, {later.header_address}), 0U);
    EXPECT_EQ(fixture.load32(later.header_address + 24), 1U);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 5), (std::vector<std::uint8_t>{1, 2, 3, 4, 0}));
    EXPECT_EQ(head_counter(), head_before + 1);

    // The count goes 1, 2, 1, 0, so only the second unload clears the bytes; a further unload at
    // zero is refused.
    EXPECT_EQ(fixture.call(load_section, {later.header_address}), 0U);
    EXPECT_EQ(fixture.call(unload_section, {later.header_address}), 0U);
    EXPECT_EQ(bytes[0], 1) << "a section still referenced keeps its bytes";
    EXPECT_EQ(fixture.call(unload_section, {later.header_address}), 0U);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(head_counter(), head_before);
    EXPECT_EQ(fixture.call(unload_section, {later.header_address}), invalid_parameter);
}

TEST(SectionServices, AnAddressThatNamesNoSectionIsAnInvalidParameter)
{
    KernelFixture fixture;
    fixture.build();
    // Four bytes into a real header, so the lookup has to match a header's start exactly.
    const std::uint32_t not_a_header = fixture.xbe->sections.at(3).header_address + 4;
    EXPECT_EQ(fixture.call(load_section, {not_a_header}), invalid_parameter);
    EXPECT_EQ(fixture.call(unload_section, {not_a_header}), invalid_parameter);
}

} // namespace
} // namespace qorn::test
