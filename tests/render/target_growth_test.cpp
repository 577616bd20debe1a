// Auxiliary targets growing with their guest surfaces and being released: the old content in
// the top-left corner and cleared colour, depth and stencil around it, at one and four
// samples; share groups growing together and charged once; refusals; and a growth failing
// part-way that leaves the whole group as it was.
#include "renderer_fixture.h"

#include "render/colour_images.h"
#include "render/target_growth.h"

#include <cstring>

namespace qorn::test {
namespace {

// Builds auxiliary targets, fills them with known colour, depth and stencil, grows or releases
// them, and reads the images back. The helpers do the filling and the reading, and the tests add
// checks on the renderer's shared records: the target table, the texture view table and the
// running byte total. Growth sizes are in guest pixels while the images read back are in host
// pixels, so the two differ when the renderer scales. Growing and releasing must happen outside a
// frame, with the target already in the table.
class TargetGrowthTest : public RendererTest {
protected:
    // Colour, then depth 0.25 and stencil 0x85, over the whole of the target.
    void fill(std::uint32_t index, std::uint32_t argb)
    {
        select_render_target(*renderer, index);
        clear_with_constants(*renderer, 0xF3, argb, 0.25f, 0x85, nullptr, 0);
        // Leaves the main target current whichever one was current before, so a test that needs
        // the auxiliary target current has to select it again afterwards.
        select_render_target(*renderer, main_target);
    }
    // Depth texels as (depth, stencil); 24-bit depth only.
    std::vector<std::pair<double, std::uint32_t>> depth(std::uint32_t index)
    {
        std::vector<std::uint8_t> bytes;
        capture_depth(*renderer, bytes, index);
        // Four bytes per texel, which is why a target with 2-byte depth cannot be checked through
        // this helper.
        std::vector<std::pair<double, std::uint32_t>> texels(bytes.size() / 4);
        for (std::size_t i = 0; i < texels.size(); ++i) {
            std::uint32_t texel;
            std::memcpy(&texel, bytes.data() + 4 * i, 4);
            // The low 24 bits are depth and the top 8 are stencil. A texel of 0x85400000 gives
            // 0x400000 / 0xFFFFFF, about 0.25, and stencil 0x85.
            texels[i] = {static_cast<double>(texel & 0xFFFFFF) / 0xFFFFFF, texel >> 24};
        }
        return texels;
    }
    // Grown from (old_w, old_h) to (w, h) host pixels: the old colour, depth 0.25 and stencil
    // 0x85 in the corner, transparent black, depth 1 and stencil 0 elsewhere.
    void expect_grown(std::uint32_t index, std::uint32_t old_w, std::uint32_t old_h, std::uint32_t w, std::uint32_t h,
                      std::uint32_t colour)
    {
        std::vector<std::uint32_t> texels = target(index);
        std::vector<std::pair<double, std::uint32_t>> depths = depth(index);
        // The sizes are checked first because the loop indexes both lists by w and h. A failed
        // ASSERT returns from this helper only, and the calling test carries on.
        ASSERT_EQ(texels.size(), std::size_t{w} * h);
        ASSERT_EQ(depths.size(), std::size_t{w} * h);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                // A texel is old only if it is inside both old dimensions, so the strip to the
                // right, the strip below and the corner between them must all be cleared.
                const bool old = x < old_w && y < old_h;
                const std::size_t at = std::size_t{y} * w + x;
                ASSERT_EQ(texels[at], old ? colour : 0u) << x << "," << y;
                // The tolerance takes up the rounding to 24 bits, since 0.25 has no exact value in
                // steps of 1 / 0xFFFFFF.
                ASSERT_NEAR(depths[at].first, old ? 0.25 : 1.0, 1e-6) << x << "," << y;
                ASSERT_EQ(depths[at].second, old ? 0x85u : 0u) << x << "," << y;
            }
    }
};

TEST_F(TargetGrowthTest, GrowthKeepsTheOldImageInTheTopLeftCorner)
{
    // The scale of 2 makes the 32 by 24 target a 64 by 48 image, which is why the call below grows
    // to guest size 64 by 48 and the image is then checked at 128 by 96.
    make(64, 64, 2);
    clear_target(*renderer, 0, 1.0f);
    std::uint32_t aux = create_auxiliary_target(*renderer, 32, 24, 0, 0, new_colour_image, false);
    fill(aux, 0xFF204060);
    const std::uint64_t bytes = renderer->target_bytes;
    grow_auxiliary_target(*renderer, aux, 64, 48);
    EXPECT_EQ(renderer->targets.at(aux).width, 64u);
    EXPECT_EQ(renderer->targets.at(aux).height, 48u);
    // The charge rises by the added area only: 3072 - 768 = 2304 guest pixels, times 4 host pixels
    // each, times 8 bytes of colour and depth, or 73728 bytes. The old image must no longer be
    // counted.
    EXPECT_EQ(renderer->target_bytes, bytes + 4 * (64 * 48 - 32 * 24) * 8);
    // Draws find a texture through the view table, so growth must replace that entry too, or they
    // would go on sampling the old image.
    EXPECT_EQ(renderer->texture_views.at(aux), renderer->targets.at(aux).texture_view);
    expect_grown(aux, 64, 48, 128, 96, rgba(0x20, 0x40, 0x60, 0xFF));
}

TEST_F(TargetGrowthTest, FourSampleGrowthTransfersEverySample)
{
    clear_target(*renderer, 0, 1.0f);
    apply_graphics_settings(*renderer, 1, 5, 0, false, false, false);
    std::uint32_t aux = create_auxiliary_target(*renderer, 6, 4, 0, 0, new_colour_image, false);
    std::uint32_t bare = create_auxiliary_target(*renderer, 6, 4, 0, 2, new_colour_image, false);
    fill(aux, 0xFF00C000);
    // This target is cleared and checked by colour alone, so it does not go through the fill and
    // expect_grown helpers, which also expect 24-bit depth and stencil.
    select_render_target(*renderer, bare);
    clear_target(*renderer, 0xFFC00000, 1.0f);
    select_render_target(*renderer, main_target);
    grow_auxiliary_target(*renderer, aux, 8, 8);
    // Growing by a single pixel each way leaves a strip one pixel wide, where an edge that is off
    // by one would show at once.
    grow_auxiliary_target(*renderer, bare, 7, 5);
    // The samples were carried over but not yet combined, so the grown image has to be marked as
    // needing a resolve before it is sampled.
    EXPECT_TRUE(*renderer->targets.at(aux).unresolved);
    expect_grown(aux, 6, 4, 8, 8, rgba(0, 0xC0, 0, 0xFF));
    std::vector<std::uint32_t> texels = target(bare);
    for (std::uint32_t y = 0; y < 5; ++y)
        for (std::uint32_t x = 0; x < 7; ++x)
            EXPECT_EQ(texels[y * 7 + x], x < 6 && y < 4 ? rgba(0xC0, 0, 0, 0xFF) : 0u) << x << "," << y;
}

TEST_F(TargetGrowthTest, ASharedImageGrowsForTheWholeGroupAndIsChargedOnce)
{
    clear_target(*renderer, 0, 1.0f);
    std::uint32_t a = create_auxiliary_target(*renderer, 4, 4, 0, 0, new_colour_image, false);
    // Passing the index of a in place of new_colour_image makes b share its colour image while
    // keeping a depth image of its own.
    std::uint32_t b = create_auxiliary_target(*renderer, 4, 4, 0, 1, a, false);
    std::uint32_t apart = create_auxiliary_target(*renderer, 4, 4, 0, 2, new_colour_image, false);
    fill(a, 0xFF112233);
    const std::uint64_t bytes = renderer->target_bytes;
    const auto old_apart = renderer->targets.at(apart).colour;
    // Growth is asked of b, yet a must grow with it because both draw into one colour image. The
    // separate target of the same size must stay untouched.
    grow_auxiliary_target(*renderer, b, 8, 6);
    const TargetRecord &ra = renderer->targets.at(a), &rb = renderer->targets.at(b);
    EXPECT_EQ(ra.colour, rb.colour);
    // The flag itself is shared, not just equal in value, so a resolve made through one member is
    // seen by the other.
    EXPECT_EQ(ra.unresolved, rb.unresolved);
    EXPECT_EQ(ra.width, 8u);
    EXPECT_EQ(rb.depth->desc().width, 8u);
    // Depth grows separately for each member and keeps its own format, so b stays at two bytes per
    // pixel.
    EXPECT_EQ(rb.depth->desc().format, host::gpu::Format::r16_typeless);
    EXPECT_EQ(renderer->targets.at(apart).colour, old_apart);
    // One colour image of 4 bytes, 4-byte depth for a and 2-byte depth for b, per pixel.
    EXPECT_EQ(renderer->target_bytes, bytes + (48 - 16) * (4 + 4 + 2));
    expect_grown(a, 4, 4, 8, 6, rgba(0x11, 0x22, 0x33, 0xFF));

    // Releasing one member of the group returns only its depth; the last one the image too.
    release_auxiliary_target(*renderer, b);
    EXPECT_EQ(renderer->target_bytes, bytes + (48 - 16) * (4 + 4 + 2) - 48 * 2);
    EXPECT_EQ(renderer->targets.count(b), 0u);
    release_auxiliary_target(*renderer, a);
    // Both members are gone. The last release gave back 48 pixels of 8 bytes, so the total ends
    // 160 bytes below where it stood before the growth, which is the old 16 pixels at 10 bytes.
    // The separate target is still charged.
    EXPECT_EQ(renderer->target_bytes, bytes - 16 * (4 + 4 + 2));
}

TEST_F(TargetGrowthTest, RefusalsChangeNothing)
{
    std::uint32_t aux = create_auxiliary_target(*renderer, 4, 4, 0, 0, new_colour_image, false);
    const auto colour = renderer->targets.at(aux).colour;
    // The last two rows enlarge one dimension and shrink the other, so each dimension must be
    // compared by itself, not the area.
    struct Case {
        std::uint32_t index, width, height;
        const char* error;
    } cases[] = {
        {aux, 0, 4, "Image dimensions must be 1..4096"},
        {aux, 4, 4097, "Image dimensions must be 1..4096"},
        {main_target, 16, 16, "Grow an existing auxiliary target outside submission"},
        {77, 16, 16, "Grow an existing auxiliary target outside submission"},
        {aux, 3, 8, "Target growth cannot shrink either dimension"},
        {aux, 8, 3, "Target growth cannot shrink either dimension"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(error_of([&] { grow_auxiliary_target(*renderer, c.index, c.width, c.height); }), c.error);
    grow_auxiliary_target(*renderer, aux, 4, 4);
    EXPECT_EQ(renderer->targets.at(aux).colour, colour) << "the same size is no growth";

    // The budget leaves 128 bytes free, while going from 4 by 4 to 8 by 8 adds 48 pixels of 8
    // bytes, or 384, so the growth must be refused before anything is replaced.
    renderer->memory_budget = renderer->target_bytes + 4 * 4 * 8;
    EXPECT_EQ(error_of([&] { grow_auxiliary_target(*renderer, aux, 8, 8); }),
              "Render targets exceed the graphics memory budget; reduce resolution or MSAA.");
    EXPECT_EQ(renderer->targets.at(aux).colour, colour);

    // The index and size are valid now apart from the budget, so the open frame is what both calls
    // report.
    begin_frame(*renderer, 0, 1.0f, false);
    EXPECT_EQ(error_of([&] { grow_auxiliary_target(*renderer, aux, 8, 8); }),
              "Grow an existing auxiliary target outside submission");
    EXPECT_EQ(error_of([&] { release_auxiliary_target(*renderer, aux); }),
              "Release an existing auxiliary target outside submission");
    // The frame is closed before the last loop, so those refusals come from the index and not from
    // the open frame.
    end_frame(*renderer);
    for (std::uint32_t index : {main_target, 77u})
        EXPECT_EQ(error_of([&] { release_auxiliary_target(*renderer, index); }),
                  "Release an existing auxiliary target outside submission");
}

TEST_F(TargetGrowthTest, ReleasingTheCurrentTargetMakesTheMainOneCurrentAndFreesItsIndex)
{
    std::uint32_t aux = create_auxiliary_target(*renderer, 4, 4, 0, 0, new_colour_image, false);
    const std::uint64_t bytes = renderer->target_bytes;
    // The target is made current on purpose: releasing it must move the renderer back to the main
    // target instead of leaving a released index selected.
    select_render_target(*renderer, aux);
    release_auxiliary_target(*renderer, aux);
    EXPECT_EQ(renderer->current_target, main_target);
    EXPECT_EQ(renderer->target_bytes, bytes - 16 * 8);
    // The entry in the view table is emptied, not removed, so the indices of other textures do not
    // move.
    EXPECT_EQ(renderer->texture_views.at(aux), nullptr);
    // The final true asks for a freed index to be used again, so the new target takes the old
    // number although its size differs.
    EXPECT_EQ(create_auxiliary_target(*renderer, 2, 2, 1, 2, new_colour_image, true), aux);
}

TEST_F(TargetGrowthTest, AGrowthFailingPartWayLeavesTheGroupOnItsOldImage)
{
    clear_target(*renderer, 0, 1.0f);
    std::uint32_t a = create_auxiliary_target(*renderer, 4, 4, 0, 0, new_colour_image, false);
    std::uint32_t b = create_auxiliary_target(*renderer, 4, 4, 0, 0, a, false);
    fill(a, 0xFF405060);
    // The colour is shared but the depth is not, so b needs its own fill for its depth and stencil
    // to be known later.
    fill(b, 0xFF405060);
    const std::uint64_t bytes = renderer->target_bytes;
    // These are copies, not references, so they still describe the old images whatever the growth
    // does to the table.
    const TargetRecord old_a = renderer->targets.at(a), old_b = renderer->targets.at(b);
    // Creations are counted from 1, so 8 and 9 are a's transfers and 15 is b's second transfer, by
    // which time everything for a has been made. Creating one resource more or fewer during growth
    // shifts these numbers, and the table must then be recounted.
    struct Case {
        std::uint32_t nth;
        const char* error;
    } cases[] = {
        // a's new storage (7 creations) and its depth transfers (2) are made; b's storage and
        // its transfers follow.
        {8, "Previous depth transfer failed: 0x8007000E"},
        {9, "Grown depth transfer failed: 0x8007000E"},
        {12, "Multisample depth view failed: 0x8007000E"},
        {15, "Grown depth transfer failed: 0x8007000E"},
    };
    for (const Case& c : cases) {
        // The failure is armed again for each case. Every case starts from the same group only
        // because the one before it left nothing changed.
        renderer->device->fail_nth_creation(c.nth, host::gpu::result::out_of_memory);
        EXPECT_EQ(error_of([&] { grow_auxiliary_target(*renderer, a, 8, 8); }), c.error);
        EXPECT_EQ(renderer->targets.at(a).colour, old_a.colour) << c.error;
        EXPECT_EQ(renderer->targets.at(b).colour, old_b.colour) << c.error;
        EXPECT_EQ(renderer->targets.at(b).depth, old_b.depth) << c.error;
        EXPECT_EQ(renderer->targets.at(a).width, 4u) << c.error;
        EXPECT_EQ(renderer->texture_views.at(a), old_a.texture_view) << c.error;
        EXPECT_EQ(renderer->target_bytes, bytes) << c.error;
    }
    renderer->debug_queue->clear();
    // Old and new size are equal here, so every texel must still hold the filled colour, depth and
    // stencil after the four failed attempts.
    expect_grown(b, 4, 4, 4, 4, rgba(0x40, 0x50, 0x60, 0xFF));
    // The same call now succeeds, so the failures left nothing behind that blocks a later growth.
    grow_auxiliary_target(*renderer, a, 8, 8);
    expect_grown(a, 4, 4, 8, 8, rgba(0x40, 0x50, 0x60, 0xFF));
}

} // namespace
} // namespace qorn::test
