/*
 * Converts text between code page 1252 and UTF-16 with one table for both directions: decoding
 * indexes it by byte, encoding searches it for the unit. Outside the table's range the byte and
 * the code unit have the same value.
 */
#include "host/code_page.h"

namespace qorn::host {
namespace {

// 0x80 to 0x9F are the only bytes whose character differs from the Latin-1 code point.
constexpr char16_t high_control_row[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char16_t to_unit(std::uint8_t byte)
{
    return byte >= 0x80 && byte <= 0x9F ? high_control_row[byte - 0x80] : char16_t(byte);
}

} // namespace

std::u16string code_page_1252_to_utf16(std::span<const std::uint8_t> bytes)
{
    std::u16string text;
    text.reserve(bytes.size());
    for (std::uint8_t byte : bytes)
        text += to_unit(byte);
    return text;
}

std::string utf16_to_code_page_1252(std::u16string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        // Stays '?' unless a branch below finds a byte. Surrogates match neither branch, so a lone
        // one also becomes '?'.
        char byte = '?';
        // A surrogate pair is one character, and becomes one '?'.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF)
            ++i;
        // Units 0x80 to 0x9F must go through the table: 0x81 is found there, but 0x80 is not and
        // becomes '?'. 0x20AC is found in row 0 and becomes byte 0x80.
        if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) {
            byte = static_cast<char>(unit);
        } else {
            for (int row = 0; row < 32; ++row)
                if (high_control_row[row] == unit)
                    byte = static_cast<char>(0x80 + row);
        }
        bytes += byte;
    }
    return bytes;
}

} // namespace qorn::host
