#include "io/text.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

namespace qorn {
namespace {

constexpr std::size_t longest_text = std::numeric_limits<std::int32_t>::max();

// Decodes one strictly valid UTF-8 sequence at `at` (no overlong forms, no surrogates,
// nothing above U+10FFFF); nothing when the bytes there are not one.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& at)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    std::size_t length;
    char32_t value;
    char32_t minimum;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() - at < length)
        return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        unsigned char next = byte(at + i);
        if ((next & 0xC0) != 0x80)
            return std::nullopt;
        value = (value << 6) | (next & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    at += length;
    return value;
}


void append_utf8(std::string& out, char32_t value)
{
    if (value < 0x80) {
        out += static_cast<char>(value);
    } else if (value < 0x800) {
        out += static_cast<char>(0xC0 | (value >> 6));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
        out += static_cast<char>(0xE0 | (value >> 12));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (value >> 18));
        out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    }
}

// Valid UTF-8 copied as it is, and each byte that is not part of it written by `stray`; each
// NUL too, unless `keep_nul`.
template <class Stray> std::string with_stray_bytes(std::string_view bytes, bool keep_nul, Stray stray)
{
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t start = at;
        if ((keep_nul || bytes[at] != '\0') && decode_utf8(bytes, at))
            out.append(bytes, start, at - start);
        else
            stray(out, static_cast<unsigned char>(bytes[at++]));
    }
    return out;
}

void append_escaped_byte(std::string& out, unsigned char byte, std::string_view mark)
{
    out += fmt::format("{}{:02X}", mark, byte);
}

// Valid UTF-8 as it is, except each control character (below U+0020, DEL and U+0080 to U+009F),
// which is written as JSON writes it; in JSON the quote and the backslash are escaped too. Each
// byte that is not part of valid UTF-8 is written as `stray_mark` and its two digits.
void append_with_controls_escaped(std::string& out, std::string_view bytes, std::string_view stray_mark, bool json)
{
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t start = at;
        const std::optional<char32_t> value = decode_utf8(bytes, at);
        if (!value) {
            append_escaped_byte(out, static_cast<unsigned char>(bytes[at++]), stray_mark);
            continue;
        }
        switch (*value) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '"':
        case '\\':
            if (json)
                out += '\\';
            out += static_cast<char>(*value);
            break;
        default:
            if (*value < 0x20 || (*value >= 0x7F && *value <= 0x9F))
                out += fmt::format("\\u{:04X}", static_cast<std::uint32_t>(*value));
            else
                out.append(bytes, start, at - start);
        }
    }
}

// A name for a message, as escaped_utf8 writes it with "\x", and each NUL as "\x00" too: the
// message is read back through what(), which would end at the NUL.
std::string escaped_name(std::string_view bytes)
{
    return with_stray_bytes(bytes, false, [](std::string& out, unsigned char byte) {
        append_escaped_byte(out, byte, "\\x");
    });
}

} // namespace

bool is_valid_utf8(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();)
        if (!decode_utf8(text, at))
            return false;
    return true;
}

std::string path_to_utf8(const std::filesystem::path& path)
{
    const std::string& bytes = path.native();
    if (!is_valid_utf8(bytes))
        throw std::runtime_error(fmt::format("The path {} is not UTF-8 text, so it cannot be shown or stored as text",
                                             escaped_name(bytes)));
    return bytes;
}

std::string path_to_readable_utf8(const std::filesystem::path& path)
{
    return readable_utf8(path.native());
}

std::string readable_utf8(std::string_view bytes)
{
    return with_stray_bytes(bytes, true, [](std::string& out, unsigned char byte) { append_utf8(out, byte); });
}

std::string escaped_utf8(std::string_view bytes, std::string_view mark)
{
    return with_stray_bytes(bytes, true, [mark](std::string& out, unsigned char byte) {
        append_escaped_byte(out, byte, mark);
    });
}

std::string escaped_text(std::string_view bytes)
{
    return escaped_name(bytes);
}

bool names_a_path(std::string_view text)
{
    return is_valid_utf8(text) && text.find('\0') == std::string_view::npos;
}

std::filesystem::path utf8_to_path(std::string_view text)
{
    if (!is_valid_utf8(text))
        throw std::runtime_error(
            fmt::format("{} is not UTF-8 text, so it cannot name a file", escaped_name(text)));
    // The host takes a name up to its first NUL, so "asset.bin", a NUL and more would open
    // asset.bin.
    if (text.find('\0') != std::string_view::npos)
        throw std::runtime_error(
            fmt::format("{} holds a NUL byte, so it cannot name a file", escaped_name(text)));
    return std::filesystem::path(std::string(text));
}

std::string to_utf8(std::u16string_view text)
{
    if (text.size() > longest_text)
        throw std::runtime_error("Text is too long");
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                throw std::runtime_error("Invalid Unicode text");
            unit = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            throw std::runtime_error("Invalid Unicode text");
        }
        append_utf8(out, unit);
    }
    return out;
}

std::u16string to_utf16(std::string_view text)
{
    if (text.size() > longest_text)
        throw std::runtime_error("Text is too long");
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        std::optional<char32_t> value = decode_utf8(text, at);
        if (!value)
            throw std::runtime_error("Invalid UTF-8 text");
        if (*value >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((*value - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((*value - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(*value);
        }
    }
    return out;
}

std::string json_escape(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() + 2);
    out += '"';
    // A byte that does not start a valid sequence is written as the code point of the same
    // number, so the text stays valid JSON and the byte can still be read off it.
    append_with_controls_escaped(out, bytes, "\\u00", true);
    out += '"';
    return out;
}

std::string terminal_text(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    append_with_controls_escaped(out, bytes, "\\x", false);
    return out;
}

std::string json_fixed(double value, int decimals)
{
    return std::isfinite(value) ? fmt::format("{:.{}f}", value, decimals) : "null";
}

std::string json_general(double value, int significant)
{
    return std::isfinite(value) ? fmt::format("{:.{}g}", value, significant) : "null";
}

std::string json_shortest(double value)
{
    return std::isfinite(value) ? fmt::format("{}", value) : "null";
}

namespace {

bool is_word_separator(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

std::vector<std::string_view> split_words(std::string_view line)
{
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && is_word_separator(line[at]))
            ++at;
        std::size_t end = at;
        while (end < line.size() && !is_word_separator(line[end]))
            ++end;
        if (end > at)
            words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

std::string hex32(std::uint32_t value)
{
    return fmt::format("0x{:08X}", value);
}

void format_hex_words(std::string& out, const std::uint32_t* words, std::size_t count)
{
    out += '[';
    for (std::size_t i = 0; i < count; ++i)
        out += fmt::format("{}\"0x{:08X}\"", i == 0 ? "" : ",", words[i]);
    out += ']';
}

std::string format_hex_bytes(std::span<const std::uint8_t> bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 0x0F];
    }
    return out;
}

} // namespace qorn
