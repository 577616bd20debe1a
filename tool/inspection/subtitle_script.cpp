/*
 * Parses a subtitle script held in memory and derives two views of a text: its control codes
 * alone, and its words alone. The parser walks a table of entry offsets and follows two string
 * offsets in each entry, checking every position against the script's size before reading there.
 * Both text views step over codes with the same helper, so they agree on where a code ends.
 * Malformed scripts raise a runtime error; the text views accept any input.
 */
#include "inspection/subtitle_script.h"

#include <algorithm>
#include <stdexcept>

#include "io/binary_field.h"

namespace qorn::inspection {
namespace {

// The layout that the parser accepts: the entry count at byte 0, the table's own offset at byte 4,
// then one 32-bit entry offset per entry from byte 8. Inside a 64-byte entry, the 32-bit words at
// bytes 0 and 44 are offsets of the label and the text, counted from the script's start.
constexpr std::uint32_t table_offset = 8;
constexpr std::uint32_t max_entries = 1024;
constexpr std::uint64_t entry_size = 64;
constexpr std::uint32_t label_field = 0;
constexpr std::uint32_t text_field = 44;

[[noreturn]] void fail(const char* message)
{
    throw std::runtime_error(message);
}

// The dot counts as part of an argument, so a value such as 1.5 is stepped over whole.
bool is_argument(char c)
{
    return (c >= '0' && c <= '9') || c == '.';
}

// The end of the code whose backslash is at `at`; `at` + 1 when no character follows it.
std::size_t code_end(std::string_view text, std::size_t at)
{
    if (at + 1 >= text.size())
        return at + 1;
    // The character after the backslash is taken as the code's letter without a test; digits and
    // dots may follow. With \t1.5Hi and the backslash at 0, the scan starts at 2 and stops at 5,
    // on the H. The result is at least one past the backslash, so the calling loops always
    // advance.
    std::size_t end = at + 2;
    while (end < text.size() && is_argument(text[end]))
        ++end;
    return end;
}

} // namespace

std::string read_subtitle_string(std::span<const std::uint8_t> script, std::uint32_t offset)
{
    if (offset >= script.size())
        fail("Subtitle string lies outside its script");
    const auto begin = script.begin() + offset;
    // An offset that points straight at a zero byte gives an empty string, which is valid.
    const auto end = std::find(begin, script.end(), std::uint8_t{0});
    if (end == script.end())
        fail("Subtitle string has no terminator");
    return std::string(begin, end);
}

SubtitleScript parse_subtitle_script(std::span<const std::uint8_t> script)
{
    if (script.size() < table_offset || read_binary_u32(script, 4) != table_offset)
        fail("Unexpected subtitle script header");
    const std::uint32_t count = read_binary_u32(script, 0);
    // The count is widened to 64 bits before the comparison. Two entries need 8 + 4 * 2 = 16
    // bytes. Zero entries are accepted and give two empty lists.
    if (count > max_entries || script.size() < table_offset + 4 * std::uint64_t{count})
        fail("Subtitle entry table exceeds its script");
    SubtitleScript parsed;
    for (std::uint32_t index = 0; index < count; ++index) {
        const std::uint32_t entry = read_binary_u32(script, table_offset + 4 * std::size_t{index});
        // The sum is 64-bit because entry_size is, so an offset such as 0xFFFFFFF0 cannot wrap and
        // pass. After this test both field reads lie inside the entry.
        if (entry + entry_size > script.size())
            fail("Subtitle entry exceeds its script");
        parsed.cue_labels.push_back(read_subtitle_string(script, read_binary_u32(script, entry + label_field)));
        parsed.texts.push_back(read_subtitle_string(script, read_binary_u32(script, entry + text_field)));
    }
    return parsed;
}

// The text \t1.5Hi followed by a line break gives "t1.5 |". Words leave no trace, so two texts
// compare equal when their codes and breaks come in the same order, wherever the words stand
// between them. A lone backslash at the end adds nothing.
std::string subtitle_codes(std::string_view text)
{
    std::string codes;
    for (std::size_t at = 0; at < text.size();) {
        if (text[at] == '\\') {
            const std::size_t end = code_end(text, at);
            if (end > at + 1) {
                codes.append(text.substr(at + 1, end - at - 1));
                codes += ' ';
            }
            at = end;
            continue;
        }
        if (text[at] == '\n')
            codes += '|';
        ++at;
    }
    return codes;
}

std::string readable_subtitle(std::string_view text)
{
    std::string readable;
    for (std::size_t at = 0; at < text.size();) {
        if (text[at] == '\\') {
            const std::size_t end = code_end(text, at);
            if (end == at + 1)
                readable += '\\';
            at = end;
            continue;
        }
        if (text[at] == '\n') {
            // A break adds a separator only after visible text that does not end in a blank, so
            // leading and repeated breaks do not pile up: One, two breaks, Two becomes "One /
            // Two".
            if (!readable.empty() && readable.back() != ' ')
                readable += " / ";
        } else {
            readable += text[at];
        }
        ++at;
    }
    while (!readable.empty() && (readable.back() == '/' || readable.back() == ' '))
        readable.pop_back();
    return readable;
}

} // namespace qorn::inspection
