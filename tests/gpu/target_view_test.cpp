// Render-target and depth-stencil views take a texture bound for that use, a format that fits
// it and a mip and slice inside it; anything else is refused with a reason and no view.
#include "gpu_fixture.h"

namespace qorn::test {
namespace {

using namespace host::gpu;

// The texture is 4 x 4 with two mips, 4 x 4 and 2 x 2, so mip 1 is the last valid one and mip 2
// the first outside. The cases below depend on these numbers; a change here moves their
// boundaries.
TextureDesc texture_desc(Format format, std::uint32_t bind_flags, std::uint32_t array_size = 1)
{
    TextureDesc d;
    d.width = d.height = 4;
    d.mip_levels = 2;
    d.array_size = array_size;
    d.format = format;
    d.bind_flags = bind_flags;
    return d;
}

TEST_F(GpuTest, TargetViewsOutsideTheirTextureAreRefused)
{
    // Both texts are compared whole with the recorded problem, so a change of wording in the
    // device has to be made here too.
    const std::string colour_refusal = "Render target view refused: the texture cannot be drawn to there";
    const std::string depth_refusal = "Depth-stencil view refused: the texture cannot hold depth there";
    // Two array slices, so slice 1 is the last inside and slice 2 the first outside.
    auto colour = texture(texture_desc(Format::r8g8b8a8_unorm, bind::render_target | bind::shader_resource, 2));
    auto sampled = texture(texture_desc(Format::r8g8b8a8_unorm, bind::shader_resource));
    auto depth = texture(texture_desc(Format::r24g8_typeless, bind::depth_stencil, 2));
    TextureDesc volume_desc = texture_desc(Format::r8g8b8a8_unorm, bind::render_target);
    volume_desc.dimension = TextureDimension::texture3d;
    // A volume's depth halves with each mip: four slices at mip 0 and two at mip 1. Slice 3 is
    // therefore valid at mip 0, while slice 2 is already past the end at mip 1.
    volume_desc.depth = 4;
    auto volume = texture(volume_desc);
    BufferDesc b;
    b.byte_size = 16;
    b.bind_flags = bind::shader_resource;
    // Held as the base type, because the view calls take a Resource and a buffer can reach them as
    // easily as a texture.
    std::shared_ptr<Resource> buffer_resource = buffer(b);

    struct Case {
        const char* what;
        bool depth_view;
        std::shared_ptr<Resource> resource;
        TargetViewDesc desc;
        const char* refusal; // null: the view is made
    };
    // The members of the description are format, mip and slice. Format::unknown takes the format
    // of the texture itself, which is why the typeless depth texture is refused with an empty
    // description but accepted when the format is named.
    const Case cases[] = {
        {"colour, last mip and slice", false, colour, {Format::unknown, 1, 1}, nullptr},
        {"colour, another order of the same layout", false, colour, {Format::b8g8r8a8_unorm, 0, 0}, nullptr},
        {"colour, mip past the chain", false, colour, {Format::unknown, 2, 0}, colour_refusal.c_str()},
        {"colour, slice past the array", false, colour, {Format::unknown, 0, 2}, colour_refusal.c_str()},
        {"colour, a format of another size", false, colour, {Format::r16g16b16a16_float, 0, 0}, colour_refusal.c_str()},
        {"colour, texture not bound as a target", false, sampled, {}, colour_refusal.c_str()},
        {"colour, a volume's depth slices", false, volume, {Format::unknown, 0, 3}, nullptr},
        {"colour, past the depth of a volume's mip", false, volume, {Format::unknown, 1, 2}, colour_refusal.c_str()},
        {"depth, typeless texture through its depth format", true, depth, {Format::d24_unorm_s8_uint, 1, 1}, nullptr},
        {"depth, the typeless format itself", true, depth, {}, depth_refusal.c_str()},
        {"depth, mip past the chain", true, depth, {Format::d24_unorm_s8_uint, 2, 0}, depth_refusal.c_str()},
        {"depth, slice past the array", true, depth, {Format::d24_unorm_s8_uint, 0, 2}, depth_refusal.c_str()},
        {"depth, texture not bound for depth", true, colour, {}, depth_refusal.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Problems of the case before would otherwise be counted against this one.
        forget_problems();
        Result made = result::ok;
        bool has_view = false;
        if (c.depth_view) {
            // Starts out null for every case, so a non-null pointer afterwards can only come from
            // this call.
            std::shared_ptr<DepthStencilView> view;
            made = device->create_depth_stencil_view(c.resource, &c.desc, view);
            has_view = view != nullptr;
        } else {
            std::shared_ptr<RenderTargetView> view;
            made = device->create_render_target_view(c.resource, &c.desc, view);
            has_view = view != nullptr;
        }
        // A view that is made must also leave no problem recorded, not merely return ok.
        if (!c.refusal) {
            EXPECT_EQ(made, result::ok);
            EXPECT_TRUE(has_view);
            EXPECT_TRUE(problems().empty());
            continue;
        }
        EXPECT_EQ(made, result::invalid_argument);
        EXPECT_FALSE(has_view);
        // The whole list is compared: exactly one problem, with no second message from a later
        // check.
        EXPECT_EQ(problems(), std::vector<std::string>{c.refusal});
    }
    // No texture at all is refused as well, by either kind.
    std::shared_ptr<RenderTargetView> colour_view;
    std::shared_ptr<DepthStencilView> depth_view;
    // The description is null as well, so the resource alone has to cause the refusal.
    EXPECT_EQ(device->create_render_target_view(nullptr, nullptr, colour_view), result::invalid_argument);
    EXPECT_EQ(device->create_render_target_view(buffer_resource, nullptr, colour_view), result::invalid_argument);
    EXPECT_EQ(device->create_depth_stencil_view(nullptr, nullptr, depth_view), result::invalid_argument);
    EXPECT_EQ(device->create_depth_stencil_view(buffer_resource, nullptr, depth_view), result::invalid_argument);
    EXPECT_FALSE(colour_view);
    EXPECT_FALSE(depth_view);
    // Drops whatever the four refusals above recorded; their texts are not compared here.
    forget_problems();
}

} // namespace
} // namespace qorn::test
