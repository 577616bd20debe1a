// The fixed-function vertex shaders: one text per skin mode, each drawn on the GPU against a
// CPU model of the blended transform, texture-coordinate generation, texture matrices and
// fog distance, through the frame's attribute decoding and epilogue.
#include "shaders/fixed_function_source.h"
#include "support/fixed_function_model.h"
#include "vertex_draw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>

namespace qorn::test {
namespace {

using namespace host::gpu;
using shaders::fixed_function_vertex_source;

TEST(FixedFunctionSource, SkinModesAboveSixAreReserved)
{
    for (std::uint32_t mode : {7u, 8u, 0xFFFFFFFFu}) {
        try {
            fixed_function_vertex_source(mode);
            ADD_FAILURE() << mode;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Reserved NV097 skin mode");
        }
    }
}

// The text's shape where the blend is concerned: the weight terms of each mode and what the
// screen transform is applied to.
TEST(FixedFunctionSource, BlendTermsFollowTheSkinMode)
{
    auto count = [](const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    };
    const std::string mode0 = fixed_function_vertex_source(0);
    EXPECT_EQ(count(mode0, "eye+="), 1u);
    EXPECT_NE(mode0.find("*(1.0);normal+="), std::string::npos);
    EXPECT_NE(mode0.find("float4 q=float4(dot(v[0],k[0]),"), std::string::npos);
    EXPECT_NE(fixed_function_vertex_source(1).find("*(1.0-v[1].x);normal+="), std::string::npos);
    EXPECT_NE(fixed_function_vertex_source(5).find("*(1.0-v[1].x-v[1].y-v[1].z);"), std::string::npos);
    EXPECT_NE(fixed_function_vertex_source(6).find(",k[35]))*(v[1].w);"), std::string::npos);
    for (std::uint32_t mode = 1; mode < 7; ++mode) {
        const std::string text = fixed_function_vertex_source(mode);
        EXPECT_EQ(count(text, "eye+="), (mode + 3) / 2) << mode;
        EXPECT_NE(text.find("float4 q=float4(dot(eye,k[0]),"), std::string::npos) << mode;
    }
    EXPECT_EQ(fixed_function_vertex_source(3), fixed_function_vertex_source(3));
}

constexpr std::uint32_t width = vertex_target_width, height = vertex_target_height;

struct Random {
    std::mt19937 engine;
    explicit Random(std::uint32_t seed) : engine(seed) {}
    float uniform(float low, float high) { return std::uniform_real_distribution<float>(low, high)(engine); }
    Vec4 vec(float low, float high) { return {uniform(low, high), uniform(low, high), uniform(low, high), uniform(low, high)}; }
};

using Matrix = std::array<std::array<double, 4>, 4>;

Matrix rows_of(const ProgramConstants& p, std::uint32_t first)
{
    Matrix m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m[r][c] = p.k[first + r][c];
    return m;
}

Matrix times(const Matrix& a, const Matrix& b)
{
    Matrix m{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < 4; ++i)
                m[r][c] += a[r][i] * b[i][c];
    return m;
}

// x with m x = y, by elimination with partial pivoting.
Vec4 solve(Matrix m, std::array<double, 4> y)
{
    for (int col = 0; col < 4; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 4; ++r)
            if (std::fabs(m[r][col]) > std::fabs(m[pivot][col]))
                pivot = r;
        std::swap(m[col], m[pivot]);
        std::swap(y[col], y[pivot]);
        for (int r = col + 1; r < 4; ++r) {
            double f = m[r][col] / m[col][col];
            for (int c = col; c < 4; ++c)
                m[r][c] -= f * m[col][c];
            y[r] -= f * y[col];
        }
    }
    std::array<double, 4> x{};
    for (int r = 3; r >= 0; --r) {
        double sum = y[r];
        for (int c = r + 1; c < 4; ++c)
            sum -= m[r][c] * x[c];
        x[r] = sum / m[r][r];
    }
    return {static_cast<float>(x[0]), static_cast<float>(x[1]), static_cast<float>(x[2]), static_cast<float>(x[3])};
}

class FixedFunctionDraw : public VertexDraw {
protected:
    void TearDown() override
    {
        shaders_ = {};
        VertexDraw::TearDown();
    }

    std::array<std::vector<Vec4>, 7> draw(std::uint32_t skin_mode, const ProgramConstants& program,
                                          const std::vector<VertexAttributes>& vertices)
    {
        auto& made = shaders_[skin_mode];
        if (!made)
            made = shader(ShaderStage::vertex, fixed_function_vertex_source(skin_mode));
        return VertexDraw::draw(made, program, vertices);
    }

