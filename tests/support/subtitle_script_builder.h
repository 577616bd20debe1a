#pragma once
// Synthetic subtitle scripts for tests, laid out as the game's: entry count, table offset 8,
// the table, one 64-byte record per entry (cue label offset at +0, text offset at +44),
// then the strings, each ending in a zero byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "knowledge/target_knowledge.h"

namespace qorn::test {

struct SubtitleEntrySource {
    std::string cue_label;
    std::string text;
};

struct BuiltSubtitleScript {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint32_t> text_offsets;  // where each entry's text starts
    std::vector<std::uint32_t> region_ends;   // one past its zero byte and its spare bytes
    std::vector<std::uint32_t> label_offsets;
};

// Each text is followed by its zero byte and `spare` more zero bytes, room for a correction
// that lengthens it.
BuiltSubtitleScript build_subtitle_script(const std::vector<SubtitleEntrySource>& entries, std::size_t spare = 4);

// A correction of entry `index`: `replaced_length` bytes at `at` within its text become
// `text`; the bytes after them move within the entry's region.
DialogScriptReplacement subtitle_replacement(const BuiltSubtitleScript& script, std::size_t index, std::uint32_t at,
                                             std::uint32_t replaced_length, std::string text);

// The patch record of `name` that knows `script` as its uncorrected bytes.
DialogScriptPatch subtitle_patch(std::string name, const BuiltSubtitleScript& script,
                                 std::vector<DialogScriptReplacement> replacements);

} // namespace qorn::test
