/*
 * Reads a numeric operand through read_unsigned32_text and, on failure, picks the part of the text
 * that the error message quotes.
 */
#include "cli/numbers.h"

#include <stdexcept>
#include <string>

#include "io/decimal_text.h"

namespace qorn::cli {

std::uint32_t parse_unsigned_argument(std::string_view text)
{
    std::uint32_t value = 0;
    if (!read_unsigned32_text(text, value)) {
        // "0xZZ" is reported as "ZZ", "12a" in full.
        const bool hexadecimal = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        throw std::runtime_error("Invalid unsigned number: " + std::string(text.substr(hexadecimal ? 2 : 0)));
    }
    return value;
}

} // namespace qorn::cli
