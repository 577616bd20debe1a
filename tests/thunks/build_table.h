/*
 * Expands compact opcode tables into the list of ThunkForm values that the table tests name, count
 * and look up. build_thunk_forms walks the rows, cuts the suffix text into pieces, decodes the
 * ModRM byte of a piece and passes its fields on; forms that fit no row are pushed by hand. The
 * order of the result matters, because the name test builds its expected list in the same order
 * and compares by index.
 */
#pragma once
// The thunks that one full build of the game holds, by name prefix and suffixes, as forms.
// The thunk tests assemble all of them through the build's converter.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/thunk_text.h"

namespace qorn::test {

// The suffixes are upper-case hex separated by single blanks, which split_suffixes and hex_byte
// depend on.
struct ThunkTableRow {
    std::uint8_t opcode;
    const char* suffixes; // ModRM bytes, "ModRM_immediate" for MMX forms with an immediate
};

inline constexpr ThunkTableRow build_x87_rows[] = {
    {0xD8, "01 09 11 19 21 29 31 39 C1 C2 C3 C9 CA CB CC CD CE D1 D2 D3 D4 D5 D9 DA DB DC DD E1 E2 E3 E9 EA F1 F2 F4 F9 FA"},
    {0xD9, "01 11 19 29 39 C0 C1 C2 C3 C4 C5 C6 C9 CA CB E0 E1 E4 E5 E8 EA EB EC ED EE F0 F1 F2 F3 FA FC FD FE FF"},
    {0xDA, "01 09 21 31 E9"},
    {0xDB, "01 19 29 39 E2"},
    {0xDC, "01 09 11 19 21 29 31 39 C0 C1 E1"},
    {0xDD, "01 11 19 21 31 39 C0 C1 C2 C3 D8 D9 DA DB DC"},
    {0xDE, "C1 C2 C3 C4 C9 CA CB D9 E1 E9 EA EB EC F1 F9"},
    {0xDF, "19 29 39 E0 E9 F1"},
};

// The opcode here is the second byte of the instruction, after 0F. Immediates are hex as well, so
// D2_10 carries 16.
inline constexpr ThunkTableRow build_mmx_rows[] = {
    {0x2D, "01 09"},
    {0x60, "09 11 C0 C1 C7 C9 D2 D7 DB"},
    {0x61, "C1 C3 C8 E5 E7"},
    {0x62, "C4 C6 CF D6"},
    {0x67, "09 C1 E5 F6 FE FF"},
    {0x68, "CF DF E4"},
    {0x69, "CB D1 EF F5 F8"},
    {0x6A, "CC DE E6 EF"},
    {0x6B, "C1"},
    {0x6E, "21 29 31 39"},
    {0x6F, "01 09 11 19 21 29 31 39"},
    {0x70, "01_D8 11_D8 21_D8 29_D8 31_D8 39_D8"},
    {0x71, "D0_03 D1_01 D1_03 D2_02 D3_03 D4_02 E4_06 E5_06 E6_06 E7_06 F3_01"},
    {0x73, "D1_08 D2_08 D2_10 D3_20 D6_20 D6_28 D6_30 D6_38 F2_08 F2_10 F3_30"},
    {0x74, "F0 F2 F4 F9 FB FD"},
    {0x75, "01"},
    {0x7E, "01 09 11 19 21 29 31 39"},
    {0x7F, "01 09 11 19 21 29 31 39 C1 C2 C3 C4 C6 C8 CC CE CF D3 D4 D6 DC DE E0 E6 E9 EC EE F4 F5 FC FD FE"},
    {0xD5, "01 09 11 19"},
    {0xDB, "01 09 11 19 21 C8"},
    {0xDD, "01 09 C2 CB"},
    {0xDF, "C2"},
    {0xE0, "01 CA"},
    {0xE3, "CA"},
    {0xE7, "01 09 11 19 21 39"},
    {0xEB, "09 C1 CA D3 D4"},
    {0xEF, "FF"},
    {0xFD, "21 29 31 39"},
};

// The pieces are views into the given text and must not outlive it. Empty text gives no pieces; a
// doubled blank would give an empty piece, which hex_byte cannot read.
inline std::vector<std::string_view> split_suffixes(std::string_view text) {
    std::vector<std::string_view> parts;
    while (!text.empty()) {
        const std::size_t blank = text.find(' ');
        parts.push_back(text.substr(0, blank));
        // After the last piece npos + 1 would wrap to 0 and remove nothing, so the loop would not
        // end.
        if (blank == std::string_view::npos) break;
        text.remove_prefix(blank + 1);
    }
    return parts;
}

// Needs at least two characters, digits or upper-case letters: "E9" gives 14 * 16 + 9 = 233.
inline std::uint8_t hex_byte(std::string_view two) {
    const auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
    return static_cast<std::uint8_t>(digit(two[0]) * 16 + digit(two[1]));
}

// The forms, from the ModRM bytes of their names: below C0 a memory form (mod 00, rm 001).
inline std::vector<ThunkForm> build_thunk_forms() {
    std::vector<ThunkForm> forms;
    forms.push_back(fwait_thunk());
    for (const ThunkTableRow& row : build_x87_rows)
        for (const std::string_view suffix : split_suffixes(row.suffixes)) {
            const std::uint8_t modrm = hex_byte(suffix);
            // E9 is 11 101 001 in binary, so reg is 5, rm is 1 and it is a register form; 29 has
            // the same two fields but lies below C0, so it is a memory form.
            forms.push_back(x87_thunk(row.opcode, (modrm >> 3) & 7, modrm & 7, modrm < 0xC0));
        }
    forms.push_back(emms_thunk());
    for (const ThunkTableRow& row : build_mmx_rows)
        for (const std::string_view suffix : split_suffixes(row.suffixes)) {
            const std::uint8_t modrm = hex_byte(suffix);
            std::optional<std::uint8_t> immediate;
            // Five characters mean a form such as "D0_03", whose immediate starts at index 3.
            if (suffix.size() == 5) immediate = hex_byte(suffix.substr(3));
            forms.push_back(mmx_thunk(row.opcode, (modrm >> 3) & 7, modrm & 7, modrm < 0xC0, immediate));
        }
    // Six registers by four words make 24 forms, and the two D7 forms below bring the result
    // family to 26.
    for (std::uint8_t mm = 0; mm < 6; ++mm)
        for (std::uint8_t word = 0; word < 4; ++word) forms.push_back(mmx_result_thunk(0xC5, mm, word));
    forms.push_back(mmx_result_thunk(0xD7, 6, 0));
    forms.push_back(mmx_result_thunk(0xD7, 7, 0));
    forms.push_back(packed_compare_thunk(false, 0));
    forms.push_back(flag_compare_thunk(false));
    forms.push_back(flag_compare_thunk(true));
    return forms;
}

} // namespace qorn::test
