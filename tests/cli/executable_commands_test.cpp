// The executable commands (inspect, verify, check-image, data, references) as scripts see
// them: the real program on the fixture executable, once built for the release (which the
// fixture is not) and once built with the fixture as its supported release.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "io/sha1.h"
#include "io/text.h"
#include "support/inspection_fixture.h"
#include "support/synthetic_target.h"
#include "support/temp_directory.h"
#include "tool_process.h"

namespace qorn {
namespace {

using nlohmann::ordered_json;
using test::error_line;
using test::report_of;
using test::ToolOutcome;
namespace at = test::fixture_address;

std::string hex(std::uint32_t value)
{
    return hex32(value);
}

// The section digest as the certificate computes it, with the project's own SHA-1.
std::string section_sha1(const std::vector<std::uint8_t>& data)
{
    // The hash covers the data length as four little-endian bytes, then the data. For the 17 bytes
    // of .text the prefix is 11 00 00 00. A section with no file bytes therefore hashes four zero
    // bytes, which is not the SHA-1 of empty input.
    ShaContext context{};
    sha1_init(context);
    const auto size = static_cast<std::uint32_t>(data.size());
    const std::uint8_t prefix[4] = {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
                                    static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24)};
    sha1_update(context, prefix);
    sha1_update(context, data);
    const Sha1Digest digest = sha1_final(context);
    return format_hex_bytes(digest);
}

// Copies `size` bytes from where the layout says the section starts in the built file. Nothing is
// range-checked: `section` must be an index into section_raw and the range must end within the
// file. A size of 0, as used for .bss, gives an empty vector.
std::vector<std::uint8_t> bytes_at(const test::BuiltXbe& built, std::size_t section, std::size_t size)
{
    const auto start = built.bytes.begin() + built.layout.section_raw[section];
    return {start, start + static_cast<std::ptrdiff_t>(size)};
}

// GoogleTest constructs a new object for each test, so each has its own folder and its own
// fixture.xbe, and a file written by one test cannot affect another.
class ExecutableCommands : public ::testing::Test {
protected:
    // The members below are initialised before this body runs, so both the built executable and
    // its path are ready to use here.
    ExecutableCommands() { built.write(xbe); }

    // Both helpers run in the same temporary folder and differ only in which build of the tool
    // they start. The same arguments can thus be given to a tool that refuses the fixture and to
    // one that supports it.
    ToolOutcome release(const std::vector<std::string>& arguments) { return test::run_tool(arguments, folder.path()); }
    ToolOutcome fixture(const std::vector<std::string>& arguments)
    {
        return test::run_fixture_tool(arguments, folder.path());
    }

