// Direct calls, returns, tail calls, a leaf, inner checkpoints and the function table, run on
// the runtime from the fixture batch.
#include <gtest/gtest.h>

#include "support.h"

namespace qorn {
namespace {

using test::Guest;
using test::native_return;
using test::stack_top;
using test::thrown;

TEST(DirectCall, ReturnsThroughTheCheckAndRestoresTheCalleesRegisters)
{
    Guest guest;
    guest.memory.store<std::uint32_t>(0x00080030, 0xDEADBEEF);

    guest.run(0x00011000);

    // The callee loaded ecx from eax + 0x30 and stored it at edx + 0x4C; the caller read ecx
    // back after its restore and popped the pushed 7 into edx.
    EXPECT_EQ(guest.word(0x0008014C), 0xDEADBEEFU);
    EXPECT_EQ(guest.cpu.registers[ecx], 0xDEADBEEFU);
    EXPECT_EQ(guest.cpu.registers[eax], 0xDEADBEEFU);
    EXPECT_EQ(guest.cpu.registers[edx], 7U);
    EXPECT_EQ(guest.cpu.registers[esp], stack_top);
    // The return address of the call stays below the stack.
    EXPECT_EQ(guest.word(stack_top - 12), 0x00011011U);
}

TEST(DirectCall, ACalleeThatReturnsElsewhereFailsTheCallersCheck)
{
    Guest guest;
    const auto error = thrown<std::runtime_error>([&] { guest.run(0x00011300); });
    EXPECT_STREQ(error.what(), "Unexpected return from call at 0x00011300");
    EXPECT_EQ(guest.cpu.eip, 0x00011234U);
    // The callee's committed state: its ret popped the replaced return address.
    EXPECT_EQ(guest.cpu.registers[esp], stack_top - 4);
}

TEST(Leaf, StoresOnlyTheRegistersItWrites)
{
    Guest guest;
    guest.cpu.registers[eax] = 0x1000;
    guest.cpu.registers[edx] = 0x2000;
    guest.cpu.registers[ebx] = 0x5555;
    guest.memory.store<std::uint32_t>(0x1030, 0x12345678);
    // A record whose untouched slots hold values that a stray store would overwrite.
    guest.cpu.flags = 0x8D7;

    guest.run(0x00011100);

    EXPECT_EQ(guest.word(0x204C), 0x12345678U);
    EXPECT_EQ(guest.cpu.registers[ecx], 0x12345678U);
    EXPECT_EQ(guest.cpu.registers[ebx], 0x5555U);
    EXPECT_EQ(guest.cpu.flags, 0x8D7U);
    EXPECT_EQ(guest.cpu.registers[esp], stack_top);
}

TEST(Return, WithAnImmediatePopsTheArgumentsAndLeaveRestoresTheFrame)
{
    Guest guest;
    guest.cpu.registers[ebp] = 0xBBBB;
    guest.push(0x22);
    guest.push(0x11);
    guest.run(0x00011400);
    EXPECT_EQ(guest.cpu.registers[eax], 0x11U);
    EXPECT_EQ(guest.cpu.registers[ebp], 0xBBBBU);
    EXPECT_EQ(guest.cpu.registers[esp], stack_top);
}

TEST(TailCall, TheCalleesReturnEndsTheCaller)
{
    Guest guest;
    guest.cpu.registers[eax] = 0x3000;
    guest.memory.store<std::uint32_t>(0x3030, 0xABCD);
    guest.run(0x00011500);
    // edx was copied from eax before the jump, so the callee stored at eax + 0x4C.
    EXPECT_EQ(guest.word(0x304C), 0xABCDU);
    EXPECT_EQ(guest.cpu.registers[edx], 0x3000U);
    EXPECT_EQ(guest.cpu.registers[esp], stack_top);
}

TEST(TailCall, ConditionalTakesTheOtherFunctionOnlyWhenItsConditionHolds)
{
    Guest taken;
    taken.memory.store<std::uint32_t>(0x30, 0x99);
    taken.cpu.registers[edx] = 0x4000;
    taken.run(0x00011600);
    EXPECT_EQ(taken.word(0x404C), 0x99U);
    EXPECT_EQ(taken.cpu.registers[eax], 0U);

    Guest not_taken;
    not_taken.cpu.registers[eax] = 5;
    not_taken.run(0x00011600);
    EXPECT_EQ(not_taken.cpu.registers[eax], 1U);
    EXPECT_EQ(not_taken.cpu.flags & zero, 0U);
}

TEST(UntranslatedCallee, RefusesWithItsAddressAfterTheCallersPush)
{
    Guest guest;
    const auto error = thrown<NativeBoundary>([&] { guest.run(0x00011700); });
    EXPECT_EQ(error.address, 0x00011F00U);
    EXPECT_STREQ(error.what(), "Native boundary at 0x00011F00: direct callee was not compiled");
    EXPECT_EQ(guest.cpu.eip, 0x00011F00U);
    EXPECT_EQ(guest.cpu.registers[esp], stack_top - 8);
    EXPECT_EQ(guest.word(stack_top - 8), 0x00011705U);
}

TEST(Loop, RunsFromAnEntryAboveItsBlocks)
{
    Guest guest;
    guest.cpu.registers[ecx] = 5;
    guest.run(0x00011806);
    EXPECT_EQ(guest.cpu.registers[eax], 15U);
    EXPECT_EQ(guest.cpu.registers[ecx], 0U);
}

TEST(Loop, TheInnerCheckpointCommitsBeforeItThrows)
{
    Guest guest;
    ExecutionDiagnostics diagnostics;
    diagnostics.budget = 100;
    diagnostics.breakpoint = 0x00011800;
    diagnostics.breakpoint_count = 3;
    attach_diagnostics(guest.cpu, diagnostics);
    guest.cpu.registers[ecx] = 5;

    const auto error = thrown<NativeBoundary>([&] { guest.run(0x00011806); });
    EXPECT_EQ(error.address, 0x00011800U);
    EXPECT_EQ(guest.cpu.eip, 0x00011800U);
    // Third arrival at the loop head: two iterations have added 5 and 4.
    EXPECT_EQ(guest.cpu.registers[eax], 9U);
    EXPECT_EQ(guest.cpu.registers[ecx], 3U);
    // The entry checkpoint and the three loop heads.
    EXPECT_EQ(diagnostics.checkpoints, 3U);
    EXPECT_EQ(diagnostics.recent[0], 0x00011806U);
    EXPECT_EQ(diagnostics.recent[2], 0x00011800U);
}

TEST(Loop, AFunctionThatOnlyReadsTheFlagsNeverStoresThem)
{
    Guest guest;
    ExecutionDiagnostics diagnostics;
    diagnostics.budget = 4;
    attach_diagnostics(guest.cpu, diagnostics);
    guest.cpu.flags = 0x203; // carry: the loop never ends
    guest.cpu.registers[ebx] = 0x77;
    const auto error = thrown<NativeBoundary>([&] { guest.run(0x00011900); });
    EXPECT_STREQ(error.what(), "Native boundary at 0x00011900: execution diagnostic budget exhausted");
    EXPECT_EQ(guest.cpu.registers[eax], 0x77U);
    EXPECT_EQ(guest.cpu.flags, 0x203U);
    EXPECT_EQ(guest.cpu.registers[ebx], 0x77U);

    Guest trapped;
    trapped.cpu.registers[ebx] = 0x66;
    const auto trap = thrown<GuestTrap>([&] { trapped.run(0x00011900); });
    EXPECT_EQ(trap.vector, 3U);
    EXPECT_EQ(trap.address, 0x00011904U);
    EXPECT_EQ(trap.resume, 0x00011905U);
    EXPECT_EQ(trapped.cpu.eip, 0x00011905U);
    EXPECT_EQ(trapped.cpu.registers[eax], 0x66U);
}

TEST(FunctionTable, IsSortedAndCarriesOneDigestOnEveryRow)
{
    ASSERT_FALSE(compiled_batch.empty());
    for (std::size_t i = 0; i < compiled_batch.size(); ++i) {
        EXPECT_EQ(compiled_batch[i].executable_sha256, compiled_batch[0].executable_sha256);
        EXPECT_EQ(compiled_batch[i].executable_sha256.size(), 64U);
        if (i > 0) {
            EXPECT_LT(compiled_batch[i - 1].address, compiled_batch[i].address);
        }
    }
    for (const char c : compiled_batch[0].executable_sha256) {
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << c;
    }
}

TEST(FunctionTable, FindsEntriesOnlyAndNamesTheWrapperOfMarkedFunctions)
{
    EXPECT_EQ(find_compiled_function(compiled_batch, compiled_batch.front().address),
              &compiled_batch.front());
    EXPECT_EQ(find_compiled_function(compiled_batch, compiled_batch.back().address),
              &compiled_batch.back());
    for (const std::uint32_t address : {0x00010FFFU, 0x00011101U, 0x00011103U, 0x0FFFFFFFU}) {
        EXPECT_EQ(find_compiled_function(compiled_batch, address), nullptr) << address;
    }
    EXPECT_EQ(find_compiled_function(compiled_batch, 0x00011100)->function, &guest_00011100);
    EXPECT_EQ(find_compiled_function(compiled_batch, 0x00016000)->function, &entry_00016000);
    // A caller of a marked function is marked too.
    EXPECT_EQ(find_compiled_function(compiled_batch, 0x00016C00)->function, &entry_00016C00);
    // A platform routine's row names its wrapper itself.
    EXPECT_EQ(find_compiled_function(compiled_batch, 0x0002B000)->function, &guest_0002B000);

    Guest guest;
    const auto error = thrown<NativeBoundary>([&] { guest.run(0x00011103); });
    EXPECT_STREQ(error.what(),
                 "Native boundary at 0x00011103: function is absent from the fixed native table");
    EXPECT_EQ(guest.cpu.eip, 0x00011103U);
}

} // namespace
} // namespace qorn

