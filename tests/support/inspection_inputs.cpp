/*
 * Runs three readers on arbitrary bytes and tests what they promise. Each check calls its reader,
 * examines an accepted result and returns an empty string; an exception goes to expect_refusal
 * with the messages that reader may give. The seeds are valid starting points for mutations, each
 * holding the variations its reader has to tell apart.
 */
#include "support/inspection_inputs.h"

#include <algorithm>
#include <initializer_list>
#include <stdexcept>
#include <string_view>

#include "cli/analysis_entries.h"
#include "inspection/subtitle_script.h"
#include "io/game_files.h"
#include "io/text.h"
#include "support/parser_inputs.h"
#include "support/subtitle_script_builder.h"

namespace qorn::test {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text)
{
    return {text.begin(), text.end()};
}

} // namespace

std::string check_subtitle_script_input(std::span<const std::uint8_t> bytes)
{
    try {
        const inspection::SubtitleScript script = inspection::parse_subtitle_script(bytes);
        if (script.cue_labels.size() != script.texts.size())
            throw ParserInputFault("labels and texts differ in number");
        for (const std::string& text : script.texts) {
            // A std::string can hold zero bytes, so a reader that missed the terminator would show
            // here.
            if (text.find('\0') != std::string::npos)
                throw ParserInputFault("a text runs past its zero byte");
            const std::string readable = inspection::readable_subtitle(text);
            // Allows three characters of output for each byte of input: a text of 4 bytes may read
            // as up to 12.
            if (readable.size() > text.size() * 3)
                throw ParserInputFault("a readable text longer than its line breaks allow");
            // The result is dropped; the call is made for what it may throw, which has to be one
            // of the refusals listed below.
            inspection::subtitle_codes(text);
        }
        return "";
    } catch (const std::exception& error) {
        return expect_refusal(error,
                              {"Unexpected subtitle script header", "Subtitle entry table exceeds its script",
                               "Subtitle entry exceeds its script", "Subtitle string lies outside its script",
                               "Subtitle string has no terminator"},
                              {});
    }
}

std::string check_installed_settings_input(std::span<const std::uint8_t> bytes)
{
    try {
        const std::string merged =
            merge_installed_settings("data/local/game.iso", bytes, "/installation/data/local/settings.cfg");
        // starts_with comes first, so back() is not reached with an empty string. 16384 bytes is
        // the 16 KiB limit itself and still passes.
        if (!merged.starts_with("executable=data/local/default.xbe\ndisc=data/local/game.iso\n") ||
            merged.back() != '\n' || merged.find('\0') != std::string::npos || merged.size() > 16384)
            throw ParserInputFault("a merged text that breaks its form");
        return "";
    } catch (const std::exception& error) {
        // Both refusals contain ". ", which the cut at the end relies on: the first gives
        // "Settings contain an embedded zero byte." Without that pair, npos + 1 would wrap to 0
        // and return an empty string, the mark of an accepted input.
        const std::string message = expect_refusal(
            error, {},
            {"Settings contain an embedded zero byte. Line ",
             "Updated settings would exceed 16 KiB. Shorten /installation/data/local/settings.cfg, or remove it"});
        // The message quotes the file's bytes: a zero byte would cut it short where it is read.
        if (message.find('\0') != std::string::npos || !is_valid_utf8(message))
            throw ParserInputFault("a refusal whose text is no clean UTF-8");
        // Its first sentence, as the refusal's kind.
        return message.substr(0, message.find(". ") + 1);
    }
}

std::string check_analysis_entries_input(std::span<const std::uint8_t> bytes)
{
    try {
        const std::vector<std::uint32_t> entries = cli::parse_analysis_entries(bytes);
        // An entry takes at least one digit and a line end, which the last may lack: the three
        // bytes "1\n2" give two entries, and 3 / 2 + 1 = 2.
        if (entries.size() > bytes.size() / 2 + 1)
            throw ParserInputFault("more entries than lines");
        return "";
    } catch (const std::exception& error) {
        // The message goes on with the rejected text, so only its beginning is listed.
        return expect_refusal(error,
                              {},
                              {"Invalid unsigned number: "});
    }
}

std::vector<std::uint8_t> seed_subtitle_script()
{
    // The last cue has an empty text, so its string is nothing but a terminator.
    return build_subtitle_script({{"cue_a", "One,\\t1.5 more"}, {"cue_b", "Two\nlines\\c3"}, {"cue_c", ""}}).bytes;
}

std::vector<std::uint8_t> seed_installed_settings()
{
    // Besides the old executable and disc lines there is a bare "disc" with no equals sign.
    return bytes_of("volume=5\nexecutable=old.xbe\ndisc=old.iso\n\nkey_a=13\r\ndisc\n");
}

std::vector<std::uint8_t> seed_analysis_entries()
{
    return bytes_of("0x00011000\r\n\n70000\n0X1f\n");
}

} // namespace qorn::test