    // The inspection report of the fixture executable, as the tool with `supported_digest`
    // as the supported one writes it ("" for the release, whose digest is not known here).
    ordered_json expected_report(const std::string& supported_digest) const
    {
        // substr takes up to eight characters, so a shorter digest gives a shorter target name
        // instead of throwing. The lowering affects only expected_target; expected_sha256 keeps
        // the digest as passed in.
        std::string lower = supported_digest.substr(0, 8);
        std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return std::tolower(c); });
        ordered_json imports = ordered_json::array();
        const std::uint32_t ordinals[] = {1, 49, 187};
        const char* names[] = {"AvGetSavedDataAddress", "HalReturnToFirmware", "NtClose"};
        // Thunk slots are four bytes apart, so the third import, NtClose, is expected at the thunk
        // address plus 8. Ordinals and names are paired by index and must stay in step.
        for (std::uint32_t i = 0; i < 3; ++i)
            imports.push_back({{"address", hex(built.layout.kernel_thunk_address + 4 * i)},
                               {"ordinal", ordinals[i]},
                               {"name", names[i]}});
        // `size` is the size in memory and `raw_size` the size in the file: .data has 0x100 and
        // 0x40. The flags give two booleans, bit 2 for preloaded and bit 4 for executable, so
        // .text with 6 is both, .data with 2 is only preloaded and XBIN with 0 is neither.
        auto section = [&](const char* name, std::uint32_t address, std::uint32_t flags, std::uint32_t size,
                           std::size_t index, std::uint32_t raw_size, bool matches) {
            return ordered_json{{"name", name},
                                {"address", hex(address)},
                                {"flags", hex(flags)},
                                {"preloaded", (flags & 2) != 0},
                                {"size", size},
                                {"raw_offset", built.layout.section_raw[index]},
                                {"raw_size", raw_size},
                                {"executable", (flags & 4) != 0},
                                {"sha1", section_sha1(bytes_at(built, index, raw_size))},
                                {"embedded_sha1_matches", matches}};
        };
        // ordered_json compares objects in key order, so this list fixes the order of the printed
        // fields as well as their values. The title literal is split after \xA9 because the
        // following d is a hex digit and would otherwise be read as part of the escape. XBIN is
        // the one section whose embedded digest is expected not to match.
        return {{"format", "qorn-xbe-v1"},
                {"title", "Fixture \xC3\xA9" "dition"},
                {"title_id", "0x51520042"},
                {"title_version", 3},
                {"file_size", built.bytes.size()},
                {"sha256", digest},
                {"supported", supported_digest == digest},
                {"expected_target", "qorn-usa-v1-" + lower},
                {"expected_sha256", supported_digest},
                {"encoding", "retail"},
                {"base", "0x00010000"},
                {"image_size", built.layout.image_size},
                {"entry", hex(at::text)},
                {"kernel_thunks", hex(built.layout.kernel_thunk_address)},
                {"stack_commit", 65536},
                {"heap_reserve", 1048576},
                {"heap_commit", 4096},
                {"non_kernel_imports", "0x00000000"},
                {"tls",
                 {{"raw_start", hex(at::data + 0x20)},
                  {"raw_end", hex(at::data + 0x30)},
                  {"index_address", hex(at::tls_index)},
                  {"zero_fill", 16},
                  {"characteristics", 0},
                  {"callbacks", {hex(at::text)}}}},
                {"imports", imports},
                {"sections",
                 {section(".text", at::text, 6, 17, 0, 17, true), section(".data", at::data, 2, 0x100, 1, 0x40, true),
                  section("XBIN", at::unloaded, 0, 8, 2, 8, false), section(".bss", at::storage, 2, 0x200, 3, 0, true)}}};
    }

    // Declaration order matters from here on: `digest` reads `built`, and the two paths read
    // `folder`, so those must be initialised first.
    test::TempDirectory folder;
    const test::BuiltXbe built = test::inspection_fixture_executable();
    const std::string digest = test::sha256_text(built.bytes);
    const std::string xbe = (folder / "fixture.xbe").string();
    const std::string junk = (folder / "junk.xbe").string();
};

TEST_F(ExecutableCommands, InspectAndVerifyPrintEverythingTheLoaderLearned)
{
    const ToolOutcome inspected = release({"inspect", xbe});
    EXPECT_EQ(inspected.exit_code, 0);
    EXPECT_EQ(report_of(inspected), expected_report(""));

    // Verify answers through its exit status, with the same report and the elapsed time.
    const ToolOutcome refused = release({"verify", xbe});
    // Status 2 goes with a full report on an executable that is not the supported one. Inspect
    // gave the same report with status 0, because it does not judge the file; verify does.
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_EQ(report_of(refused), expected_report(""));
    const ToolOutcome verified = fixture({"verify", xbe});
    EXPECT_EQ(verified.exit_code, 0);
    EXPECT_EQ(report_of(verified), expected_report(digest));
}

TEST_F(ExecutableCommands, TextThatIsNotUtf8IsWrittenAsEscapedBytes)
{
    test::XbeBuilder builder;
    // FF never occurs in UTF-8, and C3 needs a continuation byte that the d after it is not. The
    // literal is split so that d is not taken into the hex escape.
    builder.sections[0].name = "c\xFF\xC3" "de\x01";
    builder.build().write(junk);
    const ToolOutcome outcome = release({"inspect", junk});
    ASSERT_EQ(outcome.exit_code, 0);
    // The raw output is searched because a parsed string no longer shows whether a character was
    // escaped or written directly.
    EXPECT_NE(outcome.out.find("\"name\":\"c\\u00FF\\u00C3de\\u0001\""), std::string::npos) << outcome.out;
    // Parsing turns each escape into a code point, not back into the original byte: FF returns as
    // U+00FF, which is C3 BF in UTF-8, and C3 as U+00C3, which is C3 83.
    EXPECT_EQ(report_of(outcome)["sections"][0]["name"], "c\xC3\xBF\xC3\x83" "de\x01");
}

