// The offline shader compiler: HLSL in, bank entries out, each kind and normalised program
// compiled once, failures named after the kind.
#include "shaders/offline_compiler.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace qorn::test {
namespace {

using host::gpu::ShaderStage;
using shaders::OfflineProgram;
using shaders::OfflineShaderCompiler;

constexpr const char* pixel_source = "float4 main() : SV_Target { return float4(1, 0, 0, 1); }";
constexpr const char* vertex_source = "float4 main(float4 p : POSITION) : SV_Position { return p; }";
// A compute program that both reads and writes its buffer, standing in for a translated vertex
// program of the launch kind.
constexpr const char* launch_source = R"(
RWStructuredBuffer<float4> context : register(u0);
[numthreads(1, 1, 1)] void main() { context[0] = context[1]; })";

// Wraps a compiler whose two source callbacks return fixed texts and count their calls, so a test
// can tell a stored entry from a new compilation. The callbacks keep the object's address, so it
// must stay where it was created and not be copied or moved.
struct Counting {
    int builtin_calls = 0;
    int translate_calls = 0;
    OfflineShaderCompiler compiler{{
        [this](std::uint32_t kind) -> std::string {
            ++builtin_calls;
            if (kind == 5 || kind == 6)
                throw std::runtime_error("Shader kind has no built-in source");
            // This text fails in the HLSL compiler and not in the callback, which gives the tests
            // the second way a kind can fail.
            if (kind == 12)
                return "float4 main() : SV_Target { return undefined_name; }";
            return kind == 1 ? vertex_source : pixel_source;
        },
        [this](const OfflineProgram&, bool launch) -> std::string {
            // The program passed in is ignored: what matters to the tests is how often a
            // translation is asked for and with which launch flag.
            ++translate_calls;
            return launch ? launch_source : vertex_source;
        },
    }};
};

// Builds a two-instruction program at any slot. The 1 in the last word of the second instruction
// marks the end; the failure test clears that word to get a program without one.
OfflineProgram program_at(std::uint32_t start)
{
    OfflineProgram p;
    p.start = start;
    p.tokens[start] = {0x1, 0x2, 0x3, 0x0};
    p.tokens[start + 1] = {0x4, 0x5, 0x6, 0x1};
    p.tokens[start + 2] = {0xDEAD, 0, 0, 0}; // past the final slot: not part of the key
    return p;
}

TEST(OfflineShaderCompiler, ASecondRequestReturnsTheSameBytes)
{
    Counting c;
    auto first = c.compiler.compile_offline_shader(7, nullptr);
    auto second = c.compiler.compile_offline_shader(7, nullptr);
    // Equal addresses, not just equal bytes, show that both results refer to the same stored
    // entry. Such a result should not be used after its compiler is gone.
    EXPECT_EQ(first.data(), second.data());
    EXPECT_EQ(first.size(), second.size());
    EXPECT_EQ(c.builtin_calls, 1);
    EXPECT_EQ(host::gpu::decode_shader_code(first).stage, ShaderStage::pixel);
}

TEST(OfflineShaderCompiler, ProgramsDifferingOnlyInPlacementShareAnEntry)
{
    Counting c;
    OfflineProgram a = program_at(0), b = program_at(40);
    // The slot after the final instruction now differs between the two programs as well as the
    // start, so an entry can be shared only if the key leaves out both.
    b.tokens[42] = {0xBEEF, 0, 0, 0};
    auto first = c.compiler.compile_offline_shader(23, &a);
    auto second = c.compiler.compile_offline_shader(23, &b);
    EXPECT_EQ(first.data(), second.data());
    // The second program is recognised before it is translated, so the callback runs once.
    EXPECT_EQ(c.translate_calls, 1);
    // The same program under kind 24 is a separate entry: the kind is part of the key, and this
    // kind asks for the launch form, which compiles as a compute shader.
    auto launch = c.compiler.compile_offline_shader(24, &a);
    EXPECT_NE(launch.data(), first.data());
    EXPECT_EQ(c.translate_calls, 2);
    EXPECT_EQ(host::gpu::decode_shader_code(first).stage, ShaderStage::vertex);
    EXPECT_EQ(host::gpu::decode_shader_code(launch).stage, ShaderStage::compute);
    EXPECT_EQ(c.compiler.compiled_count(), 2u);
}

