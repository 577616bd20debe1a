// Runs the translated fixture functions on the runtime and checks registers, flags and memory.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpu.h"
#include "fixture.h"

namespace qorn::test {
namespace {

using namespace emitter_fixture;

constexpr std::uint32_t ram_base = 0x00010000;
constexpr std::uint32_t ram_size = 0x00100000;
constexpr std::uint32_t stack_top = 0x00100000;
constexpr std::uint32_t sentinel = 0xCAFE0000;
constexpr std::uint32_t buffer = 0x00080000;

struct Machine {
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(ram_size);
    Memory memory{ram_base, std::span(ram.data(), ram.size())};
    Cpu cpu;

    // The fixture's code section is guest memory too: the jump table lives in it.
    Machine()
    {
        const std::vector<std::uint8_t> code = assembled(QORN_EMITTER_FIXTURES, "functions");
        std::memcpy(ram.data() + (code_base - ram_base), code.data(), code.size());
        cpu.registers[esp] = stack_top;
    }

    void push(std::uint32_t value)
    {
        cpu.registers[esp] -= 4;
        memory.store<std::uint32_t>(cpu.registers[esp], value);
    }

    // A guest call of `entry` with the arguments pushed right to left.
    void call(std::uint32_t entry, std::initializer_list<std::uint32_t> arguments)
    {
        std::vector<std::uint32_t> reversed(arguments);
        for (auto it = reversed.rbegin(); it != reversed.rend(); ++it) {
            push(*it);
        }
        push(sentinel);
        const CompiledFunction* function = find_compiled_function(compiled_batch, entry);
        ASSERT_NE(function, nullptr);
        {
            FloatingScope scope(cpu.floating);
            function->function(cpu, memory);
        }
        EXPECT_EQ(cpu.eip, sentinel);
    }