TEST_F(ExecutableCommands, CheckImageLoadsTheSupportedExecutableTwiceAndCountsWhatItCompared)
{
    const ToolOutcome outcome = fixture({"check-image", xbe});
    EXPECT_EQ(outcome.exit_code, 0);
    // .text and .data are preloaded; XBIN is loaded only in the second pass; .bss has no
    // bytes. Compared: 17 + 64 in the first pass, 17 + 64 + 8 in the second. Zeros: the
    // tails of .data (192) and .bss (512) in both passes, and XBIN (8) in the first.
    const ordered_json expected = {{"format", "qorn-image-check-v1"},
                                   {"passed", true},
                                   {"sha256", digest},
                                   {"image_size", built.layout.image_size},
                                   {"loaded_sections", 3},
                                   {"preloaded_sections", 2},
                                   {"raw_bytes_compared", 170},
                                   {"zero_bytes_checked", 1416},
                                   {"kernel_imports", 3},
                                   {"tls_template_bytes", 32}};
    // The totals are 81 + 89 = 170 bytes compared and 2 * (192 + 512) + 8 = 1416 zeros. The TLS
    // template is the 16 raw bytes plus the 16 of zero fill seen in the inspection report. .bss
    // carries the preload flag too, but without file bytes it is in neither section count.
    EXPECT_EQ(report_of(outcome), expected);

    EXPECT_EQ(release({"check-image", xbe}).out, error_line("Loading requires the verified target executable"));
    // This file is not the supported executable either, yet the answer is about its length: the
    // header is read before the digest is judged.
    test::write_file(junk, "XBE");
    EXPECT_EQ(fixture({"check-image", junk}).out,
              error_line(junk + " is too short for an Xbox executable: it holds 3 bytes, and the header alone "
                                "takes 376"));
}

TEST_F(ExecutableCommands, DataPrintsStoredBytesOfTheSupportedExecutable)
{
    // The address is five bytes into .text, just after the five-byte call at 0x11000. The bytes
    // are the x86 instruction that loads eax from 0x00012010: opcode A1, then the address in
    // little-endian order.
    const ToolOutcome outcome = fixture({"data", xbe, "0x11005", "5"});
    EXPECT_EQ(outcome.exit_code, 0);
    const ordered_json expected = {
        {"format", "qorn-data-v1"}, {"sha256", digest}, {"address", "0x00011005"}, {"bytes", "A110200100"}};
    EXPECT_EQ(report_of(outcome), expected);

    // Sizes 0 and 65537 lie just outside the accepted range. For a range that is only partly
    // stored, the message gives its start and not the first missing byte: two bytes from 0x1203F
    // are reported as 0x0001203F, although 0x12040 is the one not in the file.
    const struct {
        std::vector<std::string> arguments;
        std::string out;
    } refusals[] = {
        {{"data", xbe, "0x11000", "0"}, error_line("Executable data read must be 1..65536 bytes")},
        {{"data", xbe, "0x11000", "65537"}, error_line("Executable data read must be 1..65536 bytes")},
        // .data has 0x40 bytes in the file; its tail is not backed, nor is a range that runs
        // from the stored bytes into it.
        {{"data", xbe, "0x12040", "1"}, error_line("Address is not backed by executable data: 0x00012040")},
        {{"data", xbe, "0x1203F", "2"}, error_line("Address is not backed by executable data: 0x0001203F")},
        {{"data", xbe, "0x12000", "zz"}, error_line("Invalid unsigned number: zz")},
    };
    for (const auto& refusal : refusals) {
        const ToolOutcome refused = fixture(refusal.arguments);
        // A refusal has status 1 and a single error line, unlike the status 2 and report given for
        // an unsupported executable.
        EXPECT_EQ(refused.exit_code, 1) << refusal.arguments[2];
        EXPECT_EQ(refused.out, refusal.out) << refusal.arguments[2];
    }
}

