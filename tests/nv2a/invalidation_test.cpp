// Guest memory the game announces it overwrites: draws already made are finished from the
// memory as it was, and the textures and colour images made from it are dropped with their
// renderer objects and rebuilt on their next use.
#include "nv2a_fixture.h"

#include "render/renderer.h"

namespace qorn::test {
namespace {

// Every test starts after one textured draw, so one texture, one upload, one colour image and one
// draw are already on the books when its own counts begin.
class InvalidationTest : public Nv2aTest {
protected:
    void SetUp() override
    {
        Nv2aTest::SetUp();
        store_bytes(texture_area, std::vector<std::uint8_t>(64, 0x40));
        PushBuffer buffer = commands();
        buffer.plain_state(8, 8, colour_area, depth_area);
        buffer.set(0x20C, 32 | 32 << 16);
        buffer.set(0x1E70, 1);
        buffer.set(0x1B00, texture_area);
        buffer.set(0x1B04, 0x06 << 8 | 1 << 16 | 2 << 20 | 2 << 24 | 2 << 4);
        buffer.set(0x1B0C, 0x4003FFC0);
        run(buffer);
        draw();
    }
    // Draws without a push-buffer: opens the primitive by hand, submits three vertices and
    // flushes, so nothing is left queued when a test looks at the caches. Closing the primitive
    // keeps later commands from landing inside it.
    void draw()
    {
        gpu->open_primitive = 5;
        nv2a_draw(*gpu, 0, 3, {}, false);
        flush_draw_queue(*gpu);
        gpu->open_primitive = 0;
    }
};

TEST_F(InvalidationTest, RangesStayInsidePhysicalMemory)
{
    // This range ends exactly at 0x10000000 and is accepted. The next one starts at the same
    // physical address through the 0x80000000 alias and is one byte longer, which is refused.
    EXPECT_EQ(error_of([&] { invalidate_guest_range(*gpu, 0x0FFFFFF0, 0x10); }), "no error");
    EXPECT_EQ(error_of([&] { invalidate_guest_range(*gpu, 0x8FFFFFF0, 0x11); }),
              "Graphics invalidation wraps guest physical memory");
    // An empty range evicts nothing, even at the address of a cached texture.
    EXPECT_EQ(error_of([&] { invalidate_guest_range(*gpu, texture_area, 0); }), "no error");
    EXPECT_EQ(gpu->textures.size(), 1u);
}

TEST_F(InvalidationTest, OverlappedTexturesAreUploadedAgain)
{
    const std::uint32_t texture = gpu->textures.begin()->second.texture;
    register_interface_texture(*gpu, texture_area + 0x100);
    gpu->open_primitive = 5;
    gpu->pending_first = 0;
    gpu->pending_count = 3;
    // The range starts at byte 0x80, past the 64 bytes of the texture, so the texture stays. It
    // covers the registered address at 0x100, which is dropped, and the pending draw is carried
    // out all the same, taking the count from 1 to 2.
    invalidate_guest_range(*gpu, texture_area + 0x80, 0x100);
    EXPECT_EQ(gpu->pending_count, 0u);
    EXPECT_EQ(gpu->statistics.draws, 2u);
    EXPECT_EQ(gpu->textures.size(), 1u);
    EXPECT_TRUE(gpu->interface_addresses.empty());

    // Byte 63 is the texture's last, so an overlap of one byte is enough, and the address is
    // matched without its 0x80000000 bit.
    invalidate_guest_range(*gpu, 0x80000000 | (texture_area + 63), 1);
    EXPECT_TRUE(gpu->textures.empty());
    EXPECT_EQ(gpu->statistics.texture_evictions, 1u);
    EXPECT_FALSE(renderer->texture_views.at(texture));
    draw();
    EXPECT_EQ(gpu->statistics.texture_uploads, 2u);
}

TEST_F(InvalidationTest, OverlappedColourImagesAreReleased)
{
    const std::uint32_t target = gpu->bound_target;
    ASSERT_NE(target, 0u);
    // Eight rows of 32 bytes end just before this address, so the colour image is kept.
    invalidate_guest_range(*gpu, colour_area + 8 * 32, 4);
    EXPECT_EQ(gpu->colour_images.size(), 1u);
    // The last byte of the depth surface alone releases the colour image drawn with it. The
    // renderer has to go back to the main target, as the bound one no longer exists.
    invalidate_guest_range(*gpu, depth_area + 8 * 32 - 1, 1);
    EXPECT_TRUE(gpu->colour_images.empty());
    EXPECT_EQ(gpu->bound_target, 0u);
    EXPECT_EQ(renderer->targets.count(target), 0u);
    EXPECT_EQ(renderer->current_target, main_target);
    EXPECT_EQ(gpu->statistics.target_evictions, 1u);
    draw();
    EXPECT_EQ(gpu->colour_images.size(), 1u);
    EXPECT_NE(gpu->bound_target, 0u);
}

TEST_F(InvalidationTest, ImagesAtTheStartOfGuestMemoryAreReleased)
{
    PushBuffer buffer = commands();
    // Offset 0 is a real surface address and must not be taken for no surface. The image from
    // SetUp stays cached beside the new one.
    buffer.plain_state(8, 8, 0, depth_area);
    run(buffer);
    draw();
    ASSERT_EQ(gpu->colour_images.size(), 2u);
    invalidate_guest_range(*gpu, 0, 4);
    ASSERT_EQ(gpu->colour_images.size(), 1u);
    EXPECT_EQ(gpu->colour_images.begin()->first.colour_offset, colour_area);
}

class PendingDrawInvalidation : public Nv2aTest {};

// The game frees (or locks and rewrites) the vertices of an array draw that is still pending:
// the frame shows the quad those vertices described when the draw was made.
TEST_F(PendingDrawInvalidation, ThePendingDrawKeepsTheVerticesItWasGiven)
{
    const std::uint32_t stride = 20;
    const float corners[4][2] = {{0, 0}, {8, 0}, {8, 8}, {0, 8}};
    const auto store_quad = [&](std::uint32_t bgra) {
        for (std::uint32_t i = 0; i < 4; ++i)
            store_vertex(*memory, vertex_area + stride * i, corners[i][0], corners[i][1], bgra);
    };
    store_quad(0xFFFF0000);
    PushBuffer buffer = commands();
    buffer.plain_state(8, 8, colour_area, depth_area);
    buffer.position_and_colour(stride);
    buffer.set(0x1720, vertex_area);
    buffer.set(0x172C, vertex_area + 16);
    buffer.set(0x17FC, 8);
    buffer.set(0x1810, 3u << 24);
    // The buffer stops before 0x17FC is set back to 0, so the array draw is still pending with its
    // four vertices.
    run(buffer);
    ASSERT_EQ(gpu->pending_count, 4u);

    invalidate_guest_range(*gpu, vertex_area, 4 * stride);
    EXPECT_EQ(gpu->pending_count, 0u);
    // Green goes over the red vertices only after the invalidation. A draw that read guest memory
    // any later than that would show green in the frame.
    store_quad(0xFF00FF00);
    PushBuffer rest = commands();
    rest.set(0x17FC, 0);
    rest.set(0x12C, 0);
    run(rest);
    EXPECT_EQ(gpu->statistics.draws, 1u);
    EXPECT_TRUE(all(frame(), rgba(0xFF, 0, 0, 0xFF)));
}

} // namespace
} // namespace qorn::test
