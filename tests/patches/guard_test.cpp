// The guards of the site patches: an instruction that is not the one a row was written for
// is refused with the row's message before any operand text is asked for; rows of another
// function, and the replay fade returns of an unverified routine, add nothing and check
// nothing.
#include <gtest/gtest.h>

#include "io/text.h"
#include "knowledge/target_knowledge.h"
#include "site_fixture.h"
#include "support/synthetic_target.h"

// Rows name only the fields that their kind reads.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace qorn::test {
namespace {

using patches::SitePatchText;

// One instruction to be looked up in the patch tables. The bytes are hexadecimal text, two digits
// to a byte, and become a decoded instruction only in decode_at.
struct Placed {
    std::uint32_t site;
    std::string bytes;
    // Entry of the function that holds the site. Rows bound to a function are compared with it, so
    // a case for such a row has to give it; zero serves for the rest.
    std::uint32_t entry = 0;
};

// Looks the instruction up with operands of its own. They are gone on return, so a test that
// checks how often operand text was asked for builds its RenderedOperands itself. A refusal leaves
// here as the exception of find_site_patch.
std::optional<SitePatchText> patch(const SitePatchTables& tables, const Placed& placed, bool fade = false) {
    const recovery::DecodedInstruction instruction = decode_at(placed.site, placed.bytes);
    RenderedOperands operands(instruction);
    return patches::find_site_patch(tables, instruction, {.entry = placed.entry, .tennis_fade_verified = fade},
                                    operands);
}

// Every site here belongs to a built-in row, and the instruction put there is wrong in its bytes,
// length, opcode or target. The two cases with entry 0x000E9180 need it: with another entry their
// rows would not apply and nothing would be refused.
TEST(SitePatchGuard, AnInstructionThatIsNotTheExpectedOneIsRefused) {
    struct Case {
        const char* what;
        Placed placed;
        const char* message;
    };
    // The three rule-tick cases are near misses of a call to 0x000EBD40: the first goes 0x10 too
    // far, the second has the right displacement behind opcode E9, and the third is a six-byte
    // call through the memory at that address. A guard that compared only the target would let the
    // second one through.
    const Case cases[] = {
        {"a two-byte branch where a six-byte one is expected", {0x000E921Au, "7502", 0x000E9180u},
         "Original rolling sound state branch differs"},
        {"other bytes of the same length", {0x00015110u, "49"}, "Original timed counter signature differs"},
        {"a call of a relocated routine", {0x00014F30u, direct_transfer(0x00014F30u, 0x000EBD50u)},
         "Original rule-tick call signature differs"},
        {"a jump to the routine instead of a call", {0x00014F30u, direct_transfer(0x00014F30u, 0x000EBD40u, true)},
         "Original rule-tick call signature differs"},
        {"an indirect call", {0x00014F30u, "FF1540BD0E00"}, "Original rule-tick call signature differs"},
        {"a callback site names itself", {0x00075148u, "FFD1"},
         "Original update callback signature differs at 0x00075148"},
        {"a guarded call without a relative operand", {0x000BB4D6u, "55"},
         "Original background translucent queue differs"},
        {"a minimap call of another routine", {0x00058BDFu, direct_transfer(0x00058BDFu, 0x000ADDD0u)},
         "Original minimap aspect call differs"},
        {"a HUD call of another routine", {0x0003D707u, direct_transfer(0x0003D707u, 0x00028E44u)},
         "Original HUD layout call differs"},
        {"a sampled pose call of another routine", {0x0009932Bu, direct_transfer(0x0009932Bu, 0x00098B60u)},
         "Original sampled pose call differs"},
        {"a branch with the bytes but another direct target", {0x0008BCA7u, "EB3B"},
         "Original ball-size expiry boundary differs"},
        {"a rolling sample call elsewhere", {0x000E934Au, direct_transfer(0x000E934Au, 0x000E53F4u), 0x000E9180u},
         "Original rolling sample caller differs"},
    };
    const SitePatchTables& tables = builtin_target_knowledge().patches;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Decoding stays outside the try block, so a runtime_error raised by it fails the test and
        // is not taken for a refusal.
        const recovery::DecodedInstruction instruction = decode_at(c.placed.site, c.placed.bytes);
        RenderedOperands operands(instruction);
        try {
            patches::find_site_patch(tables, instruction, {.entry = c.placed.entry}, operands);
            // Without this a lookup that returns would pass unnoticed. It is not fatal, so the
            // remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& error) {
            // The whole text is compared, since the message is what tells which row refused. The
            // out_of_range and invalid_argument errors thrown by the fixture are logic errors, so
            // they do not reach this handler.
            EXPECT_STREQ(error.what(), c.message);
        }
        // The counter goes up with each request for an operand, even one that fails, so zero means
        // the guard ended the lookup first.
        EXPECT_EQ(operands.calls, 0);
    }
}

