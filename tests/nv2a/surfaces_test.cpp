// Surfaces: the colour image behind each surface description, found again, shared between
// descriptions that differ in depth only, grown with the guest's pixels in the exposed area,
// and the pending draw-arrays range that survives the end of a submission.
#include "nv2a_fixture.h"

#include "render/renderer.h"

namespace qorn::test {
namespace {

// Drives the surface registers through push buffers and checks which colour images and render
// targets come out. The tests that use describe first run its register writes, then call
// nv2a_set_surface themselves, so a refusal or a new target comes from that call. Results are read
// from gpu->colour_images, gpu->bound_target and the renderer's targets, which have to agree. The
// last test follows a vertex range from one submission into the next instead.
class SurfaceTest : public Nv2aTest {
protected:
    // The surface registers, as a plain state leaves them but for the values given.
    void describe(std::uint32_t clip_h, std::uint32_t clip_v, std::uint32_t format, std::uint32_t pitch,
                  std::uint32_t colour, std::uint32_t depth)
    {
        PushBuffer buffer = commands();
        buffer.set(0, 0x0D);
        // The six values land in consecutive registers from 0x200 to 0x214, so their order here is
        // the register order; the pitch, for one, is at 0x20C.
        buffer.methods(0, 0x200, {clip_h, clip_v, format, pitch, colour, depth});
        run(buffer);
    }
    std::size_t targets() const { return renderer->targets.size(); }
};

TEST_F(SurfaceTest, RefusedDescriptionsChangeNothing)
{
    // Each row spoils one thing in a valid 640 x 480 description: a zero width, a zero height, the
    // colour digit (6 for 8), the depth digit (3 for 2), then the layout digit (3 for 1).
    struct Case {
        std::uint32_t clip_h, clip_v, format;
        std::string error;
    } cases[] = {
        {0, 0x01E00000, 0x128,
         "Unsupported NV097 surface clip H=0x00000000, V=0x01E00000, format=0x00000128, pitch=0x0A000A00, "
         "offset=0x00800000"},
        {0x02800000, 0x000001E0, 0x128,
         "Unsupported NV097 surface clip H=0x02800000, V=0x000001E0, format=0x00000128, pitch=0x0A000A00, "
         "offset=0x00800000"},
        {0x02800000, 0x01E00000, 0x126,
         "Unsupported NV097 surface format=0x00000126, pitch=0x0A000A00, color=0x00800000, depth=0x00C00000"},
        {0x02800000, 0x01E00000, 0x138,
         "Unsupported NV097 surface format=0x00000138, pitch=0x0A000A00, color=0x00800000, depth=0x00C00000"},
        {0x02800000, 0x01E00000, 0x328, "Unsupported NV097 surface layout"},
    };
    for (const Case& c : cases) {
        describe(c.clip_h, c.clip_v, c.format, 0x0A000A00, colour_area, depth_area);
        EXPECT_EQ(error_of([&] { nv2a_set_surface(*gpu); }), c.error);
        // The single target was there before the loop, so a refusal must leave no half-made image
        // behind for the next row.
        EXPECT_EQ(targets(), 1u);
        EXPECT_TRUE(gpu->colour_images.empty());
    }
}

TEST_F(SurfaceTest, DescriptionsFindTheirImageAgainAndShareByColour)
{
    describe(0x02800000, 0x01E00000, 0x128, 0x0A000A00, colour_area, depth_area);
    nv2a_set_surface(*gpu);
    ASSERT_EQ(gpu->colour_images.size(), 1u);
    // Copied, not referenced: once a second description is stored, begin() may give a different
    // image.
    const ColourImage first = gpu->colour_images.begin()->second;
    EXPECT_EQ(first.width, 640u);
    EXPECT_EQ(first.height, 480u);
    EXPECT_EQ(gpu->bound_target, first.target);
    EXPECT_EQ(renderer->current_target, first.target);
    EXPECT_EQ(renderer->targets.at(first.target).width, 640u);
    const std::uint64_t made = renderer->status.target_creations;
    nv2a_set_surface(*gpu);
    EXPECT_EQ(renderer->status.target_creations, made);
    EXPECT_EQ(gpu->colour_images.size(), 1u);

    // Format 0x118 differs from 0x128 only in its depth digit, and the depth offset moves by 1
    // MiB. A new target is needed for the depth, but the colour offset is unchanged, so both
    // targets must hold the same colour texture.
    describe(0x02800000, 0x01E00000, 0x118, 0x0A000A00, colour_area, depth_area + 0x100000);
    nv2a_set_surface(*gpu);
    ASSERT_EQ(gpu->colour_images.size(), 2u);
    const std::uint32_t second = gpu->bound_target;
    EXPECT_NE(second, first.target);
    EXPECT_EQ(renderer->targets.at(second).colour, renderer->targets.at(first.target).colour);
    EXPECT_EQ(renderer->targets.at(second).depth_format, 1u);
}

TEST_F(SurfaceTest, SwizzledSurfacesTakeTheirSizeFromTheFormat)
{
    // The clip says 16 x 16, but the top two format bytes are base-two logarithms: 1 << 8 gives
    // 256 each way, and the pitch of 0x400 is 256 pixels of 4 bytes.
    describe(0x00100000, 0x00100000, 0x08080228, 0x04000400, colour_area, depth_area);
    nv2a_set_surface(*gpu);
    const ColourImage image = gpu->colour_images.begin()->second;
    EXPECT_EQ(image.width, 256u);
    EXPECT_EQ(image.height, 256u);
}

TEST_F(SurfaceTest, LargerDescriptionsGrowTheImageWithTheGuestPixels)
{
    // 4 x 4 rendered (cleared to one colour), then drawn as 8 x 8: the new strips come from
    // guest memory, whose pixels are B, G, R, A bytes.
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 8; ++x)
            store32(colour_area + 32 * y + 4 * x, 0xFF000000 | (x * 16) << 16 | (y * 16) << 8 | 0x11);
    PushBuffer small = commands();
    small.plain_state(4, 4, colour_area, depth_area);
    // The pitch is 32 bytes, 8 pixels, although the surface is 4 wide, so its rows already lie
    // where those of the 8 x 8 surface will.
    small.set(0x20C, 32 | 32 << 16);
    small.methods(0, 0x1D8C, {0xFFFFFF00, 0xFF0000FF});
    // The clear rectangle's ends are inclusive: 3 << 16 covers pixels 0 to 3.
    small.methods(0, 0x1D98, {3 << 16, 3 << 16});
    small.set(0x1D94, 0xF3);
    // The clip grows only after the clear, which must run on the 4 x 4 surface. Offset and pitch
    // stay the same, so the larger description finds the same image.
    small.methods(0, 0x200, {8 << 16, 8 << 16});
    run(small);
    const std::uint32_t target = gpu->bound_target;
    nv2a_set_surface(*gpu);
    ASSERT_EQ(gpu->colour_images.size(), 1u);
    EXPECT_EQ(gpu->colour_images.begin()->second.width, 8u);
    EXPECT_EQ(gpu->bound_target, target);
    const std::vector<std::uint32_t> texels = this->target(target);
    ASSERT_EQ(texels.size(), 64u);
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 8; ++x) {
            // Texel (5, 2) was stored as 0xFF502011 and is expected as red 0x50, green 0x20, blue
            // 0x11; the cleared corner stays blue.
            const std::uint32_t expected = x < 4 && y < 4 ? rgba(0, 0, 0xFF, 0xFF) : rgba(x * 16, y * 16, 0x11, 0xFF);
            EXPECT_EQ(texels[8 * y + x], expected) << x << "," << y;
        }
}

