// How the processor check runs game routines and records its cases: a call to its return
// with the return address and stack position checked, a run stopped at a boundary, the
// diagnostics pointer cleared however a call ends, the guest's time-stamp clock, and the
// case runner's result objects.
#include "checks/processor/cpu_check.h"

#include <gtest/gtest.h>

#include <vector>

#include "io/text.h"
#include "io/xbe.h"
#include "kernel/state.h"
#include "runtime/diagnostics.h"
#include "runtime/exceptions.h"
#include "runtime/memory.h"
#include "support/error_text.h"

namespace qorn::test {
namespace {

constexpr std::uint32_t two_arguments = 0x00011000;
constexpr std::uint32_t jumps_to_zero = 0x00011010;
constexpr std::uint32_t passes_twice = 0x00011020;
// This address has no entry in the function table. It is only announced from inside pass_twice, so
// it can serve as a boundary in the middle of a routine.
constexpr std::uint32_t passed_site = 0x00011030;
constexpr std::uint32_t returns_astray = 0x00011040;

// A routine can be stopped only at the addresses it announces here, so each announcement has to
// come before the register changes that belong to that address.
void at(Cpu& cpu, std::uint32_t address)
{
    if (checkpoint_due(cpu))
        checkpoint(cpu, address);
}

// stdcall with two arguments: removes them on return.
void stdcall_two(Cpu& cpu, Memory& memory)
{
    at(cpu, two_arguments);
    // The return address has to be read before the stack pointer moves past it. The 12 bytes are 4
    // for that address and 8 for the two arguments.
    cpu.eip = memory.load<std::uint32_t>(cpu.registers[esp]);
    cpu.registers[esp] += 12;
}

void jump_to_zero(Cpu& cpu, Memory&)
{
    // Leaves eip and the stack untouched, because the arrival at 0 is expected to end the call by
    // an exception.
    at(cpu, jumps_to_zero);
    at(cpu, 0);
}

void pass_twice(Cpu& cpu, Memory& memory)
{
    at(cpu, passes_twice);
    // Lowering the stack by one word marks the inside of the routine: a run stopped at passed_site
    // shows a stack pointer 4 below its start, while a finished call has given the word back.
    cpu.registers[esp] -= 4;
    at(cpu, passed_site);
    at(cpu, passed_site);
    cpu.registers[esp] += 4;
    cpu.eip = memory.load<std::uint32_t>(cpu.registers[esp]);
    cpu.registers[esp] += 4;
}

void return_astray(Cpu& cpu, Memory& memory)
{
    // Drops the return address unread. The stack position is right for a routine without
    // arguments, so only the check of the address can refuse this call.
    cpu.registers[esp] += 4;
    cpu.eip = 0x00012345;
    (void)memory;
}

// The memory is a view of ram, so ram must be declared first and must not be resized. Its 16 MiB
// cover guest addresses 0x00010000 up to 0x0100FFFF, which takes in the stack at 0x00F00000 and
// the thread block at 0x00C10000.
struct Harness : ::testing::Test {
    Harness() : ram(0x1000000, 0), memory(0x00010000, std::span(ram)) {}

