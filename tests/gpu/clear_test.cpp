// Clears reach the whole view whatever the scissor, the write masks and the bound targets say.
#include "gpu_fixture.h"

namespace qorn::test {
namespace {

using namespace host::gpu;

TEST_F(GpuTest, ColourClearIgnoresScissorAndWriteMask)
{
    // The target is larger than the scissor set below, and the blend state's zero write mask
    // blocks all channels, so a clear that obeyed either one would leave texels without the clear
    // colour.
    Target t = target(8, 4);
    RasterizerDesc r;
    r.scissor_enable = true;
    std::shared_ptr<RasterizerState> scissored;
    ASSERT_EQ(device->create_rasterizer_state(r, scissored), result::ok);
    BlendDesc b;
    b.target.write_mask = 0;
    std::shared_ptr<BlendState> masked;
    ASSERT_EQ(device->create_blend_state(b, masked), result::ok);
    bind_target(t);
    context->set_scissor({1, 1, 2, 2});
    context->set_rasterizer_state(scissored);
    context->set_blend_state(masked);
    // A draw applies the scissor and the mask to the host before the clear runs.
    draw_fullscreen(shader(ShaderStage::pixel, "float4 main() : SV_Target { return 1; }"));
    context->clear_render_target(*t.view, {1.0f, 0.5f, 0.0f, 1.0f});
    // Half intensity is 127.5 of 255 and must come out rounded up to 128; the comparison allows no
    // tolerance.
    for (std::uint32_t texel : read(*t.texture))
        EXPECT_EQ(texel, rgba(255, 128, 0, 255));
    EXPECT_TRUE(problems().empty());
}

// A rectangle clears its own texels, rows counted from the top, whether the view is the bound
// target or not and whatever the scissor of the draw before (into another target); the next
// whole clear is whole.
TEST_F(GpuTest, AColourClearOfARectangleTouchesOnlyItsTexels)
{
    // The scissor state is shared by both rounds of the loop; each round makes new targets, so no
    // texel is left over from the round before.
    RasterizerDesc r;
    r.scissor_enable = true;
    std::shared_ptr<RasterizerState> scissored;
    ASSERT_EQ(device->create_rasterizer_state(r, scissored), result::ok);
    const std::uint32_t red = rgba(255, 0, 0, 255), blue = rgba(0, 0, 255, 255);
    for (const bool bound : {true, false}) {
        Target t = target(8, 4);
        Target other = target(8, 4);
        // The draw goes into the other target under a one-texel scissor. In the unbound round that
        // target stays bound, so the clears reach the tested texture through its view alone.
        bind_target(other);
        context->set_scissor({0, 0, 1, 1});
        context->set_rasterizer_state(scissored);
        draw_fullscreen(shader(ShaderStage::pixel, "float4 main() : SV_Target { return 1; }"));
        if (bound)
            bind_target(t);
        context->clear_render_target(*t.view, {1, 0, 0, 1});
        // The edges are left, top, right and bottom, with right and bottom outside: columns 2 to 4
        // and rows 1 to 2, six blue texels among 32.
        const Rect rect{2, 1, 5, 3};
        context->clear_render_target(*t.view, {0, 0, 1, 1}, &rect);
        const std::vector<std::uint32_t> texels = read(*t.texture);
        for (std::uint32_t y = 0; y < 4; ++y)
            for (std::uint32_t x = 0; x < 8; ++x) {
                const bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
                EXPECT_EQ(texels[y * 8 + x], inside ? blue : red) << x << "," << y << (bound ? " bound" : " unbound");
            }
        // A clear without a rectangle must not inherit the one given before, or the texels outside
        // it would be missed.
        context->clear_render_target(*t.view, {1, 0, 0, 1});
        for (std::uint32_t texel : read(*t.texture))
            EXPECT_EQ(texel, red) << (bound ? "bound" : "unbound");
    }
    EXPECT_TRUE(problems().empty());
}

TEST_F(GpuTest, SixteenBitColourTargetsClearAndReadInTheirOwnLayout)
{
    Target t = target(2, 2, Format::b5g6r5_unorm);
    context->clear_render_target(*t.view, {1.0f, 0.5f, 0.0f, 1.0f});
    // Red is 31 << 11 = 0xF800 and green is 0.5 * 63 = 31.5, rounded to 32, and 32 << 5 = 0x400;
    // together they make 0xFC00.
    for (std::uint32_t texel : read(*t.texture))
        EXPECT_EQ(texel, 0xFC00u); // red 31, green 32, blue 0
}

// The flags belong to the second clear of the test; the expected texel mixes what that clear wrote
// with what the first one left.
struct DepthClearCase {
    std::uint32_t flags;
    std::uint32_t expected; // depth in the low 24 bits, stencil in the high byte
};

class DepthClear : public GpuTest, public ::testing::WithParamInterface<DepthClearCase> {};

TEST_P(DepthClear, TouchesOnlyTheAskedParts)
{
    TextureDesc d;
    d.width = 4;
    d.height = 2;
    // The texture is typeless so that it can serve both as depth target and as shader resource;
    // the view below names the depth format.
    d.format = Format::r24g8_typeless;
    d.bind_flags = bind::depth_stencil | bind::shader_resource;
    auto depth = texture(d);
    TargetViewDesc v;
    v.format = Format::d24_unorm_s8_uint;
    std::shared_ptr<DepthStencilView> view;
    ASSERT_EQ(device->create_depth_stencil_view(depth, &v, view), result::ok);
    // Fills both parts with known values, 0x33FFFFFF as a texel, so that a part the next clear
    // should skip is recognisable.
    context->clear_depth_stencil(*view, clear_flags::depth | clear_flags::stencil, 1.0f, 0x33);
    context->clear_depth_stencil(*view, GetParam().flags, 0.0f, 0x85);
    for (std::uint32_t texel : read(*depth))
        EXPECT_EQ(texel, GetParam().expected);
}

// Depth alone keeps stencil 0x33, stencil alone keeps depth 0xFFFFFF, and both together replace
// the whole texel.
INSTANTIATE_TEST_SUITE_P(Selections, DepthClear,
                         ::testing::Values(DepthClearCase{clear_flags::depth, 0x33000000},
                                           DepthClearCase{clear_flags::stencil, 0x85FFFFFF},
                                           DepthClearCase{clear_flags::depth | clear_flags::stencil, 0x85000000}));

TEST_F(GpuTest, SixteenBitDepthClearIgnoresStencil)
{
    TextureDesc d;
    d.width = 2;
    d.height = 2;
    d.format = Format::r16_typeless;
    d.bind_flags = bind::depth_stencil | bind::shader_resource;
    auto depth = texture(d);
    TargetViewDesc v;
    v.format = Format::d16_unorm;
    std::shared_ptr<DepthStencilView> view;
    ASSERT_EQ(device->create_depth_stencil_view(depth, &v, view), result::ok);
    // Stencil is asked for although the format has none; the request must not disturb the depth.
    // 0.5 * 65535 = 32767.5 rounds to 0x8000.
    context->clear_depth_stencil(*view, clear_flags::depth | clear_flags::stencil, 0.5f, 0x85);
    for (std::uint32_t texel : read(*depth))
        EXPECT_EQ(texel, 0x8000u);
}

} // namespace
} // namespace qorn::test