TEST_F(SurfaceTest, PendingArrayDrawsOutliveTheirSubmission)
{
    PushBuffer buffer = commands();
    buffer.plain_state(8, 8, colour_area, depth_area);
    buffer.set(0x17FC, 5);
    // The low 24 bits are the first vertex and the top byte is the count less one, so this is 5
    // vertices from vertex 10.
    buffer.set(0x1810, 10 | 4u << 24);
    run(buffer);
    EXPECT_EQ(gpu->pending_first, 10u);
    EXPECT_EQ(gpu->pending_count, 5u);
    EXPECT_EQ(gpu->statistics.draws, 0u);

    PushBuffer next = commands();
    // Any draw state written next must not affect the waiting range, so this register write is
    // enough to issue it.
    next.set(0x304, 0);
    run(next);
    EXPECT_EQ(gpu->pending_count, 0u);
    EXPECT_EQ(gpu->statistics.draws, 1u);
    EXPECT_EQ(gpu->statistics.vertices, 5u);

    PushBuffer again = commands();
    again.set(0x1810, 20 | 1u << 24);
    run(again);
    // Reading back needs every draw issued, so the range still waiting from vertex 20 becomes the
    // second draw, and the renderer returns to its main target.
    flush_for_readback(*gpu);
    EXPECT_EQ(gpu->statistics.draws, 2u);
    EXPECT_EQ(gpu->bound_target, 0u);
    EXPECT_EQ(renderer->current_target, main_target);
}

} // namespace
} // namespace qorn::test
