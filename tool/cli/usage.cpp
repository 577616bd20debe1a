/*
 * Holds the command-line help as one text and reads operand names back out of it, so error
 * messages use the same words as the help. Naming an operand finds the command's usage line,
 * splits it into words and picks the word at the operand's position, with brackets and dots
 * stripped. The refusal of an empty path builds on that lookup but first checks whether the path
 * is the value of an option. Nothing is cached: each lookup scans the text again, and the two
 * failure functions report by throwing std::runtime_error.
 */
#include "cli/usage.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/command.h"

namespace qorn::cli {

// The layout is parsed by usage_words, so it is more than presentation: a command form must start
// with two spaces and "qorn-tool ", separate its words with single blanks and end with a line
// break. A form spread over several literals, such as batch, is still one line because only its
// last literal has the break.
std::string_view usage_text()
{
    return "Tumblewick native tools\n"
           "  qorn-tool prepare ISO OUTPUT_DIRECTORY [--extract-shaders|--extract-all]\n"
           "  qorn-tool verify-disc ISO\n"
           "  qorn-tool check-subtitles ISO\n"
           "  qorn-tool install-files ISO OUTPUT_DIRECTORY [--copy-disc]\n"
           "  qorn-tool list ISO [DIRECTORY]\n"
           "  qorn-tool extract ISO DISC_PATH OUTPUT\n"
           "  qorn-tool inspect|verify|check-image XBE\n"
           "  qorn-tool check-memory-watch [--crash]\n"
           "  qorn-tool check-timing\n"
           "  qorn-tool inspect-performance PERFORMANCE.bin NEW_OUTPUT_DIRECTORY\n"
           "  qorn-tool check-performance NEW_OUTPUT_DIRECTORY\n"
           "  qorn-tool verify-analysis XBE INSTRUCTIONS.tsv\n"
           "  qorn-tool compile-shaders XBE OUTPUT.cpp\n"
           "  qorn-tool data|decode|analyse XBE ADDRESS LIMIT\n"
           "  qorn-tool references XBE FIRST END\n"
           "  qorn-tool analyse-set XBE ENTRIES.txt INSTRUCTION_LIMIT OUTPUT_DIRECTORY\n"
           "  qorn-tool analyse-arguments XBE ENTRY CALLEE ARGUMENT_INDEX INSTRUCTION_LIMIT\n"
           "  qorn-tool recompile XBE ADDRESS LIMIT OUTPUT.cpp [--replace]\n"
           "  qorn-tool batch XBE SEEDS.txt FUNCTION_LIMIT INSTRUCTION_LIMIT OUTPUT.cpp [--replace] "
           "[--allow-partial] [--shards COUNT] [--report REPORT.json]\n"
           "  qorn-tool check-cpu XBE\n"
           "  qorn-tool check-services XBE ISO NEW_OUTPUT_DIRECTORY\n"
           "  qorn-tool probe-cpu XBE CAPTURE_DIRECTORY_OR_- RECIPE.txt NEW_OUTPUT.json\n"
           "  qorn-tool check-input\n"
           "  qorn-tool check-audio\n"
           "  qorn-tool check-rolling-sound XBE ISO NEW_OUTPUT_DIRECTORY\n"
           "  qorn-tool inspect-presence ISO CAPTURE_DIRECTORY...\n"
           "  qorn-tool check-image-copy [--warp] [--msaa 2|4|8]\n"
           "  qorn-tool check-movie-upscaling NEW_OUTPUT_DIRECTORY [MOVIE_TEXTURE_BIN] [--warp]\n"
           "  qorn-tool check-hud-upscaling NEW_OUTPUT_DIRECTORY [HUD_TEXTURE.png ...] [--warp]\n"
           "  qorn-tool check-image-blit NEW_OUTPUT_DIRECTORY [--warp] [--msaa 2|4|8] [--scale 1..4]\n"
           "  qorn-tool check-texture-cache\n"
           "  qorn-tool check-bump-mapping\n"
           "  qorn-tool check-presentation NEW_OUTPUT_DIRECTORY [XBE ISO]\n"
           "  qorn-tool compare-images ACTUAL REFERENCE NEW_DIFFERENCE TOLERANCE\n"
           "  qorn-tool replay-frame XBE CAPTURE_DIRECTORY NEW_OUTPUT_DIRECTORY [--tolerance 0..255] "
           "[--through DRAW] [--draw DRAW] [--join-arrays] [--antialiasing 0..6] "
           "[--anisotropy 0|1|2|4|8|16] [--unlimited-render-distance 0|1] [--upscaled-movies 0|1] "
           "[--upscaled-hud 0|1] [--sample-bounds 0|1]\n"
           "  qorn-tool boot XBE ISO CHECKPOINT_BUDGET OUTPUT.json [FRAME.png]\n"
           "Addresses accept decimal or hexadecimal. Decode/data: 64 KiB; analysis: 8192 instructions.\n"
           "Batch: 65536 functions, 2097152 total instructions, 256 MiB source, 1..512 shards.\n"
           "Analysis set: 1..64 unique entries, at most 131072 instructions; one report per entry.\n"
           "Partial batches return 3 unless --allow-partial is explicitly supplied.\n";
}

namespace {

// The words after the command's name on its usage line, "  qorn-tool NAME[|NAME...] WORD ...";
// none for a command that the text does not show.
std::vector<std::string_view> usage_words(std::string_view command)
{
    // The words returned are views into the string literal behind this text, so they stay valid
    // after the function returns.
    const std::string_view text = usage_text();
    constexpr std::string_view lead = "  qorn-tool ";
    for (std::size_t at = text.find(lead); at != std::string_view::npos; at = text.find(lead, at + 1)) {
        const std::size_t end = text.find('\n', at);
        const std::string_view line = text.substr(at + lead.size(), end - at - lead.size());
        std::vector<std::string_view> words;
        for (std::size_t start = 0; start < line.size();) {
            // The last word has no blank after it; the minimum turns npos into the end of the
            // line, and start then passes the end and stops the loop.
            const std::size_t blank = std::min(line.find(' ', start), line.size());
            words.push_back(line.substr(start, blank - start));
            start = blank + 1;
        }
        bool named = false;
        for (std::string_view names = words.front(); !names.empty() && !named;) {
            // Names are compared whole, so "check-image" does not match the line of
            // "check-image-copy". For "verify" in "inspect|verify|check-image", the first bar is
            // at 7, eight characters are dropped, and the next piece matches.
            const std::size_t bar = std::min(names.find('|'), names.size());
            named = names.substr(0, bar) == command;
            // The cap matters for the last name, which has no bar after it: removing more
            // characters than the view holds is undefined.
            names.remove_prefix(std::min(bar + 1, names.size()));
        }
        if (named)
            return {words.begin() + 1, words.end()};
    }
    return {};
}

// A word without the brackets of an optional part and the dots of a repeated one.
std::string_view bare(std::string_view word)
{
    // The marks can be nested, so stripping repeats until none is left: "...]" loses its bracket,
    // then its dots, and ends up empty, while "[HUD_TEXTURE.png" loses only its bracket.
    while (!word.empty() && (word.front() == '[' || word.back() == ']' || word.ends_with("...")))
        word = word.front() == '['  ? word.substr(1)
               : word.back() == ']' ? word.substr(0, word.size() - 1)
                                    : word.substr(0, word.size() - 3);
    return word;
}

bool is_dots(std::string_view word)
{
    return bare(word).empty();
}

} // namespace

std::string operand_name(std::string_view command, int index)
{
    const std::vector<std::string_view> words = usage_words(command);
    // An index below 2 wraps to a huge position here, which is harmless because the next condition
    // tests the index first.
    const auto position = static_cast<std::size_t>(index - 2);
    if (index >= 2 && position < words.size() && !words[position].starts_with("[--") && !is_dots(words[position]))
        return std::string(bare(words[position]));
    // Past the fixed operands, or among options, it is one of a repeated operand ("NAME..." or
    // "NAME ...").
    for (std::size_t at = 0; at < words.size(); ++at) {
        // A word of dots alone is excluded because its bare form would be an empty name. For
        // inspect-presence, index 5 gives position 3, past its two words, and the name becomes
        // CAPTURE_DIRECTORY.
        if (!is_dots(words[at]) && words[at].ends_with("..."))
            return std::string(bare(words[at]));
        // Here the dots stand as their own word, so the name is the word before them: index 4 of
        // check-hud-upscaling lands on "...]" and yields HUD_TEXTURE.png.
        if (at > 0 && is_dots(words[at]))
            return std::string(bare(words[at - 1]));
    }
    return "argument " + std::to_string(index - 1);
}

void fail_with_usage()
{
    throw std::runtime_error(std::string(usage_text()));
}

void refuse_empty_path(const CommandLine& line, int index)
{
    // The value of an option that takes one ("[--report REPORT.json]") is named by its option,
    // wherever it stands.
    const std::string& before = line.text(index - 1);
    const std::vector<std::string_view> words = usage_words(line.text(1));
    // Only an option that takes a value matches, since its usage word has no closing bracket:
    // "--report" finds "[--report", but "--replace" does not find "[--replace]". An index of 2 is
    // left out because the word before it is the command itself.
    const bool option_value =
        index > 2 && before.starts_with("--") &&
        std::find(words.begin(), words.end(), "[" + before) != words.end();
    // The option must be tried first, because its place on the command line need not match its
    // place in the usage text. With batch, five operands and then --report, the empty value has
    // index 8, which by position alone would be called "argument 7".
    const std::string name = option_value ? before : operand_name(line.text(1), index);
    throw std::runtime_error(fmt::format("The path of {} is empty", name));
}

} // namespace qorn::cli
