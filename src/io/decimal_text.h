#pragma once
// Counts written by people (command lines, timeline files): one or more decimal digits and
// nothing else, no sign, no blanks, no prefix.
#include <cstdint>
#include <string_view>

namespace qorn {

enum class DecimalText { number, too_large, malformed };

// `value` is set for a number that fits in 64 bits.
DecimalText read_decimal_text(std::string_view text, std::uint64_t& value);

// A 32-bit value as people write addresses and words: hexadecimal after 0x or 0X (at least one
// digit), decimal otherwise, the whole text and nothing else. False for anything else,
// including a value above 0xFFFFFFFF.
bool read_unsigned32_text(std::string_view text, std::uint32_t& value);

// The value of one hexadecimal digit of either case; -1 for any other character.
int hex_digit_value(char c);

} // namespace qorn