    std::array<std::shared_ptr<Shader>, 7> shaders_;
};

bool close(float drawn, float expected) { return std::fabs(drawn - expected) <= 2e-4f * std::max(1.0f, std::fabs(expected)); }

// Transform constants with well-conditioned matrices, planes and a viewport onto the target.
ProgramConstants random_program(Random& random)
{
    ProgramConstants p;
    for (Vec4& slot : p.k)
        slot = random.vec(-1, 1);
    for (std::uint32_t first : {0u, 8u, 12u, 16u, 20u, 24u, 28u, 32u, 36u, 68u, 76u, 84u, 92u})
        for (std::uint32_t r = 0; r < 4; ++r)
            p.k[first + r][r] += 2.0f;
    p.k[59] = {3.53f, 2.53f, 0, 0}; // the screen offset; a vertex at the origin lands on (3, 2)
    p.viewport = {2.0f / width, 2.0f / height, 1, 0.03125f};
    p.fog_params = {0.25f, 1, 0, 1};
    for (Vec4& scale : p.uv_scales)
        scale = random.vec(0.5f, 2);
    return p;
}

// Random attributes and the position that lands them on the pixel.
VertexAttributes solved_vertex(Random& random, std::uint32_t skin_mode, const ProgramConstants& p, std::uint32_t pixel)
{
    VertexAttributes v;
    for (Vec4& a : v)
        a = random.vec(-0.5f, 1.5f);
    v[1] = random.vec(0, 1);
    const std::uint32_t matrices = (skin_mode + 3) / 2;
    Matrix blend{};
    for (std::uint32_t i = 0; i < matrices; ++i) {
        double weight = 1;
        if (skin_mode != 0) {
            if (skin_mode % 2 == 1 && i == matrices - 1)
                for (std::uint32_t j = 0; j < i; ++j)
                    weight -= v[1][j];
            else
                weight = v[1][i];
        }
        const Matrix m = rows_of(p, 8 + 8 * i);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                blend[r][c] += weight * m[r][c];
    }
    const Matrix to_screen = skin_mode == 0 ? rows_of(p, 0) : times(rows_of(p, 0), blend);
    const double w = random.uniform(0.5f, 2), depth = random.uniform(0.2f, 0.8f);
    const double x = (pixel % width) + 0.53 - p.k[59][0], y = (pixel / width) + 0.53 - p.k[59][1];
    v[0] = solve(to_screen, {x * w, y * w, depth * w, w});
    return v;
}

struct Placed {
    std::vector<VertexAttributes> vertices;
    std::vector<std::uint32_t> pixels; // where each vertex lands
};

// Vertices with random attributes, each at its own pixel: the position is solved from the
// blend of its weights so that the screen transform lands it near a pixel centre.
Placed place_vertices(Random& random, std::uint32_t skin_mode, const ProgramConstants& p, std::uint32_t count)
{
    Placed placed;
    VertexAttributes origin{};
    for (Vec4& a : origin)
        a = random.vec(-0.5f, 1.5f);
    origin[0] = {0, 0, 0, 0}; // q = 0: w is held at 2^-64 rather than divided by
    placed.vertices.push_back(origin);
    placed.pixels.push_back(2 * width + 3);
    for (std::uint32_t n = 0; n < count; ++n) {
        const std::uint32_t pixel = (n * 37 + 5) % (width * height);
        if (pixel == 2 * width + 3)
            continue;
        // A blend close to singular asks for a position far larger than the screen position
        // it lands on, whose rounding the comparison cannot tell from a fault: of a few
        // random vertices the one with the smallest position is drawn.
        auto size = [](const VertexAttributes& a) {
            return std::max({std::fabs(a[0][0]), std::fabs(a[0][1]), std::fabs(a[0][2]), std::fabs(a[0][3])});
        };
        VertexAttributes v = solved_vertex(random, skin_mode, p, pixel);
        for (int attempt = 0; attempt < 8; ++attempt) {
            VertexAttributes other = solved_vertex(random, skin_mode, p, pixel);
            if (size(other) < size(v))
                v = other;
        }
        placed.vertices.push_back(v);
        placed.pixels.push_back(pixel);
    }
    return placed;
}

void expect_model(const std::string& name, std::uint32_t skin_mode, const ProgramConstants& p, const Placed& placed,
                  const std::array<std::vector<Vec4>, 7>& readings)
{
    std::vector<bool> covered(width * height, false);
    for (std::size_t n = 0; n < placed.vertices.size(); ++n) {
        const VertexOutput out = fixed_function_vertex(skin_mode, p, placed.vertices[n]);
        const std::uint32_t at = placed.pixels[n];
        covered[at] = true;
        const float x = (out.position[0] / out.position[3] + 1) / 2 * width;
        const float y = (1 - out.position[1] / out.position[3]) / 2 * height;
        ASSERT_EQ(static_cast<std::uint32_t>(y) * width + static_cast<std::uint32_t>(x), at) << name << ": the model misplaces vertex " << n;
        const Vec4 expected[7] = {out.c, out.s, out.t[0], out.t[1], out.t[2], out.t[3],
                                  {out.fog, out.position[2] / out.position[3], 0, 1}};
        static const char* const names[7] = {"c", "s", "t0", "t1", "t2", "t3", "fog and depth"};
        for (int which = 0; which < 7; ++which) {
            const Vec4& drawn = readings[which][at];
            for (int c = 0; c < 4; ++c)
                EXPECT_TRUE(close(drawn[c], expected[which][c]))
                    << name << ", vertex " << n << ", " << names[which] << "[" << c << "]: drawn " << drawn[c]
                    << ", model " << expected[which][c];
        }
    }
    for (std::uint32_t at = 0; at < width * height; ++at)
        if (!covered[at]) {
            EXPECT_EQ(readings[0][at][0], unwritten) << name << ": a vertex landed on pixel " << at;
        }
}

// Generation modes per stage and component, spread so that every mode meets every stage.
constexpr std::uint32_t eye_linear = 0x2400, object_linear = 0x2401, sphere_map = 0x2402, normal_map = 0x8511,
                        reflection_map = 0x8512;
constexpr std::array<std::array<std::uint32_t, 4>, 4> generation_a{{
    {eye_linear, eye_linear, eye_linear, eye_linear},
    {object_linear, object_linear, object_linear, object_linear},
    {sphere_map, sphere_map, reflection_map, object_linear},
    {normal_map, normal_map, normal_map, 0},
}};
constexpr std::array<std::array<std::uint32_t, 4>, 4> generation_b{{
    {reflection_map, normal_map, eye_linear, object_linear},
    {0, 0, 0, 0},
    {object_linear, 0, reflection_map, eye_linear},
    {sphere_map, reflection_map, normal_map, eye_linear},
}};

TEST_F(FixedFunctionDraw, EverySkinModeBlendsGeneratesAndTransformsAsTheModel)
{
    struct Setup {
        const char* name;
        std::array<std::uint32_t, 4> flags;
        std::array<std::array<std::uint32_t, 4>, 4> texgen;
        std::array<std::uint32_t, 4> matrices;
    };
    const Setup setups[] = {
        {"normalised, radial fog, matrices on stages 0 and 2", {1, 1, 1, 0}, generation_a, {1, 0, 1, 0}},
        {"planar fog, matrices on stages 1 and 3", {0, 1, 2, 0}, generation_b, {0, 1, 0, 1}},
    };
    Random random(21);
    for (std::uint32_t mode = 0; mode < shaders::skin_mode_count; ++mode)
        for (const Setup& setup : setups) {
            ProgramConstants p = random_program(random);
            p.fixed_flags = setup.flags;
            p.fixed_texgen = setup.texgen;
            p.fixed_matrices = setup.matrices;
            const Placed placed = place_vertices(random, mode, p, 40);
            expect_model("skin mode " + std::to_string(mode) + ", " + setup.name, mode, p, placed,
                         draw(mode, p, placed.vertices));
        }
}

TEST_F(FixedFunctionDraw, FogSourcesAndModesGiveTheFogFactor)
{
    struct Setup {
        const char* name;
        std::uint32_t enable, source;
        Vec4 fog_params;
    };
    const Setup setups[] = {
        {"specular alpha, linear", 1, 0, {0.25f, 1, 0, 1}},
        {"absolute planar, exponential", 1, 3, {0.5f, -0.125f, 1, 1}},
        {"radial, squared exponential, absolute output", 1, 1, {0.1f, 0.2f, 2, 2}},
        {"passed-through coordinate (source 6)", 1, 6, {0.25f, 1, 0, 2}},
        {"fog off keeps the incoming coordinate", 0, 2, {0.25f, 0.5f, 0, 1}},
        {"no fog output", 1, 2, {0.25f, 1, 0, 0}},
    };
    Random random(22);
    for (const Setup& setup : setups) {
        ProgramConstants p = random_program(random);
        p.fixed_flags = {0, setup.enable, setup.source, 0};
        p.fog_params = setup.fog_params;
        const Placed placed = place_vertices(random, 2, p, 24);
        expect_model(setup.name, 2, p, placed, draw(2, p, placed.vertices));
    }
}

// The frame decodes each attribute by its NV2A format before the body reads it; here the
// texture coordinates and colours pass through the body untouched.
TEST_F(FixedFunctionDraw, AttributesAreDecodedByTheirFormats)
{
    Random random(23);
    ProgramConstants p = random_program(random);
    p.input_formats[0] = {0, 0, 0, 0x25}; // colour 0: two signed shorts
    p.input_formats[1] = {0x45, 0x12, 0, 0}; // colour 1: four signed shorts; fog: one float
    p.input_formats[2] = {0, 0x40, 0x72, 0x16}; // texture coordinates 1 to 3
    p.input_formats[3] = {0x15, 0, 0, 0};
    Placed placed = place_vertices(random, 0, p, 30);
    auto shorts = [&random] {
        // signed 16-bit values near zero, as the layout hands them over: unsigned and scaled
        Vec4 v;
        for (float& c : v) {
            int value = static_cast<int>(random.uniform(-2.0f, 2.0f));
            c = static_cast<float>(static_cast<std::uint16_t>(value)) / 65535.0f;
        }
        return v;
    };
    for (VertexAttributes& v : placed.vertices) {
        v[3] = shorts();
        v[4] = shorts();
        for (float& half : v[11]) // the two halves of a packed normal
            half = static_cast<float>(random.engine() & 0xFFFF) / 65535.0f;
        v[12] = shorts();
    }
    expect_model("formats", 0, p, placed, draw(0, p, placed.vertices));
}

} // namespace
} // namespace qorn::test
