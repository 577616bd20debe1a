// The capture's JSON read in place: members found at the top level only, values skipped
// past strings that hold delimiters, the value forms checked to the byte, and resource files
// read under their bounds.
#include "graphics_checks/capture_reader.h"

#include "support/error_text.h"
#include "support/temp_directory.h"

#include <gtest/gtest.h>

#include <string>

namespace qorn::test {
namespace {

using namespace graphics_checks;

// The cases show what the search steps over: braces and commas inside strings, escaped quotes and
// nested objects. A name found only in a nested object gives an empty result. A missing comma
// between members and a missing closing brace at the end do not stop the search.
TEST(CaptureReader, FieldsAreTheFirstTopLevelMemberOfTheirName)
{
    const struct {
        std::string_view object, name, value;
    } cases[] = {
        {R"({"a":1,"b":"x}y,z","c":[1,{"d":2}],"d":3})", "d", "3"},
        {R"({"a":1,"b":"x}y,z","c":[1,{"d":2}],"d":3})", "c", R"([1,{"d":2}])"},
        {R"({"a":"q\"}","b":true})", "b", "true"},
        {R"({ "a" : 7  "b" :8})", "b", "8"},
        {R"({"a":1,"a":2})", "a", "1"},
        {R"({"a":{"b":1}})", "b", ""},
        {R"({"a":1})", "missing", ""},
        {R"({"a":1,"b":2)", "z", ""},
    };
    // The third argument makes the field optional: a missing one gives an empty view. Without it,
    // as below, the same search throws.
    for (const auto& c : cases)
        EXPECT_EQ(find_capture_field(c.object, c.name, true), c.value) << c.object << " " << c.name;
    EXPECT_EQ(error_of([] { find_capture_field(R"({"a":1})", "type"); }), "Missing capture field: type");
}

// Errors surface in reading order, so an object with two defects reports the one met first. In the
// last escape case the open string is reported and not the key, because the value is skipped
// before the key is judged.
TEST(CaptureReader, MalformedObjectsAreRefusedWithTheirCause)
{
    const struct {
        std::string_view object, message;
    } cases[] = {
        {"", "Expected capture object"},
        {"[1]", "Expected capture object"},
        {R"({"a" 1})", "Invalid capture object field"},
        {R"({"a")", "Invalid capture object field"},
        {R"({"a":)", "Malformed capture JSON"},
        {R"({"a":"open})", "Unterminated capture JSON value"},
        {R"({"a":[1,2})", "Unexpected capture JSON delimiter"},
        {R"({"a":[1,2)", "Unterminated capture JSON value"},
        {R"({"a":,})", "Unexpected capture JSON delimiter"},
        // A key with an escape is judged after its value was skipped.
        {R"({"k\n":1,"z":2})", "Expected a plain capture string"},
        {R"({"k\n":"open)", "Unterminated capture JSON value"},
        {R"({1 :2})", "Expected a plain capture string"},
        {R"({1:2})", "Invalid capture object field"},
    };
    // The field is optional here, so a refusal can only come from the form of the object and not
    // from the missing name.
    for (const auto& c : cases)
        EXPECT_EQ(error_of([&] { find_capture_field(c.object, "z", true); }), c.message) << c.object;
}

TEST(CaptureReader, NestingIsBoundedAtThirtyTwoLevels)
{
    const auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    // The result is the position just after the value: 33 opening and 33 closing brackets make 66.
    // The outermost array is not counted as nested, so 33 brackets are the outer one plus
    // thirty-two inside it.
    EXPECT_EQ(skip_capture_value(nested(33), 0), 66u);
    EXPECT_EQ(error_of([&] { skip_capture_value(nested(34), 0); }), "Malformed capture JSON");
    // A bare value ends before its delimiter; the comma at position 2 is left for the caller.
    EXPECT_EQ(skip_capture_value("12,", 0), 2u);
    // Starting at the end of the text leaves no value to skip, which is an error and not an empty
    // value.
    EXPECT_EQ(error_of([] { skip_capture_value("1", 1); }), "Malformed capture JSON");
}

