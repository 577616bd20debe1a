// The frame around NV2A-style vertex shader bodies: its text, and its arithmetic run on the
// GPU with the special values the NV2A treats in its own way.
#include "shaders/offline_compiler.h"
#include "shaders/vertex_frame.h"
#include "vertex_draw.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace qorn::test {
namespace {

using namespace host::gpu;
using shaders::wrap_vertex_program;

TEST(VertexFrame, WrapsTheBodyBetweenDecodingAndEpilogue)
{
    const std::string text = wrap_vertex_program("BODY");
    EXPECT_EQ(text, wrap_vertex_program("BODY"));
    // rfind from position 0 finds only a match at the very start, so the text must begin with the
    // arithmetic functions.
    EXPECT_EQ(text.rfind(shaders::vertex_arithmetic_text(), 0), 0u);
    EXPECT_NE(text.find("float4 v13:TEXCOORD13;\n"), std::string::npos);
    // Formats are packed four to a vector: attribute 13 has 13 / 4 = 3 and 13 % 4 = 1.
    EXPECT_NE(text.find("v[13]=vertex_input(input.v13,input_formats[3][1]);\n"), std::string::npos);
    EXPECT_NE(text.find("v[15]=vertex_input(input.v15,input_formats[3][3]);\nBODY\nP p;"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 12), "return p; }\n");
}

TEST(VertexFrame, ABodyWithoutOutputRegistersDoesNotCompile)
{
    try {
        // The body declares no array o, which the frame's epilogue reads. The number 23 only has
        // to come back in the message's prefix.
        shaders::compile_hlsl_shader(wrap_vertex_program("float4 x=v[0];\n"), ShaderStage::vertex, 23);
        FAIL() << "compiled";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()).rfind("Offline shader 23: ", 0), 0u) << error.what();
    }
}

const float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();
const float largest = std::numeric_limits<float>::max();
// Exponent fields 191 and 63, less the bias of 127, give 2^64 and 2^-64, the bounds that nv_rcc's
// results are expected to keep.
const float two_64 = std::bit_cast<float>(0x5F800000u), two_minus_64 = std::bit_cast<float>(0x1F800000u);

// Any NaN matches a NaN. Infinities and zeros must agree in every bit, so -0 does not pass for 0.
// The rest may differ by a hundred-thousandth; a NaN drawn where a number is expected fails, as
// its comparison is false.
bool same(float drawn, float expected)
{
    if (std::isnan(expected))
        return std::isnan(drawn);
    if (std::isinf(expected) || expected == 0)
        return std::bit_cast<std::uint32_t>(drawn) == std::bit_cast<std::uint32_t>(expected);
    return std::fabs(drawn - expected) <= 1e-5f * std::fabs(expected);
}

class VertexFrameDraw : public VertexDraw {};