TEST_F(ExecutableCommands, AnotherExecutableIsAnsweredWithItsReportBeforeTheNumbersAreRead)
{
    // Most of these lists hold a number that cannot be parsed, so a command that read its numbers
    // first would print a different error. The text files named here are not created either. The
    // first list spells out its type so that the element type of the braces can be deduced; the
    // others convert to it.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"data", xbe, "nonsense", "0"}, {"decode", xbe, "0x11000", "x"},
          {"analyse", xbe, "x", "1"}, {"analyse-set", xbe, "entries.txt", "x", "out"},
          {"analyse-arguments", xbe, "x", "x", "99", "0"}, {"recompile", xbe, "0", "1", "out.cpp"},
          {"batch", xbe, "seeds.txt", "1", "1", "out.cpp"}}) {
        const ToolOutcome outcome = release(arguments);
        EXPECT_EQ(outcome.exit_code, 2) << arguments[0];
        // One line, the report alone: no elapsed time, no result.
        ASSERT_FALSE(outcome.out.empty()) << arguments[0];
        // The first newline must also be the last character. On empty output both sides would be
        // npos and the comparison would pass, which is why emptiness is ruled out before it.
        EXPECT_EQ(outcome.out.find('\n'), outcome.out.size() - 1) << arguments[0];
        // Parsed directly and not through report_of, so any additional field makes the comparison
        // fail.
        EXPECT_EQ(ordered_json::parse(outcome.out), expected_report("")) << arguments[0];
    }
}

TEST_F(ExecutableCommands, ReferencesListCandidatesIntoTheRange)
{
    const ToolOutcome outcome = fixture({"references", xbe, "0x11000", "0x11020"});
    ASSERT_EQ(outcome.exit_code, 0) << outcome.out;
    const ordered_json report = report_of(outcome);
    EXPECT_EQ(report["format"], "qorn-references-v1");
    EXPECT_EQ(report["sha256"], digest);
    EXPECT_EQ(report["first"], "0x00011000");
    EXPECT_EQ(report["end"], "0x00011020");
    EXPECT_EQ(report["note"], "Byte candidates; verify instruction boundaries and pointer use in original CFGs");
    // In code: the call and the short jump. In the headers, where only literals are tried:
    // the section's address and the TLS callback.
    ordered_json code = ordered_json::array();
    // A header candidate passes only as a literal equal to the start of .text; any other fails the
    // test, even with a target inside the searched range.
    std::size_t header_literals = 0;
    for (const auto& candidate : report["references"]) {
        // The addresses are compared as text. This orders them like numbers only because both
        // sides have the same width and the same digit case.
        if (candidate["address"].get<std::string>() >= hex(at::text))
            code.push_back(candidate);
        else if (candidate["kind"] == "literal" && candidate["target"] == hex(at::text))
            ++header_literals;
        else
            ADD_FAILURE() << candidate;
    }
    // Branch targets count from the end of the instruction: the call gives 0x11000 + 5 + 0x0B =
    // 0x11010, and the jump 0x1100A + 2 + 0 = 0x1100C.
    const ordered_json expected_code = {
        {{"address", "0x00011000"}, {"target", "0x00011010"}, {"kind", "call"}, {"bytes", "E80B000000"}},
        {{"address", "0x0001100A"}, {"target", "0x0001100C"}, {"kind", "short-jump"}, {"bytes", "EB00"}}};
    EXPECT_EQ(code, expected_code);
    // A lower bound, since any other header word that happens to hold 0x00011000 would be counted
    // as well.
    EXPECT_GE(header_literals, 2u);
    EXPECT_EQ(report["candidates"], report["references"].size());
    // Only bytes present in the file are searched: the headers, then .text, .data and XBIN. The
    // zero tail of .data and the whole of .bss add nothing.
    EXPECT_EQ(report["bytes_searched"], built.layout.headers_size + 17 + 0x40 + 8);

    // The three ranges are empty, reversed and one byte too long: 0x20001 - 0x10000 is 65537.
    const std::string range = error_line("Reference search requires the verified image and a 1..65536-byte address range");
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"references", xbe, "0x11000", "0x11000"}, {"references", xbe, "0x11001", "0x11000"},
          {"references", xbe, "0x10000", "0x20001"}}) {
        EXPECT_EQ(fixture(arguments).out, range) << arguments[3];
    }
    // The release's tool refuses the fixture whatever the range; the numbers are read first.
    EXPECT_EQ(release({"references", xbe, "0x11000", "0x11020"}).out, range);
    EXPECT_EQ(release({"references", xbe, "0x11000", "0x1102g"}).out, error_line("Invalid unsigned number: 1102g"));
}

} // namespace
} // namespace qorn
