// The text of each family of site patches, at the sites of the built-in tables, with the
// expected instruction placed at each site of a synthetic executable.
#include <gtest/gtest.h>

#include "knowledge/target_knowledge.h"
#include "io/text.h"
#include "site_fixture.h"

namespace qorn::test {
namespace {

using patches::SitePatchText;

// Selects the one field of a patch that a row compares. A site with several interesting fields
// gets several rows, as 0x00058D3A does for the text before and after its call.
enum class Part {
    prefix,
    replacement,
    value,
    first_operand,
    second_operand,
    after_value,
    before_call,
    call_statement,
    after_call,
    before_return,
};

// Rows are written as positional lists, so the order of the fields matters. A row that needs
// `entry` must spell out an empty `input` first, and a field inserted in the middle would shift
// the values of the rows below.
struct Golden {
    std::uint32_t site;
    std::string bytes; // the instruction placed at the site
    Part part;
    std::string expected;
    // Given to the value and operand hooks. Short tokens such as Q or VALUE show exactly where a
    // hook puts the lowering's text. Where the expected text does not contain the input, the hook
    // discards the lowering's result, as for the constant stored at 0x000B78A3.
    std::string input = ""; // for a rewrite: the lowering's own text
    // The entry address of the function the site is looked up in; rows that leave it out use zero.
    std::uint32_t entry = 0;
};

// A guard placed in the generated block. It copies the current delta, and its destructor writes
// that copy back however the block is left, a goto included, so a changed delta cannot leak into
// later instructions.
const std::string delta_restore = "    struct FrameDeltaRestore { float previous; ~FrameDeltaRestore() { "
                                  "qorn::frame_step.delta=previous; } } frame_delta_restore{qorn::frame_step.delta};\n";
// The guard comes first because it has to read the old delta before the assignment overwrites it.
// Rows that change the delta under a condition use the guard on its own and add their own
// assignment. This string is built from the one above, so it must stay below it.
const std::string full_step = delta_restore + "    qorn::frame_step.delta=1;\n";

std::string part_of(const SitePatchText& text, const Golden& golden, RenderedOperands& operands) {
    switch (golden.part) {
    case Part::prefix: return text.prefix;
    // A replacement is not finished text; it needs the operands of the instruction at the site to
    // become code.
    case Part::replacement: return text.replacement ? operands.render(*text.replacement) : "<none>";
    case Part::value: return text.value ? text.value(golden.input) : "<none>";
    case Part::first_operand: return text.first_operand ? text.first_operand(golden.input) : "<none>";
    case Part::second_operand: return text.second_operand ? text.second_operand(golden.input) : "<none>";
    case Part::after_value: return text.after_value;
    case Part::before_call: return text.before_call;
    case Part::call_statement: return text.call_statement.value_or("<none>");
    case Part::after_call: return text.after_call;
    case Part::before_return: return text.before_return;
    }
    // Reached only for a value outside the enumerators, since each case above returns.
    return {};
}

// Runs each row through decoding, lookup and comparison on its own, so the rows do not depend on
// one another or on their order.
void expect_goldens(const std::vector<Golden>& goldens) {
    for (const Golden& golden : goldens) {
        // Names the site in a failure, since the assertions below are shared by all rows.
        SCOPED_TRACE(hex32(golden.site));
        // The address matters as well as the bytes. At 0x0002A65B the bytes 72EA mean a jump back
        // by 0x16 from 0x0002A65D, which is 0x0002A647; elsewhere they would name another target.
        const recovery::DecodedInstruction instruction = decode_at(golden.site, golden.bytes);
        // One operands object serves both the lookup and the rendering in `part_of`, so it has to
        // live until the comparison is done.
        RenderedOperands operands(instruction);
        // The verified flag is set for 0x001EB108 alone; the other rows are looked up without it.
        const std::optional<SitePatchText> text =
            patches::find_site_patch(builtin_target_knowledge().patches, instruction,
                                     {.entry = golden.entry, .tennis_fade_verified = golden.site == 0x001EB108u}, operands);
        // A fatal assertion returns from this helper, so a site without a patch ends the whole
        // list, and it guards the dereference below. A wrong text is not fatal, and the remaining
        // rows still run.
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(part_of(*text, golden, operands), golden.expected);
    }
}

// Most texts here are gates that jump away when the frame has no logic step. The target may be the
// next instruction (a five-byte call at 0x00014F30 goes to 0x00014F35), a later label, or the
// branch's own target: 7546 at 0x0008D910 leads to 0x0008D912 + 0x46 = 0x0008D958. A skipped dec
// must still leave flags for its reader, so they are computed from the unchanged count minus zero:
// a count of 0 sets the zero flag and 3 clears it. The carry is kept because dec never changes it.
TEST(SitePatchText, FramePacing) {
    // Calls that do run on a logic step get a delta of 1 under the guard. Three indirect calls
    // decide by what they are about to call: at 0x000B75B1 nine listed targets run on every frame
    // with the frame's own delta, and the others are gated and take a full step. The test must
    // precede the gate, or the listed targets would be skipped too. At 0x0002A65B the backward
    // jump becomes a plain step to 0x0002A65D, so the wait placed at 0x0002A647 is not repeated by
    // that jump.
    expect_goldens({
        {0x00015110u, "41", Part::prefix, "    if(!qorn::frame_step.logic) goto i_00015111;\n"},
        {0x00014F00u, "6A04", Part::prefix, "    commit(); native_frame_begin(cpu,memory,0x00014F00U); restore();\n"},
        {0x0002A647u, "E834BD0000", Part::prefix,
         "    commit(); cpu.eip=0x0002A647U; native_frame_wait(cpu,memory); restore();\n"},
        {0x0002A65Bu, "72EA", Part::replacement, "    goto i_0002A65D;\n}\n"},
        {0x000811A8u, "F30F2A0580FF7200", Part::replacement,
         "    commit(); native_stage_time(cpu,memory); restore();\n}\n"},
        {0x000E59A2u, direct_transfer(0x000E59A2u, 0x0031D960u, true), Part::replacement,
         "    memory.store<std::uint32_t>(memory.load<std::uint32_t>(0x32B6A8U)+0x1DC0U,0);\n    goto i_000E59A7;\n}\n"},
        {0x00014F30u, direct_transfer(0x00014F30u, 0x000EBD40u), Part::prefix,
         "    if(!qorn::frame_step.logic) goto i_00014F35;\n" + full_step},
        {0x001E129Fu, direct_transfer(0x001E129Fu, 0x000EBD40u), Part::prefix,
         "    if(!qorn::frame_step.logic) goto i_001E135A;\n" + full_step},
        {0x00014F9Au, direct_transfer(0x00014F9Au, 0x00015A90u), Part::prefix,
         "    if(!qorn::frame_step.logic) { commit(); native_menu_layout(cpu,memory,0,false); restore(); goto "
         "i_00014F9F; }\n"
         "    struct PresentationScope { bool previous; ~PresentationScope() { "
         "qorn::frame_step.capture_presentation=previous; } } "
         "presentation_scope{qorn::frame_step.capture_presentation};\n"
         "    qorn::frame_step.capture_presentation=true;\n" +
             full_step},
        {0x002B71AAu, "BE00000030", Part::prefix, "    if(!qorn::frame_step.logic) goto i_002B7233;\n"},
        {0x002A22D2u, "A18C268B00", Part::prefix,
         "    if(qorn::frame_step.capture_presentation || !qorn::frame_step.logic) { commit(); "
         "native_menu_layout(cpu,memory,0x002A13B0U,qorn::frame_step.logic); restore(); }\n"
         "    qorn::frame_step.delta=qorn::frame_step.interval;\n"},
        {0x0008795Bu, "FF148DC4575500", Part::prefix, "    if(!qorn::frame_step.logic) goto i_00087962;\n" + full_step},
        {0x000B75B1u, "FF149590A05600", Part::prefix,
         "    const auto camera_update=memory.load<std::uint32_t>(std::uint32_t(0x0056A090U + edx * 4U));\n"
         "    const bool continuous_camera=camera_update==0xAFCA0U || camera_update==0xAFE00U || "
         "camera_update==0xB3BA0U || camera_update==0xB00D0U || camera_update==0xAFF40U || camera_update==0xB03F0U "
         "|| camera_update==0xB0580U || camera_update==0xB0800U || camera_update==0xB0A50U;\n"
         "    if(!continuous_camera && !qorn::frame_step.logic) goto i_000B75B8;\n" +
             delta_restore + "    if(!continuous_camera) qorn::frame_step.delta=1;\n"},
        {0x0008C406u, "FF148570745500", Part::prefix,
         "    const bool continuous_ball=qorn::frame_continuous_ball(eax);\n"
         "    if(!continuous_ball && !qorn::frame_step.logic) goto i_0008C40D;\n" +
             delta_restore + "    if(!continuous_ball) qorn::frame_step.delta=1;\n"},
        {0x00258532u, "FF1485A0476900", Part::prefix,
         "    const bool continuous_item=(memory.load<std::uint32_t>(std::uint32_t(0x006947A0U + eax * "
         "4U)))==0x258F00U;\n"
         "    if(!continuous_item && !qorn::frame_step.logic) goto i_00258539;\n" +
             delta_restore + "    if(!continuous_item) qorn::frame_step.delta=1;\n"},
        {0x000BAF14u, "FF2485E8565700", Part::prefix, "    if(!qorn::frame_step.logic) goto i_000BAF1B;\n" + full_step},
        {0x0008D910u, "7546", Part::prefix, "    if(!qorn::frame_step.logic) goto i_0008D958;\n"},
        {0x000B3C3Bu, "48", Part::prefix,
         "    if(!qorn::frame_step.logic) { "
         "flags=(qorn::sub_flags<32>(flags,eax,0)&~qorn::carry)|(flags&qorn::carry);goto i_000B3C3C; }\n"},
        {0x0008BC90u, "FF8948010000", Part::prefix,
         "    if(!qorn::frame_step.logic) { const auto count=memory.load<std::uint32_t>(ecx+0x148U);"
         "flags=(qorn::sub_flags<32>(flags,count,0)&~qorn::carry)|(flags&qorn::carry);goto i_0008BC96; }\n"},
        {0x001C50B2u, "83F902", Part::prefix, "    if(!qorn::frame_step.logic) { esi=0x31U; goto i_001C548E; }\n"},
    });
}

// The shake sites split one routine in two. At 0x000AE13D a frame without a shake step goes to
// 0x000AE143, past a branch that could leave for 0x000AE274; at 0x000AE150 it skips on to
// 0x000AE208. There the drawing flag decides whether to go on or leave for 0x000AE274. When
// drawing without a step, the lea at 0x000AE217 yields the address in `frame_shake_sample` instead
// of esi + 0xFC. The three field of view sites all pass esi - 0xC4, so they work on the same
// object.
TEST(SitePatchText, CameraAndWorldTilt) {
    // Decay wraps the factor and not the product: the mulss at 0x000AFE39 changes its second
    // operand alone. The addss at 0x000AFE6A takes its damping from the same address, 0x00402458,
    // so the two must change together. For world tilt, the value kept at 0x000A7F94 is read again
    // at 0x000A7FC1, which is why `frame_world_difference` has to outlive a single instruction's
    // block. The response hooks drop the shifted result and pass the register as it was before the
    // shift; their last argument is false for dx and true for cx.
    expect_goldens({
        {0x000B785Fu, "F605142189000A", Part::prefix, "    frame_camera_fov_begin(memory,esi-0xC4U);\n"},
        {0x000B78A3u, "66C7866CFFFFFF5555", Part::value, "frame_camera_fov_max(memory,esi-0xC4U)", "0x00005555U"},
        {0x000B7945u, "C1F805", Part::value,
         "frame_camera_fov_response(cpu.floating,memory,esi-0xC4U,eax,result.value)", "result.value"},
        {0x000AE13Du, "0F8431010000", Part::prefix, "    if(!frame_shake_step) goto i_000AE143;\n"},
        {0x000AE150u, "F30F101520BD3600", Part::prefix, "    if(!frame_shake_step) goto i_000AE208;\n"},
        {0x000AE208u, "55", Part::prefix, "    if(!frame_shake_draw) goto i_000AE274;\n"},
        {0x000AE217u, "8DAEFC000000", Part::value, "(frame_shake_step?std::uint32_t(0x000000FCU + esi):frame_shake_sample)",
         "std::uint32_t(0x000000FCU + esi)"},
        {0x000B0400u, "F30F101D4C6F3900", Part::value,
         "qorn::frame_decay(cpu.floating,qorn::scalar_vector(memory.load<std::uint32_t>(std::uint32_t(0x00396F4CU))))"},
        {0x000AFE39u, "F30F590D58244000", Part::value,
         "_mm_mul_ss(qorn::xmm(cpu.floating,1),qorn::frame_decay(cpu.floating,qorn::scalar_vector(memory.load<std::"
         "uint32_t>(std::uint32_t(0x00402458U)))))"},
        {0x000AFE6Au, "F30F58C1", Part::value,
         "_mm_add_ss(qorn::xmm(cpu.floating,0),qorn::frame_damped_increment(cpu.floating,qorn::xmm(cpu.floating,1),"
         "std::bit_cast<float>(memory.load<std::uint32_t>(0x00402458U))))"},
        {0x000A78C9u, "8B0DA87E6C00", Part::prefix, "    frame_reset_world(esi);\n"},
        {0x000A7D48u, "66894602", Part::value, "frame_world_decay(cpu.floating,memory,esi+2U,(eax & 0x0000FFFFU))",
         "(eax & 0x0000FFFFU)"},
        {0x000A7D45u, "66890E", Part::value, "frame_world_decay(cpu.floating,memory,esi+0U,VALUE)", "VALUE"},
        {0x000A7F94u, "0FBFC0", Part::after_value, "    frame_world_difference=value;\n"},
        {0x000A7FC1u, "66894602", Part::value,
         "frame_world_steering(cpu.floating,memory,esi+2U,frame_world_difference,VALUE)", "VALUE"},
        {0x000A7E11u, "66C1FA02", Part::value,
         "frame_world_response(cpu.floating,memory,esi+2U,(edx & 0x0000FFFFU),false)", "result.value"},
        {0x000A7EB6u, "66C1F902", Part::value,
         "frame_world_response(cpu.floating,memory,esi+0U,(ecx & 0x0000FFFFU),true)", "result.value"},
    });
}

// The texts for one ball update depend on their order. The prefix at 0x0008FF4C copies three words
// into `frame_force` before the call, the one at 0x0008FF51 hands them to the ball step, and the
// additions that follow read one axis each, so the array must live across instructions. When the
// delta is 1 the instruction's ordinary addition is used. Otherwise the low lane comes from the
// stored axis, and `_mm_move_ss` keeps the upper three lanes of xmm0, as addss itself does.
TEST(SitePatchText, BallItemAndCharacterMotion) {
    // Copies the words at esi + 0x1C, 0x20 and 0x24 as raw bits. It is shared by a prefix and by
    // the start of a replacement.
    const std::string force =
        "    for(unsigned axis=0;axis<3;++axis) frame_force[axis]=memory.load<std::uint32_t>(esi+0x1CU+axis*4);\n";
    // These rows render registers and loads in their plain form, through `cpu.floating` and
    // without a fault argument; inside the emitter the same replacement gets the local `xmm_0` and
    // a faulting load.
    const std::string xmm0 = "qorn::xmm(cpu.floating,0)";
    // The displacement comes first, padded to eight digits, and then the base register; the
    // expected texts depend on this spelling.
    const std::string at_esi8 = "qorn::scalar_vector(memory.load<std::uint32_t>(std::uint32_t(0x00000008U + esi)))";
    // Axis 0 is added to the word at esi + 4 and axis 1 to the one at esi + 8.
    const std::string at_esi4 = "qorn::scalar_vector(memory.load<std::uint32_t>(std::uint32_t(0x00000004U + esi)))";
    // Which operand is wrapped differs by site: the subtracted one at 0x000B77B3, but xmm0 at
    // 0x00258F8A. The 16-bit step at 0x00258FC4 is sign-extended first, so 0xFFFF counts as -1.
    // Divisions by the delta give 0 when it is 0; a delta of 0.5 doubles the value. At 0x0008BCD1
    // the time left is clamped between 0 and the delta: on a logic step with a count of 0 and a
    // previous phase of 0.75, 0.25 is left, so a delta of 0.5 acts for 0.25. An expired size at
    // 0x0008BCA7 jumps back and uses the phase as its interval.
    expect_goldens({
        {0x0008FF4Cu, "E81FFDFFFF", Part::prefix, force},
        {0x0008FF51u, "F30F1007", Part::prefix, "    qorn::frame_ball_step(cpu.floating,memory,esi,frame_force);\n"},
        {0x0008FF64u, "F30F584608", Part::replacement,
         "    if(qorn::frame_step.delta!=1) {\n    qorn::set_xmm(cpu.floating,0,_mm_move_ss(" + xmm0 +
             ",_mm_add_ss(qorn::scalar_vector(frame_force[1])," + at_esi8 + ")));\n    } else {\n" +
             "    qorn::set_xmm(cpu.floating,0,_mm_add_ss(" + xmm0 + "," + at_esi8 + "));\n    }\n}\n"},
        {0x0008A4FEu, "F30F58442410", Part::replacement,
         force + "    qorn::set_xmm(cpu.floating,0,_mm_add_ss(" + xmm0 +
             ",qorn::frame_increment(qorn::scalar_vector(memory.load<std::uint32_t>(std::uint32_t(0x00000010U + "
             "esp))))));\n}\n"},
        {0x0008A538u, "F30F58C2", Part::replacement,
         "    qorn::set_xmm(cpu.floating,0,(qorn::frame_step.delta==1?_mm_add_ss(" + xmm0 +
             ",qorn::xmm(cpu.floating,2)):_mm_move_ss(" + xmm0 + ",_mm_add_ss(qorn::scalar_vector(frame_force[2])," +
             xmm0 + "))));\n}\n"},
        {0x0008A51Eu, "F30F584604", Part::replacement,
         "    if(qorn::frame_step.delta!=1) {\n"
         "        for(unsigned axis=0;axis<3;++axis) "
         "memory.store<std::uint32_t>(esi+0x1CU+axis*4,cpu.floating.xmm[axis][0]);\n"
         "        qorn::frame_ball_step(cpu.floating,memory,esi,frame_force);\n"
         "        for(unsigned axis=0;axis<3;++axis) "
         "cpu.floating.xmm[axis][0]=memory.load<std::uint32_t>(esi+0x1CU+axis*4);\n"
         "    }\n"
         "    qorn::set_xmm(cpu.floating,0,(qorn::frame_step.delta==1?_mm_add_ss(" +
             xmm0 + "," + at_esi4 + "):_mm_move_ss(" + xmm0 + ",_mm_add_ss(qorn::scalar_vector(frame_force[0])," +
             at_esi4 + "))));\n}\n"},
        {0x0007EB1Bu, "F30F5803", Part::replacement,
         "    qorn::set_xmm(cpu.floating,0,_mm_add_ss((qorn::frame_step.delta==1?" + xmm0 + ":_mm_mul_ss(" + xmm0 +
             ",_mm_set_ss(qorn::frame_step.delta>0?1/qorn::frame_step.delta:0))),"
             "qorn::scalar_vector(memory.load<std::uint32_t>(std::uint32_t(ebx)))));\n}\n"},
        {0x000B77B3u, "F30F5C05C0713900", Part::value,
         "_mm_sub_ss(" + xmm0 +
             ",qorn::frame_increment(qorn::scalar_vector(memory.load<std::uint32_t>(std::uint32_t(0x003971C0U)))))"},
        {0x000BAEA7u, "F30F58C1", Part::value, "_mm_add_ss(" + xmm0 + ",qorn::frame_increment(qorn::xmm(cpu.floating,1)))"},
        {0x00258F8Au, "F30F584620", Part::value,
         "_mm_add_ss(qorn::frame_increment(" + xmm0 +
             "),qorn::scalar_vector(memory.load<std::uint32_t>(std::uint32_t(0x00000020U + esi))))"},
        {0x00258FC4u, "6603C1", Part::first_operand,
         "static_cast<std::uint32_t>(qorn::frame_integer_increment(static_cast<std::int16_t>((eax & 0x0000FFFFU))))",
         "(eax & 0x0000FFFFU)"},
        {0x0007F9EAu, "F30F5905C47C3400", Part::value, "qorn::frame_increment(_mm_mul_ss(A,B))", "_mm_mul_ss(A,B)"},
        {0x0004F0C0u, "C7460C01000000", Part::prefix,
         "    if(static_cast<std::int32_t>(eax)>=0) frame_item_transferred(memory.load<std::uint16_t>(esi));\n"},
        {0x0008ADC1u, "F30F590DD8F03900", Part::value,
         "_mm_mul_ss(qorn::xmm(cpu.floating,1),qorn::frame_power(cpu.floating,qorn::scalar_vector(memory.load<std::"
         "uint32_t>(std::uint32_t(0x0039F0D8U)))))"},
        {0x00088ED0u, "F30F10053CAE3F00", Part::value,
         "qorn::frame_rotation_threshold(cpu.floating,qorn::scalar_vector(memory.load<std::uint32_t>(std::uint32_t("
         "0x003FAE3CU))),qorn::frame_ball_interval(memory.load<std::uint8_t>(esi+3)))"},
        {0x0008B42Du, "F30F114058", Part::value,
         "((memory.load<std::uint32_t>(memory.load<std::uint32_t>(esp+4)+0x128)&1)?qorn::frame_gain(cpu.floating," +
             xmm0 + "):" + xmm0 + ")",
         xmm0},
        {0x000B0B04u, "F30F101D4C923700", Part::value,
         "qorn::frame_gain(cpu.floating,qorn::scalar_vector(memory.load<std::uint32_t>(std::uint32_t(0x0037924CU))))"},
        {0x0008B58Au, "F30F59C8", Part::value, "_mm_mul_ss(qorn::xmm(cpu.floating,1),frame_gain(cpu.floating," + xmm0 + "))"},
        {0x0008BCA7u, "EB3A", Part::prefix, "    if(qorn::frame_step.phase>0) { frame_size_expired=true; goto i_0008BC6F; }\n"},
        {0x0008BC7Cu, "F30F5905407C3400", Part::value,
         "_mm_mul_ss(" + xmm0 +
             ",frame_gain_interval(cpu.floating,qorn::scalar_vector(memory.load<std::uint32_t>(std::uint32_t("
             "0x00347C40U))),(frame_size_expired?qorn::frame_step.phase:qorn::frame_step.delta)))"},
        {0x0008BCD1u, "F30F59050C7C3400", Part::prefix,
         "    const float remaining=float(std::bit_cast<std::int32_t>(memory.load<std::uint32_t>(ecx+0x148U)))+(qorn::"
         "frame_step.logic?1.0f:0.0f)-qorn::frame_step.previous_phase;\n"
         "    const float active_interval=remaining<0?0:remaining>qorn::frame_step.delta?qorn::frame_step.delta:"
         "remaining;\n"},
        {0x0008BCD1u, "F30F59050C7C3400", Part::value,
         "_mm_mul_ss(" + xmm0 +
             ",frame_gain_interval(cpu.floating,qorn::scalar_vector(memory.load<std::uint32_t>(std::uint32_t("
             "0x00347C0CU))),active_interval))"},
        {0x00088D64u, "57", Part::prefix,
         "    qorn::frame_quaternion_step(cpu.floating,memory,esi+0xB0U,qorn::frame_ball_interval(memory.load<std::"
         "uint8_t>(esi+3)),false);\n"},
        {0x0008C5A4u, "E867CBF9FF", Part::prefix,
         "    const auto interval=qorn::frame_ball_interval(memory.load<std::uint8_t>(esi+3));\n"
         "    if(interval!=1) for(unsigned axis=0;axis<3;++axis) {\n"
         "        const auto address=edi+0x28U+4*axis;\n"
         "        memory.store<std::uint32_t>(address,std::bit_cast<std::uint32_t>(_mm_cvtss_f32(_mm_mul_ss(qorn::"
         "scalar_vector(memory.load<std::uint32_t>(address)),\n"
         "            _mm_set_ss(interval>0?1/interval:0)))));\n"
         "    }\n"},
        {0x00088FF1u, "50", Part::prefix,
         "    eax=static_cast<std::uint32_t>(qorn::frame_integer_increment(std::bit_cast<std::int32_t>(eax)));\n"},
        {0x000893C0u, "E8EB04FAFF", Part::prefix,
         "    ecx=static_cast<std::uint32_t>(qorn::frame_integer_increment(std::bit_cast<std::int32_t>(ecx)));\n"},
        {0x000891C0u, "68D8020000", Part::value, "static_cast<std::uint32_t>(qorn::frame_integer_increment(0x000002D8U))",
         "0x000002D8U"},
        {0x0008902Fu, "E8DC0EFAFF", Part::call_statement,
         "if(!frame_upright_rotation(cpu,memory,qorn::frame_step.delta)) guest_00029F10(cpu,memory);\n"},
    });
}

// The rolling sound rows branch on `rolling_mode`. Mode 2 leaves 0x000E921A for 0x000E9685, where
// the sound is stopped. Mode 1 starts a layer: before the call at 0x000E95E8, which still runs,
// and in place of the call at 0x000E934A. The replaced call must leave the state a return would:
// it puts UINT32_MAX in eax, pops the return address by adding 4 to esp, and sets eip to
// 0x000E934F, five bytes after the site. The layer index is a distance in four-byte entries, so
// ebx = 0x581748 gives 2.
TEST(SitePatchText, SoundDialogAndText) {
    // Passed as the entry for the rolling sound rows, whose texts use the `rolling_` locals; the
    // dialog and text rows below leave the entry at zero.
    constexpr std::uint32_t rolling = 0x000E9180u;
    // The dialog sites record a direction of -1 or 1 ahead of the gate, so that it is known on
    // frames without a logic step too. The conversion at 0x0001DDA1 then uses eax + direction *
    // phase, held between 0 and 8: a count of 3 with direction 1 and phase 0.5 gives 3.5, and a
    // count of 0 with direction -1 gives 0. The prefix declares `sample` and the value hook reads
    // it, so both must land in the same block. While the direction is 1 and the phase is above 0,
    // the branch at 0x0001DD9F is passed over.
    expect_goldens({
        {0x000E921Au, "0F85C0010000", Part::prefix, "    if(rolling_mode==2U) goto i_000E9685;\n", "", rolling},
        {0x000E95E8u, direct_transfer(0x000E95E8u, 0x000E3C60u), Part::prefix,
         "    if(rolling_mode==1U) rolling_sound_layer(cpu,rolling_player,(ebx-0x581740U)/4U,memory.load<std::uint8_t>("
         "esp+8U),rolling_request,false);\n",
         "", rolling},
        {0x000E9685u, "8BD9", Part::prefix, "    rolling_sound_stop(cpu,rolling_player);\n", "", rolling},
        {0x000E934Au, direct_transfer(0x000E934Au, 0x000E53F0u), Part::call_statement,
         "if(rolling_mode==1U) { "
         "rolling_sound_layer(cpu,rolling_player,(ebp-0x581740U)/4U,ebx&0xFFU,rolling_request,true);\n"
         "        cpu.registers[qorn::eax]=UINT32_MAX;cpu.registers[qorn::esp]+=4U;cpu.eip=0x000E934FU; }\n"
         "    else guest_000E53F0(cpu, memory);\n",
         "", rolling},
        {0x0008B8DAu, "833D54936C0054", Part::prefix, "    if(!qorn::frame_step.logic) goto i_0008B9C2;\n"},
        {0x000EC366u, "8B86B4000000", Part::prefix, "    if(!qorn::frame_step.logic) { ebx=0; goto i_000EC3DA; }\n"},
        {0x0001DD6Du, "48", Part::prefix,
         "    frame_dialog_direction=-1;\n    if(!qorn::frame_step.logic) { "
         "flags=(qorn::sub_flags<32>(flags,eax,0)&~qorn::carry)|(flags&qorn::carry);goto i_0001DD6E; }\n"},
        {0x0001DD86u, "40", Part::prefix,
         "    frame_dialog_direction=1;\n    if(!qorn::frame_step.logic) { "
         "flags=(qorn::sub_flags<32>(flags,eax,0)&~qorn::carry)|(flags&qorn::carry);goto i_0001DD87; }\n"},
        {0x0001DD9Fu, "7E2D", Part::prefix,
         "    if(frame_dialog_direction>0 && qorn::frame_step.phase>0) goto i_0001DDA1;\n"},
        {0x0001DDA1u, "F30F2AC0", Part::prefix,
         "    const float sample=float(std::bit_cast<std::int32_t>(eax))+frame_dialog_direction*qorn::frame_step.phase;\n"},
        {0x0001DDA1u, "F30F2AC0", Part::value,
         "_mm_move_ss(qorn::xmm(cpu.floating,0),_mm_set_ss(sample<0?0:sample>8?8:sample))",
         "_mm_cvtsi32_ss(qorn::xmm(cpu.floating,0),std::bit_cast<std::int32_t>(eax))"},
        {0x0006BCB6u, "8B8398000000", Part::prefix, "    if(!qorn::frame_step.logic) goto i_0006BCCC;\n"},
        {0x0006BC60u, "F30F11454C", Part::prefix, "    if(!frame_text_style) goto i_0006BC65;\n"},
        {0x0006BCCCu, "53", Part::prefix, "    if(!frame_text_placement) goto i_0006C304;\n"},
    });
}

// The call at 0x0007550A gets an empty prefix, yet its site must still be found. Its return
// address, 0x0007550F, is what the text at 0x00074EC6 looks for on the stack. If that matches and
// the sprite holds 0x500 and flags 0x102000A, the scale is 16/21 instead of 4/7. Those flags
// include the 0x1000000 bit that the sprite text sets. At 0x000594FA the centring follows the
// narrowing because it reads the position and pivot just written, and it stands outside the
// ultrawide block because it applies to both widths.
TEST(SitePatchText, WidescreenHudAndRenderDistance) {
    // Opens a block and saves the SSE control and status register. Host arithmetic inside can set
    // exception flags there, which translated code would otherwise see.
    const std::string open = "    if(cpu.ultrawide) { const auto status=_mm_getcsr();\n";
    // Restores the register and closes the block that `open` began, so the two strings have to be
    // used as a pair.
    const std::string close = "    _mm_setcsr(status); }\n";
    // Draws x towards 640 by 16/21: 850 becomes 640 + 210 * 16/21 = 800, while 640 stays put. The
    // result goes back as a float at offset 4 and, cut to a whole number, as 16 bits at offset
    // 0x40.
    const std::string sprite_body =
        "    const auto sprite=memory.load<std::uint32_t>(esp);\n"
        "    const auto x=640.0f+(std::bit_cast<float>(memory.load<std::uint32_t>(sprite+4))-640.0f)*(16.0f/21);\n"
        "    memory.store<std::uint32_t>(sprite+4,std::bit_cast<std::uint32_t>(x));\n"
        "    memory.store<std::uint32_t>(sprite+0x34,memory.load<std::uint32_t>(sprite+0x34)|0x1000000U);\n"
        "    memory.store<std::uint16_t>(sprite+0x40,static_cast<std::uint16_t>(static_cast<std::int32_t>(x)));\n";
    // Both the lowering's text given to the hook at 0x00034853 and the end of the expected text,
    // so the ordinary division has to survive unchanged as the other arm.
    const std::string quotient = "_mm_div_ss(qorn::xmm(cpu.floating,4),qorn::xmm(cpu.floating,2))";
    // At 0x0005964C the left edge is rounded down and the right edge up, so the narrowed box does
    // not lose a partly covered column: with a width of 640, left 600 and size 30 become 609 and
    // 633 - 609 = 24. Unlimited render distance forces branches both ways: 0x00065C46 falls
    // through to 0x00065C4C, while 0x00066B25 goes to its own target, 0x00066B74. The division at
    // 0x00066080 is replaced only when the divisor is zero; a nonzero divisor still gives the
    // ordinary quotient.
    expect_goldens({
        {0x0003D707u, direct_transfer(0x0003D707u, 0x00028E40u), Part::prefix,
         open + "    float scale=4.0f/7;\n    memory.store<std::uint32_t>(esp,std::bit_cast<std::uint32_t>(scale));\n" +
             close},
        {0x00074EC6u, direct_transfer(0x00074EC6u, 0x00028E40u), Part::prefix,
         open +
             "    float scale=4.0f/7;\n"
             "    if(memory.load<std::uint32_t>(esp+16)==0x7550FU) {\n"
             "        const auto sprite=memory.load<std::uint32_t>(esp+12);\n"
             "        if(memory.load<std::uint32_t>(sprite)==0x500U && "
             "memory.load<std::uint32_t>(sprite+0x34)==0x102000AU) scale=16.0f/21;\n"
             "    }\n"
             "    memory.store<std::uint32_t>(esp,std::bit_cast<std::uint32_t>(scale));\n" +
             close},
        {0x00058F1Cu, direct_transfer(0x00058F1Cu, 0x00031790u), Part::prefix,
         open +
             "    const float width=memory.load<std::uint16_t>(memory.load<std::uint32_t>(0x6DD520U)+4);\n"
             "    memory.store<std::uint32_t>(esp,std::bit_cast<std::uint32_t>(std::round(width+\n"
             "        (std::bit_cast<float>(memory.load<std::uint32_t>(esp))-width)*(16.0f/21))));\n"
             "    memory.store<std::uint32_t>(esp+8,std::bit_cast<std::uint32_t>(\n"
             "        std::round(std::bit_cast<float>(memory.load<std::uint32_t>(esp+8))*(16.0f/21))));\n" +
             close},
        {0x0005964Cu, direct_transfer(0x0005964Cu, 0x00023940u), Part::prefix,
         open +
             "    const float width=memory.load<std::uint16_t>(memory.load<std::uint32_t>(0x6DD520U)+4);\n"
             "    const auto left=memory.load<std::uint32_t>(esp),size=memory.load<std::uint32_t>(esp+8);\n"
             "    const auto x=static_cast<std::uint32_t>(width+(float(left)-width)*(16.0f/21));\n"
             "    const auto right=static_cast<std::uint32_t>(std::ceil(width+(float(left)+size-width)*(16.0f/21)));\n"
             "    memory.store<std::uint32_t>(esp,x);memory.store<std::uint32_t>(esp+8,right-x);\n" +
             close},
        {0x00059350u, direct_transfer(0x00059350u, 0x00075400u), Part::prefix, open + sprite_body + close},
        {0x000594FAu, direct_transfer(0x000594FAu, 0x00075400u), Part::prefix,
         open + sprite_body + close +
             "    if(memory.load<std::uint8_t>(0x6C934CU) &&\n"
             "       (!memory.load<std::uint8_t>(0x891E8CU) || memory.load<std::uint32_t>(0x71B30CU))) {\n"
             "        const auto sprite=memory.load<std::uint32_t>(esp);\n"
             "        const auto x=std::bit_cast<float>(memory.load<std::uint32_t>(sprite+4));\n"
             "        const auto pivot=static_cast<std::int16_t>(memory.load<std::uint16_t>(sprite+0x40));\n"
             "        const auto center=pivot+(x-pivot)*(cpu.ultrawide?7.0f/4:4.0f/3);\n"
             "        memory.store<std::uint32_t>(sprite+4,std::bit_cast<std::uint32_t>(center));\n"
             "    }\n"},
        {0x0007550Au, direct_transfer(0x0007550Au, 0x00074E70u), Part::prefix, ""},
        {0x00058D3Au, direct_transfer(0x00058D3Au, 0x000ADDC0u), Part::before_call,
         "    const auto aspect=memory.load<std::uint32_t>(0x73F0ECU);\n"
         "    if(cpu.ultrawide) memory.store<std::uint32_t>(0x73F0ECU,0x3FE38E39U);\n"},
        {0x00058D3Au, direct_transfer(0x00058D3Au, 0x000ADDC0u), Part::after_call,
         "    if(cpu.ultrawide) memory.store<std::uint32_t>(0x73F0ECU,aspect);\n"},
        {0x0006A206u, "68ABAAAA3F", Part::value, "(cpu.ultrawide?0x3FE00000U:0x3FAAAAABU)", "0x3FAAAAABU"},
        {0x000313B0u, "A174EF6D00", Part::prefix, "    complete_screen_primitives(memory,cpu.ultrawide);\n"},
        {0x000BB4D5u, "55", Part::prefix, "    background_light_depth(cpu,memory,esi,true);\n"},
        {0x000BB4DBu, "83C404", Part::prefix, "    background_light_depth(cpu,memory,esi,false);\n"},
        {0x00065C46u, "0F87A0000000", Part::prefix, "    if(cpu.unlimited_render_distance) goto i_00065C4C;\n"},
        {0x00066B25u, "764D", Part::prefix, "    if(cpu.unlimited_render_distance) goto i_00066B74;\n"},
        {0x0003484Au, "F30F5ECA", Part::value,
         "(cpu.unlimited_render_distance ? _mm_move_ss(qorn::xmm(cpu.floating,1),qorn::scalar_vector(memory.load<std::"
         "uint32_t>(esp+0x14U))) : Q)",
         "Q"},
        {0x00034853u, "F30F5EE2", Part::value,
         "(cpu.unlimited_render_distance ? _mm_move_ss(qorn::xmm(cpu.floating,4),_mm_set_ss(1.0f)) : " + quotient + ")",
         quotient},
        {0x00066080u, "F30F5EC1", Part::value,
         "(cpu.unlimited_render_distance && _mm_cvtss_f32(qorn::xmm(cpu.floating,1))==0.0f ? "
         "_mm_move_ss(qorn::xmm(cpu.floating,0),qorn::scalar_vector(memory.load<std::uint32_t>(memory.load<std::"
         "uint32_t>(0x73F19CU)+0x44U))) : Q)",
         "Q"},
        {0x000668BAu, "A120D56D00", Part::prefix,
         "    if(!qorn::frame_step.logic && memory.load<std::uint32_t>(ebp+0x108U)) goto i_0006696F;\n"},
        {0x0004D407u, "81C280020000", Part::second_operand,
         "static_cast<std::uint32_t>(qorn::frame_integer_increment(0x00000280U))", "0x00000280U"},
        {0x00235051u, "6681C10004", Part::second_operand,
         "static_cast<std::uint32_t>(qorn::frame_integer_increment(0x00000400U))", "0x00000400U"},
        {0x001A4C54u, "66891560937E00", Part::prefix,
         "    if(qorn::frame_step.delta!=1) {\n"
         "        const auto before=static_cast<std::int32_t>(static_cast<std::int16_t>(ecx));\n"
         "        edx=before+qorn::frame_integer_increment(static_cast<std::int32_t>(edx)-before);\n"
         "    }\n"},
        {0x0004D434u, "2BD0", Part::prefix,
         "    eax=frame_hud_fall_turn(cpu.floating,memory.load<std::uint32_t>(memory.load<std::uint32_t>(esp+0x14U)),eax);"
         "\n"},
        {0x000588D5u, "F30F1015108E3700", Part::value,
         "qorn::frame_increment(qorn::scalar_vector(memory.load<std::uint32_t>(std::uint32_t(0x00378E10U))))"},
    });
}

// Values pass between sites through locals. At 0x00097D46 the bounds, the old time and the
// increment are saved before the addss overwrites xmm1, and the ret at 0x00097DC1 commits them
// only if that site was reached. The time sampled at 0x00099319 is passed by pointer to the call
// at 0x0009938F; inside the callee, 0x00098B71 reads through the pointer, or makes its ordinary
// load when it is null. Both resets take an address 0xC below the field being stored: 0x64 - 0xC =
// 0x58 and 0x4C - 0xC = 0x40.
TEST(SitePatchText, AnimationClipsAndReplays) {
    // In the division at 0x00097E13, xmm3 is the dividend and xmm0 both the divisor and the upper
    // bound.
    const std::string xmm0 = "qorn::xmm(cpu.floating,0)", xmm3 = "qorn::xmm(cpu.floating,3)";
    // The register stored at 0x0008CC40. It is given as the lowering's text and expected in both
    // arms: unchanged for a delta of 1, and otherwise divided by the delta, or zero when the delta
    // is 0.
    const std::string velocity = "qorn::xmm(cpu.floating,2)";
    // The sample at 0x00097E13 moves by the phase on a logic step and by phase - 1 on other
    // frames, so a phase of 0.25 there means 0.75 back. Clamping before the division keeps the
    // quotient between 0 and 1 for a positive length. At 0x0024980A the mask 7 keeps the index
    // inside the eight speeds, which the prefix must declare in the same block. The ret at
    // 0x001EB108 steps the cursor back by one, but only if eax is nonzero and the word at offset
    // 0x21C is zero.
    expect_goldens({
        {0x00097E0Cu, "761D", Part::prefix,
         "    if(!qorn::frame_step.logic && qorn::frame_step.delta!=1 && _mm_cvtss_f32(qorn::xmm(cpu.floating,0))>0) "
         "goto i_00097E0E;\n"},
        {0x00097E1Cu, "F30F5805BC7B3400", Part::prefix,
         "    if(!qorn::frame_step.logic && qorn::frame_step.delta!=1) goto i_00097E24;\n"},
        {0x0009C59Eu, "81C900200000", Part::prefix,
         "    if(!qorn::frame_step.logic && qorn::frame_step.delta!=1) goto i_0009C5AA;\n"},
        {0x00097D46u, "F30F58CA", Part::prefix,
         "    frame_clip_advanced=true;\n"
         "    frame_clip_bounds=memory.load<std::uint32_t>(esi+2U);\n"
         "    frame_clip_before=_mm_cvtss_f32(qorn::xmm(cpu.floating,1));\n"
         "    frame_clip_increment=_mm_cvtss_f32(qorn::xmm(cpu.floating,2));\n"},
        {0x00097DC1u, "C3", Part::before_return,
         "    if(frame_clip_advanced) "
         "frame_clip_commit(memory,esi,frame_clip_bounds,frame_clip_before,frame_clip_increment);\n"},
        {0x00098962u, "66895658", Part::prefix, "    frame_clip_copy(esi);\n"},
        {0x00099319u, "33DB", Part::prefix, "    frame_pose_time=frame_clip_sample(memory,edi,true);\n"},
        {0x0009938Fu, direct_transfer(0x0009938Fu, 0x00098B50u), Part::call_statement,
         "guest_00098B50_sampled(cpu,memory,&frame_pose_time);\n"},
        {0x00098B71u, "F30F10454C", Part::value,
         "(frame_sampled_pose?qorn::scalar_vector(*frame_sampled_pose):qorn::scalar_vector(memory.load<std::uint32_t>("
         "std::uint32_t(0x0000004CU + ebp))))"},
        {0x000986D0u, "F30F114664", Part::prefix, "    frame_clip_reset(esi+0x00000058U);\n"},
        {0x0009C704u, "89514C", Part::prefix, "    frame_clip_reset(ecx+0x00000040U);\n"},
        {0x00097E13u, "F30F5ED8", Part::replacement,
         "    if(qorn::frame_step.delta==qorn::frame_step.interval && (qorn::frame_step.phase>0 || "
         "!qorn::frame_step.logic)) {\n"
         "        const auto phase=qorn::frame_step.phase-(qorn::frame_step.logic?0.0f:1.0f);\n"
         "        const auto sample=_mm_add_ss(" +
             xmm3 + ",_mm_set_ss(phase));\n" + "    qorn::set_xmm(cpu.floating,3,_mm_div_ss(_mm_min_ss(_mm_max_ss(sample,_mm_setzero_ps())," +
             xmm0 + ")," + xmm0 + "));\n" + "    } else {\n" + "    qorn::set_xmm(cpu.floating,3,_mm_div_ss(" + xmm3 +
             "," + xmm0 + "));\n" + "    }\n}\n"},
        {0x0008CB4Bu, "E890D71E00", Part::prefix, "    FrameReplayBallSample replay_ball_sample;\n"},
        {0x0024980Au, "F30F5CC1", Part::prefix, "    constexpr float speeds[]={1,0,-1,2,-2,0,0,0};\n"},
        {0x0024980Au, "F30F5CC1", Part::value,
         "_mm_sub_ss(" + xmm0 +
             ",_mm_mul_ss(qorn::xmm(cpu.floating,1),_mm_set_ss(speeds[memory.load<std::uint32_t>(eax)&7U])))"},
        {0x0027A4C6u, "F30F2AD8", Part::prefix,
         "    eax=static_cast<std::uint32_t>(frame_nearest_angle(std::bit_cast<std::int32_t>(eax),static_cast<std::"
         "int16_t>(memory.load<std::uint16_t>(esp+0x0000002EU))));\n"},
        {0x0024A836u, "F30F2ADA", Part::prefix,
         "    edx=static_cast<std::uint32_t>(frame_nearest_angle(std::bit_cast<std::int32_t>(edx),static_cast<std::"
         "int16_t>(memory.load<std::uint16_t>(esp+0x00000034U))));\n"},
        {0x0008CC40u, "F30F115624", Part::value,
         "(qorn::frame_step.delta==1?" + velocity + ":_mm_mul_ss(" + velocity +
             ",_mm_set_ss(qorn::frame_step.delta>0?1/qorn::frame_step.delta:0)))",
         velocity},
        {0x001EB108u, "C3", Part::before_return,
         "    if(eax) {\n"
         "        const auto replay=memory.load<std::uint32_t>(0x00807DDCU);\n"
         "        if(!memory.load<std::uint32_t>(replay+0x21CU)) {\n"
         "            const auto cursor=memory.load<std::uint32_t>(replay+0x210U);\n"
         "            memory.store<std::uint32_t>(replay+0x210U,cursor-1);\n"
         "        }\n"
         "    }\n"},
    });
}

} // namespace
} // namespace qorn::test
