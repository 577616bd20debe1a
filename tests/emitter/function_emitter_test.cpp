// Whole functions: composition of the text, issues, the native platform wrapper, the
// hand-written bodies, checked SIMD fast paths and the site patch hook.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "fixture.h"
#include "instruction_text.h"
#include "io/text.h"
#include "support/error_text.h"
#include "support/temp_directory.h"

namespace qorn::test {
namespace {

using namespace emitter_fixture;
using emitter::emit_function;
using emitter::EmittedFunction;


// Compiles `source` for syntax against the interface that translated code includes; gives the
// compiler's status and its messages.
std::pair<int, std::string> compile_against_runtime(const std::filesystem::path& directory, const std::string& source)
{
    const auto file = directory / "generated.cpp";
    const auto log = directory / "compiler.txt";
    write_file(file, source);
    const std::string command = std::string(QORN_EMITTER_COMPILER) +
                                " -std=c++20 -fsyntax-only -msse2 -Wno-unused-label -Wno-unused-variable -I" +
                                QORN_EMITTER_RUNTIME_INCLUDE + " " + file.string() + " > " + log.string() + " 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream diagnostics(log);
    return {status, std::string((std::istreambuf_iterator<char>(diagnostics)), std::istreambuf_iterator<char>())};
}

// The emitter tables of the supported release, whose hand-written pieces stand at the game's
// addresses.
TargetKnowledge game_knowledge()
{
    TargetKnowledge knowledge;
    knowledge.emitter = builtin_emitter_tables();
    return knowledge;
}

class FunctionEmitter : public ::testing::Test {
protected:
    TempDirectory directory;
    Xbe image = fixture_image(directory / "fixture.xbe", assembled(QORN_EMITTER_FIXTURES, "functions"));

    EmittedFunction emit(std::uint32_t entry, const TargetKnowledge& knowledge = fixture_knowledge(),
                         const emitter::SitePatches& patches = emitter::no_site_patches())
    {
        return emit_function(analyse(image, entry), knowledge, patches);
    }

