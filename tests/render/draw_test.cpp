// The draw path on pixels: primitive conversions, scissor and window-clip bands, culling
// under the top-left origin, blending, depth and stencil.
#include "draw_fixture.h"

namespace qorn::test {
namespace {

// Side of the fixture's main target. `rectangle` steps through rows by it, so it must match the
// target's real width.
constexpr std::uint32_t size = 8;
constexpr std::uint32_t white = rgba(255, 255, 255, 255), black = rgba(0, 0, 0, 255);

// Pixels inside [x0, x1) x [y0, y1) hold `inside`, the others `outside`.
::testing::AssertionResult rectangle(const std::vector<std::uint32_t>& texels, std::uint32_t x0, std::uint32_t y0,
                                     std::uint32_t x1, std::uint32_t y1, std::uint32_t inside, std::uint32_t outside)
{
    for (std::uint32_t y = 0; y < size; ++y)
        for (std::uint32_t x = 0; x < size; ++x) {
            bool in = x >= x0 && x < x1 && y >= y0 && y < y1;
            if (texels[y * size + x] != (in ? inside : outside))
                return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is 0x" << std::hex
                                                     << texels[y * size + x];
        }
    return ::testing::AssertionSuccess();
}

// Conversion works on index values, not positions: {7, 8, 9} as primitive 3 becomes 7, 8, 9, 7,
// which closes the loop. Without indices, counting starts at 0, so six vertices of primitive 9
// form the quads 0 1 3 2 and 2 3 5 4, each split into two triangles.
TEST(PrimitiveConversion, FollowsTheTableOfEachPrimitive)
{
    struct Case {
        std::uint32_t primitive;
        std::vector<std::uint32_t> indices;
        std::uint32_t vertex_count;
        bool drawn;
        std::vector<std::uint32_t> converted;
    } cases[] = {
        {8, {}, 6, true, {0, 1, 2, 0, 2, 3}},
        {8, {}, 3, false, {}},
        {9, {}, 6, true, {0, 1, 3, 0, 3, 2, 2, 3, 5, 2, 5, 4}},
        {3, {7, 8, 9}, 10, true, {7, 8, 9, 7}},
        {3, {}, 1, false, {}},
        {7, {}, 5, true, {0, 1, 2, 0, 2, 3, 0, 3, 4}},
        {10, {4, 5, 6}, 7, true, {4, 5, 6}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint32_t> out;
        gpu::Topology topology;
        bool converted = false;
        EXPECT_EQ(convert_primitive(c.primitive, c.indices, c.vertex_count, out, topology, converted), c.drawn);
        // A false result means nothing to draw, and the output list is then left unchecked.
        if (c.drawn) {
            EXPECT_EQ(out, c.converted) << c.primitive;
        }
    }
    std::vector<std::uint32_t> out;
    gpu::Topology topology;
    bool converted;
    // An unknown primitive throws, unlike too few vertices, which just returns false. The value 11
    // is one past the highest primitive in the table.
    EXPECT_EQ(error_of([&] { convert_primitive(11, {}, 3, out, topology, converted); }),
              "Unsupported NV097 primitive: 0x0000000B");
}

TEST_F(DrawTest, QuadsStripsAndFansCoverWhatTheirVerticesSpan)
{
    struct Case {
        std::uint32_t primitive;
        std::vector<Vertex> vertices;
        std::vector<std::uint32_t> indices;
    };
    std::vector<Vertex> q = quad(-1, -1, 1, 1);
    // Four vertices of a full quad and two of an unfinished one.
    std::vector<Vertex> six = q;
    six.push_back(q[0]);
    six.push_back(q[1]);
    Case cases[] = {
        {8, six, {}},                          // a partial last quad is dropped
        {10, q, {}},                           // polygon as a fan
        {7, q, {}},                            // fan
        {9, {q[0], q[3], q[1], q[2]}, {}},     // quad strip: pairs across the rectangle
        {6, {q[0], q[3], q[1], q[2]}, {}},     // triangle strip
        {5, q, {0, 1, 2, 0, 2, 3}},            // indexed triangles
        {8, {q[2], q[0], q[3], q[1]}, {1, 3, 0, 2}},
    };
    // Every case spans the whole target, so one missing or misordered triangle leaves black
    // pixels. The last case shuffles its vertices, and the indices 1, 3, 0, 2 restore the order
    // q[0] to q[3].
    for (const Case& c : cases) {
        clear_target(*renderer, 0xFF000000, 1.0f);
        DrawState state = colour_state(size, size);
        state.primitive = c.primitive;
        draw(state, c.vertices, c.indices);
        EXPECT_TRUE(all(frame(), white)) << c.primitive;
    }
    clear_target(*renderer, 0xFF000000, 1.0f);
    DrawState state = colour_state(size, size);
    state.primitive = 8;
    std::uint64_t draws = renderer->status.draws;
    draw(state, {q[0], q[1], q[2]});
    // Zero is expected outright; the count from before the draw is just printed on failure. Three
    // vertices make no quad, so the draw is skipped without an error.
    EXPECT_EQ(renderer->status.draws, 0u) << draws;
    EXPECT_TRUE(all(frame(), black));
    // Four vertices allow indices 0 to 3, so 4 is the first one refused.
    EXPECT_EQ(error_of([&] { draw(colour_state(size, size), q, {0, 1, 4}); }), "Vertex index outside draw");
}

TEST_F(DrawTest, ScissorAndWindowRectanglesCutTheDraw)
{
    const std::vector<Vertex> q = quad(-1, -1, 1, 1);
    DrawState state = colour_state(size, size);
    state.primitive = 8;

    clear_target(*renderer, 0xFF000000, 1.0f);
    // Edges are left, top, right and bottom, with right and bottom exclusive: columns 1 to 4 and
    // rows 2 to 6 turn white.
    state.scissor = {1, 2, 5, 7};
    draw(state, q);
    EXPECT_TRUE(rectangle(frame(), 1, 2, 5, 7, white, black));

    // Exclusive: everything of the scissor but the window rectangle.
    clear_target(*renderer, 0xFF000000, 1.0f);
    state.scissor = {0, 0, 8, 8};
    state.window_rectangle_count = 1;
    // Columns 2 to 5 of rows 3 and 4 stay black, eight pixels in all, and the other 56 are drawn.
    state.window_rectangles[0] = {2, 3, 6, 5};
    state.window_clip_exclusive = true;
    draw(state, q);
    EXPECT_TRUE(rectangle(frame(), 2, 3, 6, 5, black, white));

    // Inclusive: the union of two overlapping rectangles.
    clear_target(*renderer, 0xFF000000, 1.0f);
    state.window_rectangle_count = 2;
    state.window_rectangles[0] = {0, 0, 4, 4};
    // Shares columns 2 and 3 with the first rectangle; together they cover columns 0 to 5 of rows
    // 0 to 3.
    state.window_rectangles[1] = {2, 0, 6, 4};
    state.window_clip_exclusive = false;
    draw(state, q);
    EXPECT_TRUE(rectangle(frame(), 0, 0, 6, 4, white, black));

    state.window_rectangle_count = 0;
    // The right edge 2 lies left of the left edge 4, which is refused instead of being treated as
    // empty.
    state.scissor = {4, 0, 2, 8};
    EXPECT_EQ(error_of([&] { draw(state, q); }), "Invalid scissor rectangle");
}

TEST_F(DrawTest, ScissorsScaleWithTheInternalResolution)
{
    apply_graphics_settings(*renderer, 2, 0, 0, false, false, false);
    clear_target(*renderer, 0xFF000000, 1.0f);
    DrawState state = colour_state(size, size);
    state.primitive = 8;
    // State stays in unscaled pixels. At scale 2 the right edge 4 becomes 8, so half of the 16
    // columns are drawn.
    state.scissor = {0, 0, 4, 8};
    draw(state, quad(-1, -1, 1, 1));
    std::vector<std::uint32_t> texels = frame();
    ASSERT_EQ(texels.size(), 16u * 16u);
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 16; ++x)
            EXPECT_EQ(texels[y * 16 + x], x < 8 ? white : black) << x << "," << y;
}

TEST_F(DrawTest, CullingFollowsTheWindingOnScreen)
{
    // Top left, top right, bottom left: clockwise as seen on the screen.
    const Vertex a = quad(-1, -1, 1, 1)[0], b = quad(-1, -1, 1, 1)[1], c = quad(-1, -1, 1, 1)[3];
    // With 0x405 (back) culled and clockwise as front, the clockwise triangle survives. Culling
    // 0x404 (front) or flipping the front winding reverses that, and with culling off both
    // windings are drawn.
    struct Case {
        bool cull;
        std::uint32_t face;
        bool counter_clockwise_front;
        bool clockwise_vertices;
        bool drawn;
    } cases[] = {
        {false, 0x405, false, true, true},  {false, 0x405, false, false, true},
        {true, 0x405, false, true, true},   {true, 0x405, false, false, false},
        {true, 0x404, false, true, false},  {true, 0x404, false, false, true},
        {true, 0x405, true, true, false},   {true, 0x405, true, false, true},
    };
    for (const Case& k : cases) {
        clear_target(*renderer, 0xFF000000, 1.0f);
        DrawState state = colour_state(size, size);
        state.cull_enable = k.cull;
        state.cull_face = k.face;
        state.front_face_counter_clockwise = k.counter_clockwise_front;
        // Swapping the last two vertices reverses the winding but covers the same pixels.
        draw(state, k.clockwise_vertices ? std::vector<Vertex>{a, b, c} : std::vector<Vertex>{a, c, b});
        std::vector<std::uint32_t> texels = frame();
        EXPECT_EQ(texels[0], k.drawn ? white : black)
            << k.cull << " " << std::hex << k.face << " " << k.counter_clockwise_front << " " << k.clockwise_vertices;
    }
}

TEST_F(DrawTest, BlendEquationsAndFactorsMixWithTheTarget)
{
    // In the first row, red is 128 * 128/255, about 64 (0x40), and alpha is 64 + 255 * 127/255,
    // about 191 (0xBF). Reverse subtraction (0x800B) takes the source from the target, so red
    // clamps at 0.
    struct Case {
        std::uint32_t source, destination, equation;
        std::uint32_t expected;
    } cases[] = {
        // Source (0.5 red, alpha 0.5) over a target of (0, 0.5, 1, 1), as 8-bit values.
        {0x302, 0x303, 0x8006, rgba(0x40, 0x40, 0x80, 0xBF)},
        {0x001, 0x001, 0x8006, rgba(0x80, 0x80, 0xFF, 0xFF)},
        {0x001, 0x001, 0x800B, rgba(0x00, 0x80, 0xFF, 0x80)},
        {0x001, 0x001, 0x8007, rgba(0x00, 0x00, 0x00, 0x80)},
        {0x001, 0x001, 0x8008, rgba(0x80, 0x80, 0xFF, 0xFF)},
        {0x306, 0x000, 0x8006, rgba(0x00, 0x00, 0x00, 0x80)},
    };
    for (const Case& c : cases) {
        clear_target(*renderer, 0xFF0080FF, 1.0f);
        DrawState state = colour_state(size, size);
        state.primitive = 8;
        state.blend_enable = true;
        state.blend_source_factor = c.source;
        state.blend_destination_factor = c.destination;
        state.blend_equation = c.equation;
        draw(state, quad(-1, -1, 1, 1, {128 / 255.0f, 0, 0, 128 / 255.0f}));
        std::uint32_t texel = frame()[0];
        // Channels are compared one by one with a tolerance of 1, because 128/255 is not exactly a
        // half: blue in the first row comes to 127 against an expected 0x80.
        for (int shift = 0; shift < 32; shift += 8)
            EXPECT_NEAR((texel >> shift) & 0xFF, (c.expected >> shift) & 0xFF, 1)
                << std::hex << c.source << " " << c.destination << " " << c.equation << " channel " << shift / 8;
    }
    DrawState state = colour_state(size, size);
    state.colour_write_mask = 0x01000001; // blue and alpha only
    clear_target(*renderer, 0xFF000000, 1.0f);
    // All four source channels differ from the cleared target, so the unchanged red and green show
    // that the mask held.
    draw(state, quad(-1, -1, 1, 1, {1, 1, 1, 0.5f}));
    EXPECT_EQ(frame()[0], rgba(0, 0, 255, 128));
}

TEST_F(DrawTest, DepthAndStencilTestsKeepOrDropPixels)
{
    DrawState state = colour_state(size, size);
    state.primitive = 8;
    // Depth starts at 0.5, so the left quad at 0.25 passes the less test and the right one at 0.75
    // fails.
    clear_target(*renderer, 0xFF000000, 0.5f);
    state.depth_test_enable = true;
    state.depth_write = true;
    state.depth_function = 0x201; // less
    draw(state, quad(-1, -1, 0, 1, {1, 0, 0, 1}, 0.25f));
    draw(state, quad(0, -1, 1, 1, {0, 1, 0, 1}, 0.75f));
    EXPECT_TRUE(rectangle(frame(), 0, 0, 4, 8, rgba(255, 0, 0, 255), black));

    // The stencil marks the top half, then only marked pixels take the next draw.
    state = colour_state(size, size);
    state.primitive = 8;
    clear_with_constants(*renderer, 0xF3, 0xFF000000, 1.0f, 0, nullptr, 0);
    state.stencil_test_enable = true;
    state.stencil_reference = 0x5A;
    state.stencil_operations = {0x1E00, 0x1E00, 0x1E01}; // replace on pass
    // The marking draw must change the stencil without showing, or its own white pixels would hide
    // the result of the second draw.
    state.colour_write_mask = 0;
    // Clip-space y from 0 to 1 is the upper half, which is rows 0 to 3 of the frame.
    draw(state, quad(-1, 0, 1, 1));
    state.colour_write_mask = 0x01010101;
    state.stencil_function = 0x202; // equal
    // Keep in all three cases, so the full-size draw reads the marks without changing them.
    state.stencil_operations = {0x1E00, 0x1E00, 0x1E00};
    draw(state, quad(-1, -1, 1, 1));
    EXPECT_TRUE(rectangle(frame(), 0, 0, 8, 4, white, black));

    // One past 0x207. The depth test is off in this state, so the refusal comes from the stencil
    // function, which shares the depth function's message.
    state.stencil_function = 0x208;
    EXPECT_EQ(error_of([&] { draw(state, quad(-1, -1, 1, 1)); }), "Invalid depth comparison function");
}

} // namespace
} // namespace qorn::test
