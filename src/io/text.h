#pragma once
// Text conversions between host paths, UTF-8 and UTF-16, and the text forms of reports:
// JSON string literals, guest addresses and hexadecimal digests.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qorn {

// Strictly valid UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Host paths are byte strings on this host; the text of a path must be valid UTF-8, else
// a runtime error names it with its other bytes, and any NUL, written as "\x" and two digits.
// utf8_to_path also refuses text that holds a NUL, which would end the name the host reads.
std::string path_to_utf8(const std::filesystem::path& path);
std::filesystem::path utf8_to_path(std::string_view text);
// Whether utf8_to_path takes the text: valid UTF-8 without a NUL.
bool names_a_path(std::string_view text);
// The path's text for a message, which must not fail on a path that is not UTF-8: valid
// UTF-8 stays as it is, and a byte that is not part of it becomes the character of the same
// number (as json_escape writes it).
std::string path_to_readable_utf8(const std::filesystem::path& path);
// The same for any byte string (a name stored on a disc, say).
std::string readable_utf8(std::string_view bytes);
// Valid UTF-8 as it is, and each byte that is not part of it as `mark` followed by its two
// upper-case hexadecimal digits.
std::string escaped_utf8(std::string_view bytes, std::string_view mark);
// Bytes from outside as a message quotes them: valid UTF-8 as it is, and each byte that is not
// part of it and each NUL as "\x" and two upper-case hexadecimal digits (a message is read
// back through what(), which would end at the NUL).
std::string escaped_text(std::string_view bytes);

// Strict conversions: "Invalid Unicode text", "Invalid UTF-8 text", "Text is too long".
std::string to_utf8(std::u16string_view text);
std::u16string to_utf16(std::string_view text);

// A JSON string literal with its quotes. Control characters (below U+0020, DEL and U+0080 to
// U+009F) are escaped as \t, \n, \r or \u00XX; other valid UTF-8 is copied unchanged, and a
// byte that is not part of valid UTF-8 is written as \u00XX.
std::string json_escape(std::string_view bytes);

// Text from outside as a terminal is to show it, in a line of its own that leaves the
// terminal's state as it was: the control characters escaped as json_escape writes them (so
// that a name reads the same there as in the log), each byte that is not part of valid UTF-8
// as "\x" and two upper-case hexadecimal digits (a lone 0x9B starts a control sequence on a
// terminal of 8-bit characters), and the rest of the valid UTF-8 as it is.
std::string terminal_text(std::string_view bytes);

// JSON numbers of a double: fixed notation with `decimals` decimals, or the shortest of
// fixed and exponent notation with `significant` digits (as "{:.6g}"). JSON has no form for
// infinities and NaN: they are written as null.
std::string json_fixed(double value, int decimals);
std::string json_general(double value, int significant);
// The shortest text that reads back as the same double; null for infinities and NaN.
std::string json_shortest(double value);

// The words of a line of a text file that people write: runs of characters other than
// spaces, tabs, carriage returns, vertical tabs and form feeds.
std::vector<std::string_view> split_words(std::string_view line);

// "0x{:08X}".
std::string hex32(std::uint32_t value);

// A JSON array of the words as "0x{:08X}" strings, appended to `out`.
void format_hex_words(std::string& out, const std::uint32_t* words, std::size_t count);

// Two upper-case hexadecimal digits per byte, no separators.
std::string format_hex_bytes(std::span<const std::uint8_t> bytes);

} // namespace qorn