namespace qorn {
namespace {

// Descriptor 1 of a guest descriptor table: flat 32-bit code, or a 16-bit one.
void write_code_descriptor(test::Guest& guest, std::uint64_t descriptor)
{
    guest.cpu.gdt_base = 0x7000;
    guest.memory.store<std::uint32_t>(0x7008, static_cast<std::uint32_t>(descriptor));
    guest.memory.store<std::uint32_t>(0x700C, static_cast<std::uint32_t>(descriptor >> 32));
}

TEST(FarJump, LoadsTheFlatCodeSegmentAndGoesOn)
{
    test::Guest guest;
    write_code_descriptor(guest, 0x00CF9A000000FFFFULL);
    guest.cpu.cs_selector = 0x0010;
    guest.run(0x00011A00);
    EXPECT_EQ(guest.cpu.cs_selector, 0x0008U);
    EXPECT_EQ(guest.cpu.registers[esp], test::stack_top);
}

TEST(FarJump, RefusesASixteenBitSegmentAtTheJump)
{
    test::Guest guest;
    write_code_descriptor(guest, 0x008F9A000000FFFFULL);
    const auto error = test::thrown<NativeBoundary>([&] { guest.run(0x00011A00); });
    EXPECT_STREQ(error.what(), "Native boundary at 0x00011A00: non-flat or 16-bit code segment");
    EXPECT_EQ(guest.cpu.eip, 0x00011A00U);
}

} // namespace
} // namespace qorn