// Each vertex feeds the functions through attributes 1 to 5 (format 0: unchanged) and lands
// on its own pixel; the results come out as texture coordinates.
TEST_F(VertexFrameDraw, ArithmeticKeepsTheNv2aSpecialCases)
{
    // Every output register gets a default before the results are assigned, so the epilogue reads
    // no unset value. Registers 9 to 12 come out as t0 to t3.
    auto body = [](const char* results) {
        return std::string("float4 o[13]; [unroll] for(int i=0;i<13;++i) o[i]=float4(0,0,0,1);\no[0]=v[0];\n") + results;
    };
    auto mul_slt = shader(ShaderStage::vertex, wrap_vertex_program(body(
        "o[9]=nv_mul4(v[1],v[2]);o[10]=nv_slt4(v[3],v[4]);o[11]=nv_log(v[5].x);"
        "o[12]=float4(nv_rcc(v[5].y),nv_rcc(v[5].z),nv_rcc(v[5].w),0);")));
    auto lit = shader(ShaderStage::vertex, wrap_vertex_program(body("o[9]=nv_lit(v[1]);o[10]=nv_lit(v[2]);")));

    struct Case {
        VertexAttributes inputs;
        Vec4 t0, t1, t2, t3;
    };
    // In the first case zero times NaN or infinity gives 0, and 1e30 squared is held at the
    // largest float; -0 counts as less than 0, but 0 not as less than -0. The second case expects
    // +0 from -0 * 5, and 2^64 for the reciprocal of 1e-30. In the third the logarithm takes the
    // magnitude: -6 is 1.5 * 2^2, giving 2, 1.5, log2(6) and 1.
    const Case arithmetic[] = {
        {{Vec4{}, {0, inf, nan, 1e30f}, {nan, 0, 0, 1e30f}, {-0.0f, 0.0f, 1, 2}, {0.0f, -0.0f, 2, 1}, {0, 0, -0.0f, 2}},
         {0, 0, 0, largest},
         {1, 0, 1, 0},
         {-inf, 1, -inf, 1},
         {two_64, -two_64, 0.5f, 0}},
        {{Vec4{}, {-1e30f, inf, 3, -0.0f}, {1e30f, 2, 4, 5}, {-1, 1, 1, -2}, {0, 1, 0, -1}, {inf, 1e-30f, 1e30f, -1e-30f}},
         {-largest, inf, 12, 0},
         {1, 0, 0, 1},
         {inf, 1, inf, 1},
         {two_64, two_minus_64, -two_64, 0}},
        {{Vec4{}, {}, {}, {}, {}, {-6, -2, 8, 0.25f}},
         {0, 0, 0, 0},
         {0, 0, 0, 0},
         {2, 1.5f, std::log2(6.0f), 1},
         {-0.5f, 0.125f, 4, 0}},
    };
    std::vector<VertexAttributes> vertices;
    for (std::size_t i = 0; i < std::size(arithmetic); ++i) {
        VertexAttributes v = arithmetic[i].inputs;
        // Vertex i lands on pixel i of the first row, which is why the readings can be indexed by
        // the case. The row has 16 pixels and so bounds the number of cases.
        v[0] = {static_cast<float>(i) + 0.53f, 0.53f, 0.5f, 1};
        vertices.push_back(v);
    }
    ProgramConstants p;
    p.viewport = {2.0f / vertex_target_width, 2.0f / vertex_target_height, 1, 0.03125f};
    p.fog_params = {0, 0, 0, 1};
    p.uv_scales.fill({1, 1, 1, 1});
    auto readings = draw(mul_slt, p, vertices);
    for (std::size_t i = 0; i < std::size(arithmetic); ++i) {
        // Readings 0 and 1 are the colours, so texture coordinate r is reading 2 + r.
        const Vec4 expected[4] = {arithmetic[i].t0, arithmetic[i].t1, arithmetic[i].t2, arithmetic[i].t3};
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                EXPECT_TRUE(same(readings[2 + r][i][c], expected[r][c]))
                    << "case " << i << ", t" << r << "[" << c << "]: " << readings[2 + r][i][c] << ", expected "
                    << expected[r][c];
    }

    // lit: (1, max(x, 0), y to the power w held below 128 when x and y are positive, 1).
    VertexAttributes powers{};
    // 4 to the power 0.5 gives 2. The power 200 is held at 127.99609375, which is 128 - 1/256, so
    // that 2 raised to it still fits a float.
    powers[0] = {0.53f, 0.53f, 0.5f, 1};
    powers[1] = {0.5f, 4, 0, 0.5f};
    powers[2] = {0.5f, 2, 0, 200};
    VertexAttributes unlit{};
    // Either x or y failing to be positive is enough for a zero third component: x is -1 in the
    // first input, y is 0 in the second.
    unlit[0] = {1.53f, 0.53f, 0.5f, 1};
    unlit[1] = {-1, 4, 0, 2};
    unlit[2] = {3, 0, 0, 2};
    readings = draw(lit, p, {powers, unlit});
    const Vec4 expected[2][2] = {{{1, 0.5f, 2, 1}, {1, 0.5f, std::pow(2.0f, 127.99609375f), 1}},
                                 {{1, 0, 0, 1}, {1, 3, 0, 1}}};
    // The tolerance is absolute up to 1 and relative above, as the expected values run from 0 to
    // nearly 2^128.
    for (int v = 0; v < 2; ++v)
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 4; ++c)
                EXPECT_TRUE(std::fabs(readings[2 + r][v][c] - expected[v][r][c]) <= 1e-5f * std::max(1.0f, expected[v][r][c]))
                    << "lit " << v << ", t" << r << "[" << c << "]: " << readings[2 + r][v][c];
}

} // namespace
} // namespace qorn::test
