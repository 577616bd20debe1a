// The probe's recipe: its words, each command and its operands, the limits in front of every
// command, and the records and counts that a run or a failure leaves in the report.
#include "checks/processor/cpu_probe.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fmt/format.h>

#include "checks/processor/original_routines.h"
#include "io/text.h"
#include "support/probe_fixture.h"
#include "support/error_text.h"
#include "support/synthetic_target.h"

namespace qorn::test {
namespace {

// The report's "error" and "line" texts, for the tables below.
std::string outcome_of(const std::string& report)
{
    // The cut relies on the report's order of line, error and eip. Records also have a line field,
    // but theirs follows an opening brace and not a comma, so the search finds the one of the
    // whole run. For `,"line":1,"error":"X","eip":` the result is `"line":1,"error":"X"`.
    const std::size_t line = report.find(",\"line\":");
    const std::size_t eip = report.find(",\"eip\":");
    return report.substr(line + 1, eip - line - 1);
}

// Builds the text that outcome_of() cuts from a report, so the two can be compared directly. The
// quotes around the error come from json_escape, which is why the format has none.
std::string failure(const std::string& error, std::uint32_t line)
{
    return fmt::format("\"line\":{},\"error\":{}", line, json_escape(error));
}

std::string lines(const std::string& line, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += line + "\n";
    return text;
}

// Adds no separator, so a caller puts the space into the word itself, as in " 1" repeated for
// arguments.
std::string words(const std::string& word, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += word;
    return text;
}

TEST(ProbeWords, AreUnsignedDecimalOrHexadecimalNumbers)
{
    // Both spellings of the hexadecimal prefix count, leading zeros are allowed, and the largest
    // value of 32 bits is reached in either base.
    const std::pair<const char*, std::uint32_t> accepted[] = {
        {"0", 0}, {"007", 7}, {"0XFF", 255}, {"0xff", 255}, {"4294967295", 0xFFFFFFFF}, {"0xFFFFFFFF", 0xFFFFFFFF},
    };
    for (const auto& [word, value] : accepted)
        EXPECT_EQ(checks::parse_probe_word(word), value) << word;
    // 4294967296 is one more than 32 bits hold and must be refused instead of wrapping to 0. The
    // message repeats the word as given, with its sign or leading space.
    for (const char* word : {"0x", "-1", "+1", "1e3", "0x1G", "4294967296", "0x100000000", "12a", " 1"})
        EXPECT_EQ(error_of([&] { checks::parse_probe_word(word); }), std::string("Invalid CPU probe word: ") + word);
}

TEST(ProbeRecipe, EachCommandRefusesWhatItsOperandsDoNotAllow)
{
    ProbeFixture probe;
    // The operands of step are the bits of floats. 0x40000001 is the first value above 2.0,
    // 0x80000000 is minus zero, 0x7F800000 is infinity, 0x7FC00000 is not a number and 0xBF800000
    // is -1.0; none of them will do as the first operand. The second must stay below 1.0, which is
    // 0x3F800000, and the third is 0 or 1.
    const std::pair<std::string, std::string> cases[] = {
        {"reg eip 1", "Unknown CPU probe register"},
        {"reg eflags 1", "Unknown CPU probe register"},
        {"reg mxcsr 0x10000", "Unknown CPU probe register"},
        {"reg ultrawide 2", "Unknown CPU probe register"},
        {"reg eax", "Missing CPU probe operand"},
        {"reg eax 1 2", "Unexpected CPU probe operand"},
        {"reg eax -1", "Invalid CPU probe word: -1"},
        {"xmm 8 1 2 3 4", "Invalid CPU probe XMM index"},
        {"xmm 7 1 2 3", "Missing CPU probe operand"},
        {"step 0x40000001 0 1", "Invalid CPU probe timestep"},
        {"step 0 0 1", "Invalid CPU probe timestep"},
        {"step 0x80000000 0 1", "Invalid CPU probe timestep"},
        {"step 0x7F800000 0 1", "Invalid CPU probe timestep"},
        {"step 0x7FC00000 0 1", "Invalid CPU probe timestep"},
        {"step 0xBF800000 0 1", "Invalid CPU probe timestep"},
        {"step 0x3F800000 0x3F800000 0", "Invalid CPU probe timestep"},
        {"step 0x3F800000 0xBF800000 0", "Invalid CPU probe timestep"},
        {"step 0x3F800000 0 2", "Invalid CPU probe timestep"},
        {"frobnicate 1", "Unknown CPU probe command: frobnicate"},
        {"write32 0x10000000 1", "Guest memory access at 0x10000000, 4 bytes, outside the mapped regions"},
        {"read 0 4097", "CPU probe read limit exceeded"},
        {"read 0x03FFFFFF 2", "Guest memory access at 0x03FFFFFF, 2 bytes, outside the mapped regions"},
        {"load 0x1000", "Missing CPU probe asset path"},
        {"load 0x1000 \"unterminated", "Missing CPU probe asset path"},
        {"call 0x00011000 0 0x00F00000", "CPU probe execution limit exceeded"},
        {"call 0x00011000 1000001 0x00F00000", "CPU probe execution limit exceeded"},
        {"call 0x00012000 1 0x00F00000", "Address is not executable code: 0x00012000"},
        {"call-until 0x00011020 0 1 0x00F00000", "CPU probe breakpoint is zero"},
        {"call-until 0x00011020 0x00010000 1 0x00F00000", "Address is not executable code: 0x00010000"},
        {"call 0x00011000 1 0x00F00000" + words(" 1", 33), "CPU probe argument limit exceeded"},
        {"call 0x00011010 5 0x00F00000", "Native boundary at 0x00011010: execution diagnostic budget exhausted"},
        {"call-until 0x00011010 0x00011030 3 0x00F00000",
         "Native boundary at 0x00011010: execution diagnostic budget exhausted"},
        {"call-until 0x00011000 0x00011020 100 0x00F00000", "CPU probe routine missed its requested return or breakpoint"},
        {"call 0x00011050 100 0x00F00000", "CPU probe routine missed its requested return or breakpoint"},
    };
    for (const auto& [recipe, error] : cases)
        EXPECT_EQ(outcome_of(probe.run(recipe)), failure(error, 1)) << recipe;
}

TEST(ProbeRecipe, AcceptsTheEdgesOfEveryRange)
{
    ProbeFixture probe;
    std::string arguments;
    // 32 arguments are the most a call takes; the table above refuses 33.
    for (int i = 0; i < 32; ++i)
        arguments += " " + std::to_string(i);
    // Counterparts of the refusals above: 2.0 exactly, the largest float below 1.0, the smallest
    // positive float, and minus zero, which is fine as the second operand though not as the first.
    // A read of zero bytes passes even just past the end of RAM, because it touches nothing.
    const std::string recipe = "step 0x40000000 0x3F7FFFFF 1\n"
                               "step 0x00000001 0x80000000 0\n"
                               "reg mxcsr 0xFFFF\n"
                               "reg ultrawide 1\n"
                               "reg unlimited_render_distance 0\n"
                               "  # a comment\n"
                               "\t\r\n"
                               "read 0x03FFFFFF 1\n"
                               "read 0x04000000 0\n"
                               "call 0x00011000 1000000 0x00F00000" + arguments + "\n";
    const std::string report = probe.run(recipe);
    EXPECT_NE(report.find("\"passed\":true"), std::string::npos) << report;
    EXPECT_NE(report.find("\"line\":10,"), std::string::npos) << report;
}

TEST(ProbeRecipe, ARunReportsEveryRecordInRecipeOrder)
{
    ProbeFixture probe;
    // The space in the name makes the quotes in the recipe's load line necessary.
    write_file(probe.folder / "asset one.bin", std::string_view("\x01\x02\x03\x04\x05", 5));
    const std::string recipe = "# set up\n"
                               "reg eax 0x10\n"
                               "write32 0x00100000 0xAABBCCDD\n"
                               "read 0x00100000 4\n"
                               "read 0x00100000 0\n"
                               "load 0x00200000 \"asset one.bin\"\n"
                               "call 0x00011000 100 0x00F00000 2 3\n"
                               "call-until 0x00011020 0x00011030 100 0x00F00000\n"
                               "reset\n"
                               "read 0x00100000 4\n"
                               "read 0x80200000 2\n";
    const std::string digest = sha256_text(std::vector<std::uint8_t>(recipe.begin(), recipe.end()));
    const std::string asset_digest = sha256_text(std::vector<std::uint8_t>{1, 2, 3, 4, 5});
    const std::string asset = path_to_utf8(probe.folder / "asset one.bin");
    const std::string registers_after_add =
        "\"0x00000005\",\"0x00000000\",\"0x00000000\",\"0x00000000\",\"0x00F00004\",\"0x00000000\",\"0x00000000\","
        "\"0x00000000\"";
    // Stopped at the breakpoint, the routine has not returned, so esp is still 0x00F00000.
    const std::string registers_at_stop =
        "\"0x00000005\",\"0x00000000\",\"0x00000000\",\"0x00000000\",\"0x00F00000\",\"0x00000000\",\"0x00000000\","
        "\"0x00000000\"";
    // The whole report is compared, so a changed field order or number format fails here. The reg,
    // write32 and reset lines leave no record. The reset clears the written word and the loaded
    // asset, as the last two reads show, but not the counts of calls and loaded bytes.
    EXPECT_EQ(probe.run(recipe),
              "{\"format\":\"qorn-cpu-probe-v1\",\"passed\":true,\"source_sha256\":\"" + probe.xbe->sha256
                  + "\",\"snapshot_sha256\":\"\",\"virtual_snapshot_sha256\":\"\",\"virtual_snapshot_bytes\":0,"
                    "\"recipe_sha256\":\"" + digest + "\",\"calls\":2,\"loaded_bytes\":5,\"line\":11,\"error\":\"\","
                    "\"eip\":\"0x00000000\",\"trap\":null,\"records\":["
                    "{\"line\":4,\"address\":\"0x00100000\",\"bytes\":\"DDCCBBAA\"},"
                    "{\"line\":5,\"address\":\"0x00100000\",\"bytes\":\"\"},"
                    "{\"line\":6,\"load\":" + json_escape(asset) + ",\"address\":\"0x00200000\",\"size\":5,\"sha256\":\""
                  + asset_digest + "\"},"
                    "{\"line\":7,\"entry\":\"0x00011000\",\"checkpoints\":2,\"returned\":true,\"breakpoint\":"
                    "\"0x00000000\",\"registers\":[" + registers_after_add + "],\"flags\":\"0x00000246\"},"
                    "{\"line\":8,\"entry\":\"0x00011020\",\"checkpoints\":1,\"returned\":false,\"breakpoint\":"
                    "\"0x00011030\",\"registers\":[" + registers_at_stop + "],\"flags\":\"0x00000246\"},"
                    "{\"line\":10,\"address\":\"0x00100000\",\"bytes\":\"00000000\"},"
                    "{\"line\":11,\"address\":\"0x80200000\",\"bytes\":\"0000\"}]}");
}

TEST(ProbeRecipe, AFailingLineReportsTheCountsOfTheLinesBeforeIt)
{
    ProbeFixture probe;
    write_file(probe.folder / "asset.bin", std::string_view("abc"));
    const std::string report = probe.run("load 0x00200000 asset.bin\n"
                                         "call 0x00011000 100 0x00F00000 1 1\n"
                                         "read 0x00200000 3\n"
                                         "load 0x00200000 asset.bin\n"
                                         "call 0x00011010 50 0x00F00000\n"
                                         "read 0x00200000 1\n");
    EXPECT_NE(report.find("\"passed\":false"), std::string::npos);
    EXPECT_NE(report.find("\"calls\":1,\"loaded_bytes\":6,\"line\":5,\"error\":\"Native boundary at 0x00011010: "
                          "execution diagnostic budget exhausted\",\"eip\":\"0x00011010\",\"trap\":null"),
              std::string::npos)
        << report;
    // The failing line adds no record; the earlier ones stay.
    EXPECT_NE(report.find("{\"line\":4,\"load\""), std::string::npos) << report;
    EXPECT_EQ(report.find("{\"line\":5,"), std::string::npos) << report;
}

TEST(ProbeRecipe, AGuestExceptionIsReportedAsATrapObject)
{
    ProbeFixture probe;
    // ebx gets a value of its own so that the trap's register list shows both that it was carried
    // into the guest and where it stands.
    const std::string report = probe.run("reg ebx 0x33\ncall 0x00011040 100 0x00F00000\n");
    // Vector 0 is the processor's divide error. The address is that of the faulting instruction
    // and the resume address lies two bytes further, while the report's eip stays at the routine's
    // entry. esp has not moved, as nothing returned.
    const std::string trap = "\"trap\":{\"vector\":0,\"address\":\"0x00011042\",\"resume\":\"0x00011044\",\"flags\":"
                             "\"0x00000202\",\"registers\":[\"0x00000007\",\"0x00000000\",\"0x00000000\","
                             "\"0x00000033\",\"0x00F00000\",\"0x00000000\",\"0x00000000\",\"0x00000000\"]}";
    EXPECT_NE(report.find("\"line\":2,\"error\":\"Guest exception 0 at 0x00011042\",\"eip\":\"0x00011040\"," + trap),
              std::string::npos)
        << report;
}

TEST(ProbeRecipe, TheLimitsOfWholeRunsHoldAcrossLines)
{
    ProbeFixture probe;
    EXPECT_EQ(outcome_of(probe.run(lines("read 0 4096", 257))), failure("CPU probe read limit exceeded", 257));
    // What counts is the budget asked for and not the steps taken: this routine needs two
    // checkpoints, yet 16 calls of 1,000,000 use up the run's allowance.
    EXPECT_EQ(outcome_of(probe.run(lines("call 0x00011000 1000000 0x00F00000", 17))),
              failure("CPU probe execution limit exceeded", 17));
    // Short lines, so that 4,097 calls fit in the recipe's 64 KiB.
    EXPECT_EQ(outcome_of(probe.run(lines("call 69632 2 0", 4097))),
              failure("CPU probe execution limit exceeded", 4097));
    EXPECT_EQ(outcome_of(probe.run(lines("# note", 8192))), "\"line\":8192,\"error\":\"\"");
    EXPECT_EQ(outcome_of(probe.run(lines("", 8192) + "reg eax 1\n")), failure("CPU probe command limit exceeded", 8193));

    std::string asset(0x100000, 'x');
    write_file(probe.folder / "mebibyte.bin", asset);
    // Loading the same file to the same address counts anew each time: eight mebibytes are allowed
    // and the ninth load fails.
    EXPECT_EQ(outcome_of(probe.run(lines("load 0x00200000 mebibyte.bin", 9))),
              failure("CPU probe asset load limit exceeded", 9));
    // A single asset has limits of its own, whatever the run has loaded: one byte over a mebibyte
    // is too much, and an empty file is refused with the same message.
    write_file(probe.folder / "too large.bin", asset + "x");
    write_file(probe.folder / "empty.bin", std::string_view());
    EXPECT_EQ(outcome_of(probe.run("load 0x00200000 \"too large.bin\"")), failure("CPU probe asset load limit exceeded", 1));
    EXPECT_EQ(outcome_of(probe.run("load 0x00200000 empty.bin")), failure("CPU probe asset load limit exceeded", 1));
}

TEST(ProbeRecipe, AnAssetMustBeARegularFile)
{
    ProbeFixture probe;
    const std::filesystem::path pipe = probe.folder / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // There is no time limit here, so a probe that waited for the pipe's writer would hang this
    // test.
    EXPECT_EQ(outcome_of(probe.run("load 0x00200000 " + path_to_utf8(pipe))),
              failure(path_to_utf8(pipe) + " is not a regular file", 1));
    EXPECT_EQ(outcome_of(probe.run("load 0x00200000 /dev/zero")), failure("/dev/zero is not a regular file", 1));
    const std::filesystem::path directory = probe.folder / "folder";
    std::filesystem::create_directory(directory);
    // A relative name is looked up in the fixture's folder, where the recipe is, and an absolute
    // one is taken as it stands. A folder has a message of its own.
    EXPECT_EQ(outcome_of(probe.run("load 0x00200000 folder")),
              failure(path_to_utf8(directory) + " is a folder, not a file", 1));
    EXPECT_EQ(outcome_of(probe.run("load 0x00200000 missing.bin")),
              failure("Cannot open " + path_to_utf8(probe.folder / "missing.bin"), 1));
}

TEST(ProbeRecipe, ResetReturnsMemoryRegistersAndFramePacingToTheCapture)
{
    ProbeFixture probe;
    // This test uses the probe directly and not through the command, so it saves the pacing itself
    // and puts it back at the end.
    const FrameStep before = frame_step;
    const std::uint64_t steps = logic_frames;
    checks::CpuProbe run(*probe.xbe, probe.capture(), probe.recipe("write32 0x00100000 1\nreg ecx 9\nstep 0x3F000000 "
                                                                   "0x3E800000 1\nwrite32 0x80100004 2\nreset\n"),
                         probe.knowledge, probe.functions);
    // Interpreting the lines on the probe's state leaves that state open to inspection, which a
    // report would not allow.
    checks::interpret_recipe(run.state(), "write32 0x00100000 1\nreg ecx 9\nstep 0x3F000000 0x3E800000 1\nreset\n");
    checks::ProbeState& state = run.state();
    // 0x5A is the capture's own byte, which the write of 1 had replaced.
    EXPECT_EQ(state.memory->load<std::uint32_t>(0x00100000), 0x5Au);
    EXPECT_EQ(state.cpu.registers[ecx], 0u);
    // A reset that cleared the whole processor state would lose this clock callback, and guest
    // code could no longer read the time stamp through it.
    EXPECT_EQ(state.cpu.clock->read, &checks::read_guest_time_stamp);
    EXPECT_EQ(frame_step.delta, 1.0f);
    // The pacing is back at a delta of 1.0, but the count of logic frames ends one above where it
    // began.
    EXPECT_EQ(logic_frames, steps + 1);
    frame_step = before;
}

} // namespace
} // namespace qorn::test
