// The parts of compile-shaders that the process tests cannot reach with the one executable
// and checkpoint their tool knows: other executables and checkpoints, the asset walk's
// corners, the collection of programs and the arrays' text.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fixture.h"
#include "host/gpu/shader_code.h"
#include "shaders/builtin_shaders.h"
#include "shaders/compile_shaders/command.h"
#include "shaders/vertex_program_translator.h"
#include "support/error_text.h"
#include "support/shader_asset_inputs.h"
#include "support/synthetic_target.h"
#include "support/temp_directory.h"
#include "support/upscaler_archive.h"
#include "support/vertex_unit_model.h"
#include "support/xbe_builder.h"

namespace qorn::test {
namespace {

namespace fs = std::filesystem;

const fs::path fixture = QORN_SHADER_FIXTURE;

// The identity is taken from the same bytes the path leads to, so this checkpoint matches whatever
// the fixture file holds. A test that wants a mismatch has to alter one of the two halves itself.
shaders::CheckpointSource fixture_checkpoint()
{
    return {fixture / "upscaler.pth", identity_of(read_file(fixture / "upscaler.pth"))};
}

// The expected order is that of path elements compared by character code: "C.xvu" comes before "a"
// because capitals sort first, and "a/b/c.xvu" before "a/z.xvu" because "b" is less than "z". The
// extension has to be exactly ".xvu", which leaves out "upper.XVU", "plain" and "d.xvu.txt", whose
// extension is ".txt".
TEST(CompileShadersCommand, TheWalkTakesRegularXvuFilesInPathOrder)
{
    TempDirectory folder;
    const fs::path media = folder / "media";
    for (const char* name : {"b.xvu", "a/z.xvu", "a/b/c.xvu", "C.xvu", "upper.XVU", "plain", "d.xvu.txt"})
        write_assets(folder.path(), {{std::string("media/") + name, {1}}});
    // A folder with the right extension, so a walk that looked at names alone would list it.
    fs::create_directories(media / "folder.xvu");
    fs::create_symlink(media / "b.xvu", media / "linked.xvu");
    // Its target is never made. The walk has to pass over such a link without failing.
    fs::create_symlink(media / "gone", media / "dangling.xvu");
    // Were this link walked, the files of "a" would be listed a second time below "again".
    fs::create_directory_symlink(media / "a", media / "again");

    // Links to files are followed; links to folders are not walked.
    EXPECT_EQ(shaders::find_shader_assets(media),
              (std::vector<fs::path>{media / "C.xvu", media / "a" / "b" / "c.xvu", media / "a" / "z.xvu",
                                     media / "b.xvu", media / "linked.xvu"}));
    // A root that does not exist is an error, not an empty list.
    EXPECT_EQ(error_of([&] { shaders::find_shader_assets(folder / "none"); }),
              "filesystem error: recursive_directory_iterator::recursive_directory_iterator: No such file or "
              "directory [" + (folder / "none").string() + "]");
}

TEST(CompileShadersCommand, AProgramIsBankedOnceAsAVertexShader)
{
    shaders::OfflineShaderCompiler compiler({shaders::builtin_shader_source, shaders::translate_vertex_program});
    const shaders::OfflineProgram program = moving_program({1});
    // The bank already holds these tokens as a launch. That record must not count as a duplicate
    // of the vertex shader, so the program is still added beside it.
    std::vector<shaders::BankProgram> bank{{program, true}};
    shaders::OfflineProgram longer = program;
    // The two programs differ only in this slot. Both calls below together may add one record,
    // equal to the shorter program, so what stands here must not make a second entry or a second
    // compilation.
    longer.tokens[2] = {1, 2, 3, 1};
    shaders::collect_vertex_program(compiler, bank, longer);
    shaders::collect_vertex_program(compiler, bank, program);
    ASSERT_EQ(bank.size(), 2u);
    EXPECT_FALSE(bank[1].launch);
    EXPECT_EQ(bank[1].program, program);
    EXPECT_EQ(compiler.compiled_count(), 1u);

    shaders::OfflineProgram reserved = program;
    // Opcode 15 in the first slot makes translation fail, and the message names the slot by its
    // index from 0.
    reserved.tokens[0] = encode_slot(Slot().mac(15).a(input_operand()).input(1).to_temporary(1, mask_xyzw));
    EXPECT_EQ(error_of([&] { shaders::collect_vertex_program(compiler, bank, reserved); }),
              "NV2A slot 0 has reserved MAC opcode 15");
    // The failed program leaves no record behind: the bank still has the launch and the one vertex
    // shader.
    EXPECT_EQ(bank.size(), 2u);
}

TEST(CompileShadersCommand, TheLibraryProgramsAndTheCheckpointMustBeThere)
{
    TempDirectory folder;
    write_assets(folder.path(), fixture_assets());
    const fs::path output = folder / "bank.cpp";

    // An executable without the graphics library's section.
    const BuiltXbe bare = XbeBuilder().build();
    // The knowledge passed below is made from these very bytes, so it is the missing data at the
    // library's address that stops the command, not a different executable.
    bare.write(folder / "bare.xbe");
    EXPECT_EQ(error_of([&] {
                  shaders::run_compile_shaders_command(folder / "bare.xbe", output, true,
                                                       knowledge_for_executable(bare.bytes), fixture_checkpoint());
              }),
              "Address is not backed by executable data: 0x00329450");

    const std::vector<std::uint8_t> executable = shader_bank_executable();
    write_file(folder / "game.xbe", executable);
    const TargetKnowledge knowledge = knowledge_for_executable(executable);
    shaders::CheckpointSource other = fixture_checkpoint();
    // Only the expected hash changes; the file on disk is still the good fixture.
    other.identity.sha256 = std::string(64, 'A');
    EXPECT_EQ(error_of([&] {
                  shaders::run_compile_shaders_command(folder / "game.xbe", output, true, knowledge, other);
              }),
              "The HUD upscaler model differs from the verified checkpoint");
    // Here the identity is right and the path leads nowhere, so the error is about opening the
    // file.
    other = {folder / "missing.pth", fixture_checkpoint().identity};
    EXPECT_EQ(error_of([&] {
                  shaders::run_compile_shaders_command(folder / "game.xbe", output, true, knowledge, other);
              }),
              "Cannot open " + (folder / "missing.pth").string());
    // Checked once after all three failures: none of them may leave an output, not even an empty
    // one.
    EXPECT_FALSE(fs::exists(output));
}

// The closing empty literal keeps an array without bytes valid C++, since its declaration still
// needs an initialiser. Adjacent literals are joined by the compiler, so the line breaks add
// nothing to the data.
TEST(BankSource, ArraysAreLinesOf32EscapesEndedByAnEmptyLiteral)
{
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string text;
    };
    // One byte more than a line holds: 32 escapes fill the first line and the last byte, 0x0F,
    // goes alone on the second with its leading zero kept.
    std::vector<std::uint8_t> thirty_three(33, 0xAB);
    thirty_three[32] = 0x0F;
    std::string full_line = "\"";
    for (int i = 0; i < 32; ++i)
        full_line += "\\xAB";
    const std::vector<Case> cases = {
        {{}, "alignas(4) const char name[]=\n\"\";\n"},
        {{0x00, 0x7F, 0xFF}, "alignas(4) const char name[]=\n\"\\x00\\x7F\\xFF\"\n\"\";\n"},
        {thirty_three, "alignas(4) const char name[]=\n" + full_line + "\"\n\"\\x0F\"\n\"\";\n"},
    };
    for (const Case& c : cases) {
        // Text already in the string has to survive, as the function appends to it.
        std::string out = "before\n";
        shaders::write_byte_array(out, "name", c.bytes);
        EXPECT_EQ(out, "before\n" + c.text);
    }
}

TEST(BankSource, ALaunchRecordIsCompiledAndLookedUpAsALaunch)
{
    // One small source per stage, so that the whole bank compiles quickly.
    shaders::OfflineShaderCompiler compiler({
        [](std::uint32_t kind) -> std::string {
            switch (shaders::shader_stage_for_kind(kind)) {
            case host::gpu::ShaderStage::vertex:
                return "float4 main(float4 p : POSITION) : SV_Position { return p; }";
            case host::gpu::ShaderStage::pixel:
                return "float4 main() : SV_Target { return float4(1, 0, 0, 1); }";
            default:
                return "RWStructuredBuffer<float4> b : register(u0);\n[numthreads(1, 1, 1)] void main() { b[0] = 1; }";
            }
        },
        [](const shaders::OfflineProgram& program, bool launch) -> std::string {
            // The factor is the program's first token, so the vertex records get different code: p
            // * 1 for the first and p * 3 for the third. The launch gets a compute shader, which
            // tells the two paths apart by stage.
            return launch ? "RWStructuredBuffer<float4> b : register(u0);\n[numthreads(1, 1, 1)] void main() { b[0] = 2; }"
                          : fmt::format("float4 main(float4 p : POSITION) : SV_Position {{ return p * {}; }}",
                                        program.tokens[0][0]);
        },
    });
    std::vector<shaders::BankProgram> records;
    for (std::uint32_t i = 0; i < 3; ++i) {
        shaders::OfflineProgram program;
        program.tokens[0] = {i + 1, 0, 0, 0};
        program.tokens[1] = {0xABCDEF01, 0x10, 0x20, 0x31};
        // Only the middle record is a launch, so a flag applied to its neighbours or to the whole
        // bank would show in the table.
        records.push_back({program, i == 1});
    }
    const std::vector<std::uint8_t> weights{1, 2, 3, 4};
    const shaders::BankSource source = shaders::write_shader_bank_source(compiler, records, weights, "Heading.");
    const std::string& text = source.text;
    EXPECT_TRUE(text.starts_with("// Heading.\n#include \"shaders.h\"\n"));
    const std::string table =
        "const std::array<StaticVertex,3> programs{{\n"
        "StaticVertex{VertexProgram{VertexTokens{{{0x00000001,0x00000000,0x00000000,0x00000000},"
        "{0xABCDEF01,0x00000010,0x00000020,0x00000031},}},0},false},\n"
        "StaticVertex{VertexProgram{VertexTokens{{{0x00000002,0x00000000,0x00000000,0x00000000},"
        "{0xABCDEF01,0x00000010,0x00000020,0x00000031},}},0},true},\n"
        "StaticVertex{VertexProgram{VertexTokens{{{0x00000003,0x00000000,0x00000000,0x00000000},"
        "{0xABCDEF01,0x00000010,0x00000020,0x00000031},}},0},false},\n"
        "}};\n";
    EXPECT_NE(text.find(table), std::string::npos);
    // The lookup compares the kind as well as the program, since the same tokens may be banked
    // both ways. The "-1" takes off the terminating zero that a string literal adds to the array.
    for (const auto& [kind, i] : std::vector<std::pair<std::string, int>>{{"vertex", 0}, {"launch", 1}, {"vertex", 2}})
        EXPECT_NE(text.find(fmt::format("if(kind==ShaderKind::{0} && key==programs[{1}].program) return "
                                        "{{Bytes(reinterpret_cast<const std::byte*>(vertex_{1}),sizeof(vertex_{1})-1),"
                                        "false}};\n",
                                        kind, i)),
                  std::string::npos)
            << i;
    EXPECT_NE(text.find("alignas(4) const char upscaler_model[]=\n\"\\x01\\x02\\x03\\x04\"\n\"\";\n"),
              std::string::npos);

    // The launch record's code is the launch's, the others' their own vertex shaders.
    std::uint64_t bytecode = 0;
    // Built-in kinds have no program of their own, hence the null pointer.
    for (std::uint32_t kind : shaders::bank_builtin_kinds())
        bytecode += compiler.compile_offline_shader(kind, nullptr).size();
    for (const shaders::BankProgram& record : records) {
        const auto code =
            compiler.compile_offline_shader(record.launch ? shaders::launch_kind : shaders::vertex_kind, &record.program);
        EXPECT_EQ(host::gpu::decode_shader_code(code).stage,
                  record.launch ? host::gpu::ShaderStage::compute : host::gpu::ShaderStage::vertex);
        bytecode += code.size();
    }
    // The total covers shader code only; the four bytes of weights are not in it.
    EXPECT_EQ(source.bytecode_bytes, bytecode);
    // The loops above asked again for each shader that the bank had needed. The count stays at one
    // per built-in kind and record, so those requests must have been answered from kept results;
    // compiling anew would have raised it.
    EXPECT_EQ(compiler.compiled_count(), shaders::bank_builtin_kinds().size() + records.size());
}

} // namespace
} // namespace qorn::test
