// Translated programs drawn as vertex shaders in the vertex frame, against the vertex unit's
// model and the frame's: attributes decoded by their formats, output registers turned into
// the interpolants, the position mapped back onto the screen, fog by mode, and random
// programs.
#include "vertex_program_fixture.h"

namespace qorn::test {
namespace {

using shaders::OfflineProgram;

// The target addressed in pixels, depth as given.
ProgramConstants screen_constants()
{
    ProgramConstants c;
    c.viewport = {2.0f / vertex_target_width, 2.0f / vertex_target_height, 1, 0};
    c.fog_params = {1, 1, 0, 1};
    c.uv_scales.fill({1, 1, 1, 1});
    return c;
}

Vec4 at_pixel(std::uint32_t x, std::uint32_t y, float depth = 0.5f) { return {x + 0.5f, y + 0.5f, depth, 1}; }

Slot copy(std::uint32_t input, std::uint32_t output)
{
    return Slot().mac(1).a(input_operand()).input(input).to_output(output, mask_xyzw);
}

TEST_F(VertexProgramTest, OutputRegistersBecomeTheInterpolants)
{
    // Colours are clamped to 0..1, texture coordinates scaled per set, fog taken from the x
    // of output 5; outputs 6 to 8 may be written and reach nothing.
    const OfflineProgram program =
        vertex_program({copy(1, 3), copy(2, 4), copy(3, 5), copy(4, 6), copy(4, 7), copy(4, 8), copy(5, 9), copy(6, 10),
                        copy(7, 11), copy(8, 12), position_from_input(0)});
    ProgramConstants c = screen_constants();
    c.uv_scales = {{{2, 2, 2, 2}, {0.5f, -1, 4, 1}, {1, 1, 1, 1}, {-3, 0.25f, 1, 8}}};
    std::vector<VertexAttributes> vertices;
    for (std::uint32_t i = 0; i < 3; ++i) {
        VertexAttributes v{};
        v[0] = at_pixel(2 + 5 * i, i);
        v[1] = {-0.5f, 0.25f + i, 0.75f, 2};
        v[2] = {1.5f, -2, 0.125f * i, 0.5f};
        v[3] = {0.3f * i, 9, 9, 9};
        v[4] = {99, 99, 99, 99};
        for (std::uint32_t set = 0; set < 4; ++set)
            v[5 + set] = {1.0f + set + i, -2.5f * set, 0.125f, 100.0f * i - 3};
        vertices.push_back(v);
    }
    expect_drawn_as_modelled(draw_points(program, vertices, c), "outputs");
}

TEST_F(VertexProgramTest, AttributesAreDecodedByTheirFormats)
{
    auto unorm16 = [](std::uint32_t value) { return static_cast<float>(value) / 65535; };
    auto packed_normal = [&](std::int32_t x, std::int32_t y, std::int32_t z) {
        const std::uint32_t word = (static_cast<std::uint32_t>(x) & 0x7FF) | (static_cast<std::uint32_t>(y) & 0x7FF) << 11 |
                                   (static_cast<std::uint32_t>(z) & 0x3FF) << 22;
        return Vec4{unorm16(word & 0xFFFF), unorm16(word >> 16), 0, 0};
    };
    struct Attribute {
        std::uint32_t format;
        Vec4 value;
    };
    // Four attributes per draw, each at its own index; index 13's format sits in element 1
    // of the fourth format vector.
    const std::uint32_t indices[] = {1, 6, 13, 15};
    const Attribute draws[][4] = {
        {{0, {1.5f, -2, 3, 4}}, {0x40, {0.1f, 0.2f, 0.3f, 0.4f}}, {0x72, {1, 2, 3, 9}}, {0x42, {5, 6, 7, 8}}},
        {{0x16, packed_normal(-512, 1023, -512)},
         {0x16, packed_normal(1023, -1023, 255)},
         {0x16, packed_normal(-1024, 0, 511)},
         {0x12, {5, 6, 7, 8}}},
        {{0x15, {unorm16(32768), 0.5f, 0.5f, 0.5f}},
         {0x25, {unorm16(32767), unorm16(65535), 0.5f, 0.5f}},
         {0x35, {unorm16(0), unorm16(40000), unorm16(1), 0.5f}},
         {0x45, {unorm16(65535), unorm16(32768), unorm16(12345), unorm16(54321)}}},
        {{0x22, {5, 6, 7, 8}}, {0x32, {5, 6, 7, 8}}, {0x14, {0.5f, 0.7f, 0.7f, 0.7f}}, {0x11, {-0.5f, 0.7f, 0.7f, 0.7f}}},
    };
    std::vector<Slot> slots;
    for (std::uint32_t set = 0; set < 4; ++set)
        slots.push_back(copy(indices[set], 9 + set));
    const OfflineProgram program = vertex_program({slots[0], slots[1], slots[2], slots[3], position_from_input(0)});
    for (std::size_t d = 0; d < std::size(draws); ++d) {
        ProgramConstants c = screen_constants();
        VertexAttributes v{};
        v[0] = at_pixel(3, 2);
        for (std::uint32_t set = 0; set < 4; ++set) {
            const std::uint32_t index = indices[set];
            c.input_formats[index / 4][index % 4] = draws[d][set].format;
            v[index] = draws[d][set].value;
        }
        expect_drawn_as_modelled(draw_points(program, {v}, c), "formats of draw " + std::to_string(d));
    }
}

TEST_F(VertexProgramTest, ThePositionIsMappedBackOntoTheScreen)
{
    // x and y are cut to sixteenths of a pixel before the offset: at n + 1/20 with an offset
    // of 1/32 the vertex lands in pixel n - 1, where unsnapped it would stay in pixel n. The
    // depth is scaled; w is held away from zero and infinity and divides out.
    ProgramConstants c = screen_constants();
    c.viewport[2] = 0.5f;
    c.viewport[3] = 1.0f / 32;
    const OfflineProgram program = vertex_program({position_from_input(0)});
    std::vector<VertexAttributes> vertices;
    const Vec4 positions[] = {{3.05f, 2.05f, 1.5f, 1}, {6.7f, 1.5f, 0.25f, 0}, {9.05f, 3.6f, 1, 1e30f},
                              {12.5f, 6.9f, 1.75f, 3}};
    for (const Vec4& p : positions) {
        VertexAttributes v{};
        v[0] = p;
        vertices.push_back(v);
    }
    const auto drawn = draw_points(program, vertices, c);
    expect_drawn_as_modelled(drawn, "positions");
    ASSERT_EQ(drawn.size(), 4u);
    EXPECT_EQ(drawn[0].x, 2u);
    EXPECT_EQ(drawn[0].y, 1u);
    EXPECT_FLOAT_EQ(drawn[0].depth, 0.75f);
}

TEST_F(VertexProgramTest, ThePositionMayBeWrittenAndReadThroughR12)
{
    // R12 is output 0: written partly by the MAC and partly by the function unit alone, read
    // back as an operand, and completed through the output file.
    const SlotOperand in = input_operand();
    const OfflineProgram program = vertex_program({
        Slot().mac(1).a(in).input(0).to_temporary(12, 0b1001),
        Slot().function(1).c(in).input(0).to_temporary(12, 0, 0b0100),
        Slot().mac(3).a(temporary_operand(12)).c(in).input(1).to_temporary(12, 0b1000),
        Slot().mac(1).a(temporary_operand(12, 0xE4)).to_output(9, mask_xyzw),
        Slot().mac(1).a(in).input(0).to_output(0, 0b0010).final(),
    });
    VertexAttributes v{};
    v[0] = {3.5f, 1.5f, 0.25f, 1};
    v[1] = {8, -7, -7, -7};
    expect_drawn_as_modelled(draw_points(program, {v}, screen_constants()), "position through R12");
}

TEST_F(VertexProgramTest, FogFollowsItsModeAndOutputMode)
{
    const OfflineProgram program = vertex_program({copy(1, 5), position_from_input(0)});
    const float coordinates[] = {-0.5f, 0.3f, 2, -0.0625f};
    std::vector<VertexAttributes> vertices;
    for (std::uint32_t i = 0; i < std::size(coordinates); ++i) {
        VertexAttributes v{};
        v[0] = at_pixel(1 + 4 * i, 1);
        v[1] = {coordinates[i], 0, 0, 1};
        vertices.push_back(v);
    }
    for (float mode : {0.0f, 1.0f, 2.0f, 7.0f})
        for (float output : {0.0f, 1.0f, 2.0f, 3.0f}) {
            ProgramConstants c = screen_constants();
            c.fog_params = {0.25f, -0.75f, mode, output};
            expect_drawn_as_modelled(draw_points(program, vertices, c),
                                     "fog mode " + std::to_string(mode) + ", output " + std::to_string(output));
        }
}

TEST_F(VertexProgramTest, RandomProgramsDrawAsTheUnit)
{
    std::mt19937 random(0xD2A3);
    for (int p = 0; p < 20; ++p) {
        std::vector<SlotFields> slots = random_slots(random, 30, false);
        // The position is pinned last, so that each vertex lands where it can be read.
        slots.push_back(position_from_input(0));
        const OfflineProgram program = finished_program(slots);
        ProgramConstants c = screen_constants();
        c.fog_params = {0.5f, 0.25f, 0, 1};
        for (Vec4& k : c.k)
            k = tame_value(random);
        std::vector<VertexAttributes> vertices;
        for (std::uint32_t i = 0; i < 3; ++i) {
            VertexAttributes v;
            for (Vec4& x : v)
                x = tame_value(random);
            v[0] = at_pixel(2 + 6 * i, 2 * i, 0.25f * i);
            vertices.push_back(v);
        }
        expect_drawn_as_modelled(draw_points(program, vertices, c), "random program " + std::to_string(p),
                                 random_tolerance);
    }
}

} // namespace
} // namespace qorn::test
