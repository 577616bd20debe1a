// Checkpoints with a budget, a breakpoint and the ring of recent addresses, the periodic hook,
// and the call trace with its report.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cpu.h"
#include "runtime/fixtures.h"
#include "support/temp_directory.h"

namespace qorn {
namespace {

using test::HostBlock;

// Runs one checkpoint and hands back the text of the NativeBoundary it throws. The address carried
// by the exception is checked here, so callers compare only the text. A checkpoint that returns
// normally yields "(no boundary)", which turns a missing stop into a plain text mismatch; other
// exception types pass through to the test.
std::string boundary_of(Cpu& cpu, std::uint32_t address)
{
    try {
        checkpoint(cpu, address);
    } catch (const NativeBoundary& boundary) {
        EXPECT_EQ(boundary.address, address);
        return boundary.what();
    }
    return "(no boundary)";
}

TEST(Checkpoint, BudgetLetsExactlyItsCountPass)
{
    Cpu cpu;
    ExecutionDiagnostics diagnostics;
    diagnostics.budget = 3;
    diagnostics.breakpoint_count = 1;
    attach_diagnostics(cpu, diagnostics);
    for (std::uint32_t address : {0x1000U, 0x2000U, 0x3000U}) {
        checkpoint(cpu, address);
        EXPECT_EQ(cpu.eip, address);
    }
    // Three passes have used up the budget of 3, so the fourth call throws. By then eip already
    // names the refused address, while the count stays at 3 and slot 3 of the ring stays empty: a
    // refused checkpoint moves eip but is not recorded.
    EXPECT_EQ(boundary_of(cpu, 0x4000),
              "Native boundary at 0x00004000: execution diagnostic budget exhausted");
    EXPECT_EQ(cpu.eip, 0x4000U);
    EXPECT_EQ(diagnostics.checkpoints, 3U);
    EXPECT_EQ(diagnostics.recent[0], 0x1000U);
    EXPECT_EQ(diagnostics.recent[1], 0x2000U);
    EXPECT_EQ(diagnostics.recent[2], 0x3000U);
    EXPECT_EQ(diagnostics.recent[3], 0U);
}

TEST(Checkpoint, BreakpointFiresAtItsCountWithoutConsumingBudget)
{
    Cpu cpu;
    ExecutionDiagnostics diagnostics;
    diagnostics.budget = 10;
    diagnostics.breakpoint = 0x5000;
    diagnostics.breakpoint_count = 2;
    attach_diagnostics(cpu, diagnostics);
    // The breakpoint count falls only on a matching address: the first 0x5000 passes, 0x5004 does
    // not match, and the second 0x5000 fires. Two checkpoints passed, so the budget goes from 10
    // to 8 and the ring holds two entries.
    checkpoint(cpu, 0x5000);
    checkpoint(cpu, 0x5004);
    EXPECT_EQ(boundary_of(cpu, 0x5000),
              "Native boundary at 0x00005000: execution diagnostic breakpoint reached");
    EXPECT_EQ(diagnostics.budget, 8U);
    EXPECT_EQ(diagnostics.checkpoints, 2U);
    EXPECT_EQ(diagnostics.recent[2], 0U);

    // The breakpoint test comes first, also with the budget spent.
    diagnostics.budget = 0;
    // Armed for the very next hit. Both stops are now due at once, and the text tells which of
    // them was tested first.
    diagnostics.breakpoint_count = 1;
    EXPECT_EQ(boundary_of(cpu, 0x5000),
              "Native boundary at 0x00005000: execution diagnostic breakpoint reached");
}

TEST(Checkpoint, RingKeepsTheLast64Addresses)
{
    Cpu cpu;
    ExecutionDiagnostics diagnostics;
    // The largest 64-bit count, so the budget cannot end the loop below.
    diagnostics.budget = ~std::uint64_t{0};
    diagnostics.breakpoint_count = 1;
    attach_diagnostics(cpu, diagnostics);
    for (std::uint32_t k = 0; k < 70; ++k) {
        checkpoint(cpu, 0x10000 + k);
    }
    // Address number k goes to slot k % 64. Number 69 has therefore replaced number 5 in slot 5,
    // while slot 6 still holds number 6, the oldest one kept.
    EXPECT_EQ(diagnostics.recent[5], 0x10000U + 69);
    EXPECT_EQ(diagnostics.recent[6], 0x10000U + 6);
}

// The hook receives nothing but the Cpu, so its calls are counted in a global, which a test has to
// clear before use.
int hook_calls = 0;
void count_hook(Cpu& cpu)
{
    ++hook_calls;
    EXPECT_EQ(cpu.checkpoint_countdown, 1024U) << "restored before the hook runs";
}

TEST(Checkpoint, ExpiredCountdownRunsTheHookOnce)
{
    Cpu cpu;
    cpu.checkpoint_hook = count_hook;
    // Zero means that the hook is due at the next checkpoint.
    cpu.checkpoint_countdown = 0;
    hook_calls = 0;
    checkpoint(cpu, 0x100);
    checkpoint(cpu, 0x104);
    // The first checkpoint reloads the countdown and runs the hook. The second finds 1024 and does
    // neither; it does not lower the countdown either, which still reads 1024 below.
    EXPECT_EQ(hook_calls, 1);
    EXPECT_EQ(cpu.checkpoint_countdown, 1024U);
}

// Maps 64 MiB of zeroed RAM at guest address 0, so a word that no test stored reads as 0. The
// memory member takes its span from ram and must stay declared after it. The trace is shared by
// the whole process, hence the reset on both sides of each test.
struct CallTraceTest : ::testing::Test {
    HostBlock ram{test::guest_ram_size};
    Memory memory{0, ram.span()};
    Cpu cpu;

