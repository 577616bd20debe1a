#pragma once
// Counts written by people (command lines, timeline files): one or more decimal digits and
// nothing else, no sign, no blanks, no prefix.
#include <cstdint>
#include <string_view>

namespace qorn {

enum class DecimalText { number, too_large, malformed };

// `value` is set for a number that fits in 64 bits.
DecimalText read_decimal_text(std::string_view text, std::uint64_t& value);

} // namespace qorn
