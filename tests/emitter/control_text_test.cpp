// The text of calls, jumps, conditional branches, returns and traps, chosen by the analysis
// annotations of each instruction.
#include <gtest/gtest.h>

#include "instruction_text.h"

namespace qorn::test {
namespace {

using recovery::DecodedInstruction;

// Lowers one instruction with a fresh state, so no flag carries over from an earlier one. The
// flags are assigned to state_out and not merged, which lets a test reuse the same object for
// several instructions.
std::string text_of(const DecodedInstruction& instruction, emitter::EmitterState* state_out = nullptr)
{
    emitter::EmitterState state;
    const Lowered lowered = lower(state, instruction);
    EXPECT_EQ(lowered.error, "");
    if (state_out != nullptr) {
        state_out->needs_commit = state.needs_commit;
        state_out->needs_restore = state.needs_restore;
        state_out->needs_done_label = state.needs_done_label;
    }
    return lowered.text;
}

TEST(ControlText, DirectCallPushesTheReturnAddressAndChecksIt)
{
    emitter::EmitterState flags;
    // call 0x0001A2B0 at 0x00011005
    EXPECT_EQ(text_of(decode_bytes({0xE8, 0xA6, 0x92, 0x00, 0x00}, 0x00011005), &flags),
              "i_00011005: { // call 0x0001A2B0\n"
              "    memory.store<std::uint32_t>(esp - 4U, 0x0001100AU,fault,0x00011005U);\n    esp -= 4U;\n    commit();\n"
              "    cpu.eip = 0x0001A2B0U;\n    guest_0001A2B0(cpu, memory);\n"
              "    if (cpu.eip != 0x0001100AU) throw std::runtime_error(\"Unexpected return from call at 0x00011005\");\n"
              "    restore();\n    goto i_0001100A;\n}\n");
    EXPECT_TRUE(flags.needs_commit && flags.needs_restore);
    // Control goes on at the next instruction's label, so the function's exit is not used.
    EXPECT_FALSE(flags.needs_done_label);
}

TEST(ControlText, IndirectCallReadsItsTargetBeforeThePush)
{
    const std::string text = statements(text_of(decode_bytes({0xFF, 0x54, 0x24, 0x04}))); // call [esp+4]
    // The push lowers esp by 4, after which esp + 4 would name a different stack slot. The target
    // therefore has to be loaded in the very first statement.
    EXPECT_EQ(text.substr(0, text.find('\n') + 1),
              "    const auto target=memory.load<std::uint32_t>(std::uint32_t(0x00000004U + esp),fault,0x00011000U);\n");
    EXPECT_NE(text.find("cpu.eip = 0x00011000U;\n    qorn::invoke_native(cpu,memory,target);\n"), std::string::npos);
}

TEST(ControlText, CallThroughAVerifiedTable)
{
    DecodedInstruction call = decode_bytes({0xFF, 0xD0}); // call eax
    // Out of order and with a duplicate, while the expected switch is sorted and names each target
    // once. Two equal case labels would not compile.
    call.jump_targets = {0x00020000, 0x00010000, 0x00020000};
    std::string text = text_of(call);
    EXPECT_NE(text.find("    cpu.eip = 0x00011000U;\n    switch(target) {\n"
                        "    case 0x00010000U: guest_00010000(cpu,memory); break;\n"
                        "    case 0x00020000U: guest_00020000(cpu,memory); break;\n"
                        "    default: throw qorn::NativeBoundary(target,\"call target is outside its verified table\");\n"
                        "    }\n    if (cpu.eip != 0x00011002U)"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("case 0U"), std::string::npos);
    // A zero in the table gets a case of its own only when it is listed here; otherwise it falls
    // to the default like any other unknown target.
    call.fault_literals = {0};
    EXPECT_NE(text_of(call).find(
                  "    case 0U: throw qorn::NativeBoundary(target,\"null callback from a verified table\");\n"),
              std::string::npos);
}

TEST(ControlText, ProvenCallsThrowAndStillCheckTheReturn)
{
    DecodedInstruction call = decode_bytes({0xFF, 0xD0});
    call.zero_guard = 0x00040000;
    const std::string text = text_of(call);
    // The check of the return address still follows the throw, so this form differs from the other
    // calls only in its transfer statement.
    EXPECT_NE(text.find("throw qorn::NativeBoundary(target,\"callback was proved unreachable\");\n"
                        "    if (cpu.eip != 0x00011002U)"),
              std::string::npos);
    EXPECT_NE(text.find("    restore();\n"), std::string::npos);
    // The guard is cleared first so that the second message can only come from fault_target.
    call.zero_guard.reset();
    call.fault_target = 0x00040000;
    EXPECT_NE(text_of(call).find("\"invalid transfer through an immutable zero slot\""), std::string::npos);
}

TEST(ControlText, KernelCallHasNoTargetLine)
{
    DecodedInstruction call = decode_bytes({0xFF, 0x15, 0x00, 0x00, 0x04, 0x00}); // call [0x40000]
    // With a known ordinal the import slot is not read at all: the service is chosen when the text
    // is generated, and eip holds the address of the call itself.
    call.kernel_ordinal = 49;
    EXPECT_EQ(statements(text_of(call)),
              "    memory.store<std::uint32_t>(esp - 4U, 0x00011006U,fault,0x00011000U);\n    esp -= 4U;\n    commit();\n"
              "    cpu.eip = 0x00011000U;\n    qorn::call_kernel<49>(cpu,memory);\n"
              "    if (cpu.eip != 0x00011006U) throw std::runtime_error(\"Unexpected return from call at 0x00011000\");\n"
              "    restore();\n");
}

TEST(ControlText, JumpForms)
{
    emitter::EmitterState flags;
    // The target is 0x00011000 + 2 + 0x0E = 0x00011010. A jump inside the function leaves the
    // registers where they are, so it needs no commit.
    EXPECT_EQ(text_of(decode_bytes({0xEB, 0x0E}), &flags), "i_00011000: { // jmp 0x00011010\n    goto i_00011010;\n}\n");
    EXPECT_FALSE(flags.needs_commit);

    DecodedInstruction table = decode_bytes({0xFF, 0x24, 0x85, 0x00, 0x20, 0x01, 0x00}); // jmp [eax*4+0x12000]
    table.jump_targets = {0x00012010, 0x00012000};
    // Cuts off the label line with its disassembly and compares the rest. The cases come out
    // sorted although jump_targets is not.
    EXPECT_EQ(text_of(table, &flags).substr(text_of(table).find('\n') + 1),
              "    switch(memory.load<std::uint32_t>(std::uint32_t(0x00012000U + eax * 4U),fault,0x00011000U)) {\n"
              "    case 0x00012000U: goto i_00012000;\n    case 0x00012010U: goto i_00012010;\n"
              "    default: commit(); cpu.eip=0x00011000U; throw std::runtime_error(\"Guest jump table target is "
              "outside its recovered set\");\n    }\n}\n");
    // Only the default branch commits, before it throws, but that is enough to require the flag.
    EXPECT_TRUE(flags.needs_commit);
    EXPECT_FALSE(flags.needs_done_label);

    DecodedInstruction dispatch = decode_bytes({0xFF, 0xE0}); // jmp eax
    // Marks the targets as entries of other functions, so the cases leave this function through
    // done instead of going to local labels.
    dispatch.tail_dispatch = true;
    dispatch.jump_targets = {0x00013F00};
    dispatch.fault_literals = {0};
    const std::string dispatched = text_of(dispatch, &flags);
    EXPECT_NE(dispatched.find("    case 0U: cpu.eip=0x00011000U; throw qorn::NativeBoundary(target,\"null callback "
                              "from a verified table\");\n"),
              std::string::npos);
    EXPECT_NE(dispatched.find("\"tail-call target is outside its verified table\");\n    }\n    restore();\n    goto done;\n}\n"),
              std::string::npos);
    EXPECT_TRUE(flags.needs_done_label);

    DecodedInstruction tail = decode_bytes({0xE9, 0xFB, 0x0F, 0x00, 0x00}); // jmp 0x12000
    // 0x00011005 + 0x0FFB = 0x00012000 lies in another function. The jump becomes a call without a
    // push, so the callee returns with the address that this function's own caller pushed.
    tail.tail_target = 0x00012000;
    EXPECT_EQ(statements(text_of(tail)),
              "    commit();\n    guest_00012000(cpu,memory);\n    restore();\n    goto done;\n");

    DecodedInstruction kernel = decode_bytes({0xFF, 0x25, 0x04, 0x00, 0x04, 0x00});
    kernel.kernel_ordinal = 187;
    EXPECT_EQ(statements(text_of(kernel)),
              "    commit();\n    cpu.eip=0x00011000U;\n    qorn::call_kernel<187>(cpu,memory);\n    restore();\n    goto done;\n");

    // With nothing known about the target, it is read from eax before the commit and resolved at
    // run time.
    EXPECT_EQ(statements(text_of(decode_bytes({0xFF, 0xE0}))),
              "    const auto target=eax;\n    commit();\n    cpu.eip=0x00011000U;\n"
              "    qorn::invoke_native(cpu,memory,target);\n    restore();\n    goto done;\n");

    // A far jump holds the offset 0x00011A07 and then the selector 8. The selector is loaded
    // first, and control then goes on at a label of the same function.
    EXPECT_EQ(text_of(decode_bytes({0xEA, 0x07, 0x1A, 0x01, 0x00, 0x08, 0x00})).substr(
                  text_of(decode_bytes({0xEA, 0x07, 0x1A, 0x01, 0x00, 0x08, 0x00})).find('\n') + 1),
              "    commit();\n    cpu.eip=0x00011000U;\n    qorn::load_code_selector(cpu,memory,8,0x00011A07U);\n"
              "    goto i_00011A07;\n}\n");
}

TEST(ControlText, ConditionalBranchesAndTheirTailCalls)
{
    EXPECT_EQ(statements(text_of(decode_bytes({0x74, 0x0E}))), "    if ((flags & qorn::zero) != 0) goto i_00011010;\n");
    DecodedInstruction tail = decode_bytes({0x0F, 0x84, 0xFA, 0x0F, 0x00, 0x00}); // jz 0x12000
    tail.tail_target = 0x00012000;
    // Commit, call, restore and exit all stay inside the braces, so a branch that is not taken
    // falls through with nothing changed.
    EXPECT_EQ(statements(text_of(tail)),
              "    if ((flags & qorn::zero) != 0) { commit(); guest_00012000(cpu,memory); restore(); goto done; }\n");
    // The branches outside the ten listed ones take the same form instead of a goto to a label
    // that the function does not have.
    DecodedInstruction sign = decode_bytes({0x0F, 0x88, 0xFA, 0x0F, 0x00, 0x00}); // js 0x12000
    sign.tail_target = 0x00012000;
    EXPECT_EQ(statements(text_of(sign)),
              "    if ((flags & qorn::sign) != 0) { commit(); guest_00012000(cpu,memory); restore(); goto done; }\n");
    // This branch tests ecx itself and reads no flag.
    EXPECT_EQ(statements(text_of(decode_bytes({0xE3, 0x0E}))), "    if (ecx == 0) goto i_00011010;\n");
}

TEST(ControlText, ReturnsAndTraps)
{
    emitter::EmitterState flags;
    // The return address is loaded before esp moves. The 12 bytes released are its own 4 and the 8
    // of the operand.
    EXPECT_EQ(text_of(decode_bytes({0xC2, 0x08, 0x00}), &flags),
              "i_00011000: { // ret 0x08\n    const auto return_address = memory.load<std::uint32_t>(esp,fault,0x00011000U);\n"
              "    esp += 12U;\n    cpu.eip = return_address;\n    goto done;\n}\n");
    EXPECT_TRUE(flags.needs_done_label);
    EXPECT_FALSE(flags.needs_commit);
    // The trap carries both the address of the instruction and the one after it, and eip is
    // already set to the latter.
    EXPECT_EQ(text_of(decode_bytes({0xCC})),
              "i_00011000: { // int3\n    commit();\n    cpu.eip=0x00011001U;\n"
              "    throw qorn::GuestTrap(3,0x00011000U,0x00011001U);\n}\n");
    // 0x2D is 45, and the two-byte form makes the next address 0x00011002.
    EXPECT_NE(text_of(decode_bytes({0xCD, 0x2D})).find("qorn::GuestTrap(45,0x00011000U,0x00011002U)"), std::string::npos);
}

} // namespace
} // namespace qorn::test
