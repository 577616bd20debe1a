// The bank that compile-shaders wrote for the fixture at build time, compiled into this
// program in place of the development bank: its lookups, as the renderer makes them.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "fixture.h"
#include "host/gpu/shader_code.h"
#include "render/shaders.h"
#include "shaders/bank_source.h"
#include "shaders/builtin_shaders.h"
#include "shaders/vertex_program_translator.h"
#include "support/error_text.h"
#include "support/shader_asset_inputs.h"
#include "support/temp_directory.h"
#include "support/upscaler_archive.h"

namespace qorn::test {
namespace {

namespace fs = std::filesystem;

const fs::path fixture = QORN_SHADER_FIXTURE;

// Places a program at a start slot; slots that would pass 135 are left out. With start 100 the
// first 36 slots land in 100 to 135, enough for the fixture's longest program of 12.
VertexProgram runtime_program(const shaders::OfflineProgram& program, std::uint32_t start = 0)
{
    VertexProgram placed;
    for (std::uint32_t slot = 0; slot + start < 136; ++slot)
        placed.tokens[slot + start] = program.tokens[slot];
    placed.start = start;
    return placed;
}

std::vector<std::uint8_t> bytes_of(Bytes bytes)
{
    return {bytes.data, bytes.data + bytes.size};
}

class CompiledBank : public ::testing::Test {
protected:
    // Makes the expected code in this process from the translator and the built-in sources, so the
    // linked bank is compared with a fresh compile.
    shaders::OfflineShaderCompiler compiler{{shaders::builtin_shader_source, shaders::translate_vertex_program}};
};

TEST_F(CompiledBank, HoldsTheFixturesProgramsInTheOrderCollected)
{
    const std::vector<shaders::OfflineProgram> expected = fixture_bank_programs();
    const std::span<const StaticVertex> programs = static_vertex_shaders();
    ASSERT_EQ(programs.size(), expected.size());
    for (std::size_t i = 0; i < programs.size(); ++i) {
        EXPECT_EQ(programs[i].program, runtime_program(expected[i])) << i;
        EXPECT_FALSE(programs[i].launch) << i;
    }
}

TEST_F(CompiledBank, FindsEachProgramWhereverItStartsWithTheCodeTheCompilerMakes)
{
    for (const shaders::OfflineProgram& program : fixture_bank_programs()) {
        // Placed further on, with slots after its end that the bank never saw.
        VertexProgram moved = runtime_program(program, 100);
        // Slot 135 lies past the end of the program, so the lookup has to stop at the final slot
        // and ignore it.
        moved.tokens[135] = {0xDEADBEEF, 1, 2, 3};
        const ShaderBinary binary = shader_binary(ShaderKind::vertex, &moved);
        EXPECT_FALSE(binary.compiled);
        // Compiled from the program at slot 0, so equal bytes show that the placement has no
        // effect on the code.
        const std::span<const std::uint8_t> compiled = compiler.compile_offline_shader(shaders::vertex_kind, &program);
        EXPECT_EQ(bytes_of(binary.bytecode), std::vector<std::uint8_t>(compiled.begin(), compiled.end()));
        EXPECT_EQ(host::gpu::decode_shader_code(binary.bytecode.span()).stage, host::gpu::ShaderStage::vertex);
        // The same tokens miss under the launch kind, since the bank's records all have launch
        // false.
        EXPECT_EQ(error_of([&] { shader_binary(ShaderKind::launch, &moved); }),
                  "Vertex program is missing from the compiled shader bank");
    }
    const VertexProgram unknown = runtime_program(moving_program({9, 9, 9}));
    EXPECT_EQ(error_of([&] { shader_binary(ShaderKind::vertex, &unknown); }),
              "Vertex program is missing from the compiled shader bank");
    // A null program has its own message, apart from that of an unknown one, and overlay_pixel and
    // kind 46 give it as well.
    for (ShaderKind kind : {ShaderKind::vertex, ShaderKind::launch, ShaderKind::overlay_pixel, shader_kind(46)})
        EXPECT_EQ(error_of([&] { shader_binary(kind, nullptr); }), "Missing static shader program");
}

TEST_F(CompiledBank, BuiltinsAreTheCataloguesCodeWhateverTheProgram)
{
    const VertexProgram any = runtime_program(moving_program({1}));
    for (std::uint32_t kind : shaders::bank_builtin_kinds()) {
        const ShaderBinary binary = shader_binary(shader_kind(kind), nullptr);
        // Compares addresses, not contents: a built-in is served from the same array with or
        // without a program.
        EXPECT_EQ(shader_binary(shader_kind(kind), &any).bytecode.data, binary.bytecode.data) << kind;
        const std::span<const std::uint8_t> compiled = compiler.compile_offline_shader(kind, nullptr);
        EXPECT_EQ(bytes_of(binary.bytecode), std::vector<std::uint8_t>(compiled.begin(), compiled.end())) << kind;
        EXPECT_EQ(host::gpu::decode_shader_code(binary.bytecode.span()).stage, shaders::shader_stage_for_kind(kind))
            << kind;
    }
}

TEST_F(CompiledBank, CarriesTheCheckpointsWeightsAndGathersIntoOneRecord)
{
    const std::vector<std::uint8_t> checkpoint = read_file(fixture / "upscaler.pth");
    EXPECT_EQ(bytes_of(upscaler_weights()),
              shaders::read_upscaler_checkpoint(fixture / "upscaler.pth", identity_of(checkpoint)));

    const ShaderBankData& bank = linked_shader_bank();
    ASSERT_EQ(bank.programs.size(), static_vertex_shaders().size());
    // Both sizes are asserted first because the loop indexes the two lists together.
    ASSERT_EQ(bank.program_code.size(), bank.programs.size());
    // Equal pointers show that the record refers to the linked arrays and holds no copies of them.
    for (std::size_t i = 0; i < bank.programs.size(); ++i)
        EXPECT_EQ(bank.program_code[i].data, shader_binary(ShaderKind::vertex, &bank.programs[i].program).bytecode.data);
    ASSERT_EQ(bank.builtins.size(), shader_kind_count);
    EXPECT_EQ(bank.builtins[29].data, shader_binary(ShaderKind::fxaa, nullptr).bytecode.data);
    // Built-ins are indexed by kind number. A kind without built-in code, such as 23, has an empty
    // entry, so that the kinds after it stay at their own index.
    EXPECT_EQ(bank.builtins[23].size, 0u);
    EXPECT_EQ(bank.weights.data, upscaler_weights().data);
}

} // namespace
} // namespace qorn::test
