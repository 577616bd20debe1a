// Lookups in the compiled shader bank: built-in ids by number, vertex programs by their
// normalised tokens, and the refusals of everything else.
#include "render/shaders.h"
#include "renderer_fixture.h"

#include <gtest/gtest.h>

namespace qorn::test {
namespace {

// A program whose only instruction is slot `at` of an otherwise empty program memory.
VertexProgram one_instruction(std::uint32_t at, std::uint32_t word)
{
    VertexProgram program;
    program.start = at;
    // The low bit of the last word marks the final instruction, which is where the scan of a
    // program ends.
    program.tokens[at] = {word, 2, 3, 1};
    return program;
}

TEST(ShaderBank, BuiltinIdsIgnoreTheProgramAndOthersNeedOne)
{
    VertexProgram any = one_instruction(0, 7);
    ShaderBinary plain = shader_binary(ShaderKind::fullscreen_vertex, nullptr);
    ShaderBinary with = shader_binary(ShaderKind::fullscreen_vertex, &any);
    EXPECT_NE(plain.bytecode.size, 0u);
    // Equal data pointers show that both calls return the same stored blob, so the program passed
    // along played no part.
    EXPECT_EQ(plain.bytecode.data, with.bytecode.data);
    EXPECT_FALSE(plain.compiled);
    // These ids cannot be served without a program, and the lookup must say so instead of
    // following the null pointer.
    for (std::uint32_t id : {23u, 5u, 46u})
        EXPECT_EQ(error_of([&] { shader_binary(shader_kind(id), nullptr); }), "Missing static shader program") << id;
    for (std::uint32_t id : {6u, 24u})
        EXPECT_EQ(error_of([&] { shader_binary(shader_kind(id), &any); }),
                  "Vertex program is missing from the compiled shader bank")
            << id;
}

TEST(ShaderBank, ProgramsFindTheirBlobWhateverTheirStartAndTrailingSlots)
{
    const std::uint8_t vertex_blob[] = {1, 2, 3};
    const std::uint8_t launch_blob[] = {4, 5};
    // Both records hold the same program and differ only in the flag, so a lookup that ignored the
    // shader kind would return the wrong blob for one of them. Code entries belong to records by
    // position.
    StaticVertex records[] = {{normalize_vertex_program(one_instruction(0, 9)), false},
                              {normalize_vertex_program(one_instruction(0, 9)), true}};
    Bytes code[] = {{vertex_blob, sizeof vertex_blob}, {launch_blob, sizeof launch_blob}};
    ShaderBankData bank{{}, records, code, {}};

    // Neither the start at slot 40 nor the leftover words after the final instruction may reach
    // the key, or this program would not match the records built at slot 0.
    VertexProgram moved = one_instruction(40, 9);
    moved.tokens[41] = {0xDEAD, 0xBEEF, 0, 0};
    EXPECT_EQ(find_shader_binary(bank, ShaderKind::vertex, &moved).bytecode.data, vertex_blob);
    EXPECT_EQ(find_shader_binary(bank, ShaderKind::launch, &moved).bytecode.data, launch_blob);
    // One different instruction word, 10 instead of 9, is enough to miss.
    VertexProgram other = one_instruction(40, 10);
    EXPECT_EQ(error_of([&] { find_shader_binary(bank, ShaderKind::vertex, &other); }),
              "Vertex program is missing from the compiled shader bank");

    VertexProgram past = moved;
    // Slots run from 0 to 135, so 136 is the first start that is out of range.
    past.start = 136;
    EXPECT_EQ(error_of([&] { find_shader_binary(bank, ShaderKind::vertex, &past); }),
              "NV2A vertex start exceeds 136 slots");
    VertexProgram endless;
    // Slots 130 to 135 hold no final mark, so the scan has to stop at the end of program memory
    // with an error.
    endless.start = 130;
    EXPECT_EQ(error_of([&] { find_shader_binary(bank, ShaderKind::vertex, &endless); }),
              "NV2A vertex program has no final instruction within 136 slots");
}

} // namespace
} // namespace qorn::test
