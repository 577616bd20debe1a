/*
 * Builds a script image in one byte vector: count, offset table and records are zeroed first, then
 * each entry's strings are appended and their offsets written back into its record. The offsets
 * kept beside the bytes let the other two functions derive replacement rows and a patch, so both
 * must be given the script that the rows belong to.
 */
#include "support/subtitle_script_builder.h"

#include "support/synthetic_target.h"

namespace qorn::test {
namespace {

void put_u32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value)
{
    // Least significant byte first, whatever the host's own order; at() throws if the value would
    // pass the end of the bytes.
    for (int i = 0; i < 4; ++i)
        bytes.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t append_string(std::vector<std::uint8_t>& bytes, const std::string& text, std::size_t spare)
{
    const auto offset = static_cast<std::uint32_t>(bytes.size());
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.insert(bytes.end(), 1 + spare, 0);
    return offset;
}

} // namespace

BuiltSubtitleScript build_subtitle_script(const std::vector<SubtitleEntrySource>& entries, std::size_t spare)
{
    BuiltSubtitleScript script;
    const std::size_t records = 8 + 4 * entries.size();
    // With two entries the records start at 8 + 4 * 2 = 16 and the strings at 16 + 64 * 2 = 144.
    script.bytes.assign(records + 64 * entries.size(), 0);
    put_u32(script.bytes, 0, static_cast<std::uint32_t>(entries.size()));
    put_u32(script.bytes, 4, 8);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t record = records + 64 * i;
        put_u32(script.bytes, 8 + 4 * i, static_cast<std::uint32_t>(record));
        const std::uint32_t label = append_string(script.bytes, entries[i].cue_label, 0);
        const std::uint32_t text = append_string(script.bytes, entries[i].text, spare);
        put_u32(script.bytes, record + 0, label);
        put_u32(script.bytes, record + 44, text);
        script.label_offsets.push_back(label);
        script.text_offsets.push_back(text);
        // The text is appended last, so the size is now one past its spare bytes, where the next
        // entry's label starts.
        script.region_ends.push_back(static_cast<std::uint32_t>(script.bytes.size()));
    }
    return script;
}

DialogScriptReplacement subtitle_replacement(const BuiltSubtitleScript& script, std::size_t index, std::uint32_t at,
                                             std::uint32_t replaced_length, std::string text)
{
    DialogScriptReplacement row;
    // `at` counts from the start of the text, while the row needs an offset into the whole script.
    row.offset = script.text_offsets.at(index) + at;
    row.replaced_length = replaced_length;
    row.text.assign(text.begin(), text.end());
    row.region_end = script.region_ends.at(index);
    return row;
}

DialogScriptPatch subtitle_patch(std::string name, const BuiltSubtitleScript& script,
                                 std::vector<DialogScriptReplacement> replacements)
{
    DialogScriptPatch patch;
    patch.name = std::move(name);
    patch.expected_size = static_cast<std::uint32_t>(script.bytes.size());
    patch.expected_sha256 = sha256_text(script.bytes);
    patch.replacements = std::move(replacements);
    return patch;
}

} // namespace qorn::test
