// Indirect calls and jumps of translated code: the verified tables, every refusal with the
// state it leaves, and transfers through the function table.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support.h"

namespace qorn {
namespace {

using test::Guest;
using test::stack_top;
using test::thrown;

// Base of a table of 4-byte entries that the code at 0x00013000 and 0x00013500 indexes by eax, so
// index 3 reads 0x0008020C.
constexpr std::uint32_t call_table = 0x00080200;

struct TableGuest : Guest {
    // Slots 0 and 1 hold targets the call site accepts, slot 2 is null and slot 3 is a nonzero
    // address it refuses, so a test picks its outcome through eax alone.
    TableGuest()
    {
        memory.store<std::uint32_t>(call_table + 0, 0x00013F00);
        memory.store<std::uint32_t>(call_table + 4, 0x00011100);
        memory.store<std::uint32_t>(call_table + 8, 0);
        memory.store<std::uint32_t>(call_table + 12, 0x00011806); // a function, but not proved here
    }
};

// Takes both accepted slots in turn. Index 0 also checks the stack: the callee pops the call's
// return address and the function pops the native one, which brings esp back to stack_top.
TEST(VerifiedCallTable, RunsTheProvedTargetAndContinuesAfterTheCall)
{
    TableGuest guest;
    guest.cpu.registers[eax] = 0;
    guest.run(0x00013000);
    EXPECT_EQ(guest.cpu.registers[eax], 0x77U); // set by the callee, read back by restore
    EXPECT_EQ(guest.cpu.registers[esp], stack_top);

    TableGuest second;
    second.cpu.registers[eax] = 1;
    second.cpu.registers[edx] = 0x5000;
    second.memory.store<std::uint32_t>(0x31, 0xFEED); // eax + 0x30 for eax = 1
    second.run(0x00013000);
    // The callee's result goes through edx: 0x5000 + 0x4C is where the word read at 0x31 must
    // arrive.
    EXPECT_EQ(second.word(0x504C), 0xFEEDU);
}

// Null and an unproved address are refused with different texts, but both leave the same machine
// state, and the error carries the value loaded from the table.
TEST(VerifiedCallTable, RefusesOtherValuesWithTheLoadedTarget)
{
    struct Case {
        std::uint32_t function, index, target;
        const char* text;
    };
    const Case cases[] = {
        {0x00013000, 2, 0, "null callback from a verified table"},
        {0x00013000, 3, 0x00011806, "call target is outside its verified table"},
    };
    for (const Case& c : cases) {
        TableGuest guest;
        guest.cpu.registers[eax] = c.index;
        const auto error = thrown<NativeBoundary>([&] { guest.run(c.function); });
        EXPECT_EQ(error.address, c.target);
        EXPECT_EQ(error.what(), fmt::format("Native boundary at 0x{:08X}: {}", c.target, c.text));
        // The push stays done, and eip names the call.
        EXPECT_EQ(guest.cpu.eip, c.function);
        // Two words are on the stack: the native return address at stack_top - 4 and below it the
        // call's own, 0x00013000 plus the 7 bytes of the call instruction.
        EXPECT_EQ(guest.cpu.registers[esp], stack_top - 8);
        EXPECT_EQ(guest.word(stack_top - 8), 0x00013007U);
    }
}

// Unlike the site at 0x00013000, this one has no separate null case, so zero gets the same text as
// any other unproved value.
TEST(VerifiedCallTable, ASiteWithoutNullEntriesSendsZeroToTheDefault)
{
    Guest guest;
    guest.push(0); // the operand at esp + 4 once the native return address is pushed
    const auto error = thrown<NativeBoundary>([&] { guest.run(0x00013100); });
    EXPECT_STREQ(error.what(), "Native boundary at 0x00000000: call target is outside its verified table");
}

TEST(VerifiedCallTable, AnOperandRelativeToEspReadsItBeforeThePush)
{
    Guest guest;
    // The target sits at stack_top - 4 and the native return address at stack_top - 8, so esp + 4
    // finds the target. Read after the call's own push, the same operand would give the native
    // return address instead.
    guest.push(0x00013F00);
    guest.run(0x00013100);
    // The callee does not pop the pushed operand, so one word remains below stack_top.
    EXPECT_EQ(guest.cpu.registers[esp], stack_top - 4);
}

TEST(RefusedCall, UnreachableAndZeroSlotSitesRefuseAfterThePush)
{
    struct Case {
        std::uint32_t function, slot, value;
        const char* text;
    };
    // The first slot holds a target that runs elsewhere in these tests, which shows that the site
    // refuses whatever the slot contains. The error still reports the loaded value.
    const Case cases[] = {
        {0x00013200, 0x00080300, 0x00013F00, "callback was proved unreachable"},
        {0x00013300, 0x00080304, 0, "invalid transfer through an immutable zero slot"},
    };
    for (const Case& c : cases) {
        Guest guest;
        guest.memory.store<std::uint32_t>(c.slot, c.value);
        const auto error = thrown<NativeBoundary>([&] { guest.run(c.function); });
        EXPECT_EQ(error.address, c.value);
        EXPECT_EQ(error.what(), fmt::format("Native boundary at 0x{:08X}: {}", c.value, c.text));
        EXPECT_EQ(guest.cpu.eip, c.function);
        EXPECT_EQ(guest.cpu.registers[esp], stack_top - 8);
        // The call instruction is 6 bytes long at both sites, so the return address is the
        // function's address plus 6.
        EXPECT_EQ(guest.word(stack_top - 8), c.function + 6);
    }
}

TEST(RefusedCall, AnUnmappedOperandFaultsBeforeAnythingElse)
{
    Guest guest;
    // The operand is 0x10000000 * 4 + 0x00080200 = 0x40080200, the address in the expected
    // message. The load faults before the call pushes, so esp moves by one word only.
    guest.cpu.registers[eax] = 0x10000000; // eax * 4 + base lies outside guest RAM
    const std::uint32_t before = guest.cpu.registers[esp];
    const auto error = thrown<std::runtime_error>([&] { guest.run(0x00013000); });
    EXPECT_STREQ(error.what(),
                 "Guest memory access at 0x40080200, 4 bytes, outside the mapped regions");
    EXPECT_EQ(guest.cpu.registers[esp], before - 4); // only the native return address
    EXPECT_EQ(guest.cpu.eip, 0x00013000U);
}

// The target comes from a register and is looked up at run time, with no verified set at the site.
// The lookup needs an exact entry address: 0x00013F01, one byte past a known function, is absent.
TEST(NativeCall, GoesThroughTheFunctionTable)
{
    Guest guest;
    guest.cpu.registers[eax] = 0x00013F00;
    guest.run(0x00013400);
    EXPECT_EQ(guest.cpu.registers[eax], 0x77U);

    Guest absent;
    absent.cpu.registers[eax] = 0x00013F01;
    const auto error = thrown<NativeBoundary>([&] { absent.run(0x00013400); });
    EXPECT_STREQ(error.what(),
                 "Native boundary at 0x00013F01: function is absent from the fixed native table");
    // Here eip already names the target, whereas a refusal at a verified table leaves it at the
    // call.
    EXPECT_EQ(absent.cpu.eip, 0x00013F01U);
}

// A pseudo address takes the kernel path, so the refusal speaks of an unbound kernel function
// rather than one absent from the table.
TEST(NativeCall, AKernelPseudoAddressNeedsABoundHandler)
{
    Guest guest;
    guest.cpu.registers[eax] = kernel_pseudo_address(187);
    const auto error = thrown<NativeBoundary>([&] { guest.run(0x00013400); });
    EXPECT_STREQ(error.what(), "Native boundary at 0xFFF00BB0: kernel function is unbound");
}

// A jump pushes nothing, so the callee's return pops the native return address and ends the run
// with esp at stack_top.
TEST(TailCallTable, EndsWithTheCalleesReturn)
{
    TableGuest guest;
    guest.cpu.registers[eax] = 0;
    guest.run(0x00013500);
    EXPECT_EQ(guest.cpu.registers[eax], 0x77U);
    EXPECT_EQ(guest.cpu.registers[esp], stack_top);
}

// Index 3 reaches the default and index 2 the null case. The jump is the function's first
// instruction, so both leave eip at 0x00013500 here; the next test tells them apart.
TEST(TailCallTable, TheDefaultKeepsEipAndTheNullCaseNamesTheJump)
{
    TableGuest outside;
    outside.cpu.registers[eax] = 3;
    auto error = thrown<NativeBoundary>([&] { outside.run(0x00013500); });
    EXPECT_STREQ(error.what(), "Native boundary at 0x00011806: tail-call target is outside its verified table");
    // The value the transfer into the function left, and no push.
    EXPECT_EQ(outside.cpu.eip, 0x00013500U);
    EXPECT_EQ(outside.cpu.registers[esp], stack_top - 4);

    TableGuest null_entry;
    null_entry.cpu.registers[eax] = 2;
    error = thrown<NativeBoundary>([&] { null_entry.run(0x00013500); });
    EXPECT_STREQ(error.what(), "Native boundary at 0x00000000: null callback from a verified table");
    EXPECT_EQ(null_entry.cpu.eip, 0x00013500U);
    EXPECT_EQ(null_entry.cpu.registers[esp], stack_top - 4);
}

TEST(TailCallTable, TheDefaultLeavesTheEipOfTheLastTransfer)
{
    // Entered by a direct call from translated code, eip holds the callee address; a refusal of
    // the default does not move it to the jump.
    TableGuest guest;
    guest.cpu.registers[eax] = 3;
    // Stands in for the return address, since the function is called directly and not through run,
    // which would also set eip to its entry.
    guest.push(0x12345678);
    guest.cpu.eip = 0x0BADF00D;
    EXPECT_THROW(guest_00013500(guest.cpu, guest.memory), NativeBoundary);
    EXPECT_EQ(guest.cpu.eip, 0x0BADF00DU);
}

// Three 4-byte entries, for indices 0 to 2; two of them share a target.
constexpr std::uint32_t jump_table = 0x00080400;

TEST(JumpTable, GoesToTheRecoveredTargetsOnly)
{
    struct Case {
        std::uint32_t index, ecx;
    };
    // Index 0 jumps to 0x0001360C and leaves 0xA in ecx; indices 1 and 2 share 0x00013612 and
    // leave 0xB. Index 3 never uses the table, so ecx keeps its marker 0xC0FFEE.
    for (const Case c : {Case{0, 0xA}, Case{1, 0xB}, Case{2, 0xB}, Case{3, 0xC0FFEE}}) {
        Guest guest;
        guest.memory.store<std::uint32_t>(jump_table + 0, 0x0001360C);
        guest.memory.store<std::uint32_t>(jump_table + 4, 0x00013612);
        guest.memory.store<std::uint32_t>(jump_table + 8, 0x00013612);
        guest.cpu.registers[eax] = c.index;
        guest.cpu.registers[ecx] = 0xC0FFEE;
        guest.run(0x00013600); // index 3 is past the guest's own bound check
        EXPECT_EQ(guest.cpu.registers[ecx], c.ecx) << c.index;
    }
}

TEST(JumpTable, AChangedEntryIsRefusedWithEipAtTheJump)
{
    Guest guest;
    // Lying inside the function is not enough: 0x00013611 is one byte short of the accepted
    // 0x00013612 and is refused.
    guest.memory.store<std::uint32_t>(jump_table + 4, 0x00013611); // an instruction of the function
    guest.cpu.registers[eax] = 1;
    const auto error = thrown<std::runtime_error>([&] { guest.run(0x00013600); });
    EXPECT_STREQ(error.what(), "Guest jump table target is outside its recovered set");
    EXPECT_EQ(guest.cpu.eip, 0x00013605U);
    // Committed: the flags of the compare (1 - 2 borrows).
    EXPECT_NE(guest.cpu.flags & carry, 0U);
    EXPECT_EQ(guest.cpu.registers[esp], stack_top - 4);

    // A plain runtime error, not a refusal of the native side.
    Guest again;
    again.cpu.registers[eax] = 0;
    bool refused_as_boundary = false;
    // The NativeBoundary handler has to come first, because a handler for a base class placed
    // above it would take the exception and leave the flag false.
    try {
        again.run(0x00013600);
    } catch (const NativeBoundary&) {
        refused_as_boundary = true;
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(refused_as_boundary);
}

// Both refusals leave eip at the jump, and since a jump pushes nothing, only the native return
// address is on the stack.
TEST(RefusedJump, UnreachableAndZeroSlotJumpsNameTheJump)
{
    Guest unreachable;
    unreachable.cpu.registers[eax] = 0x00013F00; // a valid target all the same
    auto error = thrown<NativeBoundary>([&] { unreachable.run(0x00013700); });
    EXPECT_STREQ(error.what(), "Native boundary at 0x00013F00: callback was proved unreachable");
    EXPECT_EQ(unreachable.cpu.eip, 0x00013700U);
    EXPECT_EQ(unreachable.cpu.registers[esp], stack_top - 4);

    Guest zero_slot;
    error = thrown<NativeBoundary>([&] { zero_slot.run(0x00013800); });
    EXPECT_STREQ(error.what(), "Native boundary at 0x00000000: invalid transfer through an immutable zero slot");
    EXPECT_EQ(zero_slot.cpu.eip, 0x00013800U);
}

// The target comes from ecx. As with the tail call, the callee's return uses up the native return
// address, so esp ends at stack_top.
TEST(NativeJump, EndsWithTheTargetsReturn)
{
    Guest guest;
    guest.cpu.registers[ecx] = 0x00013F00;
    guest.run(0x00013900);
    EXPECT_EQ(guest.cpu.registers[eax], 0x77U);
    EXPECT_EQ(guest.cpu.registers[esp], stack_top);
}

} // namespace
} // namespace qorn
