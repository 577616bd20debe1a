// The analysis of an entry set: its entry list, its limits and the reports it leaves, in
// this process and as the real program run on the inspection fixture.
#include "cli/analysis_set.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/analysis_entries.h"
#include "io/text.h"
#include "io/xbe.h"
#include "support/error_text.h"
#include "support/inspection_fixture.h"
#include "support/inspection_inputs.h"
#include "support/mutation.h"
#include "support/synthetic_target.h"
#include "support/temp_directory.h"
#include "tool_process.h"

namespace qorn::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using test::error_line;

std::vector<std::uint8_t> bytes_of(std::string_view text)
{
    return {text.begin(), text.end()};
}

TEST(AnalysisEntries, OneNumberPerLineWithBlankLinesAndLineEndsOfEitherKind)
{
    // The parser keeps the order and the repeated number; duplicates are dropped later, by the
    // command. Numbers may be decimal or hexadecimal, with the prefix in either case.
    EXPECT_EQ(parse_analysis_entries(bytes_of("0x11000\r\n\n70000\n\r\n0X11000")),
              (std::vector<std::uint32_t>{0x11000, 70000, 0x11000}));
    EXPECT_TRUE(parse_analysis_entries({}).empty());
    // Spaces are not trimmed, and only one carriage return goes with the line end, so a second one
    // stays in the number. The prefix is taken off before the digits are read, which is why the
    // second message shows the number without it.
    const struct {
        const char* list;
        const char* message;
    } refusals[] = {
        {" 0x11000\n", "Invalid unsigned number:  0x11000"},
        {"0x11000 \n", "Invalid unsigned number: 11000 "},
        {"1 2\n", "Invalid unsigned number: 1 2"},
        {"1\r\r\n", "Invalid unsigned number: 1\r"},
        {"# entry\n", "Invalid unsigned number: # entry"},
    };
    for (const auto& refusal : refusals)
        EXPECT_EQ(test::error_of([&] { parse_analysis_entries(bytes_of(refusal.list)); }), refusal.message)
            << refusal.list;
}

TEST(AnalysisEntries, MutantsAreReadOrRefusedAsNumbers)
{
    const std::vector<std::uint8_t> seed = test::seed_analysis_entries();
    // The seed itself has to be accepted, otherwise its mutants would say nothing about changes to
    // a good list.
    ASSERT_EQ(test::check_analysis_entries_input(seed), "");
    const std::map<std::string, int> outcomes = test::run_mutants(
        seed, {0, 2, 10, 11, 17}, 3000, 0x5EED0701, [](std::span<const std::uint8_t> bytes, const fs::path&) {
            return test::check_analysis_entries_input(bytes);
        });
    // The two outcomes are a list that was read and one that was refused as a number. Any other
    // ending would add a third key to the map.
    EXPECT_EQ(outcomes.size(), 2u) << test::describe(outcomes);
}

// An executable whose code is one return after another, so every address is an entry that
// analyses in one instruction.
class AnalysisSetLimits : public ::testing::Test {
protected:
    AnalysisSetLimits()
    {
        test::XbeBuilder builder;
        // 0xC3 is the x86 near return. The 256 bytes give valid entries from 0x11000 to 0x110FF,
        // more than the 65 that the largest list needs.
        builder.sections[0].data.assign(256, 0xC3);
        const test::BuiltXbe built = builder.build();
        built.write(folder / "returns.xbe");
        knowledge = test::knowledge_for_executable(built.bytes);
    }

    // Gives the error text, or an empty string on success. The output folder is named after the
    // count alone, so a count can succeed only once in a test: a second run would meet its own
    // reports.
    std::string run(std::uint32_t count, std::string_view limit)
    {
        std::string list;
        for (std::uint32_t i = 0; i < count; ++i)
            list += hex32(0x11000 + i) + "\n";
        test::write_file(folder / "entries.txt", list);
        const Xbe xbe = parse_xbe(folder / "returns.xbe");
        return test::error_of([&] {
            run_analyse_set_command(xbe, folder / "entries.txt", limit, folder / ("out-" + std::to_string(count)),
                                    knowledge);
        });
    }

    test::TempDirectory folder;
    TargetKnowledge knowledge;
};

TEST_F(AnalysisSetLimits, AtMost64EntriesAndAtMost131072InstructionsInAll)
{
    const std::string set = "Analysis set needs 1..64 entries and at most 131072 instructions";
    // 64 entries of 2048 instructions are exactly 131072, the largest total allowed.
    EXPECT_EQ(run(64, "2048"), "");
    EXPECT_EQ(test::paths_below(folder / "out-64").size(), 64u);
    // The total is only 65 here, so it is the number of entries that is refused.
    EXPECT_EQ(run(65, "1"), set);
    EXPECT_EQ(run(0, "1"), set);
    // 63 times 2081 is 131103, which is 31 too many although both the count and the limit are in
    // range.
    EXPECT_EQ(run(63, "2081"), set);
    EXPECT_EQ(run(1, "0"), "Instruction limit must be 1..8192 per function");
    EXPECT_EQ(run(1, "8193"), "Instruction limit must be 1..8192 per function");
    // Nothing is left after the prefix, so the number in the message is empty.
    EXPECT_EQ(run(1, "0x"), "Invalid unsigned number: ");
    EXPECT_FALSE(fs::exists(folder / "out-65"));
}