    std::uint32_t word(std::uint32_t address) const { return memory.load<std::uint32_t>(address); }
};

TEST(TranslatedCode, AdditionSetsTheFlagsOfTheSum)
{
    Machine machine;
    machine.call(sum, {0x7FFFFFFF, 1});
    EXPECT_EQ(machine.cpu.registers[eax], 0x80000000U);
    // OF, SF, AF and PF (the low byte 0 has even parity); CF and ZF clear.
    EXPECT_EQ(machine.cpu.flags & arithmetic_flags, 0x800U | 0x080U | 0x010U | 0x004U);
    EXPECT_EQ(machine.cpu.registers[esp], stack_top - 8);
}


TEST(TranslatedCode, LoopRunsToZeroThroughItsCheckpointedHead)
{
    Machine machine;
    ExecutionDiagnostics diagnostics{};
    diagnostics.budget = 1000;
    attach_diagnostics(machine.cpu, diagnostics);
    machine.call(loop_sum, {10});
    EXPECT_EQ(machine.cpu.registers[eax], 55U);
    EXPECT_EQ(machine.cpu.registers[ecx], 0U);
    EXPECT_NE(machine.cpu.flags & zero, 0U);
    // The entry and every pass through the loop head.
    EXPECT_EQ(diagnostics.checkpoints, 11U);
}

unsigned hooks_run = 0;

TEST(TranslatedCode, TheCheckpointHookRunsOnceInEveryThousandAndTwentyFourCheckpoints)
{
    // A loop keeps the countdown in a local of its own; with diagnostics or without, the hook
    // comes as often as when every checkpoint counts in the record, and the record holds the
    // rest of the countdown once the function returns and the diagnostics are detached.
    for (const bool diagnosed : {false, true}) {
        SCOPED_TRACE(diagnosed ? "with diagnostics" : "without diagnostics");
        Machine machine;
        ExecutionDiagnostics diagnostics{};
        diagnostics.budget = 10000;
        if (diagnosed) {
            attach_diagnostics(machine.cpu, diagnostics);
        }
        hooks_run = 0;
        machine.cpu.checkpoint_hook = [](Cpu&) { ++hooks_run; };
        machine.call(loop_sum, {5000});
        EXPECT_EQ(machine.cpu.registers[eax], 12502500U);
        // The entry and 5000 passes through the loop head: 5001 checkpoints.
        EXPECT_EQ(hooks_run, 4U);
        detach_diagnostics(machine.cpu);
        EXPECT_EQ(machine.cpu.checkpoint_countdown, 1024U - (5001U - 4096U));
        EXPECT_EQ(diagnostics.checkpoints, diagnosed ? 5001U : 0U);
    }
}

std::uint64_t counted_at_hook = 0;

// Diagnostics attached halfway through the countdown count every checkpoint from there on, and
// the hook keeps its pace across the attach and the detach.
TEST(TranslatedCode, DiagnosticsAttachedMidCountdownCountEveryCheckpointAndKeepTheHooksPace)
{
    Machine machine;
    ExecutionDiagnostics diagnostics{};
    diagnostics.budget = 10000;
    hooks_run = 0;
    machine.cpu.checkpoint_hook = [](Cpu& cpu) {
        ++hooks_run;
        counted_at_hook = cpu.diagnostics != nullptr ? cpu.diagnostics->checkpoints : 0;
    };
    machine.call(loop_sum, {1000}); // 1001 checkpoints: 23 left
    attach_diagnostics(machine.cpu, diagnostics);
    machine.call(loop_sum, {99});
    EXPECT_EQ(diagnostics.checkpoints, 100U);
    EXPECT_EQ(hooks_run, 1U);
    EXPECT_EQ(counted_at_hook, 23U);
    detach_diagnostics(machine.cpu);
    EXPECT_EQ(machine.cpu.checkpoint_countdown, 1024U - 77);
    machine.call(loop_sum, {946});
    EXPECT_EQ(hooks_run, 2U);
    EXPECT_EQ(counted_at_hook, 0U);
    EXPECT_EQ(machine.cpu.checkpoint_countdown, 1024U);
    EXPECT_EQ(diagnostics.checkpoints, 100U);
}

TEST(TranslatedCode, ACountedInnerLoopRunsWithoutItsOwnCheckpoint)
{
    Machine machine;
    ExecutionDiagnostics diagnostics{};
    diagnostics.budget = 1000;
    attach_diagnostics(machine.cpu, diagnostics);
    machine.call(nested_loops, {4});
    // Counted: 4+3+2+1 + 3+2+1 + 2+1 + 1; halved: 3 for each of its 2+1+1+1 passes.
    EXPECT_EQ(machine.cpu.registers[eax], 35U);
    // The entry, the 4 passes through the outer head and the 5 through the halved loop's head;
    // the counted loop's 10 passes count none.
    EXPECT_EQ(diagnostics.checkpoints, 10U);
    EXPECT_EQ(diagnostics.recent[1], nested_loops + 6);
}

TEST(TranslatedCode, IntegerFamiliesComputeWhatTheGuestComputes)
{
    Machine machine;
    machine.cpu.registers[ebx] = 0x1111;
    machine.cpu.registers[esi] = 0x2222;
    machine.call(integers, {buffer});
    const std::pair<std::uint32_t, std::uint32_t> expected[] = {
        {0, 0x34567812},  // rol
        {4, 0xFFFFFFDD},  // imul -5 * 7
        {8, 14},          // div 100 / 7
        {12, 2},          // its remainder
        {16, 0xFFFFFFFB}, // neg
        {20, 0x101},      // setl and setb into bl and bh
        {24, 0x34567812}, // cmovl from memory
        {28, 0x000000FF}, // shrd
        {32, 4},          // bsf
        {36, 0xFFFFFF80}, // movsx of a byte
        {40, 0x11229944}, // a write to ah keeps the rest of eax
        {44, 0xFFFFFFFF}, // cdq
        {48, 14},         // lea with a scaled index
        {52, 2},          // the high half of mul
        {56, 11},         // adc takes the carry
        {60, 7},          // sbb of a register with itself gave 0, then xadd added 7
        {64, 0},          // xadd leaves the old value in the source
        {68, 0},          // shl of al
    };
    for (const auto& [offset, value] : expected) {
        EXPECT_EQ(machine.word(buffer + offset), value) << "offset " << offset;
    }
    // shl al,1 of 0x80: CF, ZF, PF and OF.
    EXPECT_EQ(machine.cpu.flags & (carry | parity | zero | sign | overflow), carry | parity | zero | overflow);
    EXPECT_EQ(machine.cpu.registers[ebx], 0x1111U);
    EXPECT_EQ(machine.cpu.registers[esi], 0x2222U);
    EXPECT_EQ(machine.cpu.registers[esp], stack_top - 4);
}

TEST(TranslatedCode, CallsReturnThroughTheGuestStack)
{
    Machine machine;
    machine.call(calls, {});
    EXPECT_EQ(machine.cpu.registers[eax], 720U); // factorial(2 * 3)
    EXPECT_EQ(machine.cpu.registers[esp], stack_top);
}

TEST(TranslatedCode, JumpTableSelectsItsCase)
{
    for (const auto& [index, result] : {std::pair{0U, 10U}, {1U, 11U}, {2U, 12U}, {3U, 13U}, {7U, 0U}}) {
        Machine machine;
        machine.call(switch_bounded, {index});
        EXPECT_EQ(machine.cpu.registers[eax], result) << index;
    }
}

TEST(TranslatedCode, StringInstructionsMoveFillScanAndCompare)
{
    Machine machine;
    const char text[] = "hello, translated world!";
    const std::uint32_t source = buffer;
    const std::uint32_t destination = buffer + 0x100;
    std::memcpy(machine.memory.access(source, sizeof text), text, sizeof text);
    machine.call(strings, {source, destination});
    const auto* copied = machine.memory.access(destination, 32);
    EXPECT_EQ(std::memcmp(copied, text, 16), 0);
    for (int i = 16; i < 24; ++i) {
        EXPECT_EQ(copied[i], 0xAA) << i;
    }
    EXPECT_EQ(copied[24], 0);
    EXPECT_EQ(copied[25], 0);
    EXPECT_EQ(copied[26], text[2]); // the backward move
    EXPECT_EQ(copied[27], text[3]);
    EXPECT_EQ(machine.cpu.registers[eax], std::strlen(text));
    EXPECT_EQ(machine.cpu.registers[ebx], 0U); // repe cmpsb ran through all 16 equal bytes
    EXPECT_EQ(machine.cpu.registers[esi], 0U); // restored by the pops
    EXPECT_EQ(machine.cpu.flags & direction, 0U);
}

TEST(TranslatedCode, X87CompareStatusWordAndProduct)
{
    Machine machine;
    machine.call(floating, {std::bit_cast<std::uint32_t>(1.5f), std::bit_cast<std::uint32_t>(4.0f)});
    // TOP 7 after the load, C0 for 1.5 < 4.0.
    EXPECT_EQ(machine.cpu.registers[eax], 0x3900U);
    EXPECT_EQ(machine.cpu.registers[edx], std::bit_cast<std::uint32_t>(6.0f));
    EXPECT_EQ(machine.cpu.floating.instruction, floating + 0x10); // the fstp
}

TEST(TranslatedCode, SseArithmeticComparesAndConversions)
{
    Machine machine;
    const float values[8] = {16, -4, 9, -16, 4, 8, 20, 40};
    std::memcpy(machine.memory.access(buffer, sizeof values), values, sizeof values);
    machine.call(vectors, {buffer});
    float sums[4];
    std::memcpy(sums, machine.memory.access(buffer + 32, 16), 16);
    EXPECT_EQ(sums[0], 20.0f);
    EXPECT_EQ(sums[1], 4.0f);
    EXPECT_EQ(sums[2], 29.0f);
    EXPECT_EQ(sums[3], 24.0f);
    const std::uint32_t less[4] = {0, 0xFFFFFFFF, 0, 0xFFFFFFFF};
    EXPECT_EQ(std::memcmp(machine.memory.access(buffer + 48, 16), less, 16), 0);
    EXPECT_EQ(machine.cpu.registers[eax], 4U); // the truncated square root of 16
    EXPECT_EQ(machine.cpu.floating.xmm[1][0], std::bit_cast<std::uint32_t>(4.0f));
    // comiss of 4 with 4: equal.
    EXPECT_EQ(machine.cpu.flags & arithmetic_flags, zero);
}

TEST(TranslatedCode, UnalignedMovapsEndsTheRunBeforeAnyAccess)
{
    Machine machine;
    try {
        machine.call(vectors, {buffer + 4});
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Unaligned guest MOVAPS");
    }
    // The record holds the registers and the address of the refused instruction.
    EXPECT_EQ(machine.cpu.registers[ecx], buffer + 4);
    EXPECT_EQ(machine.cpu.eip, vectors + 4);
}

TEST(TranslatedCode, TrapsCommitTheStateAndNameTheInstruction)
{
    struct Case {
        std::uint32_t entry;
        std::uint32_t vector;
        std::uint32_t address;
        std::uint32_t eip;
    };
    for (const Case& c : {Case{breakpoint, 3, breakpoint + 5, breakpoint + 6},
                          Case{divide_by_zero, 0, divide_by_zero + 7, divide_by_zero + 7}}) {
        Machine machine;
        try {
            machine.call(c.entry, {});
            ADD_FAILURE() << "no trap";
        } catch (const GuestTrap& trap) {
            EXPECT_EQ(trap.vector, c.vector);
            EXPECT_EQ(trap.address, c.address);
        }
        EXPECT_EQ(machine.cpu.eip, c.eip);
        EXPECT_EQ(machine.cpu.registers[eax], 1U);
    }
}

// A direct entry holds the registers that its caller handed it, and the caller those that the
// callee gives back or leaves, apart from the record: where the run ends at the callee's entry
// checkpoint or at the caller's return check, the record holds every register as the guest does.
TEST(TranslatedCode, ARunEndedAroundADirectEntryLeavesTheRecordExact)
{
    {
        Machine machine;
        ExecutionDiagnostics diagnostics;
        diagnostics.budget = 1000;
        diagnostics.breakpoint = direct_reader;
        diagnostics.breakpoint_count = 1;
        attach_diagnostics(machine.cpu, diagnostics);
        EXPECT_THROW(machine.call(direct_fault, {buffer}), NativeBoundary);
        EXPECT_EQ(machine.cpu.eip, direct_reader);
        EXPECT_EQ(machine.cpu.registers[ecx], buffer);
        EXPECT_EQ(machine.cpu.registers[edx], 0x0E0E0E0EU);
        EXPECT_EQ(machine.cpu.registers[ebx], 0x0B0B0B0BU);
        EXPECT_EQ(machine.cpu.registers[esp], stack_top - 32);
        EXPECT_EQ(machine.cpu.registers[ebp], stack_top - 12);
        EXPECT_EQ(machine.cpu.registers[esi], 0x05050505U);
        EXPECT_EQ(machine.cpu.registers[edi], 0x0D0D0D0DU);
    }
    {
        Machine machine;
        machine.cpu.registers[ebx] = 0x1111;
        try {
            machine.call(direct_return_elsewhere, {});
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Unexpected return from call at 0x0002E68A");
        }
        EXPECT_EQ(machine.cpu.eip, 0x00012345U);
        EXPECT_EQ(machine.cpu.registers[eax], 0x1234U);
        EXPECT_EQ(machine.cpu.registers[ebx], 0x0B0B0B0BU);
        EXPECT_EQ(machine.cpu.registers[esi], 0x05050505U);
        EXPECT_EQ(machine.cpu.registers[esp], stack_top - 4);
    }
}

// The direct entry writes back what it changed at its loop's checkpoints, a saved register among
// them; the table's entry that calls it writes back what the entry gives back.
TEST(TranslatedCode, TheTableEntryOfADirectEntryWritesBackTheRegistersThatItGivesBack)
{
    Machine machine;
    ExecutionDiagnostics diagnostics;
    diagnostics.budget = 1000;
    attach_diagnostics(machine.cpu, diagnostics);
    machine.cpu.registers[ebx] = 0x1111;
    machine.call(kept_across_loop, {5});
    EXPECT_GT(diagnostics.checkpoints, 5U);
    EXPECT_EQ(machine.cpu.registers[eax], 15U);
    EXPECT_EQ(machine.cpu.registers[ebx], 0x1111U);
    EXPECT_EQ(machine.cpu.registers[esp], stack_top - 4);
}

void doubling_handler(void*, Cpu& cpu, Memory& memory)
{
    const std::uint32_t stack = cpu.registers[esp];
    cpu.registers[eax] = memory.load<std::uint32_t>(stack + 4) * 2 + 1;
    cpu.eip = memory.load<std::uint32_t>(stack);
    cpu.registers[esp] = stack + 8;
}

TEST(TranslatedCode, KernelCallsAndKernelJumpsReachTheirHandlers)
{
    KernelBindings kernel;
    kernel.handlers[49] = doubling_handler;
    kernel.handlers[187] = doubling_handler;
    {
        Machine machine;
        machine.cpu.kernel = &kernel;
        machine.call(kernel_call, {});
        EXPECT_EQ(machine.cpu.registers[eax], 1U);
        EXPECT_EQ(machine.cpu.registers[esp], stack_top);
    }
    {
        Machine machine;
        machine.cpu.kernel = &kernel;
        machine.call(kernel_jump, {20});
        EXPECT_EQ(machine.cpu.registers[eax], 41U);
        EXPECT_EQ(machine.cpu.registers[esp], stack_top);
    }
}


TEST(TranslatedCode, CheckedSimdBlockGivesTheSameResultsOnBothPaths)
{
    // The fast path needs aligned movaps operands and every exception masked; an unmasked
    // denormal exception (no operand here is denormal) sends the run through the checked
    // statements instead.
    for (const std::uint32_t mxcsr : {0x1F80U, 0x1E80U}) {
        Machine machine;
        machine.cpu.floating.mxcsr = mxcsr;
        const float source[13] = {1, 2, 3, 4, 5, 6, 7, 8, 10, 20, 30, 40, 0.5f};
        std::memcpy(machine.memory.access(buffer, sizeof source), source, sizeof source);
        machine.call(checked_block, {buffer, buffer + 0x100});
        float out[8];
        std::memcpy(out, machine.memory.access(buffer + 0x100, sizeof out), sizeof out);
        EXPECT_EQ(out[0], 15.0f) << mxcsr; // a * b + c
        EXPECT_EQ(out[1], 32.0f);
        EXPECT_EQ(out[2], 51.0f);
        EXPECT_EQ(out[3], 72.0f);
        EXPECT_EQ(out[4], 5.5f); // s + b[0]
        EXPECT_EQ(out[6], 8.0f); // the reversed b's low half
        EXPECT_EQ(out[7], 7.0f);
        EXPECT_EQ(machine.cpu.floating.xmm[3][0], std::bit_cast<std::uint32_t>(15.0f));
        EXPECT_EQ(machine.cpu.floating.xmm[1][2], std::bit_cast<std::uint32_t>(15.0f));
    }
}

TEST(TranslatedCode, CheckedSimdBlockWithAMisalignedSourceTakesTheCheckedStatements)
{
    Machine machine;
    try {
        machine.call(checked_block, {buffer + 8, buffer + 0x100});
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Unaligned guest MOVAPS");
    }
}

TEST(TranslatedCode, EntryAboveTheLowestInstruction)
{
    Machine machine;
    machine.call(below_entry, {});
    EXPECT_EQ(machine.cpu.registers[eax], 1U);
}


TEST(TranslatedCode, ManyFormsRunTogether)
{
    Machine machine;
    machine.call(forms, {buffer});
    EXPECT_EQ(machine.word(buffer), 5U);     // lock cmpxchg stored the source
    EXPECT_EQ(machine.word(buffer + 4), 5U); // cmpxchg found 5 and loaded it into eax
    EXPECT_EQ(machine.word(buffer + 8), 5U); // xchg
    EXPECT_EQ(machine.word(buffer + 12), 0x77U); // xlat
    EXPECT_EQ(machine.word(buffer + 24), 0x1F80U); // stmxcsr
    EXPECT_EQ(machine.word(buffer + 56), 5U); // fild and fistp
    EXPECT_EQ(machine.memory.load<std::uint16_t>(buffer + 60), 0x037FU); // fnstcw
    EXPECT_EQ(machine.cpu.registers[esp], stack_top - 4);
}

TEST(TranslatedCode, EveryConditionOverEveryFlagCombination)
{
    for (std::uint32_t bits = 0; bits < 32; ++bits) {
        const bool of = bits & 1, cf = bits & 2, zf = bits & 4, sf = bits & 8, pf = bits & 16;
        const std::uint32_t word = 0x202 | (of ? overflow : 0) | (cf ? carry : 0) | (zf ? zero : 0)
            | (sf ? sign : 0) | (pf ? parity : 0);
        const bool expected[16] = {of, !of, cf, !cf, zf, !zf, cf || zf, !cf && !zf, sf, !sf, pf, !pf,
                                   sf != of, sf == of, zf || sf != of, !zf && sf == of};
        Machine machine;
        machine.call(conditions, {word, buffer});
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(machine.memory.load<std::uint8_t>(buffer + i), expected[i] ? 1 : 0)
                << "condition " << i << " flags " << std::hex << word;
        }
        EXPECT_EQ(machine.cpu.registers[eax], expected[14] ? 0U : 1U) << "jle, flags " << std::hex << word;
    }
}
} // namespace
} // namespace qorn::test
