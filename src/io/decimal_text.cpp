#include "io/decimal_text.h"

#include <charconv>

namespace qorn {

DecimalText read_decimal_text(std::string_view text, std::uint64_t& value)
{
    if (text.empty())
        return DecimalText::malformed;
    for (char c : text)
        if (c < '0' || c > '9')
            return DecimalText::malformed;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range)
        return DecimalText::too_large;
    return error == std::errc() && end == text.data() + text.size() ? DecimalText::number : DecimalText::malformed;
}

} // namespace qorn
