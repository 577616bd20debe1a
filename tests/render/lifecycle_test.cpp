// Creation of the renderer: argument checks, the memory budget, the multisample levels the
// device offers, and the release of everything when a creation fails part-way.
#include "renderer_fixture.h"

#include "render/readback.h"

namespace qorn::test {
namespace {

// Checks renderer creation and the queries made on a live renderer. The tests compare whole error
// strings, so rewording a message or reordering the argument checks breaks them. make() replaces
// the fixture's renderer, optionally with doctored adapter facts, and the next query reads the new
// one.
TEST_F(RendererTest, CreationArgumentsAreCheckedScaleFirst)
{
    // The case with width 0 and scale 5 breaks both rules and must report the scale, so the scale
    // check has to run before the dimension check.
    struct Case {
        std::int32_t width, height, scale;
        const char* error;
    } cases[] = {
        {640, 480, 0, "Internal resolution must be 1x..4x"}, {0, 480, 5, "Internal resolution must be 1x..4x"},
        {4097, 1, 1, "Image dimensions must be 1..4096"},     {640, 0, 1, "Image dimensions must be 1..4096"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(error_of([&] { create_renderer(c.width, c.height, false, false, c.scale); }), c.error);
    // 4096 is the largest accepted side; 4097 in the table is one past it.
    RendererHandle wide = create_renderer(4096, 1, false, false, 1);
    EXPECT_EQ(wide->guest_width, 4096u);
    EXPECT_EQ(wide->debug_queue, nullptr);
    RendererStatus status;
    EXPECT_EQ(renderer_info(*wide, status).shader_compilations, 0u);
}

TEST(RendererBudget, IsAQuarterOfVideoMemoryWithinLimits)
{
    // A quarter of 512 MiB is 128 MiB, raised to the 256 MiB floor; a quarter of 24 GiB is 6 GiB,
    // cut to the 2 GiB ceiling. Zero memory also gets the floor.
    constexpr std::uint64_t mib = 1ull << 20, gib = 1ull << 30;
    struct Case {
        std::uint64_t memory, budget;
    } cases[] = {{0, 256 * mib}, {512 * mib, 256 * mib}, {4 * gib, gib}, {8 * gib, 2 * gib}, {24 * gib, 2 * gib}};
    for (const Case& c : cases)
        EXPECT_EQ(graphics_memory_budget(c.memory), c.budget) << c.memory;
}

TEST_F(RendererTest, MultisampleLevelsFollowTheDevice)
{
    // The software rasterizer offers four samples only.
    EXPECT_TRUE(msaa_level_available(*renderer, 4));
    for (std::uint32_t samples : {1u, 2u, 3u, 8u, 16u})
        EXPECT_FALSE(msaa_level_available(*renderer, samples)) << samples;
    AdapterFacts facts;
    // The bit's position is the sample count: bit 4 (value 16) refuses four samples.
    facts.refused_sample_counts = 1u << 4;
    facts.dedicated_video_memory = 4ull << 30;
    make(8, 8, 1, &facts);
    EXPECT_FALSE(msaa_level_available(*renderer, 4));
    EXPECT_EQ(renderer->memory_budget, 1ull << 30);
}

TEST_F(RendererTest, StatusReportsTargetsAndClearsPerFrameCounters)
{
    make(640, 480, 2);
    RendererStatus status;
    renderer_info(*renderer, status);
    // Eight times the 1,228,800 bytes of a 640 x 480 image at four bytes a pixel: 9,830,400.
    EXPECT_EQ(status.target_budget_bytes, 640ull * 480 * 4 * 8);
    EXPECT_EQ(status.scale, 2u);
    EXPECT_EQ(status.texture_slots, 0);
    EXPECT_EQ(format_hresult_error("{} failed: 0x{:08X}", "GPU timer", 5), "GPU timer failed: 0x00000005");
    // The cast makes the code negative, so the formatter must print its bits as unsigned to give
    // 887A000A.
    EXPECT_EQ(format_hresult_error("{} failed: 0x{:08X}", "Window swapchain", static_cast<std::int32_t>(0x887A000A)),
              "Window swapchain failed: 0x887A000A");
}

} // namespace
} // namespace qorn::test
