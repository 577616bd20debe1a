/*
 * Checks the comparison of a tab-separated instruction index with the bytes decoded from an image,
 * through the report's JSON text and the exit code derived from it. Each test builds index text,
 * which the fixture writes to its temporary directory and passes on by path. Rows that merely
 * disagree are counted and listed in the report, while a bad header, a malformed row or knowledge
 * that does not belong to the image makes the call throw.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <stdexcept>

#include "fixture.h"
#include "recovery/commands.h"
#include "support/error_text.h"

namespace qorn::test {
namespace {

using recovery::verify_analysis_report;

const std::string header = "address\tbytes\tinstruction\tflow\n";

class VerifyAnalysis : public ::testing::Test {
protected:
    // Members are initialised in the order of declaration, and each of the next two is built from
    // the one before it, so the order must stay.
    TempDirectory directory;
    Xbe image = functions_image(directory);
    TargetKnowledge knowledge = knowledge_for(image);

    std::string run(const std::string& index) {
        write_file(directory / "index.tsv", index);
        return verify_analysis_report(image, directory / "index.tsv", knowledge);
    }
    std::string error_of(const std::string& index) {
        // The qualifier is needed: inside the class the plain name finds this member, which takes
        // a string. An empty result means that nothing was thrown.
        return test::error_of([&] { run(index); });
    }
    // Drops the format, result and hash fields. If the key were missing, find would give npos and
    // substr would throw.
    std::string tail(const std::string& report) {
        return report.substr(report.find(",\"instructions\""));
    }
};

TEST_F(VerifyAnalysis, ComparesEveryRowWithTheDecodedBytes) {
    // The rows also vary in form: a CRLF ending, short and zero-padded addresses, extra columns
    // and no final newline. The 9BDFE0 row spans the fwait at 0x00011300 and the two bytes after
    // it, so it counts as one instruction and one folded pair.
    const std::string index = header + "0x00011000\t55\tPUSH EBP\tfall\r\n" + "0x11001\t89E5\tMOV\tfall\n" +
                              "0x000000000011003\t8B4508\tMOV\tfall\textra\tcolumns\n" +
                              "0x00011300\t9BDFE0\tFNSTSW AX\tfall\n" + "0x00011303\tC3\tRET\tterminator";
    const std::string report = run(index);
    EXPECT_EQ(report, "{\"format\":\"qorn-analysis-check-v1\",\"passed\":true,\"sha256\":\"" + image.sha256 +
                          "\",\"instructions\":5,\"folded_wait_pairs\":1,\"failures\":0,\"first_issues\":[]}");
    EXPECT_EQ(recovery::report_exit_code(report), 0);

    // A lone fwait row matches as itself; lower-case bytes never match; a data address fails
    // its row without stopping the run.
    const std::string mixed = run(header + "0x00011300\t9B\tFWAIT\tfall\n" + "0x00011301\tdfe0\tFNSTSW\tfall\n" +
                                  "0x00011302\tE0\tX\tfall\n" + "0x00011303\tC3\tRET\tterminator\n" +
                                  "0x00040000\t00\tX\tfall\n");
    // Two of the five rows match, the FWAIT and the RET. The row at 0x00011302 starts on the
    // second byte of the FNSTSW, so it cannot match either.
    EXPECT_EQ(tail(mixed), R"(,"instructions":5,"folded_wait_pairs":0,"failures":3,"first_issues":[)"
                           R"({"address":"0x00011301","reason":"Instruction bytes or length differ"},)"
                           R"({"address":"0x00011302","reason":"Instruction bytes or length differ"},)"
                           R"({"address":"0x00040000","reason":"Address is not executable code: 0x00040000"}]})");
    EXPECT_EQ(recovery::report_exit_code(mixed), 3);
}

TEST_F(VerifyAnalysis, ListsTheFirstThirtyTwoIssues) {
    std::string index = header;
    for (std::uint32_t i = 0; i < 40; ++i) {
        index += fmt::format("0x{:08X}\tFF\tX\tfall\n", long_run + i);
    }
    const std::string report = run(index);
    EXPECT_NE(report.find(R"("instructions":40,"folded_wait_pairs":0,"failures":40,)"), std::string::npos);
    std::size_t issues = 0;
    // Starting again at one past the last hit keeps the search moving; each listed issue has one
    // such key.
    for (std::size_t at = report.find("\"reason\""); at != std::string::npos; at = report.find("\"reason\"", at + 1)) {
        ++issues;
    }
    EXPECT_EQ(issues, 32u);
    // The 32nd row is the last one listed, and the 33rd, at 0x00015820, adds only to the failure
    // count.
    EXPECT_NE(report.find("0x0001581F"), std::string::npos);
    EXPECT_EQ(report.find("0x00015820"), std::string::npos);

    // An index with a header and no rows is well formed, yet comparing nothing is not a pass.
    EXPECT_NE(run(header).find(R"("passed":false,)"), std::string::npos);
}

TEST_F(VerifyAnalysis, RefusesMalformedIndexes) {
    struct Case {
        std::string index;
        std::string message;
    };
    // Addresses must rise strictly, so a repeated one counts as unsorted, and they must fit 32
    // bits: 0x100011000 needs 33. A missing 0x prefix is reported as a malformed row, not as a bad
    // address.
    const std::vector<Case> cases = {
        {"", "Not a Ghidra instruction index"},
        {"address\tbytes\tinstruction\tflow \n", "Not a Ghidra instruction index"},
        {"bytes\taddress\tinstruction\tflow\n", "Not a Ghidra instruction index"},
        {header + "0x\t55\tX\tfall\n", "Invalid or unsorted instruction address"},
        {header + "00011000\t55\tX\tfall\n", "Malformed instruction index row"},
        {header + "\n", "Malformed instruction index row"},
        {header + "0x00011000\t55\n", "Malformed instruction index row"},
        {header + "0x00011000\t\n", "Malformed instruction index row"},
        {header + "0x00011000\t55\tX\n0x00011000\t89E5\tX\n", "Invalid or unsorted instruction address"},
        {header + "0x100011000\t55\tX\n", "Invalid or unsorted instruction address"},
        {header + "0x0001100G\t55\tX\n", "Invalid or unsorted instruction address"},
        {header + "0x00011000\t55\t" + std::string(4090, 'x') + "\n", "Instruction index exceeds comparison limits"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error_of(c.index), c.message) << c.index.substr(0, 80);
    }
    // Fourteen characters precede the filler, so this row is 4096 long without its newline and is
    // accepted; the table's filler of 4090 makes 4104 and is refused.
    EXPECT_EQ(error_of(header + "0x00011000\t55\t" + std::string(4082, 'x') + "\n"), "");
    try {
        // Called directly because the helper would write an index first. A file that cannot be
        // read gives the same message as a wrong header.
        verify_analysis_report(image, directory / "missing.tsv", knowledge);
        ADD_FAILURE();
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "Not a Ghidra instruction index");
    }
}

TEST_F(VerifyAnalysis, RunsOnlyOnTheSupportedExecutable) {
    // The index is valid but has no rows, so the refusal below depends on the knowledge alone.
    write_file(directory / "index.tsv", header);
    for (const TargetKnowledge& other : {synthetic_knowledge(), builtin_target_knowledge()}) {
        try {
            verify_analysis_report(image, directory / "index.tsv", other);
            ADD_FAILURE();
        } catch (const std::exception& error) {
            EXPECT_STREQ(error.what(), "Instruction comparison requires the supported executable");
        }
    }
}

} // namespace
} // namespace qorn::test
