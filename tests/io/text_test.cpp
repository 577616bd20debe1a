/*
 * Checks the conversions between raw bytes, Unicode text, file names and what is shown in JSON, on
 * a terminal or in messages. Two kinds of function are told apart: strict ones throw on text that
 * is not well formed, while those for display accept any bytes and make the stray ones visible.
 * Tables of bytes and expected text cover the edges of UTF-8: cut sequences, overlong forms,
 * surrogates and the control characters U+0080 to U+009F. Where no single expected text would say
 * enough, a JSON parser or a terminal check judges the output.
 */
#include "io/text.h"
#include "support/error_text.h"
#include "support/terminal_names.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <vector>

namespace qorn {
namespace {

TEST(JsonEscape, EscapesEachByteClass)
{
    struct Case {
        std::string input;
        std::string expected;
    };
    // U+0080 to U+009F are escaped even when well encoded, while U+00A0, the next character,
    // passes unchanged. A stray byte is written as the character of the same number, so a lone 9B
    // and the pair C2 9B give the same text. Overlong and surrogate forms are escaped byte by
    // byte.
    const Case cases[] = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {"\t\n\r", R"("\t\n\r")"},
        {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
        {"\x0C", R"("\u000C")"},
        {"\x08", R"("\u0008")"},
        {"\x1F", R"("\u001F")"},
        {std::string(1, '\0'), R"("\u0000")"},
        {"~\x7F", R"("~\u007F")"},
        {"\xC2\x80\xC2\x85\xC2\x9B\xC2\x9F\xC2\xA0", "\"\\u0080\\u0085\\u009B\\u009F\xC2\xA0\""},
        {"caf\xC3\xA9 \xF0\x9F\x8E\xAE", "\"caf\xC3\xA9 \xF0\x9F\x8E\xAE\""},
        {"\x9B", R"("\u009B")"},
        {"\xFF", R"("\u00FF")"},
        {"a\xC3", R"("a\u00C3")"},
        {"\xC0\xAF", R"("\u00C0\u00AF")"},
        {"\xED\xA0\x80", R"("\u00ED\u00A0\u0080")"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(json_escape(c.input), c.expected) << testing::PrintToString(c.input);
}

TEST(JsonEscape, EveryByteStringGivesValidJson)
{
    std::string all;
    for (int byte = 0; byte < 256; ++byte)
        all += static_cast<char>(byte);
    // The first two bytes of a three-byte character end the string, so the escaper meets a
    // sequence cut off by the end of the input.
    all += "\xE2\x82";
    nlohmann::json parsed = nlohmann::json::parse(json_escape(all));
    ASSERT_TRUE(parsed.is_string());
    // Only the ASCII half comes back byte for byte. A stray byte such as FF returns as U+00FF,
    // which takes two bytes in UTF-8, so the rest cannot be compared this way.
    EXPECT_EQ(parsed.get<std::string>().substr(0, 0x80), all.substr(0, 0x80));
}

// A terminal shows text from outside as the log writes it, but without JSON's quotes and with a
// stray byte as "\x" and its digits; other letters stay readable.
TEST(TerminalText, EscapesWhatATerminalWouldActOn)
{
    using namespace std::string_literals;
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"Caf\xC3\xA9 \xC3\xBCn\xC3\xAF" "code \xF0\x9F\x8E\xAE", "Caf\xC3\xA9 \xC3\xBCn\xC3\xAF" "code \xF0\x9F\x8E\xAE"},
        {"say \"hi\" \\ bye ~", "say \"hi\" \\ bye ~"},
        {"x\x1B[2J", "x\\u001B[2J"},
        {"\x1B]0;title\x07 \x1B]0;title\x1B\\", "\\u001B]0;title\\u0007 \\u001B]0;title\\u001B\\"},
        {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
        {"\0\x01\x1F"s, "\\u0000\\u0001\\u001F"},
        {"\x7F", "\\u007F"},
        {"\xC2\x80\xC2\x85\xC2\x9B\xC2\x9F\xC2\xA0", "\\u0080\\u0085\\u009B\\u009F\xC2\xA0"},
        {"\x9B" "2J", "\\x9B2J"},
        {"a\xC3", "a\\xC3"},
        {"\xC0\xAF \xED\xA0\x80", "\\xC0\\xAF \\xED\\xA0\\x80"},
    };
    for (const auto& [text, shown] : cases)
        EXPECT_EQ(terminal_text(text), shown) << testing::PrintToString(text);
}

TEST(TerminalText, NoByteStringLeavesAnythingForTheTerminal)
{
    using namespace std::string_literals;
    std::string all;
    for (int byte = 0; byte < 256; ++byte)
        all += static_cast<char>(byte);
    // The loop above holds the bytes 80 to 9F as strays; these pairs add the same control
    // characters in their valid two-byte form.
    for (int byte = 0x80; byte < 0xC0; ++byte)
        all += "\xC2"s + static_cast<char>(byte);
    all += "\xE2\x82";
    EXPECT_EQ(test::terminal_hazard(terminal_text(all)), "");
    // The raw string must trip the check, or the empty result above would prove nothing.
    EXPECT_NE(test::terminal_hazard(all), "") << "the check finds what it is to find";
}

TEST(HexText, AddressesAndBytes)
{
    // Addresses are padded to eight upper-case digits after "0x"; byte strings get two digits for
    // each byte and no prefix.
    EXPECT_EQ(hex32(0), "0x00000000");
    EXPECT_EQ(hex32(0xABCDEF), "0x00ABCDEF");
    EXPECT_EQ(hex32(0xFFFFFFFF), "0xFFFFFFFF");
    EXPECT_EQ(format_hex_bytes({}), "");
    const std::vector<std::uint8_t> bytes{0x00, 0x0F, 0xA5, 0xFF};
    EXPECT_EQ(format_hex_bytes(bytes), "000FA5FF");
}

TEST(Unicode, RoundTripsAcrossPlanes)
{
    // The four characters take 1, 2, 3 and 4 bytes in UTF-8. The last lies beyond U+FFFF and needs
    // two UTF-16 units, so 5 units correspond to 10 bytes.
    const std::u16string text = u"A\u00E9\u20AC\U0001F3AE";
    const std::string utf8 = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAE";
    EXPECT_EQ(to_utf8(text), utf8);
    EXPECT_EQ(to_utf16(utf8), text);
    EXPECT_EQ(to_utf8(u""), "");
    EXPECT_EQ(to_utf16(""), u"");
}

TEST(Unicode, StrictConversionsRefuseBrokenText)
{
    // A high surrogate at the end, one followed by an ordinary letter, and a low one without a
    // high one before it.
    const std::u16string bad_utf16[] = {
        std::u16string(1, char16_t(0xD800)),
        std::u16string{char16_t(0xD800), u'x'},
        std::u16string(1, char16_t(0xDC00)),
    };
    for (const std::u16string& text : bad_utf16) {
        try {
            to_utf8(text);
            ADD_FAILURE() << "accepted a lone surrogate";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Invalid Unicode text");
        }
    }
    // In order: a byte that UTF-8 never uses, a cut sequence, overlong forms of NUL and "/", an
    // encoded surrogate, a value just above U+10FFFF, and a continuation byte with no lead.
    const std::string bad_utf8[] = {"\xFF", "\xC3", "\xC0\x80", "\xE0\x80\xAF", "\xED\xA0\x80",
                                    "\xF4\x90\x80\x80", "\x80"};
    for (const std::string& text : bad_utf8) {
        try {
            to_utf16(text);
            ADD_FAILURE() << "accepted " << testing::PrintToString(text);
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Invalid UTF-8 text");
        }
    }
}

TEST(Unicode, PathsMustBeUtf8)
{
    EXPECT_EQ(path_to_utf8("/games/caf\xC3\xA9/default.xbe"), "/games/caf\xC3\xA9/default.xbe");
    EXPECT_EQ(utf8_to_path("saves/slot 1").native(), "saves/slot 1");
    EXPECT_EQ(test::error_of([] { path_to_utf8("/games/caf\xC3\xA9-\xFF\xC3"); }),
              "The path /games/caf\xC3\xA9-\\xFF\\xC3 is not UTF-8 text, so it cannot be shown or stored as text");
    EXPECT_EQ(test::error_of([] { utf8_to_path("\xC3"); }), "\\xC3 is not UTF-8 text, so it cannot name a file");
}

// The host would stop reading the name at its first NUL and open another file; the message
// shows the NUL, as it does a stray byte, so that it is not cut short there.
TEST(Unicode, ANameHoldingANulNamesNoFile)
{
    using namespace std::string_literals;
    // The s suffix is needed, since a plain literal would end at its first NUL. Where a name has
    // both faults, the message about UTF-8 wins. In that row "\x0020" is one NUL followed by the
    // text "20".
    const std::pair<std::string, std::string> cases[] = {
        {"\0asset.bin"s, "\\x00asset.bin holds a NUL byte, so it cannot name a file"},
        {"asset\0.bin"s, "asset\\x00.bin holds a NUL byte, so it cannot name a file"},
        {"asset.bin\0\0more"s, "asset.bin\\x00\\x00more holds a NUL byte, so it cannot name a file"},
        {"caf\xC3\xA9\0"s, "caf\xC3\xA9\\x00 holds a NUL byte, so it cannot name a file"},
        {"as-unti\x94\xDB" "5x\0\0" "20"s, "as-unti\\x94\\xDB5x\\x00\\x0020 is not UTF-8 text, so it cannot name a file"},
        {"\0\xC3"s, "\\x00\\xC3 is not UTF-8 text, so it cannot name a file"},
    };
    for (const auto& [text, message] : cases)
        EXPECT_EQ(test::error_of([&] { utf8_to_path(text); }), message) << testing::PrintToString(text);
    EXPECT_EQ(test::error_of([] { path_to_utf8("/games/a\0\xFF"s); }),
              "The path /games/a\\x00\\xFF is not UTF-8 text, so it cannot be shown or stored as text");
}

// For messages: any path gives valid UTF-8, in which each stray byte can still be read off.
TEST(Unicode, EveryPathHasAReadableText)
{
    // A stray byte becomes the character of the same number: FF turns into U+00FF, written C3 BF.
    // The byte after a broken sequence is kept, so "(" survives behind the lone C3.
    const std::pair<std::string, std::string> cases[] = {
        {"/games/caf\xC3\xA9/x", "/games/caf\xC3\xA9/x"},
        {"/state-\xFF/logs", "/state-\xC3\xBF/logs"},
        {"a\xC3(", "a\xC3\x83("},
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},
        {"\xF0\x9F\x98\x80\xE2\x82", "\xF0\x9F\x98\x80\xC3\xA2\xC2\x82"},
    };
    for (const auto& [path, text] : cases) {
        EXPECT_EQ(path_to_readable_utf8(path), text) << path;
        EXPECT_TRUE(is_valid_utf8(path_to_readable_utf8(path)));
    }
}

} // namespace
} // namespace qorn