    // A function made of `bytes` at `address`, in an image of its own.
    recovery::RecoveredFunction function_at(std::uint32_t address, const std::vector<std::uint8_t>& bytes)
    {
        CodeImageLayout layout;
        CodeImageSection code;
        code.flags = xbe_section_executable | xbe_section_preload;
        code.virtual_address = address & ~0xFFFU;
        code.bytes.assign(address - code.virtual_address, 0x90);
        code.bytes.insert(code.bytes.end(), bytes.begin(), bytes.end());
        code.bytes.resize(code.bytes.size() + 16, 0xCC);
        layout.base_address = 0x00010000;
        layout.image_size = 0x00800000;
        layout.sections = {code};
        const Xbe own = make_code_image(directory / fmt::format("code_{:08X}.xbe", address), layout);
        return analyse(own, address);
    }
};

TEST_F(FunctionEmitter, LeafFunctionText)
{
    const EmittedFunction result = emit(sum);
    EXPECT_TRUE(result.issues.empty());
    EXPECT_EQ(result.text,
              "void guest_00011000(Cpu& cpu, Memory& address_space) {\n"
              "    [[maybe_unused]] const qorn::FunctionMemory memory(address_space);\n"
              "    if(qorn::checkpoint_due(cpu)) qorn::checkpoint(cpu,0x00011000U);\n"
              "    auto eax = cpu.registers[0];\n    auto esp = cpu.registers[4];\n    auto flags = cpu.flags;\n"
              "    std::uint8_t *span_0{};\n"
              // Where an access faults, the record holds the registers of its instruction.
              "    const auto fault = [&] [[gnu::always_inline]] (std::uint32_t at) {\n"
              "        qorn::fault_registers<0x11>(cpu,eax,esp);\n"
              "        qorn::fault_word(cpu.flags) = flags;\n"
              "        cpu.eip = at;\n    };\n"
              // The three stack words are checked against the window once; each block falls
              // into the next.
              "i_00011000: { // mov eax, [esp+0x04]\n"
              "    span_0 = memory.window_span(std::uint32_t(0x00000000U + esp),12);\n"
              "    const auto value = memory.load<std::uint32_t>(span_0,4U,std::uint32_t(0x00000004U + esp),fault,"
              "0x00011000U);\n"
              "    eax = value;\n}\n"
              "i_00011004: { // add eax, [esp+0x08]\n"
              "    const std::uint32_t a = eax;\n"
              "    const std::uint32_t b = memory.load<std::uint32_t>(span_0,8U,std::uint32_t(0x00000008U + esp),fault,"
              "0x00011004U);\n"
              "    flags = qorn::add_flags<32>(flags, a, b);\n    eax = a + b;\n}\n"
              "i_00011008: { // ret\n    const auto return_address = memory.load<std::uint32_t>(span_0,0U,esp,fault,"
              "0x00011008U);\n"
              "    esp += 4U;\n    cpu.eip = return_address;\n}\n"
              "done:\n    qorn::write_registers<0x11>(cpu,0xFFU,eax,esp);\n    cpu.flags = flags;\n}\n");
    EXPECT_FALSE(result.uses_floating_point);
    EXPECT_TRUE(result.helper_procedures.empty());
}

TEST_F(FunctionEmitter, LoopHeadIsACheckpointSiteAndCommitIsProvided)
{
    const std::string text = emit(loop_sum).text;
    EXPECT_NE(text.find("    const auto commit = [&] [[gnu::always_inline]] {\n"), std::string::npos);
    EXPECT_EQ(text.find("const auto restore"), std::string::npos);
    EXPECT_NE(text.find("i_00011046: { // add eax, ecx\n    if(--countdown == 0) { commit(); "
                        "qorn::loop_checkpoint(cpu,0x00011046U); countdown = qorn::take_countdown(cpu); }\n"),
              std::string::npos);
    // The countdown lives in a local between the function's entry and its end, and goes back
    // into the record wherever the registers do.
    EXPECT_NE(text.find("    auto countdown = qorn::take_countdown(cpu);\n"), std::string::npos);
    EXPECT_NE(text.find("        qorn::give_countdown(cpu, countdown);\n    };\n"), std::string::npos);
    EXPECT_NE(text.find("    qorn::give_countdown(cpu, countdown);\n}\n"), std::string::npos);
}

TEST_F(FunctionEmitter, OnlyACountedInnerLoopLeavesItsHeadWithoutACheckpoint)
{
    const std::string text = emit(nested_loops).text;
    const auto checkpoint = [](std::uint32_t head) {
        return fmt::format("if(--countdown == 0) {{ commit(); qorn::loop_checkpoint(cpu,0x{:08X}U); ", head);
    };
    // The outer loop holds other loops, and the halved loop's counter changes in its body.
    EXPECT_NE(text.find(checkpoint(nested_loops + 0x06)), std::string::npos);
    EXPECT_NE(text.find(checkpoint(nested_loops + 0x0F)), std::string::npos);
    EXPECT_EQ(text.find(checkpoint(nested_loops + 0x08)), std::string::npos);
    // A lone counted loop is not inner, and keeps its checkpoint.
    EXPECT_NE(emit(loop_sum).text.find(checkpoint(loop_sum + 0x06)), std::string::npos);
}

TEST_F(FunctionEmitter, ALoopChecksItsSpansOnceOnTheEdgeIntoItsHead)
{
    const std::string text = emit(scan_bytes).text;
    // The bytes through esi over every turn that ecx allows, and the count's word at edi,
    // checked where xor eax, eax falls into the head.
    const std::string entry =
        "    eax = value;\n"
        "    span_2 = memory.stepped_span(span_2_start,std::uint32_t(0x00000000U + esi),1,"
        "(ecx != 0U ? std::uint64_t{ecx} : 0x100000000ULL),1);\n"
        "    span_3 = memory.window_span(std::uint32_t(0x00000000U + edi),4);\n}\n"
        "i_00014050: { // mov dl, [esi]\n"
        "    if(--countdown == 0) { commit(); qorn::loop_checkpoint(cpu,0x00014050U); "
        "countdown = qorn::take_countdown(cpu); }\n"
        "    const auto value = memory.load<std::uint8_t>(span_2,std::uint32_t(std::uint32_t(0x00000000U + esi) - "
        "span_2_start),std::uint32_t(0x00000000U + esi),fault,0x00014050U);\n";
    const std::size_t head = text.find(entry);
    ASSERT_NE(head, std::string::npos) << text;
    EXPECT_NE(text.find("    std::uint32_t span_2_start = 0;\n"), std::string::npos);
    EXPECT_NE(text.find("    memory.store<std::uint32_t>(span_3,0U,std::uint32_t(0x00000000U + edi), "
                        "static_cast<std::uint32_t>(value),fault,0x00014062U);\n"),
              std::string::npos);
    // Inside the loop nothing checks the window.
    const std::string loop = text.substr(head + entry.size(), text.find("i_00014068: {") - head - entry.size());
    EXPECT_EQ(loop.find("span("), std::string::npos) << loop;
    EXPECT_EQ(loop.find("memory.load<std::uint8_t>(std::uint32_t"), std::string::npos) << loop;
}

TEST_F(FunctionEmitter, EpilogueWithoutStoresStillHasAStatement)
{
    const std::string text = emit(kernel_jump).text;
    EXPECT_EQ(text.find("    auto "), std::string::npos); // no register or flag locals
    EXPECT_NE(text.find("}\ndone:;\n}\n"), std::string::npos);
}

TEST_F(FunctionEmitter, EntryAboveTheLowestInstructionStartsThroughAJump)
{
    const std::string text = emit(below_entry).text;
    const std::size_t jump = text.find("    goto i_000114C4;\n");
    ASSERT_NE(jump, std::string::npos);
    EXPECT_LT(jump, text.find("i_000114C0: {"));
    EXPECT_LT(text.find("i_000114C0: {"), text.find("i_000114C4: {"));
}

TEST_F(FunctionEmitter, EveryFailingInstructionIsAnIssueAndTheTextStaysEmpty)
{
    const EmittedFunction result = emit(unlowered);
    EXPECT_EQ(result.text, "");
    ASSERT_EQ(result.issues.size(), 2U);
    EXPECT_EQ(result.issues[0].address, unlowered);
    EXPECT_EQ(result.issues[0].bytes, "0FA2");
    EXPECT_EQ(result.issues[0].instruction, "cpuid");
    EXPECT_EQ(result.issues[0].error, "Instruction has no native lowering yet");
    EXPECT_EQ(result.issues[1].address, unlowered + 7);
    EXPECT_EQ(result.issues[1].bytes, "0FC8");
}

TEST_F(FunctionEmitter, FloatingFunctionsCarryTheirHelpers)
{
    const EmittedFunction result = emit(floating);
    EXPECT_TRUE(result.uses_floating_point);
    // The load, fcom and the fnstsw after it run inline; the product and the store take helpers.
    EXPECT_EQ(result.helper_procedures.size(), 2U);
    EXPECT_FALSE(result.helper_procedures.contains("qorn_x87_D811"));
    EXPECT_NE(result.text.find("qorn::x87<0xD9,0x01,4>(fp_memory);"), std::string::npos);
    EXPECT_NE(result.text.find("qorn::x87<0xD8,0x11,4>(fp_memory);"), std::string::npos);
    EXPECT_EQ(result.text.find("extern \"C\" QORN_HELPER_ABI void qorn_x87_D809(void*);\n"), 0U);
}

TEST_F(FunctionEmitter, NativePlatformWrapper)
{
    const std::uint32_t routine = calls + 0x13; // mov eax,[esp+4]; imul eax,[esp+8]; ret 8
    TargetKnowledge knowledge;
    knowledge.recovery.native_platform_apis.push_back({routine, "MultiplyRoutine", "8B4424040FAF", 8});
    const EmittedFunction result = emit(routine, knowledge);
    EXPECT_EQ(result.native_api, "MultiplyRoutine");
    EXPECT_EQ(result.text, "void native_platform(Cpu&,Memory&,std::uint32_t);\nvoid guest_00011213(Cpu& cpu,Memory& memory) {\n"
                           "    if(qorn::checkpoint_due(cpu)) qorn::checkpoint(cpu,0x00011213U);\n"
                           "    native_platform(cpu,memory,0x00011213U);\n}\n");
    knowledge.recovery.native_platform_apis[0].argument_bytes = 4;
    EXPECT_EQ(error_of([&] { emit(routine, knowledge); }), "Native API return ABI differs at 0x0001121C");
    knowledge.recovery.native_platform_apis[0].signature = "8B442408";
    EXPECT_EQ(error_of([&] { emit(routine, knowledge); }), "Native API signature differs at 0x00011213");
    // A row without bytes vouches for nothing, however well its returns agree.
    knowledge.recovery.native_platform_apis[0] = {routine, "MultiplyRoutine", "", 8};
    EXPECT_EQ(error_of([&] { emit(routine, knowledge); }), "Native API lacks a signature at 0x00011213");
    knowledge.recovery.native_platform_apis = {{kernel_jump, "JumpRoutine", "FF25", 0}};
    EXPECT_EQ(error_of([&] { emit(kernel_jump, knowledge); }), "Native API lacks a verified return ABI");
}

const std::vector<std::uint8_t> sprite_search_bytes{
    0x8B, 0x15, 0xB4, 0x93, 0x6C, 0x00, 0x56, 0x8B, 0x74, 0x24, 0x08, 0x57, 0xB8, 0xF8, 0x89, 0x72, 0x00,
    0x33, 0xC9, 0x80, 0x3A, 0x00, 0x74, 0x08, 0x0F, 0xBE, 0x78, 0x0F, 0x3B, 0xFE, 0x74, 0x0E, 0x41, 0x05,
    0xD0, 0x00, 0x00, 0x00, 0x42, 0x83, 0xF9, 0x50, 0x7C, 0xE7, 0x33, 0xC0, 0x5F, 0x5E, 0xC3};

TEST_F(FunctionEmitter, SpriteSearchIsReplacedWhole)
{
    const EmittedFunction result = emit_function(function_at(0x00073900, sprite_search_bytes), game_knowledge());
    EXPECT_EQ(result.text.size(), 997U);
    EXPECT_EQ(result.text.substr(0, 48), "void guest_00073900(Cpu& cpu, Memory& memory) {\n");
    EXPECT_EQ(result.text.substr(result.text.size() - 2), "}\n");
    // The active-sprite list and the sprite records are those that the game's code names.
    EXPECT_NE(result.text.find("    const auto status=memory.load<std::uint32_t>(0x6C93B4);\n"), std::string::npos);
    EXPECT_NE(result.text.find("    cpu.registers[qorn::eax]=index<80?0x7289F8+index*0xD0:0;\n"), std::string::npos);
    std::vector<std::uint8_t> changed = sprite_search_bytes;
    changed[41] = 0x51; // cmp ecx, 0x51
    EXPECT_EQ(error_of([&] { emit_function(function_at(0x00073900, changed), game_knowledge()); }),
              "Original sprite search signature differs");
    // A row whose code does not load the list and the records where the search reads them.
    TargetKnowledge other;
    other.emitter.functions = {{.entry = 0x00073900, .kind = HandWrittenKind::sprite_search, .bytes = "33C0C3",
                                .message = "Sprite search of another shape"}};
    EXPECT_EQ(error_of([&] { emit_function(function_at(0x00073900, {0x33, 0xC0, 0xC3}), other); }),
              "Sprite search of another shape");
}

// The search reads the list's address from the word that its first instruction loads and the
// first record's address from the immediate that its fifth puts in eax; code of the row's
// bytes that does not do both is refused, however long it is.
TEST_F(FunctionEmitter, SpriteSearchOfAnotherShapeIsRefused)
{
    struct Case {
        const char* shape;
        std::vector<std::uint8_t> first; // mov edx, [0x00123450] in the search
        std::vector<std::uint8_t> fifth; // mov eax, 0x00456780 in the search
        bool accepted;
    };
    const std::vector<std::uint8_t> load{0x8B, 0x15, 0x50, 0x34, 0x12, 0x00};
    const std::vector<std::uint8_t> records{0xB8, 0x80, 0x67, 0x45, 0x00};
    const Case cases[] = {
        {"the search", load, records, true},
        {"mov edx, [ecx+0x123450]", {0x8B, 0x91, 0x50, 0x34, 0x12, 0x00}, records, false},
        {"mov edx, [ecx*4+0x123450]", {0x8B, 0x14, 0x8D, 0x50, 0x34, 0x12, 0x00}, records, false},
        {"mov edx, 0x123450", {0xBA, 0x50, 0x34, 0x12, 0x00}, records, false},
        {"mov [0x123450], edx", {0x89, 0x15, 0x50, 0x34, 0x12, 0x00}, records, false},
        {"lea edx, [0x123450]", {0x8D, 0x15, 0x50, 0x34, 0x12, 0x00}, records, false},
        {"mov ecx, 0x456780", load, {0xB9, 0x80, 0x67, 0x45, 0x00}, false},
        {"mov ax, 0x6780", load, {0x66, 0xB8, 0x80, 0x67}, false},
        {"mov eax, [0x456780]", load, {0xA1, 0x80, 0x67, 0x45, 0x00}, false},
        {"mov dword [eax], 0x456780", load, {0xC7, 0x00, 0x80, 0x67, 0x45, 0x00}, false},
        {"add eax, 0x456780", load, {0x05, 0x80, 0x67, 0x45, 0x00}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape);
        // The first, then push esi; mov esi, [esp+8]; push edi; the fifth; pop edi; pop esi; ret.
        std::vector<std::uint8_t> bytes = c.first;
        bytes.insert(bytes.end(), {0x56, 0x8B, 0x74, 0x24, 0x08, 0x57});
        bytes.insert(bytes.end(), c.fifth.begin(), c.fifth.end());
        bytes.insert(bytes.end(), {0x5F, 0x5E, 0xC3});
        TargetKnowledge knowledge;
        knowledge.emitter.functions = {{.entry = 0x00073900, .kind = HandWrittenKind::sprite_search,
                                        .bytes = format_hex_bytes(bytes), .message = "Sprite search of another shape"}};
        const recovery::RecoveredFunction function = function_at(0x00073900, bytes);
        ASSERT_EQ(function.instructions.size(), 8U);
        if (!c.accepted) {
            EXPECT_EQ(error_of([&] { emit_function(function, knowledge); }), "Sprite search of another shape");
            continue;
        }
        const std::string text = emit_function(function, knowledge).text;
        EXPECT_NE(text.find("    const auto status=memory.load<std::uint32_t>(0x123450);\n"), std::string::npos) << text;
        EXPECT_NE(text.find("    cpu.registers[qorn::eax]=index<80?0x456780+index*0xD0:0;\n"), std::string::npos);
    }
}

// The record addresses of the release: the camera shake records of its row, and the replay
// state byte that the recorder's checked entry loads.
TEST_F(FunctionEmitter, CameraShakeResetAndReplayRecorderNameTheReleaseRecords)
{
    // mov eax, [esp+4]; ret
    const EmittedFunction shake = emit_function(function_at(0x000ADE60, {0x8B, 0x44, 0x24, 0x04, 0xC3}), game_knowledge());
    EXPECT_NE(shake.text.find("    frame_reset_camera_shake(0x73F1A0U+memory.load<std::uint32_t>(cpu.registers[qorn::esp]+4)"
                              "*0x28CU);\n"),
              std::string::npos);
    // mov al, [0x00892114]; ret
    const EmittedFunction recorder =
        emit_function(function_at(0x0027C220, {0xA0, 0x14, 0x21, 0x89, 0x00, 0xC3}), game_knowledge());
    EXPECT_NE(recorder.text.find("qorn::frame_step.phase>0 && !(memory.load<std::uint8_t>(0x892114U)&0xA)};\n"),
              std::string::npos);
    // mov al, [0x00892118]; ret
    EXPECT_EQ(error_of([&] {
                  emit_function(function_at(0x0027C220, {0xA0, 0x18, 0x21, 0x89, 0x00, 0xC3}), game_knowledge());
              }),
              "Original replay recorder entry differs");
}

// The texts that only game addresses produce compile against the interface translated code
// includes: the sprite search body and the x87 load that a site points at a local limit.
TEST_F(FunctionEmitter, GameSiteTextsCompileAgainstTheRuntimeInterface)
{
    // fld dword [0x00347B84]; ret
    const std::vector<std::uint8_t> blend_limit_load{0xD9, 0x05, 0x84, 0x7B, 0x34, 0x00, 0xC3};
    std::string source = "#include \"cpu.h\"\nusing namespace qorn;\n";
    for (const EmittedFunction& emitted :
         {emit_function(function_at(0x00073900, sprite_search_bytes), game_knowledge()),
          emit_function(function_at(0x0009541D, blend_limit_load), game_knowledge())}) {
        ASSERT_TRUE(emitted.issues.empty()) << emitted.issues.front().error;
        for (const auto& [name, procedure] : emitted.helper_procedures)
            source += "extern \"C\" void QORN_HELPER_ABI " + name + "(void*);\n";
        source += emitted.text;
    }
    ASSERT_NE(source.find("frame_blend_limit"), std::string::npos);
    const auto [status, output] = compile_against_runtime(directory.path(), source);
    EXPECT_EQ(status, 0) << output.substr(0, 6000);
}

// The game's own x87 and compare sites: each holds only over the guest bytes it was written
// for, and what an instruction of another form cannot carry is refused.
TEST_F(FunctionEmitter, GameFloatingSitesCheckTheirBytes)
{
    const auto first_error = [](const EmittedFunction& emitted) {
        return emitted.issues.empty() ? std::string() : emitted.issues.front().error;
    };
    // comiss xmm2, [0x00347BC8]; ret
    const std::vector<std::uint8_t> upright_snap{0x0F, 0x2F, 0x15, 0xC8, 0x7B, 0x34, 0x00, 0xC3};
    const EmittedFunction snap = emit_function(function_at(0x00088F58, upright_snap), game_knowledge());
    ASSERT_EQ(first_error(snap), "");
    EXPECT_EQ(snap.text.find("float frame_rotation_snap(FloatingState&,Memory&,float);\n"), 0u) << snap.text;
    EXPECT_NE(snap.text.find("    const float frame_snap=frame_rotation_snap(cpu.floating,memory,qorn::frame_step.delta);\n"
                             "    flags=(flags&~qorn::arithmetic_flags)|qorn::scalar_compare_flags<false>("
                             "qorn::xmm(cpu.floating,2),_mm_set_ss(frame_snap));\n"),
              std::string::npos)
        << snap.text;
    EXPECT_EQ(snap.text.find("0x00347BC8U"), std::string::npos) << snap.text;
    // The same compare elsewhere reads the guest constant.
    const EmittedFunction plain = emit_function(function_at(0x00088F60, upright_snap), game_knowledge());
    EXPECT_EQ(plain.text.find("frame_rotation_snap"), std::string::npos);

    struct Case {
        std::uint32_t address;
        std::vector<std::uint8_t> bytes;
        const char* error;
    };
    const Case cases[] = {
        // comiss xmm2, [0x00347BCC]
        {0x00088F58, {0x0F, 0x2F, 0x15, 0xCC, 0x7B, 0x34, 0x00, 0xC3}, "Original character upright snap threshold differs"},
        // fld dword [0x00347B88] at two of the blend snap sites
        {0x0009541D, {0xD9, 0x05, 0x88, 0x7B, 0x34, 0x00, 0xC3}, "Original character blend snap limit differs"},
        {0x0009CE1B, {0xD9, 0x05, 0x88, 0x7B, 0x34, 0x00, 0xC3}, "Original character blend snap limit differs"},
        // fnstenv and frstor with a 16-bit operand size
        {0x00011000, {0x66, 0xD9, 0x30, 0xC3}, "Only 32-bit x87 environments are supported"},
        {0x00011000, {0x66, 0xDD, 0x20, 0xC3}, "Only 32-bit x87 environments are supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        std::string error;
        try {
            error = first_error(emit_function(function_at(c.address, c.bytes), game_knowledge()));
        } catch (const std::exception& raised) {
            error = raised.what();
        }
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    // The 32-bit forms pass.
    EXPECT_EQ(first_error(emit_function(function_at(0x00011000, {0xD9, 0x30, 0xDD, 0x20, 0xC3}), game_knowledge())), "");
}

// A register that a text names but whose local the function lacks must not compile as the
// register's index.
TEST(GeneratedText, ARegisterNameWithoutItsLocalDoesNotCompile)
{
    TempDirectory directory;
    const std::string head = "#include \"cpu.h\"\nnamespace qorn {\nvoid f(Cpu& cpu, Memory& memory) {\n";
    const std::string use = "    cpu.registers[0] = memory.load<std::uint32_t>(eax + 4U);\n}\n}\n";
    EXPECT_EQ(compile_against_runtime(directory.path(), head + "    auto eax = cpu.registers[0];\n" + use).first, 0);
    EXPECT_NE(compile_against_runtime(directory.path(), head + use).first, 0);
}

TEST_F(FunctionEmitter, HandWrittenPrologueIsGuardedByTheEntryBytes)
{
    // movss xmm0, [0x00347C34]; ret
    const std::vector<std::uint8_t> initializer{0xF3, 0x0F, 0x10, 0x05, 0x34, 0x7C, 0x34, 0x00, 0xC3};
    const EmittedFunction result = emit_function(function_at(0x000B7350, initializer), game_knowledge());
    EXPECT_NE(result.text.find("void frame_reset_camera();\nvoid guest_000B7350(Cpu& cpu, Memory& address_space) {\n"
                               "    [[maybe_unused]] const qorn::FunctionMemory memory(address_space);\n"
                               "    if(qorn::checkpoint_due(cpu)) qorn::checkpoint(cpu,0x000B7350U);\n"
                               "    frame_reset_camera();\n"),
              std::string::npos);
    EXPECT_EQ(result.timing_entry, "    frame_reset_camera();\n");
    const std::vector<std::uint8_t> other{0xF3, 0x0F, 0x10, 0x05, 0x38, 0x7C, 0x34, 0x00, 0xC3};
    EXPECT_EQ(error_of([&] { emit_function(function_at(0x000B7350, other), game_knowledge()); }),
              "Original camera array initializer differs");
}

TEST_F(FunctionEmitter, SourceBodyGetsItsWrapper)
{
    // sub esp, 0x24; add esp, 0x24; ret
    const std::vector<std::uint8_t> view{0x83, 0xEC, 0x24, 0x83, 0xC4, 0x24, 0xC3};
    const EmittedFunction result = emit_function(function_at(0x000B74C0, view), game_knowledge());
    EXPECT_NE(result.text.find("void guest_000B74C0_source(Cpu& cpu, Memory& address_space) {\n"
                               "    [[maybe_unused]] const qorn::FunctionMemory memory(address_space);\n"),
              std::string::npos);
    EXPECT_NE(result.text.find("}\nvoid guest_000B74C0(Cpu& cpu,Memory& memory) {\n"
                               "    frame_ranking_camera_view(cpu,memory,guest_000B74C0_source);\n}\n"),
              std::string::npos);
    EXPECT_EQ(result.timing_entry, "    frame_ranking_camera_view(cpu,memory,guest_000B74C0_source);\n");
}

TEST_F(FunctionEmitter, CheckedSimdBlockFastPath)
{
    const EmittedFunction result = emit(checked_block);
    ASSERT_TRUE(result.issues.empty());
    const std::string& text = result.text;
    const std::size_t head = text.find("i_0002F557: { // movaps xmm0, [esi]\n");
    ASSERT_NE(head, std::string::npos);
    const std::string guard =
        "    auto* checked_0=memory.try_access(std::uint32_t(0x00000000U + esi),52);\n"
        "    auto* checked_1=memory.try_access(std::uint32_t(0x00000000U + edi),32);\n"
        "    if(checked_0 && checked_1 && (std::uint32_t(0x00000000U + esi) &15U)==0 && "
        "(cpu.floating.mxcsr & 0x1F80U)==0x1F80U) {\n"
        "    __m128 checked_xmm_0;\n    __m128 checked_xmm_1;\n    __m128 checked_xmm_2;\n    __m128 checked_xmm_3;\n"
        "{ // movaps xmm0, [esi]\n    checked_xmm_0 = qorn::load_vector(checked_0+0U);\n}\n";
    EXPECT_EQ(text.substr(head + 36, guard.size()), guard);
    EXPECT_NE(text.find("    std::memcpy(checked_1+24U,&checked_xmm_1,8);\n"), std::string::npos);
    EXPECT_NE(text.find("    qorn::set_xmm(cpu.floating,3,checked_xmm_3);\n    goto i_0002F584;\n    }\n"
                        "    if(std::uint32_t(0x00000000U + esi)&15U) { fault(0x0002F557U); throw std::runtime_error(\"Unaligned "
                        "guest MOVAPS\"); }\n"),
              std::string::npos);
}

TEST_F(FunctionEmitter, CheckedSimdBlockRefusesAnInstructionOutsideItsSet)
{
    // Inside the block range of 0x0002F4A0: a push between the SSE instructions.
    std::vector<std::uint8_t> bytes(0xB7, 0x90);
    const std::vector<std::uint8_t> run{0x0F, 0x28, 0x06, 0x50, 0x58};
    bytes.insert(bytes.end(), run.begin(), run.end());
    bytes.resize(0xE4, 0x90);
    bytes.push_back(0xC3);
    const EmittedFunction result = emit_function(function_at(0x0002F4A0, bytes), fixture_knowledge());
    ASSERT_EQ(result.issues.size(), 1U);
    EXPECT_EQ(result.issues[0].address, 0x0002F557U);
    EXPECT_EQ(result.issues[0].error, "Unexpected instruction in checked SIMD block at 0x0002F55A");
}

TEST_F(FunctionEmitter, GoalSamplingRunsOnlyOnLogicSteps)
{
    const EmittedFunction result = emit_function(function_at(0x00013C80, {0xC3}), game_knowledge());
    const std::string prologue =
        "    native_sample_goals(cpu,memory);\n"
        "    if(!qorn::frame_step.logic) { cpu.eip=memory.load<std::uint32_t>(cpu.registers[qorn::esp]);"
        "cpu.registers[qorn::esp]+=4;return; }\n"
        "    struct FrameDeltaRestore { float previous; ~FrameDeltaRestore() { qorn::frame_step.delta=previous; } } "
        "frame_delta_restore{qorn::frame_step.delta};\n    qorn::frame_step.delta=1;\n";
    EXPECT_EQ(result.text.substr(0, result.text.find("    auto esp")),
              "void native_sample_goals(Cpu&,Memory&);\nvoid guest_00013C80(Cpu& cpu, Memory& address_space) {\n"
              "    [[maybe_unused]] const qorn::FunctionMemory memory(address_space);\n"
              "    if(qorn::checkpoint_due(cpu)) qorn::checkpoint(cpu,0x00013C80U);\n" + prologue);
    EXPECT_EQ(result.timing_entry, prologue);
}

TEST_F(FunctionEmitter, ReplayFadeSignaturesAreCheckedWhenTheFunctionHoldsTheFade)
{
    // A function that has an instruction at 0x001F0AD6, but not the expected jump.
    const std::vector<std::uint8_t> bytes{0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0xC3};
    EXPECT_EQ(error_of([&] { emit_function(function_at(0x001F0AD0, bytes), game_knowledge()); }),
              "Original tennis replay fade signature differs at 0x001F0AD6");
}

// Site patches plug in at the points of the instruction emitter.
class TestPatches : public emitter::SitePatches {
public:
    bool insert(emitter::EmitterState& state, const recovery::DecodedInstruction& instruction,
                emitter::PatchPoint point) const override
    {
        if (point == emitter::PatchPoint::instruction && instruction.address == calls) {
            state.body << "    esi = 1U; // patched\n";
            return false;
        }
        if (point == emitter::PatchPoint::instruction && instruction.address == calls + 2) {
            state.mark_commit();
            state.body << "    commit(); frame_wait(); restore();\n}\n";
            return true;
        }
        return false;
    }
    void rewrite(emitter::EmitterState& state, const recovery::DecodedInstruction& instruction,
                 emitter::PatchPoint point, unsigned index, std::string& text) const override
    {
        if (point == emitter::PatchPoint::call && instruction.address == calls + 4) {
            text = "frame_call(cpu,memory);\n";
        }
    }
    std::optional<std::vector<std::uint32_t>> site_labels(std::uint32_t entry,
                                                          const recovery::DecodedInstruction& instruction) const override
    {
        if (instruction.address == calls || instruction.address == calls + 2 || instruction.address == calls + 4) {
            return std::vector<std::uint32_t>{};
        }
        return std::nullopt;
    }
};

TEST_F(FunctionEmitter, SitePatchesWriteAtTheirPoints)
{
    const TestPatches patches;
    const EmittedFunction result = emit(calls, fixture_knowledge(), patches);
    const std::string& text = result.text;
    EXPECT_NE(text.find("i_00011200: { // push 0x02\n    esi = 1U; // patched\n    const auto value = 0x00000002U;\n"),
              std::string::npos);
    EXPECT_NE(text.find("i_00011202: { // push 0x03\n    commit(); frame_wait(); restore();\n}\ni_00011204:"),
              std::string::npos);
    EXPECT_NE(text.find("    cpu.eip = 0x00011213U;\n    frame_call(cpu,memory);\n    if (cpu.eip != 0x00011209U)"),
              std::string::npos);
    // The register that only a patch names is loaded and written back, without the patch
    // recording it itself.
    EXPECT_NE(text.find("    auto esi = cpu.registers[6];\n"), std::string::npos);
    EXPECT_NE(text.find("        qorn::write_registers<0x50>(cpu,0xFFU,esp,esi);\n"), std::string::npos);
    ASSERT_EQ(result.timing_sites.size(), 2U);
    EXPECT_EQ(result.timing_sites[0].address, calls + 2);
    EXPECT_EQ(result.timing_sites[1].address, calls + 4);
    EXPECT_EQ(result.timing_sites[0].text.substr(0, 13), "i_00011202: {");
}

TEST(PatchRegisters, NamedLocalsAreRecordedAndQualifiedNamesAreNot)
{
    emitter::EmitterState state;
    emitter::record_named_registers(state, "    ebp=memory.load<std::uint32_t>(cpu.registers[qorn::esp]+ebx);\n"
                                           "    if(cpu.eax_like) ++edi; esi == 0; flags=0;\n");
    EXPECT_EQ(state.used_registers, (std::set<std::uint32_t>{3, 5, 6, 7}));
    EXPECT_EQ(state.written_registers, (std::set<std::uint32_t>{5, 7}));
    EXPECT_TRUE(state.flags_read && state.flags_written);
}

} // namespace
} // namespace qorn::test