TEST(SitePatchGuard, SitesWithoutAnApplicableRowAddNothing) {
    const SitePatchTables& tables = builtin_target_knowledge().patches;
    // The call to 0x00012345 has a wrong target, which is refused when the entry is 0x000E9180.
    // With entry 0 it passes, so the function has to be compared before the target.
    const Placed unpatched[] = {
        {0x00015111u, "41"},                                           // the bytes of a site, at another address
        {0x000E921Au, "7502", 0x000E9000u},                            // a rolling site in another function
        {0x000E934Au, direct_transfer(0x000E934Au, 0x00012345u), 0u}, // and its call, unchecked
        {0x001EB108u, "C3"},                                           // the fade routine was not verified
    };
    for (const Placed& placed : unpatched) {
        SCOPED_TRACE(hex32(placed.site));
        const recovery::DecodedInstruction instruction = decode_at(placed.site, placed.bytes);
        RenderedOperands operands(instruction);
        // The context gives only the entry. The fade flag keeps its default, which is what the
        // last item relies on.
        EXPECT_FALSE(patches::find_site_patch(tables, instruction, {.entry = placed.entry}, operands).has_value());
        EXPECT_EQ(operands.calls, 0);
    }
}

TEST(SitePatchGuard, SyntheticRowsAreGuardedLikeBuiltInOnes) {
    const std::vector<std::uint8_t> executable = {0x41};
    TargetKnowledge knowledge = knowledge_for_executable(executable);
    // Assigning the list drops any rows that came with the knowledge, so just these three can
    // match. decode_at makes an image of its own, so the one-byte executable plays no part in what
    // is decoded.
    knowledge.patches.rows = {
        {.site = 0x00400000u, .kind = SitePatchKind::logic_gate, .bytes = "41", .message = "Original counter differs"},
        // A row that expects only the first bytes of the instruction there.
        {.site = 0x00400010u, .kind = SitePatchKind::continuous_increment, .bytes = "F30F58",
         .message = "Original increment differs"},
        // The mnemonic is checked as well as the bytes.
        {.site = 0x00400020u, .kind = SitePatchKind::continuous_increment, .bytes = "F30F59C1",
         .message = "Original increment differs"},
    };
    const SitePatchTables& tables = knowledge.patches;

    // The row gives no label, so the gate skips to the next instruction: 0x00400000 plus a length
    // of one byte gives i_00400001.
    const std::optional<SitePatchText> gate = patch(tables, {0x00400000u, "41"});
    ASSERT_TRUE(gate.has_value());
    EXPECT_EQ(gate->prefix, "    if(!qorn::frame_step.logic) goto i_00400001;\n");
    EXPECT_FALSE(gate->replacement || gate->value || gate->call_statement);
    EXPECT_EQ(gate->registers_read, 0);
    EXPECT_FALSE(gate->flags || gate->commit_restore || gate->floating_point);

    // The inner handler checks the message, which EXPECT_THROW cannot do, and must throw again, or
    // the outer check would see no exception. The row's three bytes match the start of the
    // four-byte instruction, and that is not enough.
    EXPECT_THROW(
        {
            try {
                patch(tables, {0x00400010u, "F30F58C1"});
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "Original increment differs");
                throw;
            }
        },
        std::runtime_error);
    // Here the bytes equal the row's in full, but they encode a multiplication (mulss), so only
    // the mnemonic check can refuse it.
    EXPECT_THROW(patch(tables, {0x00400020u, "F30F59C1"}), std::runtime_error);
}

TEST(SitePatchGuard, RowsOfOneSiteAddTheirPartsInTableOrderOnceAllGuardsPass) {
    SitePatchTables tables;
    const std::uint32_t site = 0x00400100u;
    // The displacement is 0x00400200 - 0x00400105 = 0xFB, so the text is E8FB000000. The first two
    // rows check this call by its target, the third by its bytes.
    const std::string call = direct_transfer(site, 0x00400200u);
    tables.rows = {
        {.site = site, .kind = SitePatchKind::rule_tick, .target = 0x00400200u, .label = 0x00400180u,
         .message = "Original tick differs"},
        {.site = site, .kind = SitePatchKind::minimap_aspect, .target = 0x00400200u, .message = "Original map differs"},
        {.site = site, .kind = SitePatchKind::frame_begin, .bytes = call, .message = "Original begin differs"},
    };
    const std::optional<SitePatchText> text = patch(tables, {site, call});
    ASSERT_TRUE(text.has_value());
    // The goto uses the label of the first row instead of the next address, and the frame begin of
    // the third row comes last. Swapping rows in the table would therefore change the generated
    // code.
    EXPECT_EQ(text->prefix,
              "    if(!qorn::frame_step.logic) goto i_00400180;\n"
              "    struct FrameDeltaRestore { float previous; ~FrameDeltaRestore() { qorn::frame_step.delta=previous; } "
              "} frame_delta_restore{qorn::frame_step.delta};\n"
              "    qorn::frame_step.delta=1;\n"
              "    commit(); native_frame_begin(cpu,memory,0x00400100U); restore();\n");
    // The second row writes to before_call, not to the prefix. Only the first 26 characters are
    // compared, enough to tell that its part is there.
    EXPECT_EQ(text->before_call.substr(0, 26), "    const auto aspect=memo");
    EXPECT_TRUE(text->commit_restore);
    EXPECT_EQ(text->declarations.size(), 1u);

    // One failing guard refuses the site, and the parts of the others are not written.
    tables.rows.push_back(
        {.site = site, .kind = SitePatchKind::logic_gate, .bytes = "90", .message = "Original filler differs"});
    // The failing row stands last, so the three before it have already passed their guards. The
    // exception leaves no text to look at, so the operand count is what can show that no part was
    // started early.
    const recovery::DecodedInstruction instruction = decode_at(site, call);
    RenderedOperands operands(instruction);
    try {
        patches::find_site_patch(tables, instruction, {}, operands);
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Original filler differs");
    }
    EXPECT_EQ(operands.calls, 0);
}

