#pragma once
// The game's subtitle scripts: a table of entries, each naming a cue label and a text. Texts
// mix characters, line breaks and codes (a backslash, the code's letter and an argument of
// digits and dots) that time and style the lines.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qorn::inspection {

struct SubtitleScript {
    std::vector<std::string> cue_labels; // in entry order
    std::vector<std::string> texts;
};

// Refuses a script whose table, entries or strings leave it; at most 1024 entries.
SubtitleScript parse_subtitle_script(std::span<const std::uint8_t> script);

// The bytes from `offset` up to the next zero byte, which must lie inside the script.
std::string read_subtitle_string(std::span<const std::uint8_t> script, std::uint32_t offset);

// Every code with its argument and a blank, and "|" for every line break: what an edit of
// the words must keep.
std::string subtitle_codes(std::string_view text);

// The text without its codes, line breaks as " / ", for reports.
std::string readable_subtitle(std::string_view text);

} // namespace qorn::inspection
