/*
 * Walks JSON text in place and turns the pieces it finds into checked values. One skipping routine
 * finds where a value ends; field lookup and array splitting build on it and return views of the
 * caller's text, which must outlive them. The converters then take such a view and accept just the
 * narrow forms expected of a capture, throwing on the rest. Resource reading uses the same string
 * rule for file names and adds its limits before it opens a file.
 */
#include "graphics_checks/capture_reader.h"

#include "io/decimal_text.h"
#include "io/file_reader.h"
#include "nv2a/gpu.h"

#include <stdexcept>

namespace qorn::graphics_checks {
namespace {

constexpr std::uint32_t deepest_value = 32;
constexpr std::uint64_t resource_limit = 64ull << 20;

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A colon does not end a scalar; keys are strings and end at their closing quote.
bool ends_scalar(char c) { return c == ',' || c == ']' || c == '}' || is_space(c); }

bool is_name_byte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

} // namespace

std::size_t skip_capture_value(std::string_view text, std::size_t position, std::uint32_t depth)
{
    // The bounds test comes before the first byte is read, and the depth test keeps nested input
    // from exhausting the stack.
    if (depth > deepest_value || position >= text.size())
        fail("Malformed capture JSON");
    const char first = text[position];
    if (first == '"') {
        for (std::size_t at = position + 1; at < text.size(); ++at) {
            // The byte after a backslash is stepped over, so an escaped quote does not end the
            // string. A backslash as the last byte runs past the end and is refused as
            // unterminated.
            if (text[at] == '\\')
                ++at;
            else if (text[at] == '"')
                return at + 1;
        }
        fail("Unterminated capture JSON value");
    }
    if (first == '[' || first == '{') {
        const char closer = first == '[' ? ']' : '}';
        std::size_t at = position + 1;
        while (at < text.size()) {
            const char c = text[at];
            if (c == closer)
                return at + 1;
            // Colons and commas count as mere spacing here, so the grammar between elements is not
            // checked. A closer of the wrong kind, as in [1}, reaches the recursive call and fails
            // there as an empty scalar.
            if (is_space(c) || c == ':' || c == ',')
                ++at;
            else
                at = skip_capture_value(text, at, depth + 1);
        }
        fail("Unterminated capture JSON value");
    }
    std::size_t end = position;
    while (end < text.size() && !ends_scalar(text[end]))
        ++end;
    // Refusing an empty scalar means a returned position is always past the start, so the loops
    // that call this advance with each value.
    if (end == position)
        fail("Unexpected capture JSON delimiter");
    return end;
}

// Nested members are not found, as a whole value is skipped at a time. The search stops at the
// first match, so text after it goes unchecked. A key that is not a plain string fails even when
// another name is sought, and the optional flag does not soften that.
std::string_view find_capture_field(std::string_view object, std::string_view name, bool optional)
{
    if (object.empty() || object.front() != '{')
        fail("Expected capture object");
    std::size_t at = 1;
    while (at < object.size()) {
        const char c = object[at];
        if (c == '}')
            break;
        if (c == ',' || is_space(c)) {
            ++at;
            continue;
        }
        const std::size_t key_end = skip_capture_value(object, at, 1);
        const std::string_view key = object.substr(at, key_end - at);
        at = key_end;
        while (at < object.size() && is_space(object[at]))
            ++at;
        if (at >= object.size() || object[at] != ':')
            fail("Invalid capture object field");
        ++at;
        while (at < object.size() && is_space(object[at]))
            ++at;
        const std::size_t value_start = at;
        at = skip_capture_value(object, at, 1);
        // The key is judged only after its value was skipped.
        if (plain_capture_string(key) == name)
            return object.substr(value_start, at - value_start);
    }
    if (!optional)
        throw std::runtime_error("Missing capture field: " + std::string(name));
    // A present value has at least one byte, so an empty view can only mean absence.
    return {};
}

std::string_view plain_capture_string(std::string_view value)
{
    // The length test refuses a lone quote, which would otherwise pass as both the opening and the
    // closing one.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"' || value.find('\\') != std::string_view::npos)
        fail("Expected a plain capture string");
    return value.substr(1, value.size() - 2);
}

std::uint32_t parse_capture_number(std::string_view value)
{
    if (value.empty())
        fail("Invalid capture number");
    std::uint64_t number = 0;
    for (const char c : value) {
        if (c < '0' || c > '9')
            fail("Invalid capture number");
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
        // Testing after each digit keeps the 64-bit sum from wrapping: 4294967295 passes and
        // 4294967296 fails at its last digit. Signs, fractions and exponents are refused, leading
        // zeros accepted.
        if (number > 0xFFFFFFFFu)
            fail("Invalid capture number");
    }
    return static_cast<std::uint32_t>(number);
}

std::uint32_t parse_capture_address(std::string_view value)
{
    const std::string_view content = plain_capture_string(value);
    // At least one digit must follow the prefix, so "0x" alone is refused.
    if (content.size() < 3 || content.substr(0, 2) != "0x")
        fail("Invalid capture address");
    std::uint64_t address = 0;
    for (const char c : content.substr(2)) {
        const int digit = hex_digit_value(c);
        if (digit < 0)
            fail("Invalid capture address");
        address = address * 16 + static_cast<std::uint64_t>(digit);
        if (address > 0xFFFFFFFFu)
            fail("Invalid capture address");
    }
    return static_cast<std::uint32_t>(address);
}

bool capture_flag(std::string_view value)
{
    return value == "true";
}

std::vector<std::string_view> split_capture_array(std::string_view value, std::size_t bound)
{
    if (value.empty() || value.front() != '[')
        fail("Expected capture array");
    std::vector<std::string_view> elements;
    std::size_t at = 1;
    while (at < value.size()) {
        const char c = value[at];
        if (c == ']')
            return elements;
        if (c == ',' || is_space(c)) {
            ++at;
            continue;
        }
        // The test runs before an element is stored: with a bound of 2, the third element fails.
        // Spare commas are ignored, and so is text after the closing bracket.
        if (elements.size() >= bound)
            fail("Capture array exceeds its bound");
        const std::size_t end = skip_capture_value(value, at, 1);
        elements.push_back(value.substr(at, end - at));
        at = end;
    }
    fail("Unterminated capture array");
}

void decode_capture_state(std::string_view value, std::span<std::uint8_t> destination)
{
    const std::string_view digits = plain_capture_string(value);
    // The exact length is settled before the loop, so the digit indexes stay in range.
    if (digits.size() != destination.size() * 2)
        fail("Captured state has the wrong size");
    for (std::size_t i = 0; i < destination.size(); ++i) {
        const int high = hex_digit_value(digits[2 * i]);
        const int low = hex_digit_value(digits[2 * i + 1]);
        // Bytes before the bad pair have already been written when this fails, so the destination
        // must not be used after an exception.
        if (high < 0 || low < 0)
            fail("Invalid captured hexadecimal bytes");
        // The first digit is the high half: "12" becomes 0x12.
        destination[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
}

std::vector<std::uint8_t> read_capture_resource(CaptureResourceReader& reader, std::string_view name,
                                                std::uint32_t size)
{
    // Subtracting instead of adding avoids overflow, and the difference cannot wrap because the
    // total grows only after this test.
    if (capture_binary_limit - reader.requested < size)
        fail("Replay resources exceed the capture's 128 MiB limit");
    reader.requested += size;
    const std::string_view file = plain_capture_string(name);
    // The accepted bytes include no slash, backslash or colon, and the two directory names are
    // refused, so the name cannot lead out of the capture directory.
    bool valid = !file.empty() && file != "." && file != "..";
    for (const char c : file)
        valid = valid && is_name_byte(c);
    if (!valid)
        fail("Invalid captured resource filename");
    if (size > resource_limit)
        fail("Captured resource exceeds 64 MiB");
    const FileReader opened = open_regular_file_reader(reader.directory / std::filesystem::path(std::string(file)));
    // The size on disk must equal the recorded one before any byte is read.
    if (opened.size != size)
        fail("Captured resource has the wrong size");
    return read_file_range(opened, 0, size);
}

} // namespace qorn::graphics_checks