TEST(SitePatchGuard, RewritesOfOneSiteCompose) {
    SitePatchTables tables;
    tables.rows = {
        {.site = 0x00400300u, .kind = SitePatchKind::integer_increment, .bytes = "6A05", .message = "Original a differs"},
        {.site = 0x00400300u, .kind = SitePatchKind::perspective_aspect, .bytes = "6A05", .message = "Original b differs"},
    };
    const std::optional<SitePatchText> text = patch(tables, {0x00400300u, "6A05"});
    ASSERT_TRUE(text.has_value());
    // Rewrites nest in table order: the first row wraps the operand text in
    // frame_integer_increment, and the second wraps that result in the choice on cpu.ultrawide.
    EXPECT_EQ(patches::apply_rewrite(text->value, "0x00000005U"),
              "(cpu.ultrawide?0x3FE00000U:static_cast<std::uint32_t>(qorn::frame_integer_increment(0x00000005U)))");
    // No row set a rewrite for the first operand, and applying an unset one gives the text back
    // unchanged.
    EXPECT_EQ(patches::apply_rewrite(text->first_operand, "a"), "a");
}

TEST(SitePatchGuard, BookkeepingOfTextsThatNameRegistersTheyDoNotShow) {
    const SitePatchTables& tables = builtin_target_knowledge().patches;
    // Bit masks, one shifted left by the register's number in the instruction encoding: ebx is
    // number 3, so its bit is 8. RenderedOperands::registers uses the same numbering.
    constexpr std::uint8_t eax = 1, ebx = 8, esp = 16, ebp = 32, esi = 64;

    const auto stream = patch(tables, {0x000EC366u, "8B86B4000000"});
    EXPECT_EQ(stream->registers_written, ebx); // the gate assigns ebx, so it is written back
    // A direct call has no register operand, so esi can be known only from the patch text. A row
    // that failed to report it would leave the mask at zero.
    const auto upright = patch(tables, {0x0008902Fu, "E8DC0EFAFF"});
    EXPECT_EQ(upright->registers_read, esi);
    const auto volume = patch(tables, {0x000E95E8u, direct_transfer(0x000E95E8u, 0x000E3C60u), 0x000E9180u});
    EXPECT_EQ(volume->registers_read, ebx | esp);
    const auto sample = patch(tables, {0x000E934Au, direct_transfer(0x000E934Au, 0x000E53F0u), 0x000E9180u});
    EXPECT_EQ(sample->registers_read, ebx | ebp);
    const auto light = patch(tables, {0x000BB4D5u, "55"});
    EXPECT_EQ(light->registers_read, esi);
    const auto dialog = patch(tables, {0x0001DD6Du, "48"});
    EXPECT_EQ(dialog->registers_read, eax);
    EXPECT_TRUE(dialog->flags);
    // The one lookup here that sets the fade flag. The return shows no operand, so eax too comes
    // from the text alone.
    const auto fade = patch(tables, {0x001EB10Eu, "C3"}, true);
    EXPECT_EQ(fade->registers_read, eax);
    const auto stage = patch(tables, {0x000811A8u, "F30F2A0580FF7200"});
    EXPECT_TRUE(stage->commit_restore && stage->floating_point);
    // Declarations are keyed by name, and at() throws when the key is missing, so a lost
    // declaration fails the test instead of comparing with an empty string.
    EXPECT_EQ(stage->declarations.at("stage_time"), "void native_stage_time(Cpu&,Memory&);\n");
    const auto pose = patch(tables, {0x0009932Bu, direct_transfer(0x0009932Bu, 0x00098B50u)});
    EXPECT_EQ(pose->declarations.at("frame_sampled_pose"),
              "void guest_00098B50_sampled(Cpu&,Memory&,const std::uint32_t*);\n");
}

} // namespace
} // namespace qorn::test
