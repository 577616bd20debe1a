/*
 * Checks how command-line text becomes a 32-bit unsigned number, using one table of accepted texts
 * with their values and one of refused texts with the part that the error message must quote.
 */
#include "cli/numbers.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace qorn::cli {
namespace {

TEST(ParseUnsignedArgument, ReadsDecimalAndPrefixedHexadecimal)
{
    struct Case {
        const char* text;
        std::uint32_t value;
    };
    // The limit applies to the value and not to the length: the last text has 22 digits and still
    // fits.
    const Case cases[] = {
        {"0", 0},
        {"4294967295", 4294967295u},
        {"0xFFFFFFFF", 0xFFFFFFFFu},
        {"0X1f", 31},
        {"0x00011000", 0x00011000},
        {"010", 10}, // a leading zero keeps base 10
        {"0000000000004294967295", 4294967295u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_unsigned_argument(c.text), c.value) << c.text;
}

TEST(ParseUnsignedArgument, RefusesWithTheTextAfterAnyPrefix)
{
    struct Case {
        const char* text;
        const char* shown;
    };
    // The first two texts are one above the 32-bit maximum. The twenty nines exceed 64 bits as
    // well, so overflow has to be caught while digits are added and not only at the end. For a
    // bare 0x nothing is left to quote.
    const Case cases[] = {
        {"4294967296", "4294967296"},
        {"0x100000000", "100000000"},
        {"99999999999999999999", "99999999999999999999"},
        {"12a", "12a"},
        {"", ""},
        {"0x", ""},
        {"-1", "-1"},
        {"+1", "+1"},
        {" 1", " 1"},
        {"1 ", "1 "},
        {"1_000", "1_000"},
        {"0x1g", "1g"},
        {"0b101", "0b101"},
    };
    for (const Case& c : cases) {
        try {
            parse_unsigned_argument(c.text);
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), std::string("Invalid unsigned number: ") + c.shown);
        }
    }
}

} // namespace
} // namespace qorn::cli