TEST(OfflineShaderCompiler, FailuresNameTheirCauseAndCacheNothing)
{
    Counting c;
    try {
        c.compiler.compile_offline_shader(12, nullptr);
        // This failure is a fatal one and not a C++ exception, so the handler below does not
        // mistake it for the compiler's error.
        FAIL() << "compiled";
    } catch (const std::runtime_error& error) {
        std::string text = error.what();
        EXPECT_EQ(text.rfind("Offline shader 12: ", 0), 0u) << text;
        // Something has to follow the prefix, so the compiler's own message is passed on with the
        // kind.
        EXPECT_GT(text.size(), std::string("Offline shader 12: ").size());
    }
    EXPECT_EQ(c.compiler.compiled_count(), 0u);

    struct Case {
        std::uint32_t kind;
        OfflineProgram program;
        bool with_program;
        const char* message;
    };
    OfflineProgram past_end;
    // Slots run from 0 to 135, so 136 is the first start that is out of range.
    past_end.start = 136;
    OfflineProgram unfinished = program_at(0);
    // Without the end mark the search for a final instruction has to give up at the last slot and
    // not run on past it.
    unfinished.tokens[1][3] = 0;
    const Case cases[] = {
        {5, {}, false, "Shader kind has no built-in source"},
        {23, {}, false, "A vertex shader requires its original program"},
        {24, {}, false, "A vertex shader requires its original program"},
        {23, past_end, true, "NV2A vertex start exceeds 136 slots"},
        {23, unfinished, true, "NV2A vertex program has no final instruction within 136 slots"},
    };
    // These messages must match in full, without the prefix that compile errors carry; the first
    // is the callback's own exception passed through unchanged.
    for (const Case& k : cases) {
        try {
            c.compiler.compile_offline_shader(k.kind, k.with_program ? &k.program : nullptr);
            ADD_FAILURE() << k.message;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), k.message);
        }
    }
    // Missing or invalid programs are rejected before translation, so the callback may count on a
    // program with a valid start and an end.
    EXPECT_EQ(c.translate_calls, 0);
    EXPECT_EQ(c.compiler.compiled_count(), 0u);
}

// Samples the mapping from kind to compile target. Kinds 46 and 1000 lie above the compute range
// and still give the vertex target, so a new pixel or compute kind has to be added to the mapping
// explicitly.
TEST(OfflineShaderCompiler, KindsMapToTheirTargets)
{
    struct Case {
        std::uint32_t kind;
        const char* target;
    };
    const Case cases[] = {{24, "cs_5_0"}, {40, "cs_5_0"}, {45, "cs_5_0"}, {2, "ps_5_0"},  {4, "ps_5_0"},
                          {6, "ps_5_0"},  {7, "ps_5_0"},  {15, "ps_5_0"}, {25, "ps_5_0"}, {39, "ps_5_0"},
                          {0, "vs_5_0"},  {1, "vs_5_0"},  {3, "vs_5_0"},  {5, "vs_5_0"},  {16, "vs_5_0"},
                          {23, "vs_5_0"}, {46, "vs_5_0"}, {1000, "vs_5_0"}};
    for (const Case& c : cases)
        EXPECT_EQ(shaders::shader_target_for_kind(c.kind), c.target) << c.kind;
}