    void SetUp() override { reset_call_trace(); }
    void TearDown() override { reset_call_trace(); }
};

// Compares the whole text, which pins the order of the fields and the absence of white space as
// well as the values.
TEST_F(CallTraceTest, EmptyTraceIsTheHeaderAlone)
{
    EXPECT_EQ(write_call_trace("ABCD"),
              "{\"format\":\"qorn-call-trace-v1\",\"ui_draw_calls\":{\"intermediate\":0,"
              "\"logic\":0},\"executable_sha256\":\"ABCD\",\"exhaustive\":false,"
              "\"dropped_calls\":0,\"calls\":[]}");
}

TEST_F(CallTraceTest, RecordsFirstVisitAndCountsRepeats)
{
    cpu.eip = 0x00012340;
    cpu.registers[eax] = 0x0000FFFF; // below the traced range
    cpu.registers[ecx] = 0x03FFFFF0; // the last 16 bytes of RAM
    cpu.registers[edx] = 0x03FFFFF1; // would pass the end
    cpu.registers[ebx] = 0x00010000;
    cpu.registers[esp] = 0x00020000;
    memory.store<std::uint32_t>(0x03FFFFF0, 0xC0FFEE01);
    memory.store<std::uint32_t>(0x03FFFFFC, 0xC0FFEE04);
    memory.store<std::uint32_t>(0x00010000, 0xB0000001);
    memory.store<std::uint32_t>(0x0000FFFC, 0xDEAD);
    // Eight different words from esp upwards, so that each stack slot can be told from its
    // neighbours.
    for (std::uint32_t i = 0; i < 8; ++i) {
        memory.store<std::uint32_t>(0x00020000 + 4 * i, 0x5000 + i);
    }
    record_call(cpu, memory, 0x00400000);
    // Changed between two calls with the same site and target: the record must keep the old value
    // and only raise its visit count.
    cpu.registers[eax] = 0x77777777;
    record_call(cpu, memory, 0x00400000);

    ASSERT_EQ(call_trace.records.size(), 1U);
    const CallRecord& record = call_trace.records.begin()->second;
    EXPECT_EQ(record.visits, 2U);
    EXPECT_EQ(record.registers[register_number(eax)], 0x0000FFFFU) << "registers of the first visit";
    // A read at 0xFFFF would give 0x00000100, made of the zero top byte of the word at 0xFFFC and
    // the low bytes of 0xB0000001. Zero therefore shows that the pointer was left alone.
    EXPECT_EQ(record.pointees[register_number(eax)][0], 0U);
    EXPECT_EQ(record.pointees[register_number(ecx)][0], 0xC0FFEE01U);
    EXPECT_EQ(record.pointees[register_number(ecx)][3], 0xC0FFEE04U);
    // Sixteen bytes from 0x03FFFFF1 would end at 0x04000001, one past the end of RAM; those from
    // ecx end exactly at 0x04000000 and are read.
    EXPECT_EQ(record.pointees[register_number(edx)][0], 0U);
    EXPECT_EQ(record.pointees[register_number(ebx)][0], 0xB0000001U);
    EXPECT_EQ(record.stack[7], 0x5007U);
    EXPECT_EQ(record.pointees[register_number(esp)][3], 0x5003U);

    // A stack whose 32 bytes pass the end of RAM is not read.
    cpu.registers[esp] = 0x03FFFFF0;
    record_call(cpu, memory, 0x00400004);
    // The 32 bytes would end at 0x04000010. The word at esp itself is 0xC0FFEE01, so a zero here
    // means that the stack is skipped as a whole, not cut at the end of RAM.
    EXPECT_EQ(call_trace.records.at({0x00012340, 0x00400004}).stack[0], 0U);
}

TEST_F(CallTraceTest, KeepsAtMost4096RecordsAndCountsTheRest)
{
    // Each pass has a new site and so needs a new record; number 4097 finds the table full.
    for (std::uint32_t i = 0; i < 4097; ++i) {
        cpu.eip = 0x1000 + i;
        record_call(cpu, memory, 0x2000);
    }
    EXPECT_EQ(call_trace.records.size(), 4096U);
    EXPECT_EQ(call_trace.dropped_calls, 1U);
    // A full table still counts visits to the pairs it already holds, and such a visit is not a
    // dropped call.
    cpu.eip = 0x1000;
    record_call(cpu, memory, 0x2000);
    EXPECT_EQ(call_trace.records.at({0x1000, 0x2000}).visits, 2U);
    EXPECT_EQ(call_trace.dropped_calls, 1U);
}

TEST_F(CallTraceTest, ReportListsRecordsInKeyOrderWithHexWords)
{
    cpu.registers[esp] = 0x20000;
    memory.store<std::uint32_t>(0x20000, 0xABCDEF01);
    // Recorded out of order on purpose: the report must sort by site, then by target, giving
    // 0x200/0x10, 0x200/0x30 and 0x300/0x20.
    cpu.eip = 0x300;
    record_call(cpu, memory, 0x20);
    cpu.eip = 0x200;
    record_call(cpu, memory, 0x30);
    cpu.eip = 0x200;
    record_call(cpu, memory, 0x10);
    // The logic flag picks the counter: one draw goes to intermediate, the next two to logic.
    // Draws add no entry to the list of calls, which stays at three.
    frame_step.logic = false;
    trace_ui_draw(cpu, memory);
    frame_step.logic = true;
    trace_ui_draw(cpu, memory);
    trace_ui_draw(cpu, memory);

    const std::string text = write_call_trace("00FF");
    EXPECT_EQ(text.find(' '), std::string::npos);
    // The ordered variant keeps keys as they stand in the text. Plain nlohmann::json would sort
    // them and make the key order check at the end meaningless.
    const auto report = nlohmann::ordered_json::parse(text);
    EXPECT_EQ(report["format"], "qorn-call-trace-v1");
    EXPECT_EQ(report["ui_draw_calls"]["intermediate"], 1);
    EXPECT_EQ(report["ui_draw_calls"]["logic"], 2);
    EXPECT_EQ(report["exhaustive"], false);
    const auto& calls = report["calls"];
    ASSERT_EQ(calls.size(), 3U);
    EXPECT_EQ(calls[0]["site"], "0x00000200");
    EXPECT_EQ(calls[0]["target"], "0x00000010");
    EXPECT_EQ(calls[1]["target"], "0x00000030");
    EXPECT_EQ(calls[2]["site"], "0x00000300");
    EXPECT_EQ(calls[0]["visits"], 1);
    // Registers are listed by their x86 number, in which esp is 4; its first pointee is thus the
    // same word as the first stack entry.
    EXPECT_EQ(calls[0]["registers"][4], "0x00020000");
    EXPECT_EQ(calls[0]["stack"][0], "0xABCDEF01");
    EXPECT_EQ(calls[0]["pointees"].size(), 8U);
    EXPECT_EQ(calls[0]["pointees"][4][0], "0xABCDEF01");
    std::vector<std::string> keys;
    for (const auto& item : calls[0].items()) {
        keys.push_back(item.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"site", "target", "visits", "registers", "stack",
                                              "pointees"}));
}

TEST_F(CallTraceTest, DrawsAreNotCountedWhileTracingIsOff)
{
    call_trace.enabled = false;
    trace_ui_draw(cpu, memory);
    EXPECT_EQ(call_trace.ui_draw_calls[1], 0U);
}

TEST_F(CallTraceTest, PublishedFileIsTheReportAndALineFeed)
{
    test::TempDirectory folder;
    const auto path = folder / "trace.json";
    // Longer than the report, so any rest of the old content would show in the comparison below.
    test::write_file(path, std::string(4096, 'x'));
    cpu.eip = 0x10;
    record_call(cpu, memory, 0x20);
    publish_call_trace(path, "AA");
    const auto bytes = test::read_file(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), write_call_trace("AA") + "\n");
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
}

} // namespace
} // namespace qorn