    std::vector<std::uint8_t> ram;
    Memory memory;
    std::vector<CompiledFunction> functions = {{two_arguments, "", stdcall_two},
                                               {jumps_to_zero, "", jump_to_zero},
                                               {passes_twice, "", pass_twice},
                                               {returns_astray, "", return_astray}};
    // Built from the two members above, so it has to stay below them in the declaration order.
    checks::MemoryHolder holder{&memory, functions};
    Cpu cpu;
};

TEST_F(Harness, ACallChecksTheReturnAddressAndTheStackPositionOfItsConvention)
{
    const std::uint32_t arguments[] = {1, 2};
    checks::call_original_routine(holder, cpu, two_arguments, arguments, false, 0x55, 1);
    // The stack starts at 0x00F00000; the return address and two arguments add 4 + 8 = 0x0C.
    EXPECT_EQ(cpu.registers[esp], 0x00F0000Cu);
    EXPECT_EQ(cpu.registers[ecx], 0x55u);
    EXPECT_EQ(cpu.fs_base, 0x00C10000u);
    // The first word at fs is the head of the exception handler list, and 0xFFFFFFFF marks its
    // end.
    EXPECT_EQ(memory.load<std::uint32_t>(0x00C10000), 0xFFFFFFFFu);
    EXPECT_EQ(cpu.diagnostics, nullptr);
    // The same routine called as one whose caller removes the arguments: the stack should end at
    // 0x00F00004 but ends at 0x00F0000C.
    EXPECT_EQ(error_of([&] { checks::call_original_routine(holder, cpu, two_arguments, arguments, true); }),
              "Original routine left the wrong stack position");
    EXPECT_EQ(error_of([&] { checks::call_original_routine(holder, cpu, returns_astray, {}, true); }),
              "Original routine returned to the wrong address");
}

TEST_F(Harness, AJumpToAddressZeroStopsThereAndLeavesNoDiagnosticsBehind)
{
    EXPECT_EQ(error_of([&] { checks::call_original_routine(holder, cpu, jumps_to_zero, {}, true); }),
              "Native boundary at 0x00000000: execution diagnostic breakpoint reached");
    EXPECT_EQ(cpu.diagnostics, nullptr);
    // The address lies inside the memory but not in the table, so the call fails without entering
    // a routine. The diagnostics pointer must be cleared on this path too.
    EXPECT_EQ(error_of([&] { checks::call_original_routine(holder, cpu, 0x00011FF0, {}, true); }),
              "Native boundary at 0x00011FF0: function is absent from the fixed native table");
    EXPECT_EQ(cpu.diagnostics, nullptr);
}

TEST_F(Harness, ARunStopsAtTheFirstArrivalAtItsBoundary)
{
    checks::run_original_to_boundary(memory, functions, cpu, passes_twice, passed_site, 0x77);
    EXPECT_EQ(cpu.eip, passed_site);
    // The 4 bytes still missing show that the run stopped within pass_twice and not after its
    // return.
    EXPECT_EQ(cpu.registers[esp], 0x00F00000u - 4);
    EXPECT_EQ(cpu.registers[esi], 0x77u);
    EXPECT_EQ(cpu.diagnostics, nullptr);
    // This routine returns normally without announcing passed_site, which has to count as an error
    // and not as a completed run.
    EXPECT_EQ(error_of([&] { checks::run_original_to_boundary(memory, functions, cpu, two_arguments, passed_site, 0); }),
              "Original Batwhirl path did not reach the requested boundary");
    // Any other boundary goes on as it was raised.
    EXPECT_EQ(error_of([&] { checks::run_original_to_boundary(memory, functions, cpu, 0x00011FF0, passed_site, 0); }),
              "Native boundary at 0x00011FF0: function is absent from the fixed native table");
    EXPECT_EQ(cpu.diagnostics, nullptr);
}

TEST(GuestTimeStamp, CountsAt733333333TicksPerSecond)
{
    const std::int64_t now = Xbox::State::steady_now();
    const std::int64_t one_second_ago = now - 1'000'000'000;
    const std::uint64_t ticks = checks::guest_time_stamp(&one_second_ago);
    EXPECT_GE(ticks, 733'333'333u);
    // The clock is read again after now was taken, so the count may be a little high. The margin
    // of 73,333,333 ticks allows a tenth of a second.
    EXPECT_LT(ticks, 733'333'333u + 73'333'333u);
    // A start 1000 seconds ahead makes the elapsed time negative.
    const std::int64_t later = now + 1'000'000'000'000;
    // Before its start the clock wraps as unsigned arithmetic does; at its start it reads 0.
    EXPECT_GT(checks::guest_time_stamp(&later), 733'333'333u);
    EXPECT_EQ(Xbox::timestamp_after(0), 0u);
    EXPECT_EQ(Xbox::timestamp_after(1'000'000'000), 733'333'333u);
}

TEST(CpuCaseRunner, RecordsEachCaseAndEscapesItsReason)
{
    checks::CpuCaseRunner runner;
    checks::run_cpu_case(runner, "first", 0x00012F30, [] {});
    // An exception marks its own case as failed and goes no further, so the runner still holds
    // both results. The quote and the line break would make the JSON invalid if they were copied
    // unescaped.
    checks::run_cpu_case(runner, "second", 0, [] { throw std::runtime_error("a \"quoted\"\nreason"); });
    EXPECT_EQ(runner.cases, 2u);
    EXPECT_EQ(runner.failures, 1u);
    // The results are joined by commas without enclosing brackets; the report adds those.
    EXPECT_EQ(runner.results, "{\"name\":\"first\",\"address\":\"0x00012F30\",\"passed\":true},"
                              "{\"name\":\"second\",\"address\":\"0x00000000\",\"passed\":false,\"reason\":"
                              "\"a \\\"quoted\\\"\\nreason\"}");
}

TEST(CpuCheckReport, NamesTheExecutableTheTableAndEveryCaseInRunOrder)
{
    checks::CpuCaseRunner runner;
    checks::run_cpu_case(runner, "original lstrlenA", 0x00308BDE, [] {});
    Xbe xbe;
    xbe.sha256 = std::string(64, 'C');
    EXPECT_EQ(checks::cpu_check_report(runner, xbe, 10632),
              "{\"format\":\"qorn-cpu-check-v1\",\"passed\":true,\"sha256\":\"" + xbe.sha256
                  + "\",\"compiled_functions\":10632,\"cases\":1,\"failures\":0,\"kernel_bindings\":0,"
                    "\"platform_bindings\":0,\"results\":[{\"name\":\"original lstrlenA\",\"address\":"
                    "\"0x00308BDE\",\"passed\":true}]}");
    // One failed case is enough to turn the whole report to false. The search text includes the
    // sha256 key so that it matches the report's own flag and not the one of the failed case.
    checks::run_cpu_case(runner, "host RAM bounds and address aliases", 0, [] { throw std::runtime_error("no"); });
    EXPECT_NE(checks::cpu_check_report(runner, xbe, 1).find("\"passed\":false,\"sha256\""), std::string::npos);
}

} // namespace
} // namespace qorn::test
