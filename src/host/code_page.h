#pragma once
// Code page 1252, the guest kernel's single-byte text, to and from UTF-16.
#include <cstdint>
#include <span>
#include <string>

namespace qorn::host {

// Every byte maps to one UTF-16 unit; the five bytes that 1252 leaves undefined (0x81, 0x8D,
// 0x8F, 0x90, 0x9D) map to the control characters of the same number.
std::u16string code_page_1252_to_utf16(std::span<const std::uint8_t> bytes);

// One byte per character; a character that 1252 cannot hold becomes '?', a surrogate pair
// (one character) a single '?'.
std::string utf16_to_code_page_1252(std::u16string_view text);

} // namespace qorn::host