// A number is unquoted decimal up to 4294967295 and an address a quoted hexadecimal with a
// lower-case 0x. Leading zeros are accepted in both, so the limit is on the value and not on the
// digits: ten digits ending in 10 are 16, while 0x100000000 is refused.
TEST(CaptureReader, NumbersAndAddressesTakeOnlyTheirOwnForm)
{
    const struct {
        std::string_view text;
        // Signed 64 bits hold every 32-bit value and still leave -1 free as the mark for a
        // refusal.
        std::int64_t number, address; // -1: refused
    } cases[] = {
        {"4294967295", 4294967295, -1},
        {"00017", 17, -1},
        {"4294967296", -1, -1},
        {"-1", -1, -1},
        {"1.0", -1, -1},
        {"", -1, -1},
        {R"("0x0000000010")", -1, 16},
        {R"("0xFFFFFFFF")", -1, 0xFFFFFFFF},
        {R"("0xaBc")", -1, 0xABC},
        {R"("0x")", -1, -1},
        {R"("0X10")", -1, -1},
        {R"("0x100000000")", -1, -1},
        {R"("0x1g")", -1, -1},
    };
    for (const auto& c : cases) {
        // Runs for accepted texts too, where the message goes unused; the value is then checked by
        // a second call.
        const std::string number = error_of([&] { parse_capture_number(c.text); });
        if (c.number < 0)
            EXPECT_EQ(number, "Invalid capture number") << c.text;
        else
            EXPECT_EQ(parse_capture_number(c.text), c.number) << c.text;
        if (c.address < 0) {
            const std::string address = error_of([&] { parse_capture_address(c.text); });
            // Text without quotes already fails as a string, before its digits are looked at.
            EXPECT_EQ(address, c.text.starts_with('"') ? "Invalid capture address" : "Expected a plain capture string")
                << c.text;
        } else {
            EXPECT_EQ(parse_capture_address(c.text), c.address) << c.text;
        }
    }
    // The escape would stand for the digit 1, but strings with escapes are refused and not
    // decoded.
    EXPECT_EQ(error_of([] { parse_capture_address(R"("0x\u0031")"); }), "Expected a plain capture string");
    // Only the bare word true in lower case counts; anything else is false and raises no error.
    EXPECT_TRUE(capture_flag("true"));
    for (const std::string_view text : {"false", "null", R"("true")", "", "True"})
        EXPECT_FALSE(capture_flag(text)) << text;
}

TEST(CaptureReader, ArraysSplitIntoTheirElementsWithinABound)
{
    // Exactly as many elements as the bound allows. The spaces around them are trimmed, and commas
    // inside a string or a nested array do not split. The results are views, so the text has to
    // outlive them; a literal does.
    const std::vector<std::string_view> elements = split_capture_array(R"([ 1, "a,]",[2,3] ,{"b":4}])", 4);
    EXPECT_EQ(elements, (std::vector<std::string_view>{"1", R"("a,]")", "[2,3]", R"({"b":4})"}));
    // An empty array fits even a bound of zero.
    EXPECT_TRUE(split_capture_array("[]", 0).empty());
    EXPECT_EQ(error_of([] { split_capture_array("[1,2,3]", 2); }), "Capture array exceeds its bound");
    EXPECT_EQ(error_of([] { split_capture_array("[1,2", 4); }), "Unterminated capture array");
    EXPECT_EQ(error_of([] { split_capture_array("{}", 4); }), "Expected capture array");
    EXPECT_EQ(error_of([] { split_capture_array("", 4); }), "Expected capture array");
}

