/*
 * Splits the bytes of an entry list into lines and parses each one left non-empty as a number.
 */
#include "cli/analysis_entries.h"

#include <algorithm>
#include <string_view>

#include "cli/numbers.h"

namespace qorn::cli {

std::vector<std::uint32_t> parse_analysis_entries(std::span<const std::uint8_t> list)
{
    const std::string_view text(reinterpret_cast<const char*>(list.data()), list.size());
    std::vector<std::uint32_t> entries;
    for (std::size_t at = 0; at < text.size();) {
        // find gives npos for a last line without a line feed; the minimum turns it into the text
        // size.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (!line.empty())
            entries.push_back(parse_unsigned_argument(line));
    }
    return entries;
}

} // namespace qorn::cli
