// Interface quads: the clamp rectangles of the registering hook's records with their numeric
// cases, the draws that get them and those that do not, edges moved onto their lines with the
// later vertex words interpolated, and the registry's eviction order.
#include "nv2a_fixture.h"

#include "nv2a/interface_quads.h"

#include <cstring>

namespace qorn::test {
namespace {

using Bounds = std::array<float, 4>;

TEST(InterfaceClamp, InsetsByHalfATexel)
{
    std::uint32_t snap = 0;
    EXPECT_EQ(interface_clamp({0.25f, 0.25f, 0.5f, 0.5f}, {0, 0, 1, 1}, 64, 64, false, 0, 0, 0, snap),
              (Bounds{0.2578125f, 0.2578125f, 0.4921875f, 0.4921875f}));
    // Narrower than one texel: both ends meet in the middle.
    const float narrow = 0.25f + 1.0f / 128;
    EXPECT_EQ(interface_clamp({0.25f, 0.25f, narrow, 0.5f}, {0, 0, 1, 1}, 64, 64, false, 0, 0, 0, snap),
              (Bounds{(0.25f + narrow) / 2, 0.2578125f, (0.25f + narrow) / 2, 0.4921875f}));
    EXPECT_EQ(snap, 0u);
}

TEST(InterfaceClamp, AlignedCellsReachIntoTheirGutter)
{
    const Bounds inner{18.0f / 64, 0.25f, 34.0f / 64, 0.5f};
    std::uint32_t snap = 0;
    // Stage 0's u side moves the y axis (snap selection bit 0).
    EXPECT_EQ(interface_clamp(inner, inner, 64, 64, true, 0, 1, 0, snap),
              (Bounds{35.0f / 128, 0.25f, 34.0f / 64, 0.5f}));
    EXPECT_EQ(snap, 2u);

    // A cell that does not start right after a gutter texel keeps the outer bounds.
    const Bounds shifted{17.0f / 64, 0.25f, 33.0f / 64, 0.5f};
    const Bounds outer{0.125f, 0.125f, 0.75f, 0.75f};
    snap = 0;
    EXPECT_EQ(interface_clamp(shifted, outer, 64, 64, true, 0, 0, 0, snap), outer);
    EXPECT_EQ(snap, 0u);

    // The gutter after the cell: a mod n = 0 and (b + 1) mod n = 0, on stage 1's v side.
    const Bounds before{0.25f, 16.0f / 64, 0.5f, 31.0f / 64};
    snap = 0;
    const Bounds clamp = interface_clamp(before, before, 64, 64, true, 0x8, 0x8, 1, snap);
    EXPECT_EQ(clamp[3], 31.0f / 64 + 1.0f / 128);
    EXPECT_EQ(snap, 2u);
}

// Inline quads of position (x, y, 0.5, 1) and one texture coordinate pair, 24 bytes a vertex.
struct QuadCorners {
    float x0, y0, x1, y1, u0, v0, u1, v1;
};

std::vector<std::uint8_t> quad_bytes(const QuadCorners& q)
{
    const float vertices[4][6] = {{q.x0, q.y0, 0.5f, 1, q.u0, q.v0},
                                  {q.x1, q.y0, 0.5f, 1, q.u1, q.v0},
                                  {q.x1, q.y1, 0.5f, 1, q.u1, q.v1},
                                  {q.x0, q.y1, 0.5f, 1, q.u0, q.v1}};
    std::vector<std::uint8_t> bytes(sizeof vertices);
    std::memcpy(bytes.data(), vertices, sizeof vertices);
    return bytes;
}

float word_of(const std::vector<std::uint8_t>& bytes, std::size_t vertex, std::size_t word)
{
    float value;
    std::memcpy(&value, bytes.data() + 24 * vertex + 4 * word, 4);
    return value;
}

class InterfaceQuadTest : public Nv2aTest {
protected:
    void SetUp() override
    {
        Nv2aTest::SetUp();
        PushBuffer buffer = commands();
        buffer.plain_state(8, 8, colour_area, depth_area);
        std::vector<std::uint32_t> formats(16, 0x02);
        formats[0] = 0x42;
        formats[9] = 0x22;
        buffer.methods(0, 0x1760, formats);
        buffer.set(0x1E70, 1 | 1 << 5);
        for (std::uint32_t stage = 0; stage < 2; ++stage) {
            buffer.set(0x1B00 + 64 * stage, texture_area);
            buffer.set(0x1B04 + 64 * stage, 0x06 << 8 | 1 << 16 | 6 << 20 | 6 << 24 | 2 << 4);
            buffer.set(0x1B0C + 64 * stage, 0x4003FFC0);
        }
        buffer.set(0x1EA4, 127);
        buffer.floats(0xB80, {1, 0, 0, 0, 0, 1, 0, 0});
        buffer.set(0x1EA4, 130);
        buffer.floats(0xB80, {1, 0, 0, 0, 0, 1, 0, 0});
        run(buffer);
    }

    InterfaceQuad record(const Bounds& inner) const
    {
        InterfaceQuad quad;
        quad.inner = {inner, inner};
        quad.outer = {inner, inner};
        quad.stage_flags = 1;
        return quad;
    }

    // Draws the quads inline; the record stays in the queue for inspection.
    const DrawRecord& draw(const std::vector<std::vector<std::uint8_t>>& quads)
    {
        gpu->inline_vertex_bytes.clear();
        for (const auto& quad : quads)
            gpu->inline_vertex_bytes.insert(gpu->inline_vertex_bytes.end(), quad.begin(), quad.end());
        gpu->open_primitive = 8;
        gpu->queued = 0;
        nv2a_draw(*gpu, 0, static_cast<std::uint32_t>(4 * quads.size()), {}, true);
        return gpu->draw_queue[0];
    }

