// Screen-space primitive completion: the quads the game wrote inline into its push buffer are
// culled for the ultrawide screen and compacted, moved onto exact grid positions at the
// viewport's borders, and reported with their texture rectangles to the observer.
#include <array>
#include <cmath>
#include <initializer_list>
#include <vector>
#include <xmmintrin.h>

#include "hook_fixture.h"
#include "hooks/screen_primitives.h"
#include "nv2a/gpu.h"
#include "runtime/game_hooks.h"

namespace qorn::test {
namespace {

// The first vertex word. The packet header, when there is one, is the word just before it at start
// - 4.
constexpr std::uint32_t start = 0x00840004;
constexpr std::uint32_t device = 0x03F00000;
constexpr std::uint32_t surface_record = 0x03F20000;

struct Reported {
    std::uint64_t key;
    ScreenQuadRecord quad;
};

struct Observed {
    std::vector<std::uint32_t> textures;
    std::vector<Reported> quads;
};
// The observer is a set of plain function pointers with a context pointer, so what it sees is
// gathered in one object that outlives each test and is emptied by the fixture.
Observed observed;

void texture_used(void* context, std::uint32_t data) { static_cast<Observed*>(context)->textures.push_back(data); }
void screen_quad(void* context, std::uint64_t key, const ScreenQuadRecord* quad)
{
    static_cast<Observed*>(context)->quads.push_back({key, *quad});
}

class ScreenPrimitives : public HookTest {
protected:
    ScreenPrimitives()
    {
        // The record is emptied before the observer is installed, and the destructor installs an
        // empty one, so no callback carries over into another test.
        observed = Observed{};
        set_screen_primitive_observer({texture_used, screen_quad, &observed});
    }
    ~ScreenPrimitives() override { set_screen_primitive_observer({}); }
};

// x, y, z and u, v per vertex (format 0x2200), in the game's quad order.
using Vertex = std::array<float, 5>;
using QuadVertices = std::array<Vertex, 4>;

QuadVertices rectangle(float x0, float y0, float x1, float y1, float u0 = 0, float v0 = 0, float u1 = 1, float v1 = 1)
{
    // The corners run top left, top right, bottom right, bottom left, so vertices 0 and 2 are the
    // opposite corners that the tests read back.
    return {{{x0, y0, 0.5f, u0, v0}, {x1, y0, 0.5f, u1, v0}, {x1, y1, 0.5f, u1, v1}, {x0, y1, 0.5f, u0, v1}}};
}

struct Primitives : HookState {
    std::uint32_t format = 0x2200;
    // Bytes per vertex: five floats of 4 bytes. The same 20 is also the number of words in a quad,
    // 4 vertices of 5 words, which is why the word counts below are multiples of size.
    std::uint32_t size = 20;

