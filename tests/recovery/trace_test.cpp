/*
 * Runs the register trace over small functions of a synthetic image and compares what it finds for
 * one operand in each. Every table row is analysed from its entry, the use is picked out of the
 * decoded instructions, and the trace is asked twice about the same operand. A row expects at most
 * one of the two answers, and two nullopts mean that the trace has to give up.
 */
#include <gtest/gtest.h>

#include "fixture.h"
#include "recovery/analysis.h"

namespace qorn::test {
namespace {

using recovery::DecodedInstruction;
using recovery::RecoveredFunction;

TEST(RegisterTrace, FollowsStraightLineDefinitions) {
    TempDirectory directory;
    const Xbe image = functions_image(directory);
    const TargetKnowledge knowledge = synthetic_knowledge();
    struct Case {
        std::uint32_t entry;
        std::optional<std::uint32_t> literal;
        std::optional<std::uint32_t> slot;
    };
    const std::vector<Case> cases = {
        {trace_push_immediate, 0x10, std::nullopt},
        {trace_move_immediate, 5, std::nullopt},
        {trace_register_chain, 5, std::nullopt},
        {trace_cleared, 0, std::nullopt},
        {trace_subtracted, std::nullopt, std::nullopt},
        {trace_narrow, std::nullopt, std::nullopt},
        {trace_joined, std::nullopt, std::nullopt},
        {trace_slot, std::nullopt, data_slot},
        {trace_slot_segment, std::nullopt, std::nullopt},
        {trace_slot_based, std::nullopt, std::nullopt},
        {trace_call_between, std::nullopt, std::nullopt},
        {trace_far, 7, std::nullopt},
        {trace_too_far, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        recovery::InstructionDecoder decoder;
        const RecoveredFunction function = recovery::analyse_function(image, c.entry, 200, decoder, knowledge);
        // The use is the last push, or the call through a register.
        const DecodedInstruction* use = nullptr;
        // The loop runs on after a match, so a later use replaces an earlier one; calls with a
        // direct or memory operand are passed over.
        for (const auto& [address, instruction] : function.instructions) {
            if (instruction.mnemonic() == ZYDIS_MNEMONIC_PUSH ||
                (instruction.mnemonic() == ZYDIS_MNEMONIC_CALL &&
                 instruction.operands[0].type == ZYDIS_OPERAND_TYPE_REGISTER)) {
                use = &instruction;
            }
        }
        ASSERT_NE(use, nullptr) << std::hex << c.entry;
        // The last argument picks the kind of answer: false asks for a literal, true for a slot. A
        // literal of 0, as for trace_cleared, is a known value and differs from nullopt.
        EXPECT_EQ(recovery::trace_register_value(function, use->address, use->operands[0], false), c.literal)
            << std::hex << c.entry;
        EXPECT_EQ(recovery::trace_register_value(function, use->address, use->operands[0], true), c.slot)
            << std::hex << c.entry;
    }
}

} // namespace
} // namespace qorn::test
