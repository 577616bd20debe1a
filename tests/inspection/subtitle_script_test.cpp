/*
 * Parses small built subtitle scripts, whole and damaged, and checks the labels, texts and error
 * messages that result. The refusals start from one valid script with two entries and overwrite
 * single fields in a copy, so each case isolates one bound. Further tests split texts into control
 * codes and readable words, and feed many mutated scripts to the reader.
 */
#include "inspection/subtitle_script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/error_text.h"
#include "support/inspection_inputs.h"
#include "support/mutation.h"
#include "support/subtitle_script_builder.h"

namespace qorn::inspection {
namespace {

// Writes the low byte first, so 1025 becomes 01 04 00 00. Access through at() makes a wrong offset
// throw instead of writing outside the script.
void put_u32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

// The doubled backslash puts a backslash and a t into the text, which is a subtitle code and not a
// tab.
const test::BuiltSubtitleScript two_entries = test::build_subtitle_script({{"cue_a", "One\\t1.5"}, {"cue_b", ""}});

TEST(SubtitleScript, ReadsEveryCueLabelAndTextInEntryOrder)
{
    const SubtitleScript script = parse_subtitle_script(two_entries.bytes);
    EXPECT_EQ(script.cue_labels, (std::vector<std::string>{"cue_a", "cue_b"}));
    EXPECT_EQ(script.texts, (std::vector<std::string>{"One\\t1.5", ""}));
    EXPECT_TRUE(parse_subtitle_script(test::build_subtitle_script({}).bytes).texts.empty());
}

TEST(SubtitleScript, RefusesTablesEntriesAndStringsOutsideTheScript)
{
    // The header takes 8 bytes and the table one 4-byte offset per entry, so with two entries the
    // first record starts at 16. Records are 64 bytes long, with the label's offset at 0 and the
    // text's at 44.
    const std::uint32_t first_record = 8 + 2 * 4;
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::string message;
    };
    std::vector<Case> cases;
    // Changes a copy, so the shared script stays valid for the next case.
    auto with = [&](const char* what, auto change, std::string message) {
        std::vector<std::uint8_t> bytes = two_entries.bytes;
        change(bytes);
        cases.push_back({what, bytes, std::move(message)});
    };
    cases.push_back({"seven bytes", std::vector<std::uint8_t>(7, 0), "Unexpected subtitle script header"});
    with("a table elsewhere", [](auto& b) { put_u32(b, 4, 12); }, "Unexpected subtitle script header");
    with("1025 entries", [](auto& b) { put_u32(b, 0, 1025); }, "Subtitle entry table exceeds its script");
    // Twelve bytes hold the header and only one of the two table offsets.
    with("a table past the end", [&](auto& b) { b.resize(8 + 4); }, "Subtitle entry table exceeds its script");
    // 63 bytes remain from there to the end, one fewer than a record needs.
    with("an entry past the end", [&](auto& b) { put_u32(b, 8, static_cast<std::uint32_t>(b.size() - 63)); },
         "Subtitle entry exceeds its script");
    // In 32 bits 0xFFFFFFF0 + 64 wraps to 0x30, which would look like a place inside the script.
    with("an entry at the very end", [&](auto& b) { put_u32(b, 8, 0xFFFFFFF0); }, "Subtitle entry exceeds its script");
    with("a label past the end", [&](auto& b) { put_u32(b, first_record, static_cast<std::uint32_t>(b.size())); },
         "Subtitle string lies outside its script");
    with("a text without its zero",
         [&](auto& b) {
             // The second record's text is pointed at the last byte, which is no longer zero, so
             // the search for the terminator runs into the end.
             const std::size_t last = two_entries.bytes.size() - 1;
             b.at(last) = 'x';
             put_u32(b, first_record + 64 + 44, static_cast<std::uint32_t>(last));
         },
         "Subtitle string has no terminator");
    for (const Case& c : cases)
        EXPECT_EQ(test::error_of([&] { parse_subtitle_script(c.bytes); }), c.message) << c.what;
}

TEST(SubtitleText, CodesKeepLettersArgumentsAndLineBreaks)
{
    // A code is a backslash, one character and the digits and dots after it; it is listed without
    // the backslash and with a space behind it, and a line break is listed as a bar. The readable
    // form drops codes and shows a break as a slash, but not at either end or after a space. A
    // lone backslash at the end counts as text.
    const struct {
        const char* text;
        const char* codes;
        const char* readable;
    } cases[] = {
        {"Hello,\\t0.5 world\n\\c2Bye", "t0.5 |c2 ", "Hello, world / Bye"},
        {"plain", "", "plain"},
        {"ends in a break\n", "|", "ends in a break"},
        {"\n\nstarts\n\n", "||||", "starts"},
        {"space \nafter", "|", "space after"},
        {"odd\\", "", "odd\\"},
        {"\\x\\y1.2.3z", "x y1.2.3 ", "z"},
        {"a\\\\b", "\\ ", "ab"},
        {"trailing / ", "", "trailing"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(subtitle_codes(c.text), c.codes) << c.text;
        EXPECT_EQ(readable_subtitle(c.text), c.readable) << c.text;
    }
}

TEST(SubtitleScript, MutantsAreReadOrRefusedWithTheReadersOwnMessages)
{
    const std::vector<std::uint8_t> seed = test::seed_subtitle_script();
    // The unchanged seed has to be accepted, or refusals of its mutants would say nothing.
    ASSERT_EQ(test::check_subtitle_script_input(seed), "");
    // The header, the table and every record's two offsets.
    std::vector<std::size_t> hot{0, 4};
    // With three entries the records start at 8 + 12 = 20, then at 84 and 148.
    for (std::size_t entry = 0; entry < 3; ++entry) {
        hot.push_back(8 + 4 * entry);
        hot.push_back(8 + 4 * 3 + 64 * entry);
        hot.push_back(8 + 4 * 3 + 64 * entry + 44);
    }
    const std::map<std::string, int> outcomes =
        test::run_mutants(seed, hot, 4000, 0x5EED0501, [](std::span<const std::uint8_t> bytes, const std::filesystem::path&) {
            return test::check_subtitle_script_input(bytes);
        });
    EXPECT_GT(outcomes.count(""), 0u) << test::describe(outcomes);
    // Outcomes are counted by message, with the empty one for accepted input, so five kinds mean
    // at least four different refusals and the mutants do not all stop at the same test.
    EXPECT_GE(outcomes.size(), 5u) << test::describe(outcomes);
}

} // namespace
} // namespace qorn::inspection
