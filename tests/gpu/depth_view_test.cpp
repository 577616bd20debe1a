// A typeless depth-stencil texture is drawn through its depth-stencil view and read as
// depth (first channel) or as stencil (second channel), as the renderer's transfers read it.
#include "gpu_fixture.h"

#include <cstring>

namespace qorn::test {
namespace {

using namespace host::gpu;

// One typeless texture is seen through three views: one that clears it, one that reads depth from
// the red channel and one that reads stencil from green. The stencil needs a draw of its own,
// because the reader returns just the first four bytes of a texel.
TEST_F(GpuTest, TypelessDepthStencilReadsAsDepthOrAsStencil)
{
    TextureDesc d;
    d.width = d.height = 2;
    d.format = Format::r24g8_typeless;
    d.bind_flags = bind::depth_stencil | bind::shader_resource;
    auto depth = texture(d);
    TargetViewDesc v;
    v.format = Format::d24_unorm_s8_uint;
    std::shared_ptr<DepthStencilView> dsv;
    ASSERT_EQ(device->create_depth_stencil_view(depth, &v, dsv), result::ok);
    context->clear_depth_stencil(*dsv, clear_flags::depth | clear_flags::stencil, 0.5f, 0x85);

    ShaderViewDesc as_depth, as_stencil;
    as_depth.format = Format::r24_unorm_x8_typeless;
    as_stencil.format = Format::x24_typeless_g8_uint;
    std::shared_ptr<ShaderView> views[2];
    ASSERT_EQ(device->create_shader_view(depth, &as_depth, views[0]), result::ok);
    ASSERT_EQ(device->create_shader_view(depth, &as_stencil, views[1]), result::ok);
    Target t = target(2, 2, Format::r32g32b32a32_float);
    bind_target(t);
    // The array fills t0 with the depth view and t1 with the stencil view. Neither bind_target nor
    // draw_fullscreen touches these slots, so the second draw still finds the stencil at t1.
    context->set_shader_views(ShaderStage::pixel, 0, views);
    draw_fullscreen(shader(ShaderStage::pixel, R"(
Texture2D<float> depth : register(t0);
Texture2D<uint2> stencil : register(t1);
float4 main(float4 p : SV_Position) : SV_Target {
    uint2 s = stencil.Load(int3(p.xy, 0));
    return float4(depth.Load(int3(p.xy, 0)), s.g, s.r, 0);
})"));
    // The reader keeps the first float of each texel: the depth.
    for (std::uint32_t bits : read(*t.texture)) {
        float value;
        std::memcpy(&value, &bits, 4);
        // 0.5 falls between two 24-bit steps (0.5 * 16777215 = 8388607.5), so the value can't come
        // back exactly. One step is about 6e-8, well inside the tolerance.
        EXPECT_NEAR(value, 0.5f, 1e-6f);
    }
    Target g = target(2, 2, Format::r32g32_float);
    bind_target(g);
    draw_fullscreen(shader(ShaderStage::pixel, R"(
Texture2D<uint2> stencil : register(t1);
float2 main(float4 p : SV_Position) : SV_Target { return float2(stencil.Load(int3(p.xy, 0)).g, 0); })"));
    for (std::uint32_t bits : read(*g.texture)) {
        float value;
        std::memcpy(&value, &bits, 4);
        // The stencil 0x85 is 8 * 16 + 5 = 133, a whole number that a float holds exactly, so no
        // tolerance is needed.
        EXPECT_EQ(value, 133.0f);
    }
}

TEST_F(GpuTest, SixteenBitDepthReadsThroughItsUnormView)
{
    TextureDesc d;
    d.width = d.height = 1;
    d.format = Format::r16_typeless;
    d.bind_flags = bind::depth_stencil | bind::shader_resource;
    auto depth = texture(d);
    TargetViewDesc v;
    v.format = Format::d16_unorm;
    std::shared_ptr<DepthStencilView> dsv;
    ASSERT_EQ(device->create_depth_stencil_view(depth, &v, dsv), result::ok);
    context->clear_depth_stencil(*dsv, clear_flags::depth, 0.25f, 0);
    ShaderViewDesc as_depth;
    as_depth.format = Format::r16_unorm;
    std::shared_ptr<ShaderView> view;
    ASSERT_EQ(device->create_shader_view(depth, &as_depth, view), result::ok);
    Target t = target(1, 1);
    bind_target(t);
    context->set_shader_views(ShaderStage::pixel, 0, std::span(&view, 1));
    draw_fullscreen(shader(ShaderStage::pixel, R"(
Texture2D<float> depth : register(t0);
float4 main(float4 p : SV_Position) : SV_Target { return float4(depth.Load(int3(0, 0, 0)), 0, 0, 1); })"));
    // 0.25 in 8 bits is 0.25 * 255 = 63.75, which rounds to 64; the tolerance of 1 allows for
    // rounding on the way through 16 bits.
    EXPECT_NEAR(static_cast<int>(read(*t.texture)[0] & 0xFF), 64, 1);
}

// Without a description the view would take the typeless format of the texture, which doesn't say
// whether depth or stencil is meant; a colour format of the same texel size is refused too.
TEST_F(GpuTest, ADepthTextureIsNotReadWithoutADepthOrStencilFormat)
{
    TextureDesc d;
    d.width = d.height = 1;
    d.format = Format::r24g8_typeless;
    d.bind_flags = bind::depth_stencil | bind::shader_resource;
    auto depth = texture(d);
    std::shared_ptr<ShaderView> view;
    EXPECT_EQ(device->create_shader_view(depth, nullptr, view), result::invalid_argument);
    ShaderViewDesc colour;
    colour.format = Format::r8g8b8a8_unorm;
    EXPECT_EQ(device->create_shader_view(depth, &colour, view), result::invalid_argument);
    forget_problems();
}

// The order of binding decides what is dropped. Binding the target removes the input already in
// slot 0, and setting that input again is refused while the target stays bound; each step stores
// one problem.
TEST_F(GpuTest, ReadingTheBoundTargetDropsTheInput)
{
    Target t = target(1, 1);
    std::shared_ptr<ShaderView> view;
    ASSERT_EQ(device->create_shader_view(t.texture, nullptr, view), result::ok);
    context->set_shader_views(ShaderStage::pixel, 0, std::span(&view, 1));
    bind_target(t); // binding the output unbinds the input
    ASSERT_EQ(problems().size(), 1u);
    context->set_shader_views(ShaderStage::pixel, 0, std::span(&view, 1)); // refused while bound
    EXPECT_EQ(problems().size(), 2u);
    // Clearing here, before the draw, means that drawing with the empty slot must not store a
    // problem of its own, or TearDown would fail the test.
    forget_problems();
    context->clear_render_target(*t.view, {0, 0, 0, 0});
    draw_fullscreen(shader(ShaderStage::pixel, R"(
Texture2D image : register(t0);
float4 main() : SV_Target { return image.Load(int3(0, 0, 0)) + float4(0, 0, 0, 1); })"));
    // The empty slot reads as zero, so only the alpha of 1 added by the shader remains.
    EXPECT_EQ(read(*t.texture)[0], rgba(0, 0, 0, 255));
}

} // namespace
} // namespace qorn::test