// Compiles one shader with a constant buffer, a texture, a sampler and four inputs, and checks
// what the decoded entry says about them.
TEST(OfflineShaderCompiler, EntriesCarryTheSignatureAndTheBindingTable)
{
    auto code = host::gpu::decode_shader_code(shaders::compile_hlsl_shader(R"(
cbuffer Program : register(b1) { float4 c[4]; };
Texture2D<float4> height : register(t2); SamplerState s : register(s3);
struct In { float4 p : POSITION; float4 colour : COLOR1; uint index : BLENDINDICES; float2 uv : TEXCOORD3; };
float4 main(In v) : SV_Position {
    return v.p * c[v.index] + v.colour + height.SampleLevel(s, v.uv, 0);
})", ShaderStage::vertex, 0));
    ASSERT_EQ(code.inputs.size(), 4u);
    EXPECT_EQ(code.inputs[1].semantic, "COLOR");
    // The trailing digit of COLOR1 is split from the name and stored as the index, so lookups have
    // to use both parts.
    EXPECT_EQ(code.inputs[1].semantic_index, 1u);
    EXPECT_EQ(code.inputs[2].type, host::gpu::ShaderValueType::uint32);
    EXPECT_EQ(code.inputs[3].semantic, "TEXCOORD");
    EXPECT_EQ(code.inputs[3].semantic_index, 3u);
    EXPECT_EQ(code.inputs[3].components, 2u);
    // Three resources are declared but only two bindings come out: the sampler is recorded on the
    // texture it is used with, so s3 appears as that texture's sampler slot.
    ASSERT_EQ(code.bindings.size(), 2u);
    EXPECT_EQ(code.bindings[0].kind, host::gpu::ShaderBindingKind::constant_buffer);
    EXPECT_EQ(code.bindings[0].slot, 1u);
    EXPECT_EQ(code.bindings[1].kind, host::gpu::ShaderBindingKind::sampled_texture);
    EXPECT_EQ(code.bindings[1].slot, 2u);
    EXPECT_EQ(code.bindings[1].sampler_slot, 3);
    EXPECT_NE(code.text.find("#version 450"), std::string::npos);
}

TEST(OfflineShaderCompiler, PackingTheHostCannotExpressIsRefusedAtCompileTime)
{
    // A vector of three after a scalar shares the scalar's sixteen bytes, which the host's
    // constant block layouts cannot place; such HLSL must pad to whole vectors.
    const char* source = R"(
cbuffer Movie : register(b0) { float sharpness; float3 padding; float4 after; };
float4 main() : SV_Target { return float4(sharpness, padding) + after; })";
    try {
        shaders::compile_hlsl_shader(source, ShaderStage::pixel, 38);
        FAIL() << "compiled";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()).rfind("Offline shader 38: ", 0), 0u) << error.what();
    }
    // The same sixteen bytes written as four scalars are accepted, so it is the vector that is
    // refused and not the size or the position of the padding.
    EXPECT_NO_THROW(shaders::compile_hlsl_shader(R"(
cbuffer Movie : register(b0) { float sharpness; float padding0; float padding1; float padding2; float4 after; };
float4 main() : SV_Target { return sharpness + after; })", ShaderStage::pixel, 38));
}

// A compute program may store to a float texture but not load from it. The limit is on textures:
// the launch source above reads its structured buffer and still compiles.
TEST(OfflineShaderCompiler, FloatReadWriteTexturesAreOnlyWritten)
{
    EXPECT_NO_THROW(shaders::compile_hlsl_shader(R"(
RWTexture2D<float4> image : register(u0);
[numthreads(8, 8, 1)] void main(uint3 id : SV_DispatchThreadID) { image[id.xy] = 1; })", ShaderStage::compute, 41));
    try {
        // The right-hand side loads from the output texture, and that alone makes this differ from
        // the accepted program.
        shaders::compile_hlsl_shader(R"(
RWTexture2D<float4> image : register(u0);
[numthreads(8, 8, 1)] void main(uint3 id : SV_DispatchThreadID) { image[id.xy] = image[id.xy] * 2; })",
                                     ShaderStage::compute, 41);
        FAIL() << "compiled";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Offline shader 41: a read-write float texture is read; read it through a shader view");
    }
}

// Takes one good entry, checks that it survives a round trip, then damages copies of it in
// different ways and expects each to be refused.
TEST(ShaderBankEntry, MalformedEntriesAreRefused)
{
    auto entry = shaders::compile_hlsl_shader(pixel_source, ShaderStage::pixel, 2);
    auto same = host::gpu::decode_shader_code(entry);
    // Decoding and encoding again has to give back the same bytes, so decoding may not drop or
    // reorder anything that is stored.
    EXPECT_EQ(host::gpu::encode_shader_code(same), entry);
    std::vector<std::vector<std::uint8_t>> broken;
    broken.push_back({entry.begin(), entry.end() - 1});   // cut short
    broken.push_back(entry);
    broken.back().push_back(0);                            // trailing byte
    broken.push_back(entry);
    broken.back()[0] = 'X';                                // other magic
    broken.push_back(entry);
    broken.back()[4] = 3;                                  // no such stage
    // Empty input has to be refused by its length, before the first header byte is read.
    broken.push_back({});
    // The index is added to the message because the damaged entries look alike in a failure
    // report.
    for (std::size_t i = 0; i < broken.size(); ++i)
        EXPECT_THROW(host::gpu::decode_shader_code(broken[i]), std::invalid_argument) << i;
}

} // namespace
} // namespace qorn::test
