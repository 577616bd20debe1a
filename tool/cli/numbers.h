#pragma once
// Numeric operands of the tool: addresses, limits, counts and option values.
#include <cstdint>
#include <string_view>

namespace qorn::cli {

// Decimal, or hexadecimal after "0x"/"0X"; the whole text must be digits of its base and the
// value must fit 32 bits. Fails with "Invalid unsigned number: " and the text (for
// hexadecimal, the digits after the prefix).
std::uint32_t parse_unsigned_argument(std::string_view text);

} // namespace qorn::cli
