// The translator's text and refusals, without a GPU: what each slot declares and writes, and
// every program it refuses, with its message.
#include "shaders/vertex_program_translator.h"
#include "support/vertex_unit_model.h"
#include "vertex_program_fixture.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace qorn::test {
namespace {

using shaders::OfflineProgram;
using shaders::translate_vertex_program;

// Counts overlapping matches as well, since the search resumes one character after the previous
// hit rather than after its end.
std::size_t count_of(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The text of the slot blocks alone, as the launch form wraps them.
std::string blocks_of(const OfflineProgram& program)
{
    // The launch form is used because it accepts constant writes and does not demand a complete
    // position, so a test can translate a single slot by itself.
    const std::string text = translate_vertex_program(program, true);
    // The end of the register initialisation, matched literally. Rewording that part of the
    // translator's output breaks the tests that call this helper, even when the slot blocks are
    // unchanged.
    const std::string start = "r[i]=0;\n[unroll] for(int i=0;i<13;++i) o[i]=float4(0,0,0,1);\n";
    const std::size_t at = text.find(start);
    EXPECT_NE(at, std::string::npos);
    // The last two characters close the function around the blocks; each block's own closing brace
    // is kept.
    return text.substr(at + start.size(), text.size() - at - start.size() - 2);
}

// The slot is not final: callers add final() or follow it with a slot that is. Programs using it
// translate only as launches, because of the constant write.
Slot mov_to_constant(std::uint32_t address, SlotOperand a = input_operand())
{
    return Slot().mac(1).a(a).to_constant(address, mask_xyzw);
}

// In the generated text a, b and c are the operands, m is the MAC result and s the function unit's
// result. ADD takes its second term from c, not b, hence "acm".
TEST(VertexProgramTranslator, ASlotBecomesOneBlockDeclaringOnlyTheOperandsItsOpcodesRead)
{
    struct Case {
        const char* name;
        Slot slot;
        const char* declared; // of a, b, c, m, s
    };
    const SlotOperand in = input_operand();
    // All three operands are supplied in each case, so a missing declaration comes from the
    // opcode's needs and not from an absent input.
    auto all_operands = [&] { return Slot().a(in).b(in).c(in).final(); };
    const Case cases[] = {
        {"nothing issued", all_operands().to_temporary(3, 0xF, 0xF).to_output(3, 0xF), ""},
        {"MOV", all_operands().mac(1), "am"},
        {"MUL", all_operands().mac(2), "abm"},
        {"ADD", all_operands().mac(3), "acm"},
        {"MAD", all_operands().mac(4), "abcm"},
        {"ARL", all_operands().mac(13), "am"},
        {"MUL beside RCP", all_operands().mac(2).function(2), "abcms"},
        {"function unit alone", all_operands().function(6), "cs"},
    };
    for (const Case& c : cases) {
        const std::string blocks = blocks_of(vertex_program({c.slot}));
        // rfind with position 0 can match only at the start, which makes this a starts-with check.
        EXPECT_EQ(blocks.rfind("{ // NV2A slot 0\n", 0), 0u) << c.name << "\n" << blocks;
        EXPECT_EQ(count_of(blocks, "{ // NV2A slot"), 1u) << c.name;
        std::string declared;
        // Letters are collected in the order a, b, c, m, s, whatever their order in the text, so
        // the expected strings must keep to that order.
        for (char name : std::string("abcms"))
            if (blocks.find(std::string("float4 ") + name + "=") != std::string::npos)
                declared += name;
        EXPECT_EQ(declared, c.declared) << c.name << "\n" << blocks;
    }
    // An idle slot writes nothing, whatever its masks say.
    EXPECT_EQ(blocks_of(vertex_program({cases[0].slot})), "{ // NV2A slot 0\n}\n");
}

// Swizzles hold two bits per lane with x in the highest pair, so 0x1B (00 01 10 11) is xyzw and
// 0x00 is xxxx. Write masks also put x in the highest bit: 0b1010 is xz and 0b0001 is w.
TEST(VertexProgramTranslator, OperandsAndWritesNameTheRegisterFiles)
{
    // Negated input 3 with swizzle 0 reads xxxx; R12 reads the position output; a constant
    // read relative to a0 reads zero outside the file, at any index.
    const std::string blocks = blocks_of(vertex_program({
        Slot().mac(1).a(input_operand(0x00, true)).input(3).to_temporary(4, 0b1010),
        Slot().mac(1).a(temporary_operand(12, 0x1B)).to_temporary(12, 0b0001),
        Slot().mac(1).a(constant_operand()).constant(200).relative().to_output(7, 0b1000).final(),
    }));
    EXPECT_NE(blocks.find("float4 a=-(v[3]).xxxx;\n"), std::string::npos) << blocks;
    EXPECT_NE(blocks.find("r[4].xz=m.xz;\n"), std::string::npos) << blocks;
    // R12 and output 0 are one register: both the read here and the write below must name o[0],
    // not r[12].
    EXPECT_NE(blocks.find("float4 a=(o[0]).xyzw;\n"), std::string::npos) << blocks;
    EXPECT_NE(blocks.find("o[0].w=m.w;\n"), std::string::npos) << blocks;
    // Both arms of the guard may be evaluated, so the index read stays inside the file too.
    EXPECT_NE(blocks.find("(((a0+200>=0 && a0+200<192)?k[clamp(a0+200,0,191)]:float4(0,0,0,0))).xyzw"), std::string::npos)
        << blocks;
    EXPECT_NE(blocks.find("o[7].x=m.x;\n"), std::string::npos) << blocks;
}

TEST(VertexProgramTranslator, BothUnitsWritingATemporaryShareItThroughR1)
{
    // With R1 selected only the function unit's write is made; with R2 the MAC takes R2 and
    // the function unit still writes R1.
    const SlotOperand in = input_operand();
    const std::string on_r1 =
        blocks_of(vertex_program({Slot().mac(1).function(1).a(in).c(in).to_temporary(1, 0xF, 0xF).final()}));
    // A MAC write would contain "=m.", while the declaration of m does not, so this counts writes
    // alone.
    EXPECT_EQ(count_of(on_r1, "=m."), 0u) << on_r1;
    EXPECT_NE(on_r1.find("r[1].xyzw=s.xyzw;\n"), std::string::npos) << on_r1;
    const std::string on_r2 =
        blocks_of(vertex_program({Slot().mac(1).function(1).a(in).c(in).to_temporary(2, 0xF, 0xF).final()}));
    // One string covers both writes, which pins their order as well: the MAC's first, then the
    // function unit's, with nothing in between.
    EXPECT_NE(on_r2.find("r[2].xyzw=m.xyzw;\nr[1].xyzw=s.xyzw;\n"), std::string::npos) << on_r2;
}

TEST(VertexProgramTranslator, TranslationRunsFromTheStartSlotThroughTheFirstFinalSlot)
{
    // The slots land at 40, 41 and 42. Slot 42 is final too, and slot 0 gets a final write to
    // k[9], so running past the first final slot or starting from 0 would show up in the text.
    OfflineProgram program = vertex_program({mov_to_constant(1), mov_to_constant(2).final(), mov_to_constant(3).final()}, 40);
    program.tokens[0] = encode_slot(mov_to_constant(9).final());
    const std::string blocks = blocks_of(program);
    EXPECT_EQ(count_of(blocks, "{ // NV2A slot"), 2u) << blocks;
    // Blocks carry the slot's absolute number, not its distance from the start.
    EXPECT_NE(blocks.find("{ // NV2A slot 40\n"), std::string::npos);
    EXPECT_NE(blocks.find("{ // NV2A slot 41\n"), std::string::npos);
    EXPECT_EQ(blocks.find("k[9]"), std::string::npos);
    // No state is kept: the same call gives the same text.
    EXPECT_EQ(translate_vertex_program(program, true), translate_vertex_program(program, true));
}

// Each program is meant to break one rule, and the whole message is compared, so a refusal for
// another reason fails the test.
TEST(VertexProgramTranslator, RefusalsNameTheSlotAndTheField)
{
    const SlotOperand in = input_operand();
    struct Case {
        const char* message;
        OfflineProgram program;
        bool launch = true;
    };
    // 136 is the first start outside the program, and 135 the last one allowed. The second program
    // has its only final slot at 0, so starting at 135 finds none: the search does not wrap round.
    OfflineProgram past_end;
    past_end.start = 136;
    OfflineProgram unfinished = vertex_program({mov_to_constant(0).final()});
    unfinished.start = 135;
    // The reserved opcode 14 sits in the second slot of a program placed at 2, so the message must
    // say slot 3. The last two cases are not launches: one writes a full position, leaving the
    // constant write as the only fault, and the other's mask 0b1101 covers x, y and w but lacks z.
    const Case cases[] = {
        {"NV2A vertex start exceeds 136 slots", past_end},
        {"NV2A vertex program has no final instruction within 136 slots", unfinished},
        {"NV2A slot 3 has reserved MAC opcode 14", vertex_program({mov_to_constant(0), Slot().mac(14).a(in).final()}, 2)},
        {"NV2A slot 0 has reserved MAC opcode 15", vertex_program({Slot().mac(15).final()})},
        {"NV2A slot 0 has an absent required input", vertex_program({Slot().mac(1).final()})},
        {"NV2A slot 0 has an absent required input", vertex_program({Slot().mac(2).a(in).final()})},
        {"NV2A slot 0 has an absent required input", vertex_program({Slot().mac(4).a(in).b(in).final()})},
        {"NV2A slot 1 has an absent required input", vertex_program({mov_to_constant(0), Slot().function(2).final()})},
        {"NV2A slot 0 reads reserved R13", vertex_program({Slot().mac(1).a(temporary_operand(13)).final()})},
        {"NV2A slot 0 reads reserved R15",
         vertex_program({Slot().function(1).c(temporary_operand(15)).to_temporary(0, 0, 0xF).final()})},
        {"NV2A slot 0 reads invalid constant 192",
         vertex_program({Slot().mac(1).a(constant_operand()).constant(192).to_constant(0, 0xF).final()})},
        {"NV2A slot 0 has conflicting ARL outputs", vertex_program({Slot().mac(13).a(in).to_temporary(0, 1).final()})},
        {"NV2A slot 0 has conflicting ARL outputs", vertex_program({Slot().mac(13).a(in).to_constant(3, 8).final()})},
        {"NV2A slot 0 writes reserved R13", vertex_program({Slot().mac(1).a(in).to_temporary(13, 1).final()})},
        {"NV2A slot 0 writes reserved R14", vertex_program({Slot().function(1).c(in).to_temporary(14, 0, 2).final()})},
        {"NV2A slot 0 writes reserved output 1", vertex_program({Slot().mac(1).a(in).to_output(1, 1).final()})},
        {"NV2A slot 0 writes reserved output 2", vertex_program({Slot().mac(1).a(in).to_output(2, 1).final()})},
        {"NV2A slot 0 writes reserved output 13",
         vertex_program({Slot().function(1).c(in).to_output(13, 1).from_function().final()})},
        {"NV2A slot 0 writes reserved output 255", vertex_program({Slot().mac(1).a(in).to_output(255, 1).final()})},
        {"NV2A slot 0 writes invalid constant 192", vertex_program({mov_to_constant(192).final()})},
        {"A context-writing program requires the transform launch path",
         vertex_program({mov_to_constant(5), position_from_input()}), false},
        {"NV2A vertex program does not write complete position XYZ",
         vertex_program({Slot().mac(1).a(in).to_output(0, 0b1101).final()}), false},
    };
    for (const Case& c : cases) {
        // Only std::runtime_error is caught here. Another exception type leaves the loop and fails
        // the test, with the later cases not run.
        try {
            translate_vertex_program(c.program, c.launch);
            ADD_FAILURE() << "translated: " << c.message;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

TEST(VertexProgramTranslator, FieldsThatNothingUsesAreNotChecked)
{
    const SlotOperand in = input_operand();
    // Already marked final, so it ends the programs it is appended to and gives the vertex-shader
    // form the full position it requires.
    const Slot position = position_from_input();
    struct Case {
        const char* name;
        OfflineProgram program;
        bool launch;
    };
    // A field counts only if a write or read really uses it. The idle function unit's write to
    // constant 200 is neither an invalid address nor a context write, so it passes even outside a
    // launch. For the position, masks are joined across output 0 and R12: 0b1100 and 0b0010
    // together give x, y and z, and w is not required.
    const Case cases[] = {
        {"constant 200 read relative to a0",
         vertex_program({Slot().mac(1).a(constant_operand()).constant(200).relative().to_constant(0, 0xF).final()}), true},
        {"a reserved output under an empty mask", vertex_program({Slot().mac(1).a(in).to_output(2, 0), position}), false},
        {"a reserved temporary under an empty mask", vertex_program({Slot().mac(1).a(in).to_temporary(14, 0), position}),
         false},
        {"an output write from an idle unit",
         vertex_program({Slot().mac(1).a(in).to_constant(200, 0xF).from_function(), position}), false},
        {"output 8, which reaches no interpolant", vertex_program({Slot().mac(1).a(in).to_output(8, 0xF), position}), false},
        {"the position written through R12 alone", vertex_program({Slot().mac(1).a(in).to_temporary(12, 0b1110).final()}),
         false},
        {"the position's x and y through output 0, its z through R12",
         vertex_program({Slot().mac(1).a(in).to_output(0, 0b1100), Slot().mac(1).a(in).to_temporary(12, 0b0010).final()}),
         false},
        {"a constant write as a launch", vertex_program({mov_to_constant(5), position}), true},
        {"a position of x and y alone as a launch", vertex_program({Slot().mac(1).a(in).to_output(0, 0b1100).final()}), true},
        {"a one-slot program at slot 135", vertex_program({position}, 135), false},
    };
    // The case name is the only clue to which program was refused, as the translator's message
    // alone would not identify the case.
    for (const Case& c : cases)
        EXPECT_NO_THROW(translate_vertex_program(c.program, c.launch)) << c.name;
}

} // namespace
} // namespace qorn::test
