// 4x multisampling: availability per format, per-sample loads, depth testing on a
// multisampled target, and resolves that average the samples.
#include "gpu_fixture.h"

namespace qorn::test {
namespace {

using namespace host::gpu;

// Checks what the device offers for 4x multisampling, then uses it: samples are resolved, loaded
// singly in shaders, depth tested and written one by one. Since a multisampled texture is not read
// back directly here, results first pass through a resolve or a shader that loads chosen samples
// into a single-sampled target, and that target is read. Depth textures are created typeless so
// that a depth-stencil view and shader views can look at the same memory; they are unbound as
// targets before being sampled.
TEST_F(GpuTest, FourSamplesAreOfferedForTheTargetFormats)
{
    for (Format f : {Format::r8g8b8a8_unorm, Format::b5g6r5_unorm, Format::d24_unorm_s8_uint, Format::d16_unorm}) {
        std::uint32_t levels = 0;
        EXPECT_EQ(device->multisample_quality_levels(f, 4, levels), result::ok);
        EXPECT_EQ(levels, 1u) << static_cast<int>(f);
    }
    // The formats multisampled images are read through, depth and stencil views included.
    for (Format f : {Format::r8g8b8a8_unorm, Format::b5g6r5_unorm, Format::r16_unorm, Format::r24_unorm_x8_typeless,
                     Format::x24_typeless_g8_uint}) {
        std::uint32_t flags = 0;
        EXPECT_EQ(device->check_format_support(f, flags), result::ok);
        EXPECT_TRUE(flags & format_support::multisample_load) << static_cast<int>(f);
    }
    for (Format f : {Format::r8g8b8a8_unorm, Format::b5g6r5_unorm}) {
        std::uint32_t flags = 0;
        device->check_format_support(f, flags);
        EXPECT_TRUE(flags & format_support::multisample_resolve);
    }
    // Starts at 9 so that the 0 must have been written by the call. An unsupported sample count is
    // a valid question with the answer 0, whereas a block-compressed format is refused outright.
    std::uint32_t levels = 9;
    EXPECT_EQ(device->multisample_quality_levels(Format::r8g8b8a8_unorm, 3, levels), result::ok);
    EXPECT_EQ(levels, 0u);
    EXPECT_EQ(device->multisample_quality_levels(Format::bc1_unorm, 4, levels), result::invalid_argument);
}

TEST_F(GpuTest, ResolveAveragesTheSamplesOfAnEdge)
{
    Target ms = target(4, 4, Format::r8g8b8a8_unorm, 4);
    // Stops here if the multisampled target could not be made, as its view is dereferenced next.
    ASSERT_TRUE(ms.texture);
    bind_target(ms);
    context->clear_render_target(*ms.view, {0, 0, 0, 1});
    // The lower-left half below the diagonal from the top-left to the bottom-right corner.
    context->set_input_layout(nullptr);
    context->set_shader(ShaderStage::vertex, shader(ShaderStage::vertex, R"(
float4 main(uint id : SV_VertexID) : SV_Position {
    float2 corners[3] = { float2(-1, 1), float2(1, -1), float2(-1, -1) };
    return float4(corners[id], 0, 1);
})"));
    context->set_shader(ShaderStage::pixel, shader(ShaderStage::pixel, "float4 main() : SV_Target { return 1; }"));
    RasterizerDesc r;
    r.cull = CullMode::none;
    std::shared_ptr<RasterizerState> state;
    ASSERT_EQ(device->create_rasterizer_state(r, state), result::ok);
    context->set_rasterizer_state(state);
    context->draw(3, 0);
    Target single = target(4, 4);
    // The resolve needs a single-sampled destination of the same size and format, and averages the
    // four samples of each texel into it.
    context->resolve_subresource(*single.texture, 0, *ms.texture, 0, Format::r8g8b8a8_unorm);
    auto out = read(*single.texture);
    // The index is row * 4 + column with row 0 at the top: row 3, column 0 is the bottom-left
    // corner, inside the triangle, and row 0, column 3 the top-right one, outside.
    EXPECT_EQ(out[3 * 4 + 0] & 0xFF, 255u) << "inside";
    EXPECT_EQ(out[0 * 4 + 3] & 0xFF, 0u) << "outside";
    // The edge runs corner to corner through texel (1, 1), so only part of its samples are white.
    // Two of four would give about 128; the checks ask merely for a value between the extremes,
    // leaving the sample positions to the device.
    std::uint32_t diagonal = out[1 * 4 + 1] & 0xFF;
    EXPECT_GT(diagonal, 0u);
    EXPECT_LT(diagonal, 255u);
    EXPECT_EQ(out[1 * 4 + 1] >> 24, 255u) << "alpha of every sample is one";
}

TEST_F(GpuTest, SamplesAreLoadedOneByOneAndDepthTestsPerSample)
{
    Target ms = target(2, 2, Format::r8g8b8a8_unorm, 4);
    TextureDesc dd;
    dd.width = dd.height = 2;
    dd.samples = 4;
    // Typeless storage lets the depth-stencil view read it as d24_unorm_s8_uint and the shader
    // view as x24_typeless_g8_uint.
    dd.format = Format::r24g8_typeless;
    dd.bind_flags = bind::depth_stencil | bind::shader_resource;
    auto depth = texture(dd);
    TargetViewDesc dv;
    dv.format = Format::d24_unorm_s8_uint;
    std::shared_ptr<DepthStencilView> dsv;
    ASSERT_EQ(device->create_depth_stencil_view(depth, &dv, dsv), result::ok);
    bind_target(ms, dsv);
    context->clear_render_target(*ms.view, {0, 0, 0, 0});
    context->clear_depth_stencil(*dsv, clear_flags::depth | clear_flags::stencil, 0.0f, 0x85);
    DepthStencilDesc ds;
    // With less, 0 < 0 is false, so the white draw must leave the cleared colour in place.
    ds.depth_func = Comparison::less;
    std::shared_ptr<DepthStencilState> less;
    ASSERT_EQ(device->create_depth_stencil_state(ds, less), result::ok);
    context->set_depth_stencil_state(less, 0);
    // Depth 0 everywhere: a draw at depth 0 fails the less test on every sample.
    draw_fullscreen(shader(ShaderStage::pixel, "float4 main() : SV_Target { return 1; }"));
    // A texture cannot be a target and a shader input at once, so both are unbound before views of
    // them are set.
    context->set_render_targets(nullptr, nullptr);

    std::shared_ptr<ShaderView> colour, stencil;
    ASSERT_EQ(device->create_shader_view(ms.texture, nullptr, colour), result::ok);
    ShaderViewDesc sv;
    sv.format = Format::x24_typeless_g8_uint;
    sv.dimension = ViewDimension::texture2d_multisample;
    ASSERT_EQ(device->create_shader_view(depth, &sv, stencil), result::ok);
    Target t = target(2, 2);
    bind_target(t);
    // Array order gives the registers: colour goes to t0 and stencil to t1.
    std::shared_ptr<ShaderView> views[2] = {colour, stencil};
    context->set_shader_views(ShaderStage::pixel, 0, views);
    // Loads sample 3 of the colour and sample 2 of the stencil. The stencil value is in the green
    // channel of its view, and dividing by 255 lets the unorm target store it unchanged, 0x85 in
    // and 0x85 out.
    draw_fullscreen(shader(ShaderStage::pixel, R"(
Texture2DMS<float4> colour : register(t0);
Texture2DMS<uint2> stencil : register(t1);
float4 main(float4 p : SV_Position) : SV_Target {
    return float4(colour.Load(int2(p.xy), 3).r, stencil.Load(int2(p.xy), 2).g / 255.0, 0, 1);
})"));
    for (std::uint32_t texel : read(*t.texture))
        EXPECT_EQ(texel, rgba(0, 0x85, 0, 255));
}

TEST_F(GpuTest, PerSampleShadersWriteDepthAndStencilBitPlanes)
{
    // Stencil 0x85 is carried sample by sample, one bit plane per pass, with depth written by
    // the shader: the transfer the renderer makes between multisampled depth images.
    TextureDesc dd;
    dd.width = dd.height = 2;
    dd.samples = 4;
    dd.format = Format::r24g8_typeless;
    dd.bind_flags = bind::depth_stencil | bind::shader_resource;
    auto source = texture(dd);
    auto copy = texture(dd);
    TargetViewDesc dv;
    dv.format = Format::d24_unorm_s8_uint;
    std::shared_ptr<DepthStencilView> source_view, copy_view;
    ASSERT_EQ(device->create_depth_stencil_view(source, &dv, source_view), result::ok);
    ASSERT_EQ(device->create_depth_stencil_view(copy, &dv, copy_view), result::ok);
    context->clear_depth_stencil(*source_view, clear_flags::depth | clear_flags::stencil, 0.25f, 0x85);
    // The copy starts with values the source does not have, depth 1 and stencil 0, so whatever
    // matches later was carried over by the passes.
    context->clear_depth_stencil(*copy_view, clear_flags::depth | clear_flags::stencil, 1.0f, 0);

    ShaderViewDesc sv;
    sv.format = Format::x24_typeless_g8_uint;
    sv.dimension = ViewDimension::texture2d_multisample;
    std::shared_ptr<ShaderView> stencil;
    ASSERT_EQ(device->create_shader_view(source, &sv, stencil), result::ok);
    // The same description serves for the depth view once its format is changed; the dimension
    // stays multisampled.
    sv.format = Format::r24_unorm_x8_typeless;
    std::shared_ptr<ShaderView> depth;
    ASSERT_EQ(device->create_shader_view(source, &sv, depth), result::ok);
    // SV_SampleIndex makes the shader run once per sample. Discarding a sample whose bit is clear
    // stops both its depth and its stencil write, so that bit keeps the 0 from the clear.
    auto transfer = shader(ShaderStage::pixel, R"(
cbuffer Plane : register(b0) { uint4 plane; };
Texture2DMS<float> depth : register(t0);
Texture2DMS<uint2> stencil : register(t1);
float main(float4 p : SV_Position, uint sample : SV_SampleIndex) : SV_Depth {
    if ((stencil.Load(int2(p.xy), sample).g & plane.x) == 0) discard;
    return depth.Load(int2(p.xy), sample);
})");
    // The shader writes no colour, but a colour target bound with the copy must have the same four
    // samples.
    Target colour = target(2, 2, Format::r8g8b8a8_unorm, 4);
    context->set_render_targets(colour.view, copy_view);
    // set_render_targets is called directly here instead of bind_target, so the viewport is given
    // by hand.
    context->set_viewport({0, 0, 2, 2, 0, 1});
    std::shared_ptr<ShaderView> views[2] = {depth, stencil};
    context->set_shader_views(ShaderStage::pixel, 0, views);
    // 0x85 is 1000 0101 in binary, so the passes for bits 0, 2 and 7 keep the samples and build 1
    // + 4 + 128 = 133. The other five discard everything. Depth 0.25 is written again by each pass
    // that keeps the sample.
    for (std::uint32_t bit = 0; bit < 8; ++bit) {
        DepthStencilDesc ds;
        ds.depth_func = Comparison::always;
        ds.stencil_enable = true;
        ds.stencil_write_mask = static_cast<std::uint8_t>(1u << bit);
        // Replace writes the reference 0xFF, and the write mask narrows that to the bit of this
        // pass, leaving bits set by earlier passes alone. Both comparisons are always, so discard
        // alone decides.
        ds.front = ds.back = {StencilOp::replace, StencilOp::replace, StencilOp::replace, Comparison::always};
        std::shared_ptr<DepthStencilState> state;
        ASSERT_EQ(device->create_depth_stencil_state(ds, state), result::ok);
        context->set_depth_stencil_state(state, 0xFF);
        const std::uint32_t plane[4] = {1u << bit, 0, 0, 0};
        auto cb = constants(plane, sizeof plane);
        context->set_constant_buffers(ShaderStage::pixel, 0, std::span(&cb, 1));
        draw_fullscreen(transfer);
    }
    // The copy has to be released as a depth target before its own shader views are sampled below.
    context->set_render_targets(nullptr, nullptr);
    sv.format = Format::x24_typeless_g8_uint;
    std::shared_ptr<ShaderView> copied_stencil, copied_depth;
    ASSERT_EQ(device->create_shader_view(copy, &sv, copied_stencil), result::ok);
    sv.format = Format::r24_unorm_x8_typeless;
    ASSERT_EQ(device->create_shader_view(copy, &sv, copied_depth), result::ok);
    Target t = target(2, 2);
    bind_target(t);
    std::shared_ptr<ShaderView> read_views[2] = {copied_depth, copied_stencil};
    context->set_shader_views(ShaderStage::pixel, 0, read_views);
    // Stencil is taken from sample 1 and depth from sample 3, so more than one sample of the copy
    // is looked at.
    draw_fullscreen(shader(ShaderStage::pixel, R"(
Texture2DMS<float> depth : register(t0);
Texture2DMS<uint2> stencil : register(t1);
float4 main(float4 p : SV_Position) : SV_Target {
    return float4(stencil.Load(int2(p.xy), 1).g / 255.0, depth.Load(int2(p.xy), 3), 0, 1);
})"));
    for (std::uint32_t texel : read(*t.texture)) {
        EXPECT_EQ(texel & 0xFF, 0x85u);
        // 0.25 * 255 = 63.75, which rounds to 64; the margin of 1 allows for rounding in the
        // 24-bit depth.
        EXPECT_NEAR(static_cast<int>((texel >> 8) & 0xFF), 64, 1);
    }
}

TEST_F(GpuTest, MultisampledTexturesHaveOneLevel)
{
    TextureDesc d;
    d.width = d.height = 4;
    d.samples = 4;
    d.mip_levels = 2;
    d.format = Format::r8g8b8a8_unorm;
    d.bind_flags = bind::render_target;
    std::shared_ptr<Texture> refused;
    EXPECT_EQ(device->create_texture(d, {}, refused), result::invalid_argument);
    // The level count is made valid again, so the second refusal can come only from the three
    // samples.
    d.mip_levels = 1;
    d.samples = 3;
    EXPECT_EQ(device->create_texture(d, {}, refused), result::invalid_argument);
    forget_problems();
}

} // namespace
} // namespace qorn::test
