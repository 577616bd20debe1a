// The payload manifest that the setup carries: its form, its bounds, and its names judged by
// the installation manifest's rules without game files.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "install/payload_manifest.h"
#include "support/error_text.h"
#include "support/mutation.h"
#include "support/setup_inputs.h"

namespace qorn::setup {
namespace {

// Sixty-four characters is the length the reader accepts; the refusal cases below add one
// character or drop one, giving 65 and 63.
const std::string digest(64, 'A');

// Copies one byte for each character and adds no terminating zero, so the length of a text is
// exactly the size the reader sees. The bounds test depends on this.
std::vector<std::uint8_t> bytes_of(const std::string& text)
{
    return {text.begin(), text.end()};
}

// Gives the message of the refusal, or an empty string when the manifest was parsed, so one
// comparison can check either result.
std::string refusal_of(const std::string& text)
{
    return test::error_of([&] { parse_payload_manifest(bytes_of(text)); });
}

TEST(PayloadManifest, EntriesKeepTheirOrderSizesAndDigests)
{
    const std::vector<PayloadEntry> entries =
        parse_payload_manifest(bytes_of("QORN-PAYLOAD-V1\nqorn\t15\t" + digest + "\nresources\\qorn.png\t0\t" +
                                        std::string(64, 'f')));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "qorn");
    EXPECT_EQ(entries[0].size, 15u);
    EXPECT_EQ(entries[0].sha256, digest);
    // The last line needs no line feed; a digest is checked only by its length here.
    EXPECT_EQ(entries[1].name, "resources/qorn.png");
    EXPECT_EQ(entries[1].sha256, std::string(64, 'f'));
    // This size is 2^64 - 1, the largest that 64 unsigned bits hold. The next number up is among
    // the refused cases below, so a reader that wrapped it round to 0 would be noticed.
    const std::vector<PayloadEntry> largest =
        parse_payload_manifest(bytes_of("QORN-PAYLOAD-V1\nqorn\t18446744073709551615\t" + digest + "\n"));
    EXPECT_EQ(largest[0].size, 18446744073709551615u);
}

TEST(PayloadManifest, MalformedManifestsAreRefusedWithTheirMessage)
{
    // The message shows how far a text got. A carriage return after the first line spoils the
    // header itself, while one only after the digest leaves the header whole and makes the last
    // field 65 characters long. An entry with fewer than two tabs fails as an entry; with both
    // tabs, its size and digest are judged. The texts are the keys of the map, so a repeated text
    // would drop out without notice.
    const std::map<std::string, std::string> cases = {
        {"", "Invalid installation manifest."},
        {"QORN-PAYLOAD-V1\r\nqorn\t1\t" + digest + "\r\n", "Invalid installation manifest."},
        {"QORN-PAYLOAD-V2\nqorn\t1\t" + digest + "\n", "Invalid installation manifest."},
        {"QORN-PAYLOAD-V1\n", "Setup does not contain any game files."},
        {"QORN-PAYLOAD-V1", "Setup does not contain any game files."},
        {"QORN-PAYLOAD-V1\n\n", "Invalid payload entry."},
        {"QORN-PAYLOAD-V1\nqorn\n", "Invalid payload entry."},
        {"QORN-PAYLOAD-V1\nqorn\t\n", "Invalid payload entry."},
        {"QORN-PAYLOAD-V1\nqorn\t1" + digest + "\n", "Invalid payload entry."},
        {"QORN-PAYLOAD-V1\nqorn\t18446744073709551616\t" + digest + "\n", "Invalid payload size or checksum."},
        {"QORN-PAYLOAD-V1\nqorn\t+1\t" + digest + "\n", "Invalid payload size or checksum."},
        {"QORN-PAYLOAD-V1\nqorn\t 1\t" + digest + "\n", "Invalid payload size or checksum."},
        {"QORN-PAYLOAD-V1\nqorn\t\t" + digest + "\n", "Invalid payload size or checksum."},
        {"QORN-PAYLOAD-V1\nqorn\t1\t" + digest + "A\n", "Invalid payload size or checksum."},
        {"QORN-PAYLOAD-V1\nqorn\t1\t" + digest.substr(1) + "\n", "Invalid payload size or checksum."},
        {"QORN-PAYLOAD-V1\nqorn\t1\t" + digest + "\r\n", "Invalid payload size or checksum."},
        {"QORN-PAYLOAD-V1\ndata/local/game.iso\t1\t" + digest + "\n",
         "The installation manifest includes private user data."},
        {"QORN-PAYLOAD-V1\n..\\qorn\t1\t" + digest + "\n", "Invalid installation path."},
        {"QORN-PAYLOAD-V1\n/usr/bin/qorn\t1\t" + digest + "\n", "Invalid path in installation manifest."},
    };
    for (const auto& [text, message] : cases)
        EXPECT_EQ(refusal_of(text), message) << text;
}

TEST(PayloadManifest, BoundsAreItsSizeAndItsNumberOfEntries)
{
    std::string text = "QORN-PAYLOAD-V1\n";
    // The names f0 to f127 all differ, so these 128 entries test the count and not the handling of
    // duplicates.
    for (int i = 0; i < 128; ++i)
        text += "f" + std::to_string(i) + "\t1\t" + digest + "\n";
    EXPECT_EQ(parse_payload_manifest(bytes_of(text)).size(), 128u);
    // The 129th entry is well formed, so only the count can refuse it; the message is the same as
    // for a malformed entry.
    EXPECT_EQ(refusal_of(text + "extra\t1\t" + digest + "\n"), "Invalid payload entry.");

    // The name fills what the rest leaves: 16 bytes of header with its line feed, 3 for tab, size
    // and tab, 64 of digest and 1 line feed, so 262144 - 84 = 262060 characters.
    std::string long_name(262144 - 16 - 3 - 64 - 1, 'n');
    const std::string fits = "QORN-PAYLOAD-V1\n" + long_name + "\t1\t" + digest + "\n";
    ASSERT_EQ(fits.size(), 262144u);
    EXPECT_EQ(refusal_of(fits), "");
    // The added x would also be a malformed entry, so this message shows that the size is checked
    // before the entries are read.
    EXPECT_EQ(refusal_of(fits + "x"), "Installation manifest exceeds its size limit.");
}

TEST(PayloadManifest, MutantsAreReadOrRefusedWithTheReadersOwnMessages)
{
    // The seed must parse before it is mutated, or refusals of its mutants would say nothing about
    // the mutations.
    const std::vector<std::uint8_t> seed = test::seed_payload_manifest();
    ASSERT_EQ(test::check_payload_manifest_input(seed), "");
    const std::map<std::string, int> outcomes = test::run_mutants(
        seed, {0, 15, 16, 21, 23, 90}, 4000, 0x5E70A101,
        [](std::span<const std::uint8_t> bytes, const std::filesystem::path&) {
            return test::check_payload_manifest_input(bytes);
        },
        {"\t", "\n", "\r", "/", "\\", "..", ":", "data/", "Logs/", "18446744073709551616", "0"});
    // Outcomes are counted by message, the empty one standing for a manifest that was read.
    // Requiring these three keeps the run from passing when its mutants all end the same way.
    EXPECT_GT(outcomes.count(""), 0u) << test::describe(outcomes);
    EXPECT_GT(outcomes.count("Invalid payload size or checksum."), 0u) << test::describe(outcomes);
    EXPECT_GT(outcomes.count("Invalid payload entry."), 0u) << test::describe(outcomes);
}

} // namespace
} // namespace qorn::setup
