#include "cli/numbers.h"

#include <stdexcept>
#include <string>

namespace qorn::cli {
namespace {

// 36 means "not a digit in any base the tool reads".
unsigned digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'z')
        return static_cast<unsigned>(c - 'a') + 10;
    if (c >= 'A' && c <= 'Z')
        return static_cast<unsigned>(c - 'A') + 10;
    return 36;
}

} // namespace

std::uint32_t parse_unsigned_argument(std::string_view text)
{
    std::string_view digits = text;
    std::uint64_t base = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        digits.remove_prefix(2);
        base = 16;
    }

    constexpr std::uint64_t largest = 0xFFFFFFFFu;
    std::uint64_t value = 0;
    bool overflow = false;
    std::size_t read = 0;
    for (; read < digits.size(); ++read) {
        unsigned digit = digit_value(digits[read]);
        if (digit >= base)
            break;
        // The rest of the digits is still read so that a long text fails as overflow, not
        // as a stray character.
        if (!overflow) {
            value = value * base + digit;
            overflow = value > largest;
        }
    }
    if (read == 0 || read != digits.size() || overflow)
        throw std::runtime_error("Invalid unsigned number: " + std::string(digits));
    return static_cast<std::uint32_t>(value);
}

} // namespace qorn::cli
