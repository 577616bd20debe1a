// Creations that fail part-way leave the renderer as it was: nothing half-made stays
// registered, counted or bound.
#include "renderer_fixture.h"

namespace qorn::test {
namespace {

constexpr host::gpu::Result out_of_memory = host::gpu::result::out_of_memory;

class CreationFaultTest : public RendererTest {
protected:
    void TearDown() override
    {
        // The planted failures are reported by the device's own checks.
        renderer->debug_queue->clear();
        RendererTest::TearDown();
    }
    void fail(std::uint32_t nth) { renderer->device->fail_nth_creation(nth, out_of_memory); }
};

TEST_F(CreationFaultTest, AnAuxiliaryTargetFailingAnyStepLeavesNoTrace)
{
    struct Case {
        std::uint32_t colour_format, depth_format, nth;
        const char* error;
    } cases[] = {
        {0, 0, 1, "Offscreen target failed: 0x8007000E"},
        {0, 0, 3, "Target texture view failed: 0x8007000E"},
        {0, 0, 6, "Multisample depth view failed: 0x8007000E"},
        {0, 0, 7, "Multisample stencil view failed: 0x8007000E"},
        // The pipeline of the 16-bit copy is prepared after the target was registered.
        {1, 2, 4, "Blend state failed: 0x8007000E"},
    };
    for (const Case& c : cases) {
        std::uint64_t bytes = renderer->target_bytes;
        std::size_t slots = renderer->texture_views.size() - renderer->free_textures.size();
        fail(c.nth);
        EXPECT_EQ(error_of([&] { create_auxiliary_target(*renderer, 4, 4, c.colour_format, c.depth_format,
                                                         new_colour_image, false); }),
                  c.error);
        EXPECT_EQ(renderer->targets.size(), 1u) << c.error;
        EXPECT_EQ(renderer->target_bytes, bytes) << c.error;
        EXPECT_EQ(renderer->texture_views.size() - renderer->free_textures.size(), slots) << c.error;
        EXPECT_EQ(renderer->current_target, main_target);
    }
    // The same creation succeeds afterwards and takes its place in the table.
    std::uint32_t index = create_auxiliary_target(*renderer, 4, 4, 1, 2, new_colour_image, true);
    EXPECT_EQ(renderer->targets.count(index), 1u);
}

TEST_F(CreationFaultTest, AFailedResizeOrRebuildKeepsTheOldTargets)
{
    clear_target(*renderer, 0xFF203040, 1.0f);
    fail(5);
    EXPECT_EQ(error_of([&] { resize_main_target(*renderer, 16, 16); }), "Depth view failed: 0x8007000E");
    EXPECT_EQ(renderer->targets.at(main_target).width, 8u);
    std::uint32_t aux = create_auxiliary_target(*renderer, 4, 4, 0, 0, new_colour_image, false);
    std::uint64_t bytes = renderer->target_bytes;
    // Past the transfer set's creations, the failure lands inside the rebuilt targets.
    fail(24 + 10);
    EXPECT_EQ(error_of([&] { apply_graphics_settings(*renderer, 2, 0, 0, false, false, true); }),
              "Multisample depth view failed: 0x8007000E");
    EXPECT_EQ(renderer->scale, 1u);
    EXPECT_EQ(renderer->target_bytes, bytes);
    EXPECT_FALSE(renderer->upscaled_hud);
    EXPECT_EQ(renderer->texture_views.at(aux), renderer->targets.at(aux).texture_view);
    EXPECT_TRUE(all(frame(), rgba(0x20, 0x30, 0x40, 0xFF)));
}

} // namespace
} // namespace qorn::test
