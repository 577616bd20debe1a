// The sprite search, written whole instead of translated, run on the runtime from the fixture
// batch over the fixture's active-sprite list and sprite records.
#include <gtest/gtest.h>

#include "support.h"

namespace qorn {
namespace {

using test::Guest;
using test::stack_top;

constexpr std::uint32_t list_pointer = 0x00080700;
constexpr std::uint32_t active = 0x00080780;
constexpr std::uint32_t records = 0x00080800;
constexpr std::uint32_t record_size = 0xD0;
constexpr std::uint32_t zero_flag = 0x40;

TEST(SpriteSearch, FindsTheFirstActiveRecordOfTheIdAsTheGuestLoopDoes)
{
    struct Case {
        const char* what;
        std::uint32_t needle;
        std::uint32_t index; // 80: none
    };
    const Case cases[] = {
        {"an inactive record of the id is passed over", 7, 2},
        {"the id byte is signed", 0xFFFFFFFFU, 79},
        {"no active record has the id", 9, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Guest guest;
        guest.memory.store<std::uint32_t>(list_pointer, active);
        const auto set = [&](std::uint32_t index, bool on, std::uint8_t id) {
            guest.memory.store<std::uint8_t>(active + index, on ? 1 : 0);
            guest.memory.store<std::uint8_t>(records + index * record_size + 15, id);
        };
        set(1, false, 7);
        set(2, true, 7);
        set(3, true, 7);
        set(79, true, 0xFF);
        guest.cpu.registers[esi] = 0x5E5E5E5E;
        guest.cpu.registers[edi] = 0xD1D1D1D1;
        guest.push(c.needle);

        guest.run(0x00017700);

        EXPECT_EQ(guest.cpu.registers[eax], c.index < 80 ? records + c.index * record_size : 0U);
        EXPECT_EQ(guest.cpu.registers[ecx], c.index);
        EXPECT_EQ(guest.cpu.registers[edx], active + c.index);
        EXPECT_EQ(guest.cpu.flags & zero_flag, zero_flag);
        // The guest's pushes of esi and edi stay below the stack; both keep their values.
        EXPECT_EQ(guest.word(stack_top - 12), 0x5E5E5E5EU);
        EXPECT_EQ(guest.word(stack_top - 16), 0xD1D1D1D1U);
        EXPECT_EQ(guest.cpu.registers[esi], 0x5E5E5E5EU);
        EXPECT_EQ(guest.cpu.registers[edi], 0xD1D1D1D1U);
        EXPECT_EQ(guest.cpu.registers[esp], stack_top - 4);
    }
}

} // namespace
} // namespace qorn
