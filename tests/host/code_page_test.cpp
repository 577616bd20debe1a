/*
 * Translates bytes to UTF-16 and back, first for the 256 byte values together and then for text
 * that the code page cannot hold.
 */
#include "host/code_page.h"

#include <gtest/gtest.h>

#include <vector>

namespace qorn::host {
namespace {

TEST(CodePage1252, EveryByteRoundTrips)
{
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<std::uint8_t>(i);
    std::u16string text = code_page_1252_to_utf16(all);
    ASSERT_EQ(text.size(), 256u);
    EXPECT_EQ(text[0x41], u'A');
    EXPECT_EQ(text[0x80], u'\u20AC');
    EXPECT_EQ(text[0x81], u'\u0081') << "undefined bytes keep their number";
    EXPECT_EQ(text[0x9F], u'\u0178');
    EXPECT_EQ(text[0xE9], u'\u00E9');
    std::string back = utf16_to_code_page_1252(text);
    // The string's elements are char, which may be signed, so they are turned back into bytes
    // before the comparison.
    EXPECT_EQ(std::vector<std::uint8_t>(back.begin(), back.end()), all);
}

TEST(CodePage1252, UnmappableCharactersBecomeQuestionMarks)
{
    EXPECT_EQ(utf16_to_code_page_1252(u"a\u0100b"), "a?b");
    EXPECT_EQ(utf16_to_code_page_1252(u"\U0001F3AE!"), "?!") << "a surrogate pair is one character";
    // A high surrogate without its partner costs one mark and does not swallow the x after it.
    EXPECT_EQ(utf16_to_code_page_1252(std::u16string{char16_t(0xD800), u'x'}), "?x");
    EXPECT_EQ(utf16_to_code_page_1252(u""), "");
}

} // namespace
} // namespace qorn::host
