// The frame of every instruction, the prefix checks and the refusals of the dispatch.
#include <gtest/gtest.h>

#include "instruction_text.h"

namespace qorn::test {
namespace {

TEST(InstructionFrame, NopIsLabelCommentAndJumpToTheNextInstruction)
{
    // The one-byte nop at the default address 0x00011000 must jump to 0x00011001, so this also
    // pins the decoded length.
    EXPECT_EQ(lower({0x90}).text, "i_00011000: { // nop\n    goto i_00011001;\n}\n");
}

TEST(InstructionFrame, CheckpointSiteOpensWithTheCheckpoint)
{
    emitter::EmitterState state;
    // The site has to equal the default address of decode_bytes, or no checkpoint would be
    // written. In the expected text the countdown drops on every pass, and commit, checkpoint and
    // reload happen only when it reaches zero, ahead of the instruction's own statements.
    state.checkpoint_sites.insert(0x00011000);
    EXPECT_EQ(lower(state, decode_bytes({0x90})).text,
              "i_00011000: { // nop\n    if(--countdown == 0) { commit(); qorn::loop_checkpoint(cpu,0x00011000U); "
              "countdown = qorn::take_countdown(cpu); }\n"
              "    goto i_00011001;\n}\n");
}

TEST(InstructionFrame, CheckedBlockInstructionsHaveNeitherLabelNorJump)
{
    emitter::EmitterState state;
    state.checked_ranges.push_back({});
    const Lowered lowered = lower(state, decode_bytes({0x0F, 0x58, 0xC1}), true); // addps xmm0, xmm1
    EXPECT_EQ(lowered.error, "");
    // A normal frame would start with "i_00011000: { // "; here the text begins at the brace.
    EXPECT_EQ(lowered.text.substr(0, 5), "{ // ");
    EXPECT_EQ(lowered.text.find("goto"), std::string::npos);
    // The shortened prefix catches the instruction's own label as well as that of its successor,
    // 0x00011003.
    EXPECT_EQ(lowered.text.find("i_0001"), std::string::npos);
}

TEST(InstructionFrame, RefusedPrefixesAndMnemonics)
{
    // Each row pairs an encoding with the exact message of its refusal; an empty message means the
    // instruction must be accepted. The messages differ by the point where lowering gives up:
    // loop, for instance, gets past the prefix and mnemonic checks and fails on its condition
    // code.
    const struct {
        std::vector<std::uint8_t> bytes;
        const char* error;
    } cases[] = {
        {{0x67, 0x8B, 0x00}, "Instruction prefixes need an implementation"},       // 16-bit addressing
        {{0xF0, 0x01, 0x08}, "Instruction prefixes need an implementation"},       // lock add
        {{0xF3, 0xAC}, "Instruction prefixes need an implementation"},             // rep lodsb
        {{0x64, 0xF3, 0xA5}, "Instruction prefixes need an implementation"},       // rep movsd fs:
        {{0x60}, "Instruction has no native lowering yet"},                        // pushad
        {{0x0F, 0xA2}, "Instruction has no native lowering yet"},                  // cpuid
        {{0xF4}, "Instruction has no native lowering yet"},                        // hlt
        {{0x0F, 0xA3, 0xC8}, "Instruction has no native lowering yet"},            // bt
        {{0x0F, 0xC8}, "Instruction has no native lowering yet"},                  // bswap
        {{0xF8}, "Instruction has no native lowering yet"},                        // clc
        {{0x0F, 0x2A, 0xC1}, "Instruction has no native lowering yet"},            // cvtpi2ps
        {{0xE2, 0xFE}, "Unsupported condition code"},                              // loop
        {{0xF2, 0x0F, 0x10, 0xC1}, "SIMD move needs its own lowering"},            // movsd xmm
        {{0xF2, 0x0F, 0xC2, 0xC1, 0x00}, "SIMD compare needs its own lowering"},   // cmpsd xmm
        {{0x66, 0xC9}, "Unsupported leave width"},
        {{0x66, 0xC3}, "Unsupported return width"},
        {{0x0E}, "Unsupported CPU register"},                                      // push cs
        {{0x66, 0xE8, 0x00, 0x00}, "Only 32-bit near native calls are supported"},
        {{0x9A, 0, 0, 0, 0, 8, 0}, "Only 32-bit near native calls are supported"}, // far call
        {{0x66, 0x0F, 0xA4, 0xC1, 0x04}, ""},                                      // shld ax, ax, 4
        {{0xDA, 0xC1}, "Floating conditional move needs guest flags"},             // fcmovb
        {{0x66, 0x0F, 0xEF, 0xC1}, "Expected an MMX register or memory operand"},  // pxor xmm
    };
    for (const auto& c : cases) {
        const Lowered lowered = lower(c.bytes);
        // The comparison is by content, and a mismatch prints whatever text was emitted. EXPECT
        // lets the remaining rows run.
        EXPECT_EQ(lowered.error, c.error) << lowered.text;
    }
}

TEST(InstructionFrame, PrefixChecksComeBeforeAnyText)
{
    // lower() returns the text written before a failure too, so an empty string proves that the
    // locked add was refused before its label or brace was written.
    EXPECT_EQ(lower({0xF0, 0x01, 0x08}).text, "");
}

// Counterpart of the refused row 64 F3 A5 above: the same repeated movsd passes once the fs
// override is gone.
TEST(InstructionFrame, RepeatedMovsWithoutOverrideIsLowered)
{
    EXPECT_EQ(lower({0xF3, 0xA5}).error, "");
}

} // namespace
} // namespace qorn::test
