// The built-in site patches through the instruction emitter: whole functions with the expected
// instructions at patched sites, emitted with the table patches.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "emitter/emitter.h"
#include "knowledge/target_knowledge.h"
#include "patches/emitter_patches.h"
#include "recovery/analysis.h"
#include "support/code_image.h"
#include "support/temp_directory.h"

namespace qorn::test {
namespace {

// Reads two digits per byte. A last unpaired digit is dropped: "41C" gives just 0x41.
std::vector<std::uint8_t> bytes_of(std::string_view hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

// Members are initialised in the order they are declared, so `knowledge` must stay ahead of
// `patches`, which is built from its tables. One test swaps the rows afterwards and expects `emit`
// to follow the new ones.
class PatchedFunction : public ::testing::Test {
protected:
    TempDirectory directory;
    TargetKnowledge knowledge = [] {
        TargetKnowledge built;
        built.patches = builtin_site_patch_tables();
        return built;
    }();
    patches::TableSitePatches patches{knowledge.patches};

    // The function made of the code `hex` at `address`, emitted with the site patches.
    emitter::EmittedFunction emit(std::uint32_t address, std::string_view hex) {
        CodeImageLayout layout;
        CodeImageSection code;
        code.flags = xbe_section_executable | xbe_section_preload;
        // The section starts on a 4 KiB boundary and is filled up to the function with 0x90. For
        // 0x00015110 it starts at 0x00015000 with 0x110 filler bytes, which puts the code at
        // exactly the address the table rows name.
        code.virtual_address = address & ~0xFFFU;
        code.bytes.assign(address - code.virtual_address, 0x90);
        const std::vector<std::uint8_t> body = bytes_of(hex);
        code.bytes.insert(code.bytes.end(), body.begin(), body.end());
        // Sixteen int3 bytes follow the code, so the section does not end directly behind the last
        // ret.
        code.bytes.resize(code.bytes.size() + 16, 0xCC);
        layout.image_size = 0x00800000;
        layout.sections = {code};
        const Xbe image = make_code_image(directory / fmt::format("code_{:08X}.xbe", address), layout);
        recovery::InstructionDecoder decoder;
        return emitter::emit_function(recovery::analyse_function(image, address, 400, decoder, knowledge), knowledge,
                                      patches);
    }
};

TEST_F(PatchedFunction, ATimedCounterIsGatedAheadOfItsOwnLowering) {
    const emitter::EmittedFunction result = emit(0x00015110u, "41C3"); // inc ecx; ret
    ASSERT_TRUE(result.issues.empty()) << result.issues.front().error;
    // The gate must come before the operand is read: on a frame without a logic step control goes
    // straight to the ret one byte on, and ecx keeps its value.
    EXPECT_NE(result.text.find("i_00015110: { // inc ecx\n"
                               "    if(!qorn::frame_step.logic) goto i_00015111;\n"
                               "    const auto a = ecx;\n"),
              std::string::npos)
        << result.text;
    EXPECT_NE(result.text.find("    ecx = a + 1U;\n}\ni_00015111: { // ret\n"), std::string::npos) << result.text;
}

TEST_F(PatchedFunction, FlagsReachAGateThatJumpsOverTheInstructionThatReplacesThem) {
    // cmp eax, ebx; add eax, 1 (gated: on other frames control goes straight to the setb);
    // setb cl; ret. On the gate's path setb reads the compare's carry, which the add would
    // otherwise replace; the compare must keep its flags, and its reader is not fused with it.
    SitePatchRow gate;
    // The cmp takes two bytes, so the add sits at 0x00016002; it takes three, so the gate's target
    // is the setb at 0x00016005.
    gate.site = 0x00016002;
    gate.kind = SitePatchKind::logic_gate;
    gate.label = 0x00016005;
    gate.message = "Original gate differs";
    // This drops every built-in row, leaving the gate as the sole patch.
    knowledge.patches.rows = {gate};
    const emitter::EmittedFunction result = emit(0x00016000u, "39D883C0010F92C1C3");
    ASSERT_TRUE(result.issues.empty()) << result.issues.front().error;
    EXPECT_NE(result.text.find("i_00016000: { // cmp eax, ebx\n"
                               "    const std::uint32_t a = eax;\n    const std::uint32_t b = ebx;\n"
                               "    flags = qorn::sub_flags<32>(flags, a, b);\n"),
              std::string::npos)
        << result.text;
    EXPECT_NE(result.text.find("    if(!qorn::frame_step.logic) goto i_00016005;\n"), std::string::npos) << result.text;
    EXPECT_NE(result.text.find("i_00016005: { // setb cl\n    const std::uint32_t value = ((flags & qorn::carry) != 0)"),
              std::string::npos)
        << result.text;
}

TEST_F(PatchedFunction, AMismatchedSiteBecomesAnIssueOfItsFunction) {
    // The same address as in the first test, with dec (49) where the row expects inc (41).
    const emitter::EmittedFunction result = emit(0x00015110u, "49C3"); // dec ecx; ret
    ASSERT_EQ(result.issues.size(), 1u);
    EXPECT_EQ(result.issues[0].address, 0x00015110u);
    EXPECT_EQ(result.issues[0].error, "Original timed counter signature differs");
    // A mismatch withholds the text of the whole function, not just that of the one instruction.
    EXPECT_TRUE(result.text.empty());
}

TEST_F(PatchedFunction, ARegisterThatOnlyThePatchNamesIsLoaded) {
    // test byte [0x00892114], 0x0A; ret: the instruction itself names no register.
    const emitter::EmittedFunction result = emit(0x000B785Fu, "F605142189000AC3");
    ASSERT_TRUE(result.issues.empty()) << result.issues.front().error;
    // The load of esi can come only from the patch text, so the emitter has to take the registers
    // that a patch names into account as well as those of the instruction.
    EXPECT_NE(result.text.find("    auto esi = cpu.registers[6];\n"), std::string::npos) << result.text;
    EXPECT_NE(result.text.find("    frame_camera_fov_begin(memory,esi-0xC4U);\n"), std::string::npos);
    // The helper's declaration has to be the very first text, ahead of the function that calls it.
    EXPECT_EQ(result.text.find("void frame_camera_fov_begin(Memory&,std::uint32_t);\n"), 0u);
}

TEST_F(PatchedFunction, AReplacementEndsTheInstructionWithTheEmittersOwnStore) {
    // addss xmm0,[esi+0x4]; ret
    const emitter::EmittedFunction result = emit(0x0008FF55u, "F30F584604C3");
    ASSERT_TRUE(result.issues.empty()) << result.issues.front().error;
    const std::string source =
        "qorn::scalar_vector(memory.load<std::uint32_t>(std::uint32_t(0x00000004U + esi),fault,0x0008FF55U))";
    // The else arm holds the ordinary lowering of the addss, with the emitter's local `xmm_0` and
    // its faulting load, so a full step behaves as it would without a patch. The replacement also
    // closes the block, and the next label is five bytes on at 0x0008FF5A.
    EXPECT_NE(result.text.find("    } else {\n    xmm_0 = (_mm_add_ss(xmm_0," + source + "));\n    }\n}\ni_0008FF5A:"),
              std::string::npos)
        << result.text;
    EXPECT_NE(result.text.find("    std::array<std::uint32_t,3> frame_force{};\n"), std::string::npos);
    EXPECT_TRUE(result.uses_floating_point);
}

TEST_F(PatchedFunction, CallPatchesStandAroundTheCallLowering) {
    // call 0x000ADDC0; ret
    const std::uint32_t site = 0x00058BDFu;
    // A near call counts from its own end: 0x000ADDC0 - 0x00058BE4 = 0x000551DC, stored low byte
    // first as DC 51 05 00. Unsigned arithmetic would wrap correctly for a backward call too.
    const std::uint32_t displacement = 0x000ADDC0u - (site + 5);
    const std::string hex = fmt::format("E8{:02X}{:02X}{:02X}{:02X}C3", displacement & 0xFF, (displacement >> 8) & 0xFF,
                                        (displacement >> 16) & 0xFF, displacement >> 24);
    const emitter::EmittedFunction result = emit(site, hex);
    ASSERT_TRUE(result.issues.empty()) << result.issues.front().error;
    // The old aspect is saved before the return address is pushed and the call is made, in the
    // same block as the code that puts it back.
    EXPECT_NE(result.text.find("{ // call 0x000ADDC0\n"
                               "    const auto aspect=memory.load<std::uint32_t>(0x73F0ECU);\n"
                               "    if(cpu.ultrawide) memory.store<std::uint32_t>(0x73F0ECU,0x3FE38E39U);\n"
                               "    memory.store<std::uint32_t>(esp - 4U, 0x00058BE4U,fault,0x00058BDFU);\n"
                               "    esp -= 4U;\n"),
              std::string::npos)
        << result.text;
    // The aspect is put back after the call and after the registers are restored, but before the
    // block closes, because the saved copy is a local of that block.
    EXPECT_NE(result.text.find("    restore();\n    if(cpu.ultrawide) memory.store<std::uint32_t>(0x73F0ECU,aspect);\n"
                               "}\ni_00058BE4: {"),
              std::string::npos)
        << result.text;
}

} // namespace
} // namespace qorn::test