    void TearDown() override
    {
        gpu->queued = 0;
        Nv2aTest::TearDown();
    }
};

TEST_F(InterfaceQuadTest, RegisteredQuadsGetTheirClamp)
{
    const auto bytes = quad_bytes({0, 0, 4, 4, 0.25f, 0.25f, 0.5f, 0.5f});
    register_interface_quad(*gpu, interface_quad_key(bytes), record({0.25f, 0.25f, 0.5f, 0.5f}));
    const DrawRecord& drawn = draw({bytes});
    EXPECT_EQ(drawn.state.texture_clamp_mask, 1u);
    EXPECT_EQ(drawn.state.texture_clamps[0], (Bounds{0.2578125f, 0.2578125f, 0.4921875f, 0.4921875f}));

    // Seventeen quads, or one that is not registered, get nothing.
    EXPECT_EQ(draw(std::vector(17, bytes)).state.texture_clamp_mask, 0u);
    const auto other = quad_bytes({4, 4, 8, 8, 0.25f, 0.25f, 0.5f, 0.5f});
    EXPECT_EQ(draw({bytes, other}).state.texture_clamp_mask, 0u);
    EXPECT_EQ(draw(std::vector(16, bytes)).state.texture_clamp_mask, 1u);
}

TEST_F(InterfaceQuadTest, OnlyStagesWithAnIdentityTransformAreClamped)
{
    const auto bytes = quad_bytes({0, 0, 4, 4, 0.25f, 0.25f, 0.5f, 0.5f});
    InterfaceQuad both = record({0.25f, 0.25f, 0.5f, 0.5f});
    both.stage_flags = 3;
    register_interface_quad(*gpu, interface_quad_key(bytes), both);
    EXPECT_EQ(draw({bytes}).state.texture_clamp_mask, 3u);
    gpu->constants[130 * 4 + 3] = bits(0.5f);
    EXPECT_EQ(draw({bytes}).state.texture_clamp_mask, 1u);
    gpu->registers[0][0x1E70 / 4] = 3 | 1 << 5;
    EXPECT_EQ(draw({bytes}).state.texture_clamp_mask, 0u);
}

TEST_F(InterfaceQuadTest, EdgesMoveOntoTheirLineWithInterpolatedCoordinates)
{
    const float u0 = 18.0f / 64, u1 = 34.0f / 64;
    const auto bytes = quad_bytes({10, 10, 20, 20, u0, 0.25f, u1, 0.5f});
    InterfaceQuad quad = record({u0, 0.25f, u1, 0.5f});
    quad.gutter_mask = 1;
    quad.edge_lines = {9, 0};
    quad.first_interpolated_word = 4;
    register_interface_quad(*gpu, interface_quad_key(bytes), quad);
    const DrawRecord& drawn = draw({bytes});
    EXPECT_EQ(drawn.state.texture_clamps[0][0], 35.0f / 128);
    const float moved = u0 + (u1 - u0) * (9.0f - 10.0f) / (20.0f - 10.0f);
    for (std::size_t vertex : {0u, 3u}) {
        EXPECT_EQ(word_of(drawn.inline_bytes, vertex, 0), 9.0f);
        EXPECT_EQ(word_of(drawn.inline_bytes, vertex, 4), moved);
    }
    for (std::size_t vertex : {1u, 2u}) {
        EXPECT_EQ(word_of(drawn.inline_bytes, vertex, 0), 20.0f);
        EXPECT_EQ(word_of(drawn.inline_bytes, vertex, 4), u1);
    }
    EXPECT_EQ(word_of(drawn.inline_bytes, 3, 5), 0.5f);

    // A coordinate that varies along the axis below the first interpolated word leaves the
    // quad as it was.
    quad.first_interpolated_word = 5;
    register_interface_quad(*gpu, interface_quad_key(bytes), quad);
    const DrawRecord& kept = draw({bytes});
    EXPECT_EQ(kept.state.texture_clamp_mask, 1u);
    EXPECT_EQ(kept.inline_bytes, bytes);
}

TEST_F(InterfaceQuadTest, TheRegistryKeepsTheNewestKeys)
{
    InterfaceQuad first;
    register_interface_quad(*gpu, 1, first);
    for (std::uint64_t key = 2; key <= 4096; ++key)
        register_interface_quad(*gpu, key, InterfaceQuad{});
    InterfaceQuad replaced;
    replaced.stage_flags = 2;
    register_interface_quad(*gpu, 1, replaced);
    EXPECT_EQ(gpu->interface_quads.size(), 4096u);
    EXPECT_EQ(gpu->interface_quads.at(1).stage_flags, 2u);
    register_interface_quad(*gpu, 4097, InterfaceQuad{});
    EXPECT_EQ(gpu->interface_quads.size(), 4096u);
    EXPECT_EQ(gpu->interface_quads.count(1), 0u);
    EXPECT_EQ(gpu->interface_quads.count(2), 1u);
}

// The registering hook computes the same key from the same bytes.
TEST(InterfaceQuadKey, KnownWordsGiveTheKnownKey)
{
    const std::uint8_t bytes[8] = {1, 0, 0, 0, 2, 0, 0, 0};
    EXPECT_EQ(interface_quad_key(bytes), 0x9B15B3CB5F589A5Full);
    EXPECT_NE(interface_quad_key(std::span(bytes, 4)), interface_quad_key(bytes));
}

} // namespace
} // namespace qorn::test