    Primitives()
    {
        // The words that completion reads: the primitive type, where 8 is the quad list, the
        // vertex format, the surface record with its 640 by 480 size, and the device with the same
        // screen size.
        store32(0x006DEF70, 8);
        store32(0x006DE3E0, format);
        store32(0x006DE0D4, 1);
        store32(0x006DD520, surface_record);
        memory->store<std::uint16_t>(surface_record + 4, 640);
        memory->store<std::uint16_t>(surface_record + 6, 480);
        store32(0x0032B6A8, device);
        store32(device + 0xEE8, 640);
        store32(device + 0xEEC, 480);
        const std::uint32_t world_view = 0x03F10000;
        store32(0x006DDEC4, world_view);
        for (std::uint32_t i : {0U, 5U, 10U})
            store_f32(world_view + 4 * i, 1.0f);
        // By rows this maps x to x / 320 - 1 and y to 1 - y / 240, so the 640 by 480 screen fills
        // -1 to 1 with y pointing down. With the unit diagonal above, vertex positions are plain
        // screen pixels.
        const float projection[16] = {1.0f / 320, 0, 0, -1, 0, -1.0f / 240, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1};
        for (std::uint32_t i = 0; i < 16; ++i)
            store_f32(0x006DDF28 + 4 * i, projection[i]);
    }
    void write(const std::vector<QuadVertices>& quads)
    {
        std::uint32_t at = start;
        for (const QuadVertices& quad : quads) {
            for (const Vertex& vertex : quad) {
                for (float value : vertex) {
                    store_f32(at, value);
                    at += 4;
                }
            }
        }
        // The header, the word count and the end address describe the same data and have to agree.
        // One quad is 20 words, so the header is 20 << 18 with 0x40001818, or 0x40501818, and the
        // end lies 80 bytes after start.
        const std::uint32_t n = static_cast<std::uint32_t>(quads.size()) * size;
        store32(start - 4, (n << 18) | 0x40001818);
        store32(0x006DEF6C, n);
        store32(0x006DEF60, start + 4 * n);
    }
    Vertex vertex(std::uint32_t quad, std::uint32_t v)
    {
        Vertex out;
        for (std::uint32_t i = 0; i < 5; ++i)
            out[i] = load_f32(start + quad * 4 * size + v * size + 4 * i);
        return out;
    }
    // The copy starts at the header, so it also catches a changed word count.
    std::vector<std::uint8_t> snapshot(std::uint32_t bytes)
    {
        return {memory->access(start - 4, bytes + 4), memory->access(start - 4, bytes + 4) + bytes + 4};
    }
    void complete(bool ultrawide = false) { complete_screen_primitives(*memory, ultrawide); }
};

TEST_F(ScreenPrimitives, OnlyOpenQuadListsOfTheKnownFormatsAreCompleted)
{
    Primitives s;
    const std::uint32_t texture = 0x03F30000;
    s.store32(device + 0xF88, texture);
    // The texture notice follows two steps: the device points to a texture record, and the word at
    // offset 4 of that record is the data address reported.
    s.store32(texture + 4, 0x00123000);
    s.write({rectangle(0, 0, 640, 480)});
    const std::vector<std::uint8_t> before = s.snapshot(80);

    // Neither an unknown format nor another primitive type gets as far as the texture notice,
    // unlike the bad word counts below.
    s.store32(0x006DE3E0, 0x4200); // texture set 1 without set 0
    s.complete();
    s.store32(0x006DE3E0, 0x2200);
    s.store32(0x006DEF70, 6);
    s.complete();
    EXPECT_TRUE(observed.textures.empty());

    s.store32(0x006DEF70, 8);
    // No words, a count that is not a whole number of 20-word quads, and 8193 quads. Each is
    // refused after the texture notice, so three notices arrive but no quad is reported or
    // changed.
    for (const std::uint32_t n : {0U, 19U, 20U * 8193U}) {
        s.store32(0x006DEF6C, n);
        s.complete();
    }
    EXPECT_EQ(s.snapshot(80), before);
    EXPECT_EQ(observed.textures, std::vector<std::uint32_t>(3, 0x00123000)) << "the notices come first";
    EXPECT_TRUE(observed.quads.empty());

    s.store32(texture, 0);
    s.store32(texture + 4, 0);
    s.store32(device + 0xF88, 0xFFFFF000); // unmapped: no notice, no fault
    observed.textures.clear();
    s.complete();
    EXPECT_TRUE(observed.textures.empty());
}

TEST_F(ScreenPrimitives, UltrawideCullingDropsQuadsOffTheScreenAndClosesTheGap)
{
    Primitives s;
    s.memory->store<std::uint8_t>(0x006C934C, 1);
    s.store32(0x007196EC, 1);
    s.memory->store<std::uint16_t>(0x0071B310, 320);
    // Here 320 + (-106.7 - 320) x 0.75 is about -0.025, just left of the screen, so a quad whose
    // right edge is here is wholly outside.
    const float off = -106.7f; // 320 + (x - 320) x 0.75 < 0
    // The second quad ends left of the screen. The fourth begins at 1000, which maps to 320 + 680
    // x 0.75 = 830, beyond 640. The other three stay, which makes 60 words.
    s.write({rectangle(10, 10, 20, 20), rectangle(off - 50, 10, off, 20), rectangle(30, 10, 40, 20),
             rectangle(700 + 300, 10, 1100, 20), rectangle(NAN, 10, -500, 20)});
    s.complete(true);
    const std::uint32_t kept = 3 * s.size;
    EXPECT_EQ(s.load32(start - 4), (kept << 18) | 0x40001818);
    EXPECT_EQ(s.load32(0x006DEF6C), kept);
    EXPECT_EQ(s.load32(0x006DEF60), start + 4 * kept);
    EXPECT_EQ(s.vertex(1, 0)[0], 30.0f) << "kept quads move down in order";
    EXPECT_TRUE(std::isnan(s.vertex(2, 0)[0])) << "a quad with a non-finite x is never culled";

    Primitives batch;
    batch.memory->store<std::uint8_t>(0x006C934C, 1);
    batch.store32(0x007196EC, 1);
    batch.memory->store<std::uint16_t>(0x0071B310, 320);
    batch.write({rectangle(off - 50, 10, off, 20), rectangle(10, 10, 20, 20)});
    // With this word set the vertices belong to a batch, whose running count is kept at
    // 0x006DEF78. Dropping one quad takes 20 from it, and the word before the data must not be
    // rewritten as a header.
    batch.store32(0x006DEF74, 1);
    batch.store32(0x006DEF78, 500);
    batch.store32(start - 4, 0x11111111);
    batch.complete(true);
    EXPECT_EQ(batch.load32(0x006DEF78), 500U - 20U);
    EXPECT_EQ(batch.load32(start - 4), 0x11111111U) << "batch data has no header";
    EXPECT_EQ(batch.vertex(0, 0)[0], 10.0f);

    Primitives narrow;
    narrow.memory->store<std::uint8_t>(0x006C934C, 1);
    narrow.store32(0x007196EC, 1);
    narrow.write({rectangle(off - 50, 10, off, 20)});
    narrow.complete(false);
    EXPECT_EQ(narrow.load32(0x006DEF6C), 20U) << "not on the ultrawide screen";
}

TEST_F(ScreenPrimitives, AFullViewportQuadMovesOntoTheGridBeyondEachBorder)
{
    Primitives s;
    s.write({rectangle(0, 0, 640, 480)});
    const std::vector<std::uint8_t> written(s.memory->access(start, 80), s.memory->access(start, 80) + 80);
    // 0x6000 selects rounding toward zero and 0x1F80 is the default with exceptions masked. The
    // grid positions must not depend on the rounding mode the caller left, and that mode has to be
    // restored afterwards.
    _mm_setcsr(0x1F80 | 0x6000);
    s.complete();
    EXPECT_EQ(_mm_getcsr() & 0x6000, 0x6000U) << "the caller's rounding is back";
    _mm_setcsr(0x1F80);
    // The edges snap to -0.03125 and 640.03125, 1/32 pixel outside the viewport on either side, so
    // the pixels along each border are covered in full.
    const Vertex top_left = s.vertex(0, 0), bottom_right = s.vertex(0, 2);
    EXPECT_EQ(top_left[0], -0.53125f);
    EXPECT_EQ(top_left[1], -0.53125f);
    EXPECT_EQ(bottom_right[0], 639.5625f);
    EXPECT_EQ(bottom_right[1], 479.5625f);
    EXPECT_EQ(snap_pixel(-0.53125f), -0.03125f);
    EXPECT_EQ(snap_pixel(639.5625f), 640.03125f);
    // The texture moves by the fraction that the snapped edges moved against the viewport.
    EXPECT_FLOAT_EQ(top_left[3], -0.03125f / 640.0f);
    EXPECT_FLOAT_EQ(bottom_right[3], 640.03125f / 640.0f);
    EXPECT_FLOAT_EQ(top_left[4], -0.03125f / 480.0f);
    EXPECT_FLOAT_EQ(bottom_right[4], 480.03125f / 480.0f);
    ASSERT_EQ(observed.quads.size(), 1U);
    // The key is taken over the 80 vertex bytes as they lie in the push buffer after the move, so
    // it matches the data that will be drawn.
    EXPECT_EQ(observed.quads[0].key, interface_quad_key({s.memory->access(start, 80), 80}));
    EXPECT_NE(observed.quads[0].key, interface_quad_key(written)) << "the key is of the moved quad";
}

TEST_F(ScreenPrimitives, QuadsThatAreNotPlainRectanglesAreLeftAlone)
{
    Primitives s;
    QuadVertices bow_tie = rectangle(0, 0, 640, 480);
    // Swapping whole vertices makes the outline cross itself, but each corner keeps its own
    // texture coordinates, so the texture area is still a rectangle and is reported.
    std::swap(bow_tie[1], bow_tie[2]);
    QuadVertices rotated = rectangle(100, 100, 164, 132);
    // The top right corner now has u 0.5 and the bottom right one u 1, so no single pair of u
    // values describes the quad and it is not reported.
    rotated[1][3] = 0.5f; // texture coordinates that are no rectangle
    s.write({bow_tie, rotated});
    const std::vector<std::uint8_t> before = s.snapshot(160);
    s.complete();
    EXPECT_EQ(s.snapshot(160), before);
    ASSERT_EQ(observed.quads.size(), 1U) << "only the bow-tie's texture is a rectangle";
}

TEST_F(ScreenPrimitives, ATexturedRectangleIsReportedWithItsSamplesAtPixelCentres)
{
    Primitives s;
    // The v coordinates run from 1 at the top to 0 at the bottom, to test a texture axis that goes
    // against the screen.
    s.write({rectangle(100, 100, 164, 132, 0, 1, 1, 0)});
    s.complete();
    ASSERT_EQ(observed.quads.size(), 1U);
    const ScreenQuadRecord& quad = observed.quads[0].quad;
    EXPECT_EQ(quad.rect_valid, 1U);
    EXPECT_EQ(quad.rect[0][0], 0.0f);
    EXPECT_EQ(quad.rect[0][3], 1.0f);
    EXPECT_EQ(quad.samples_valid, 1U);
    EXPECT_EQ(quad.pixel_x, 99.5f);
    EXPECT_EQ(quad.pixel_y, 99.5f);
    // Snapped edges 100.46875 and 164.46875: centres 100.5 and 163.5.
    EXPECT_EQ(quad.samples[0][0], 0.03125f / 64.0f);
    EXPECT_EQ(quad.samples[0][2], 63.03125f / 64.0f);
    EXPECT_EQ(quad.samples[0][1], 1.0f - 31.03125f / 32.0f);
    EXPECT_EQ(quad.samples[0][3], 1.0f - 0.03125f / 32.0f);
    EXPECT_EQ(quad.reversed, 2U) << "v falls down the screen";
    EXPECT_EQ(quad.along_y, 2U);
    EXPECT_EQ(quad.mirrored, 0);

    observed.quads.clear();
    // The texture rectangle comes from the vertices alone and stays valid with a screen width of
    // 0. Pixel positions and samples need the mapping, so they are left out.
    s.store32(device + 0xEE8, 0); // no screen mapping
    s.complete();
    ASSERT_EQ(observed.quads.size(), 1U);
    EXPECT_EQ(observed.quads[0].quad.rect_valid, 1U);
    EXPECT_EQ(observed.quads[0].quad.samples_valid, 0U);
    EXPECT_EQ(observed.quads[0].quad.pixel_x, 0.0f);
}

} // namespace
} // namespace qorn::test
