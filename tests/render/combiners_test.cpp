// Combiner state: the settings the combiner shaders cannot reproduce are refused with their
// messages before a draw is queued, and accepted state fills the `Factors` block.
#include "render/combiners.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace qorn::test {
namespace {

using render::CombinerState;
using render::Factors;
using render::FactorsContext;

// One row of the validation table. `setup` changes just the fields the row is about, and `message`
// is the exact text expected, so legal neighbours of refused values can sit beside them with a
// null message.
struct Refusal {
    const char* name;
    std::function<void(CombinerState&)> setup;
    const char* message; // null: accepted
};

// Three rows break two rules at once. A single exception leaves the validator, so their messages
// fix the order of the checks: stage count before alpha function, source registers before output
// flags, combiner words before texture stages.
TEST(CombinerValidation, RefusesWhatTheShadersCannotReproduce)
{
    const Refusal cases[] = {
        {"nine stages", [](CombinerState& s) { s.combiner_control = 0x109; }, "Combiner stage count exceeds eight"},
        {"eight stages", [](CombinerState& s) { s.combiner_control = 0x108; }, nullptr},
        {"the stage count before the alpha function",
         [](CombinerState& s) {
             s.combiner_control = 9;
             s.alpha_test_enable = true;
             s.alpha_function = 0x208;
         },
         "Combiner stage count exceeds eight"},
        {"alpha function above always",
         [](CombinerState& s) {
             // The comparison functions run from 0x200 (never) to 0x207 (always), so 0x208 is the
             // first value past the end and 0x1FF, in the next row, the last one before the start.
             // The test has to be enabled, because a disabled one leaves its function unchecked.
             s.alpha_test_enable = true;
             s.alpha_function = 0x208;
         },
         "Invalid alpha comparison function"},
        {"alpha function below never",
         [](CombinerState& s) {
             s.alpha_test_enable = true;
             s.alpha_function = 0x1FF;
         },
         "Invalid alpha comparison function"},
        {"alpha function never",
         [](CombinerState& s) {
             s.alpha_test_enable = true;
             s.alpha_function = 0x200;
         },
         nullptr},
        {"alpha function of a disabled test", [](CombinerState& s) { s.alpha_function = 0x208; }, nullptr},
        {"sum register in a general stage",
         [](CombinerState& s) {
             s.combiner_control = 1;
             // An input word holds four one-byte inputs with the register in the low four bits, so
             // this puts register 14 in the top byte. General stages refuse it, while the final
             // combiner accepts both 0x0E and 0x0F.
             s.colour_inputs[0] = 0x0E000000;
         },
         "Reserved combiner source register"},
        {"reserved register in an alpha input",
         [](CombinerState& s) {
             // The bad word belongs to stage index 1, so the count must be 2 for it to be checked.
             s.combiner_control = 2;
             s.alpha_inputs[1] = 0x00000027; // register 7 with a mapping
         },
         "Reserved combiner source register"},
        {"reserved register in a stage beyond the count",
         [](CombinerState& s) {
             s.combiner_control = 1;
             // Register 6 fills all four bytes, yet with a count of 1 only stage 0 is checked.
             // Leftover words in unused stages must not refuse a draw.
             s.colour_inputs[1] = 0x06060606;
         },
         nullptr},
        {"sum and product registers in the final combiner",
         [](CombinerState& s) { s.final_words = {0x0E0F0C0D, 0x0E0F0C00}; }, nullptr},
        {"reserved register as final input 3", [](CombinerState& s) { s.final_words = {0x00000600, 0}; },
         "Reserved combiner source register"},
        {"reserved register as final input 7", [](CombinerState& s) { s.final_words = {0, 0x00000700}; },
         "Reserved combiner source register"},
        {"final flags are not registers", [](CombinerState& s) { s.final_words = {0, 0x000000E7}; }, nullptr},
        {"colour output mapping 5",
         [](CombinerState& s) {
             s.combiner_control = 1;
             // Bits 15 to 17 of an output word hold the mapping: 0x28000 >> 15 is 5. The next two
             // rows give 6, which is accepted, and 7, which is not, so the check cannot be a plain
             // upper limit.
             s.colour_outputs[0] = 0x28000;
         },
         "Unsupported combiner output flags"},
        {"colour output mapping 6",
         [](CombinerState& s) {
             s.combiner_control = 1;
             s.colour_outputs[0] = 0x30000;
         },
         nullptr},
        {"colour output mapping 7",
         [](CombinerState& s) {
             s.combiner_control = 1;
             s.colour_outputs[0] = 0x38000;
         },
         "Unsupported combiner output flags"},
        {"colour output above twenty bits",
         [](CombinerState& s) {
             s.combiner_control = 1;
             // Bit 20 alone, the first above the twenty an output word uses. Mapping and
             // destinations are zero here, so nothing else in the word can cause the refusal.
             s.colour_outputs[0] = 0x100000;
         },
         "Unsupported combiner output flags"},
        {"colour output with every flag",
         [](CombinerState& s) {
             s.combiner_control = 1;
             // Bits 12, 13, 14, 18 and 19 are set, bits 15 to 17 hold mapping 6, and the low
             // twelve bits name registers 0xD, 0xC and 0xD as destinations.
             s.colour_outputs[0] = 0xF7DCD;
         },
         nullptr},
        {"colour output into a factor register",
         [](CombinerState& s) {
             s.combiner_control = 1;
             // The low twelve bits are three destinations of four bits each. This names register 1
             // in the middle one; the next case names register 14 in the highest.
             s.colour_outputs[0] = 0x010;
         },
         "Reserved combiner destination register"},
        {"colour output into the sum register",
         [](CombinerState& s) {
             s.combiner_control = 1;
             s.colour_outputs[0] = 0xE00;
         },
         "Reserved combiner destination register"},
        {"source registers before output flags",
         [](CombinerState& s) {
             s.combiner_control = 1;
             s.alpha_inputs[0] = 0x07;
             // Mapping 5 would be refused by itself, but register 7 in the same stage's alpha
             // input has to be reported first.
             s.colour_outputs[0] = 0x28000;
         },
         "Reserved combiner source register"},
        {"alpha output dot product flag",
         [](CombinerState& s) {
             s.combiner_control = 1;
             // Bit 12 is legal in a colour output, as 0xF7DCD shows, but not in an alpha output.
             // The same holds for bit 18 in the next row, so the two kinds of word need separate
             // rules.
             s.alpha_outputs[0] = 0x1000;
         },
         "Unsupported combiner output flags"},
        {"alpha output blue-to-alpha flag",
         [](CombinerState& s) {
             s.combiner_control = 1;
             s.alpha_outputs[0] = 0x40000;
         },
         "Unsupported combiner output flags"},
        {"alpha output mapping 5",
         [](CombinerState& s) {
             s.combiner_control = 1;
             s.alpha_outputs[0] = 0x28000;
         },
         "Unsupported combiner output flags"},
        {"alpha output multiplexer and mapping 4",
         [](CombinerState& s) {
             s.combiner_control = 1;
             // Mapping 4 (0x20000) plus the multiplexer bit (0x4000), over the destinations 0xD,
             // 0xC and 0xD.
             s.alpha_outputs[0] = 0x24DCD;
         },
         nullptr},
        {"alpha output into fog",
         [](CombinerState& s) {
             s.combiner_control = 1;
             s.alpha_outputs[0] = 0x003;
         },
         "Reserved combiner destination register"},
        {"clip planes beyond four comparisons on stage 0",
         [](CombinerState& s) {
             s.stage_programs[0] = 5;
             // Four comparison bits make 15 the largest legal value and 16 the first refused one.
             // The field counts because program 5 is selected; stage 2 keeps 0xFFFF without
             // complaint in a later row.
             s.stage_clip_modes[0] = 16;
         },
         "Invalid texture clip-plane comparisons"},
        {"dependent read on stage 0", [](CombinerState& s) { s.stage_programs[0] = 15; },
         "Dependent texture must read an earlier stage"},
        {"bump map on stage 0", [](CombinerState& s) { s.stage_programs[0] = 6; },
         "Dependent texture must read an earlier stage"},
        {"stage 0 program 7", [](CombinerState& s) { s.stage_programs[0] = 7; },
         "Texture shader mode is not supported yet: 0x00000007"},
        {"stage 0 program 17", [](CombinerState& s) { s.stage_programs[0] = 17; },
         "Texture shader mode is not supported yet: 0x00000011"},
        {"convolution minification on a volume",
         [](CombinerState& s) {
             s.stage_programs[0] = 2;
             // Value 7 in the minification field, from bit 16, is enough for the refusal without
             // any magnification setting. The cube row does the reverse with value 4 from bit 24.
             s.filters[0] = 0x00070000;
         },
         "Convolution texture filtering requires a 2D texture"},
        {"convolution magnification on a cube",
         [](CombinerState& s) {
             s.stage_programs[0] = 3;
             s.filters[0] = 0x04000000;
         },
         "Convolution texture filtering requires a 2D texture"},
        {"convolution on a 2D stage",
         [](CombinerState& s) {
             s.stage_programs[0] = 1;
             s.filters[0] = 0x04074000;
         },
         nullptr},
        {"stage 1 bump map reading stage 0",
         [](CombinerState& s) {
             s.stage_programs[0] = 1;
             s.stage_programs[1] = 6;
         },
         nullptr},
        {"stage 2 reading itself",
         [](CombinerState& s) {
             s.stage_programs[2] = 15;
             // The input must be lower than the stage's own index, so 2 is refused on stage 2 and
             // accepted on stage 3.
             s.stage_inputs[2] = 2;
         },
         "Dependent texture must read an earlier stage"},
        {"stage 3 reading stage 2",
         [](CombinerState& s) {
             s.stage_programs[3] = 16;
             s.stage_inputs[3] = 2;
         },
         nullptr},
        {"stage 1 program 14", [](CombinerState& s) { s.stage_programs[1] = 14; },
         "Texture shader mode is not supported yet: 0x0000000E"},
        {"stage 3 program 17", [](CombinerState& s) { s.stage_programs[3] = 17; },
         "Texture shader mode is not supported yet: 0x00000011"},
        {"clip planes beyond four comparisons on stage 3",
         [](CombinerState& s) {
             s.stage_programs[3] = 5;
             // All four legal bits plus bit 4: the excess bit must be refused, not masked away.
             s.stage_clip_modes[3] = 0x1F;
         },
         "Invalid texture clip-plane comparisons"},
        {"clip-plane modes of a stage that is not a clip plane",
         [](CombinerState& s) { s.stage_clip_modes[2] = 0xFFFF; }, nullptr},
        {"convolution on a later cube stage",
         [](CombinerState& s) {
             s.stage_programs[2] = 3;
             s.filters[2] = 0x04074000;
         },
         "Convolution texture filtering requires a 2D texture"},
        {"combiner words before texture stages",
         [](CombinerState& s) {
             s.combiner_control = 1;
             s.colour_outputs[0] = 0x006;
             s.stage_programs[0] = 15;
         },
         "Reserved combiner destination register"},
    };
    for (const Refusal& c : cases) {
        // A fresh state for each row keeps one row's settings from reaching the next.
        CombinerState state;
        c.setup(state);
        try {
            render::validate_combiner_state(state);
            // Reached when validation did not throw, so a row that expected a message fails here.
            EXPECT_EQ(c.message, nullptr) << c.name << ": accepted";
        } catch (const std::runtime_error& error) {
            // The placeholder gives an unexpected refusal a readable mismatch instead of a null
            // string. Other exception types are not caught, so they fail the test.
            EXPECT_STREQ(error.what(), c.message ? c.message : "(accepted)") << c.name;
        }
    }
}

TEST(CombinerFactors, WordsFillTheBlockAsTheShadersReadIt)
{
    CombinerState s;
    // Colours are packed with alpha in the top byte, then red, green and blue. 0x80FF4000 becomes
    // red 1, green 64/255, blue 0 and alpha 128/255.
    s.factor0[3] = 0x80FF4000;
    s.factor1[7] = 0xFF000080;
    s.final_factors = {0x01020304, 0xFFFFFFFF};
    s.fog_colour = 0x00336699;
    // A reference wider than eight bits still arrives as 255, and it stays on the 0 to 255 scale
    // instead of being divided down to 1.
    s.alpha_reference = 0x1FF;
    s.alpha_function = 0x204;
    s.combiner_control = 0x11102;
    // The control word's low byte gives two stages, so index 2 is past the count. Its words are
    // still expected in the block: packing does not trim unused stages.
    s.colour_inputs[2] = 0x11;
    s.alpha_inputs[2] = 0x22;
    s.colour_outputs[2] = 0x33;
    s.alpha_outputs[2] = 0x44;
    s.final_words = {0x0C, 0x1C00};
    // Each stage's program, input, clip-plane modes and alpha kill are gathered into one row of
    // the block, so stage 3 becomes {16, 1, 0, 1}.
    s.stage_programs = {1, 6, 5, 16};
    s.stage_inputs = {0, 0, 0, 1};
    s.stage_clip_modes = {0, 0, 0xA, 0};
    s.alpha_kill = {true, false, false, true};
    s.bump_matrices[1] = {0.5f, -0.25f, 2, 0};
    s.clamp_rectangles[0] = {0.25f, 0.5f, 0.75f, 1};

    const Factors f = render::pack_factors(s, {});
    EXPECT_EQ(f.factor0[3], (std::array<float, 4>{1, 64 / 255.0f, 0, 128 / 255.0f}));
    EXPECT_EQ(f.factor1[7], (std::array<float, 4>{0, 0, 128 / 255.0f, 1}));
    EXPECT_EQ(f.final0, (std::array<float, 4>{2 / 255.0f, 3 / 255.0f, 4 / 255.0f, 1 / 255.0f}));
    EXPECT_EQ(f.final1, (std::array<float, 4>{1, 1, 1, 1}));
    EXPECT_EQ(f.fog, (std::array<float, 4>{0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f, 0}));
    EXPECT_EQ(f.alpha, (std::array<float, 4>{255, 0, 0, 0}));
    EXPECT_EQ(f.combiners[2], (std::array<std::uint32_t, 4>{0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(f.combiners[3], (std::array<std::uint32_t, 4>{}));
    EXPECT_EQ(f.stages[0], (std::array<std::uint32_t, 4>{1, 0, 0, 1}));
    EXPECT_EQ(f.stages[2], (std::array<std::uint32_t, 4>{5, 0, 0xA, 0}));
    EXPECT_EQ(f.stages[3], (std::array<std::uint32_t, 4>{16, 1, 0, 1}));
    // The last control is the comparison function. With the test disabled, 0x204 is replaced by
    // 0x207, so the shader needs no separate enable flag.
    EXPECT_EQ(f.controls, (std::array<std::uint32_t, 4>{0x11102, 0x0C, 0x1C00, 0x207}))
        << "an alpha test that is off always passes";
    EXPECT_EQ(f.bump_matrices[1], s.bump_matrices[1]);
    EXPECT_EQ(f.sample_bounds[0], s.clamp_rectangles[0]);

    s.alpha_test_enable = true;
    EXPECT_EQ(render::pack_factors(s, {}).controls[3], 0x204u);
}

TEST(CombinerFactors, GaussianSpacingAndClampsFollowTheTargets)
{
    CombinerState s;
    // Stages 0, 1 and 3 run the projective 2D program and stage 2 the bump map, which is what
    // separates them in the clamp results.
    s.stage_programs = {1, 1, 6, 1};
    s.filters = {0x04074000, 0x00070000, 0x04074000, 0x02060000};
    s.clamp_mask = 0xF;
    FactorsContext at_one;
    FactorsContext at_three;
    at_three.resolution_scale = 3;
    at_three.render_target_textures = {true, false, true, true};

    Factors f = render::pack_factors(s, at_one);
    // A stage without a convolution filter gets 0; the others get a spacing of 1 at the original
    // resolution.
    EXPECT_EQ(f.gaussian_scale, (std::array<std::uint32_t, 4>{1, 1, 1, 0}));
    EXPECT_EQ(f.bounded_samples, (std::array<std::uint32_t, 4>{0, 0, 0, 0})) << "nothing to clamp at the guest's size";
    f = render::pack_factors(s, at_three);
    // Spacing grows to 3 just where a convolution filter reads a render target. Stage 1 reads an
    // ordinary texture and keeps 1; stage 3 reads a target but has no convolution filter and keeps
    // 0.
    EXPECT_EQ(f.gaussian_scale, (std::array<std::uint32_t, 4>{3, 1, 3, 0}));
    // Stage 1 clamps although its texture is not a render target, so this flag depends on the
    // scale, the mask and the program, not on where the texture came from.
    EXPECT_EQ(f.bounded_samples, (std::array<std::uint32_t, 4>{1, 1, 0, 1})) << "only projective 2D stages clamp";
    s.clamp_mask = 0x2;
    // Mask bit n belongs to stage n, so 0x2 leaves stage 1 alone.
    EXPECT_EQ(render::pack_factors(s, at_three).bounded_samples, (std::array<std::uint32_t, 4>{0, 1, 0, 0}));
}

} // namespace
} // namespace qorn::test
