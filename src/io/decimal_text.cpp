/*
 * Parses whole strings strictly: characters are checked first, then std::from_chars converts and
 * detects overflow.
 */
#include "io/decimal_text.h"

#include <charconv>

namespace qorn {

DecimalText read_decimal_text(std::string_view text, std::uint64_t& value)
{
    if (text.empty())
        return DecimalText::malformed;
    // Without this scan, from_chars would stop at the first other character and read 12 from
    // "12a". It also makes an overlong number with a stray letter malformed rather than too large.
    for (char c : text)
        if (c < '0' || c > '9')
            return DecimalText::malformed;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range)
        return DecimalText::too_large;
    return error == std::errc() && end == text.data() + text.size() ? DecimalText::number : DecimalText::malformed;
}

bool read_unsigned32_text(std::string_view text, std::uint32_t& value)
{
    int base = 10;
    // from_chars does not accept the 0x prefix itself. "0x1F" gives 31, "010" is decimal 10, and a
    // bare "0x" is refused below as empty.
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty())
        return false;
    for (char c : text) {
        const bool digit = c >= '0' && c <= '9';
        const bool hex = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!digit && !(base == 16 && hex))
            return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc() && end == text.data() + text.size();
}

int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    // For example 'B' is 'B' - 'A' + 10 = 11.
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace qorn
