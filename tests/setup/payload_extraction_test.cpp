// The payload's unpacking into a staging folder: only announced members of the announced
// size are written, each into a new file, and every announced file is then checked by size
// and digest.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "install/payload_extraction.h"
#include "support/cabinet_builder.h"
#include "support/error_text.h"
#include "support/mutation.h"
#include "support/setup_inputs.h"
#include "support/synthetic_target.h"
#include "support/temp_directory.h"

namespace qorn::setup {
namespace {

namespace fs = std::filesystem;

// Feeds cabinets and manifests made in memory to the unpacker and checks the files, the progress
// reports and the exact refusals. The fixture's extract parses the manifest, unpacks into a
// temporary staging folder and returns the failure's text, with an empty string for success.
// Reports are collected along the way and can also trigger a cancellation at a chosen point. The
// staging folder is not emptied between calls, so a test that unpacks repeatedly has to clear it
// itself.
std::vector<std::uint8_t> bytes_of(std::string_view text)
{
    return {text.begin(), text.end()};
}

class PayloadExtraction : public ::testing::Test {
protected:
    // Unpacks `cabinet` against the manifest text; the failure's message, or "".
    std::string extract(const std::vector<std::uint8_t>& cabinet, const std::vector<std::uint8_t>& manifest)
    {
        // The reports start anew with each call. The cancel flag and the staging folder do not:
        // once cancel is set, later calls in the same test see it too.
        reports.clear();
        return test::error_of([&] {
            // The manifest is parsed inside the guarded call, so a refusal by the parser comes
            // back as text just like one by the unpacker.
            extract_payload(staging.path(), parse_payload_manifest(manifest), cabinet, cancel,
                            [&](std::uint32_t percent, std::string_view phase) {
                                // The phase arrives as a view, so a string of its own is stored
                                // for the checks that run after the call has returned.
                                reports.emplace_back(percent, std::string(phase));
                                if (cancel_at_report != 0 && reports.size() == cancel_at_report)
                                    cancel = true;
                            });
        });
    }

    // Announces the members as they are given, apart from any cabinet. That lets a test keep a
    // true manifest and alter only the cabinet.
    std::vector<std::uint8_t> manifest_of(const std::vector<test::PayloadMember>& members)
    {
        std::string text = "QORN-PAYLOAD-V1\n";
        for (const test::PayloadMember& member : members)
            text += test::payload_manifest_line(member);
        return bytes_of(text);
    }