class AnalysisSetCommand : public ::testing::Test {
protected:
    // The path members are initialised before this body runs, so the fixture can be written to xbe
    // here.
    AnalysisSetCommand() { test::inspection_fixture_executable().write(xbe); }

    // Runs the real program with a state folder of its own, apart from the folder that holds
    // inputs and reports.
    test::ToolOutcome fixture(const std::vector<std::string>& arguments)
    {
        return test::run_fixture_tool(arguments, state.path());
    }

    test::TempDirectory state;
    test::TempDirectory folder;
    // The three paths are made from folder, which therefore has to be declared above them.
    const std::string xbe = (folder / "fixture.xbe").string();
    const std::string entries = (folder / "entries.txt").string();
    const std::string out = (folder / "reports").string();
};

TEST_F(AnalysisSetCommand, WritesOneReportPerEntryAndSaysWhichRanOutOfBudget)
{
    // The list names 0x11000 twice, with a blank line and mixed line ends between. Two entries and
    // two reports are expected, in the order of first appearance.
    test::write_file(entries, "0x11000\r\n\n0x11010\n0x11000\n");
    const test::ToolOutcome outcome = fixture({"analyse-set", xbe, entries, "64", out});
    ASSERT_EQ(outcome.exit_code, 0) << outcome.out;
    const ordered_json expected = {{"format", "qorn-analysis-set-v1"},
                                   {"sha256", test::sha256_text(test::inspection_fixture_executable().bytes)},
                                   {"entries",
                                    {{{"entry", "0x00011000"}, {"budget_exhausted", false}},
                                     {{"entry", "0x00011010"}, {"budget_exhausted", false}}}}};
    EXPECT_EQ(test::report_of(outcome), expected);
    EXPECT_EQ(test::paths_below(out), (std::vector<std::string>{"0x00011000.json", "0x00011010.json"}));
    const std::vector<std::uint8_t> report = test::read_file(out + "/0x00011000.json");
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(report.back(), '\n');
    const ordered_json analysis = ordered_json::parse(report);
    EXPECT_EQ(analysis["format"], "qorn-analysis-v1");
    EXPECT_EQ(analysis["entry"], "0x00011000");
    // The budget of 64 is well above these four instructions, so the entry is not reported as
    // exhausted.
    EXPECT_EQ(analysis["instruction_count"], 4);

    // A second run into the same folder stops before it analyses anything.
    const test::ToolOutcome again = fixture({"analyse-set", xbe, entries, "64", out});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_EQ(again.out, error_line("Analysis report already exists"));

    // One instruction is not enough for the entry's four.
    const test::ToolOutcome short_budget = fixture({"analyse-set", xbe, entries, "1", out + "-short"});
    // Running out of budget has an exit code of its own, 3, apart from the 1 of a refusal. The
    // reports are still written, one for each of the two entries.
    EXPECT_EQ(short_budget.exit_code, 3);
    EXPECT_EQ(test::report_of(short_budget)["entries"][0]["budget_exhausted"], true);
    EXPECT_EQ(test::paths_below(out + "-short").size(), 2u);
}

TEST_F(AnalysisSetCommand, RefusesBadListsBeforeAnyReportIsWritten)
{
    // The first list has a good entry before the bad one, so all entries must be checked before
    // the first report. The 4097 line breaks are one byte over 4 KiB and would otherwise count as
    // an empty list, so the size is checked first. In the last list 17 times 7711 is 131087, 15
    // over the total, while 7710 would still fit.
    const struct {
        std::string list;
        std::string limit;
        std::string out;
    } refusals[] = {
        {"0x11000\n0x12000\n", "64", error_line("Address is not executable code: 0x00012000")},
        {"\n\r\n", "64", error_line("Analysis set needs 1..64 entries and at most 131072 instructions")},
        {std::string(4097, '\n'), "64", error_line("Analysis entry list exceeds 4 KiB")},
        {"0x11000\n", "9000", error_line("Instruction limit must be 1..8192 per function")},
        {"0x11000\n0x11001\n0x11002\n0x11003\n0x11004\n0x11005\n0x11006\n0x11007\n0x11008\n0x11009\n"
         "0x1100A\n0x1100B\n0x1100C\n0x1100D\n0x1100E\n0x1100F\n0x11010\n",
         "7711", error_line("Analysis set needs 1..64 entries and at most 131072 instructions")},
    };
    for (const auto& refusal : refusals) {
        test::write_file(entries, refusal.list);
        // Every refusal uses the same output folder, so a report left by one of them would still
        // be there after the loop.
        const test::ToolOutcome outcome = fixture({"analyse-set", xbe, entries, refusal.limit, out});
        EXPECT_EQ(outcome.exit_code, 1) << refusal.list;
        EXPECT_EQ(outcome.out, refusal.out) << refusal.list;
    }
    // Not even an empty folder may remain after the five refusals.
    EXPECT_FALSE(fs::exists(out));
}

} // namespace
} // namespace qorn::cli