TEST(CaptureReader, StateBlocksHoldExactlyTwoDigitsPerByte)
{
    // The length of this buffer sets the expected size: 4 bytes need 8 digits between the quotes.
    std::array<std::uint8_t, 4> bytes{};
    decode_capture_state(R"("00fFa51C")", bytes);
    EXPECT_EQ(bytes, (std::array<std::uint8_t, 4>{0x00, 0xFF, 0xA5, 0x1C}));
    const struct {
        std::string_view text, message;
    } cases[] = {
        {"00ffa51c", "Expected a plain capture string"},
        {R"("00ffa5")", "Captured state has the wrong size"},
        {R"("00ffa51c00")", "Captured state has the wrong size"},
        {R"("00ffa5 c")", "Invalid captured hexadecimal bytes"},
        // The size is judged before the digits.
        {R"("zz")", "Captured state has the wrong size"},
    };
    // The buffer is reused by all cases and not looked at after a refusal. The text with a space
    // has 8 characters, so it passes the size check and fails on its digits.
    for (const auto& c : cases)
        EXPECT_EQ(error_of([&] { decode_capture_state(c.text, bytes); }), c.message) << c.text;
}

TEST(CaptureReader, ResourcesAreReadWholeUnderTheirBounds)
{
    TempDirectory folder;
    write_file(folder / "tex-1_a.bin", std::vector<std::uint8_t>{1, 2, 3});
    write_file(folder / "empty.bin", std::vector<std::uint8_t>{});
    // The reader keeps a running total across calls. All requests of this test together stay just
    // above 64 MiB, so the limit on the total cannot be what refuses them.
    CaptureResourceReader reader{folder.path()};
    // The size passed is the exact size expected of the file, not an upper limit: the same file is
    // refused below when 4 bytes are asked for.
    EXPECT_EQ(read_capture_resource(reader, R"("tex-1_a.bin")", 3), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_TRUE(read_capture_resource(reader, R"("empty.bin")", 0).empty());

    const struct {
        std::string_view name;
        std::uint32_t size;
        // An owning string, since the last message contains the path of the temporary folder,
        // known only at run time.
        std::string message;
    } cases[] = {
        {"null", 3, "Expected a plain capture string"},
        {R"("")", 3, "Invalid captured resource filename"},
        {R"(".")", 3, "Invalid captured resource filename"},
        {R"("..")", 3, "Invalid captured resource filename"},
        {R"("../tex-1_a.bin")", 3, "Invalid captured resource filename"},
        {R"("a b")", 3, "Invalid captured resource filename"},
        {R"("tex-1_a.bin")", 4, "Captured resource has the wrong size"},
        {R"("tex-1_a.bin")", (64u << 20) + 1, "Captured resource exceeds 64 MiB"},
        {R"("absent.bin")", 3, "Cannot open " + (folder / "absent.bin").string()},
    };
    // The file of the 64 MiB case holds only 3 bytes, yet the message names the limit: the
    // requested size is judged before the file's real size.
    for (const auto& c : cases)
        EXPECT_EQ(error_of([&] { read_capture_resource(reader, c.name, c.size); }), c.message) << c.name;
}

TEST(CaptureReader, TheReplaysTotalCountsEveryRequestIncludingFailedOnes)
{
    TempDirectory folder;
    // A new reader, so that the count starts from zero.
    CaptureResourceReader reader{folder.path()};
    // Two refused requests of exactly 64 MiB, the largest resource, fill the 128 MiB: the next
    // byte is over the limit.
    EXPECT_EQ(error_of([&] { read_capture_resource(reader, R"("a")", 64u << 20); }), "Cannot open " + (folder / "a").string());
    // Refused for its name without a file being opened, and still counted.
    EXPECT_EQ(error_of([&] { read_capture_resource(reader, "null", 64u << 20); }), "Expected a plain capture string");
    EXPECT_EQ(reader.requested, 128u << 20);
    // File "a" does not exist, but the limit is reported first: the total is checked before the
    // file is opened.
    EXPECT_EQ(error_of([&] { read_capture_resource(reader, R"("a")", 1); }),
              "Replay resources exceed the capture's 128 MiB limit");
    // An empty request still fits.
    EXPECT_EQ(error_of([&] { read_capture_resource(reader, R"("a")", 0); }), "Cannot open " + (folder / "a").string());
}

} // namespace
} // namespace qorn::test