    test::TempDirectory staging;
    std::atomic<bool> cancel{false};
    // Counts from 1, and 0 means never. The flag is set from within the report, so the unpacker
    // meets it in the middle of its work.
    std::size_t cancel_at_report = 0;
    std::vector<std::pair<std::uint32_t, std::string>> reports;
};

TEST_F(PayloadExtraction, AnnouncedMembersAreWrittenCheckedAndTheProgramsMadeExecutable)
{
    const test::BuiltPayload payload = test::build_payload(test::sample_payload_members());
    ASSERT_EQ(extract(payload.cabinet, payload.manifest), "");
    for (const test::PayloadMember& member : test::sample_payload_members())
        EXPECT_EQ(test::read_file(staging / member.name), member.bytes) << member.name;
    struct stat info {};
    ASSERT_EQ(::stat((staging / "qorn").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    ASSERT_EQ(::stat((staging / "qorn-tool").c_str(), &info), 0);
    // For the second program only the execute bits are checked, and for the data file further down
    // that none of them is set.
    EXPECT_EQ(info.st_mode & 0111, 0111u);
    ASSERT_EQ(::stat((staging / "knowledge/supported_target.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0111, 0u);

    // Each member is reported at its start by its name as the installation spells it (the
    // cabinet's "\\" between folders is "/") and at its end; the share of bytes never goes back
    // and ends at 100.
    ASSERT_EQ(reports.size(), 10u);
    EXPECT_EQ(reports[0], (std::pair<std::uint32_t, std::string>{0, "Installing qorn"}));
    // Five members with two reports each make ten. Members 1 and 2 take indexes 0 to 3, so index 4
    // is the start of the third member and index 9 the end of the fifth.
    EXPECT_EQ(reports[4].second, "Installing knowledge/supported_target.json");
    EXPECT_EQ(reports[9], (std::pair<std::uint32_t, std::string>{100, "Installing application files"}));
    for (std::size_t i = 1; i < reports.size(); ++i)
        EXPECT_GE(reports[i].first, reports[i - 1].first);
}

TEST_F(PayloadExtraction, MembersMustBeAnnouncedByTheirExactNameAndSize)
{
    std::vector<test::PayloadMember> members = test::sample_payload_members();
    // Made from the unchanged members. Each case below alters the cabinet alone, so every refusal
    // comes from the difference between the two.
    const std::vector<std::uint8_t> manifest = manifest_of(members);
    struct Case {
        const char* what;
        test::CabinetBuilder cabinet;
        std::string message;
    };
    std::vector<Case> cases;
    // Builds a full cabinet and then lets the case change it. The builder computes the cabinet
    // from the changed members, so the container itself is well formed and only its contents are
    // at odds with the manifest.
    auto cabinet_of = [&](auto change) {
        test::CabinetBuilder cabinet;
        for (const test::PayloadMember& member : members)
            cabinet.add(member.name, member.bytes);
        change(cabinet);
        return cabinet;
    };
    cases.push_back({"a name in other letter case",
                     cabinet_of([](test::CabinetBuilder& c) { c.members[0].name = "Qorn"; }),
                     "Unexpected file in Setup payload."});
    cases.push_back({"a member that the manifest does not name",
                     cabinet_of([](test::CabinetBuilder& c) { c.add("extra.txt", {1}); }),
                     "Unexpected file in Setup payload."});
    cases.push_back({"a member of another size",
                     cabinet_of([](test::CabinetBuilder& c) { c.members[2].bytes.push_back('\n'); }),
                     "Unexpected file in Setup payload."});
    // Name and size are right both times, so the announcement check lets the second one through.
    // It fails because the file must not exist yet when it is created.
    cases.push_back({"a member held twice",
                     cabinet_of([&](test::CabinetBuilder& c) { c.add(members[0].name, members[0].bytes); }),
                     "Cannot create an application file (File exists)."});
    cases.push_back({"a member that climbs out of the folder",
                     cabinet_of([](test::CabinetBuilder& c) { c.members[0].name = "..\\..\\outside"; }),
                     "Invalid installation path."});
    cases.push_back({"an absolute member",
                     cabinet_of([](test::CabinetBuilder& c) { c.members[0].name = "/tmp/outside"; }),
                     "Invalid path in installation manifest."});
    cases.push_back({"a member among the player's data",
                     cabinet_of([](test::CabinetBuilder& c) { c.members[0].name = "data\\local\\settings.cfg"; }),
                     "The installation manifest includes private user data."});
    // Nothing goes wrong while unpacking, as no member is out of place. The gap shows only
    // afterwards, when each announced file is opened for its check.
    cases.push_back({"an announced member missing",
                     cabinet_of([](test::CabinetBuilder& c) { c.members.pop_back(); }),
                     "Cannot open " + (staging / "resources/deep/empty.txt").string()});
    // One bit differs and the length is the same, so the size check passes and the digest has to
    // catch it.
    cases.push_back({"a member whose bytes differ from its digest",
                     cabinet_of([](test::CabinetBuilder& c) { c.members[1].bytes[5] ^= 1; }),
                     "Installed file failed verification: qorn-tool"});
    cases.push_back({"a cabinet of a set", cabinet_of([](test::CabinetBuilder& c) { c.next_cabinet = true; }),
                     "Setup payload is incomplete."});
    cases.push_back({"a cabinet continued from another",
                     cabinet_of([](test::CabinetBuilder& c) { c.previous_cabinet = true; }),
                     "Setup payload is incomplete."});
    for (const Case& c : cases) {
        // Files written by the case before would otherwise make this one fail with "File exists"
        // instead of its own message.
        fs::remove_all(staging.path());
        fs::create_directory(staging.path());
        EXPECT_EQ(extract(c.cabinet.build(), manifest), c.message) << c.what;
    }
    // The separator is not part of a name: "/" in the cabinet matches as "\" does.
    fs::remove_all(staging.path());
    fs::create_directory(staging.path());
    EXPECT_EQ(extract(cabinet_of([](test::CabinetBuilder&) {}).build(), manifest), "");
}

TEST_F(PayloadExtraction, DamagedCabinetsAndImpossibleSizesAreRefused)
{
    const test::BuiltPayload payload = test::build_payload(test::sample_payload_members());
    std::vector<std::uint8_t> truncated = payload.cabinet;
    // Takes 1000 bytes off the end. The cabinet must be larger than that, or the unsigned size
    // would wrap.
    truncated.resize(truncated.size() - 1000);
    EXPECT_EQ(extract(truncated, payload.manifest).rfind("Cannot unpack the application (cabinet error ", 0), 0u);

    fs::remove_all(staging.path());
    fs::create_directory(staging.path());
    // Twenty bytes end within the cabinet's fixed header, which is 36 bytes long, so reading fails
    // before any member is known.
    std::vector<std::uint8_t> headless(payload.cabinet.begin(), payload.cabinet.begin() + 20);
    EXPECT_EQ(extract(headless, payload.manifest).rfind("Cannot unpack the application (cabinet error ", 0), 0u);

    // A member that declares more bytes than its folder holds.
    fs::remove_all(staging.path());
    fs::create_directory(staging.path());
    test::CabinetBuilder overlong;
    overlong.members.push_back({"qorn", bytes_of("abc"), 1000});
    // The manifest announces the same false size of 1000. The sizes agree, and the unpacker has to
    // notice that only three bytes are there.
    const std::string line = "qorn\t1000\t" + test::sha256_text(bytes_of("abc")) + "\n";
    EXPECT_EQ(extract(overlong.build(), bytes_of("QORN-PAYLOAD-V1\n" + line)).rfind("Cannot unpack the application (", 0),
              0u);

    // Sizes above 32 bits cannot be a cabinet member's; with 128 entries of such sizes the
    // progress would overflow 64 bits if it were counted so.
    fs::remove_all(staging.path());
    fs::create_directory(staging.path());
    std::string huge = "QORN-PAYLOAD-V1\n";
    // These 126 entries have no member in the cabinet. They are there to make the announced total
    // enormous; with the two entries below there are 128.
    for (int i = 0; i < 126; ++i)
        huge += "big" + std::to_string(i) + "\t18446744073709551615\t" + std::string(64, 'A') + "\n";
    huge += test::payload_manifest_line({"qorn", bytes_of("abc")});
    // 4294967296 is 2 to the power of 32, the first size that no longer fits into 32 bits.
    huge += "qorn-tool\t4294967296\t" + std::string(64, 'A') + "\n";
    test::CabinetBuilder small;
    small.add("qorn", bytes_of("abc"));
    small.add("qorn-tool", bytes_of("x"));
    EXPECT_EQ(extract(small.build(), bytes_of(huge)), "Unexpected file in Setup payload.");
    // Both reports belong to qorn, its start and its end. qorn-tool is refused before its start is
    // reported. Three bytes of such a total are still 0 percent.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1], (std::pair<std::uint32_t, std::string>{0, "Installing application files"}));
    // Multiplying this value by 100 in 64 bits would overflow. The other two lines are the plain
    // case, 3 of 4 giving 75, and an empty total, which counts as finished and must not lead to a
    // division by zero.
    EXPECT_EQ(progress_percent(18446744073709551615u, 18446744073709551615u), 100u);
    EXPECT_EQ(progress_percent(3, 4), 75u);
    EXPECT_EQ(progress_percent(0, 0), 100u);
}

TEST_F(PayloadExtraction, CancellationStopsAtTheNextMemberWithItsOwnMessage)
{
    const test::BuiltPayload payload = test::build_payload(test::sample_payload_members());
    // The first member takes reports one and two, so the third is the start of qorn-tool. Its end
    // is no longer reported, and the member after it leaves no file.
    cancel_at_report = 3;
    EXPECT_EQ(extract(payload.cabinet, payload.manifest),
              "Installation cancelled. Your original game image and saved games were kept.");
    EXPECT_EQ(reports.size(), 3u);
    EXPECT_FALSE(fs::exists(staging / "knowledge/supported_target.json"));
}

TEST_F(PayloadExtraction, MutantsAreUnpackedOrRefusedWithTheReadersOwnMessages)
{
    const std::vector<std::uint8_t> seed = test::seed_payload_cabinet();
    // The unchanged cabinet has to be accepted first, or the outcomes of its mutants would say
    // nothing.
    ASSERT_EQ(test::check_payload_cabinet_input(seed), "");
    // The header's size, counts and flags, the folder record, the first member records and
    // the first data block.
    const std::map<std::string, int> outcomes = test::run_mutants(
        seed, {8, 16, 24, 26, 28, 30, 36, 40, 42, 44, 48, 52, 60, 61, 70, 90, 200}, 1500, 0x5E70CAB1,
        [](std::span<const std::uint8_t> bytes, const std::filesystem::path&) {
            return test::check_payload_cabinet_input(bytes);
        });
    // The outcomes are counted by message, with "" for a mutant that unpacked. At least one has to
    // be accepted and at least one refused by the cabinet reader; otherwise the changes would be
    // hitting only bytes that do not matter, or breaking everything alike.
    EXPECT_GT(outcomes.count(""), 0u) << test::describe(outcomes);
    EXPECT_TRUE(std::any_of(outcomes.begin(), outcomes.end(),
                            [](const auto& outcome) { return outcome.first.starts_with("Cannot unpack the application ("); }))
        << test::describe(outcomes);
}

} // namespace
} // namespace qorn::setup
