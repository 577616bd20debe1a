// Images are addressed from the top-left: row 0 of a texture is its top row, the pixel
// centre of row 0 has a y of 0.5, NDC +1 is the top of the viewport, and depth runs 0..1
// through the viewport's depth range.
#include "gpu_fixture.h"

#include <cstring>

namespace qorn::test {
namespace {

using namespace host::gpu;

TEST_F(GpuTest, PixelPositionCountsFromTheTopLeftPixelCentre)
{
    Target t = target(8, 4, Format::r32g32b32a32_float);
    bind_target(t);
    draw_fullscreen(shader(ShaderStage::pixel, "float4 main(float4 p : SV_Position) : SV_Target { return p; }"));
    auto texels = read(*t.texture);
    // The reader keeps the first word of a texel: x here, y through the second target.
    Target xy = target(8, 4, Format::r32g32_float);
    bind_target(xy);
    draw_fullscreen(shader(ShaderStage::pixel, "float2 main(float4 p : SV_Position) : SV_Target { return p.xy; }"));
    std::vector<std::uint32_t> x = read(*xy.texture);
    auto as_float = [](std::uint32_t bits) {
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    };
    EXPECT_FLOAT_EQ(as_float(x[0]), 0.5f);
    EXPECT_FLOAT_EQ(as_float(x[1 * 8 + 3]), 3.5f);
    EXPECT_FLOAT_EQ(as_float(texels[2 * 8 + 5]), 5.5f);
    // y through red and x through green of an 8-bit target.
    Target rows = target(8, 4);
    bind_target(rows);
    draw_fullscreen(shader(ShaderStage::pixel,
                           "float4 main(float4 p : SV_Position) : SV_Target { return float4(p.y / 255.0, p.x / 255.0, 0, 1); }"));
    auto encoded = read(*rows.texture);
    EXPECT_EQ(encoded[0] & 0xFF, 0u);      // y 0.5 of row 0 rounds to 0/255 + 0.5/255
    EXPECT_EQ(encoded[3 * 8 + 0] & 0xFF, 4u); // y 3.5 of row 3 -> 3.5 rounds to 4
    EXPECT_EQ((encoded[0 + 6] >> 8) & 0xFF, 7u); // x 6.5 of column 6
}

TEST_F(GpuTest, TopOfTheViewportAndRowZeroOfATextureAreTheTopRow)
{
    // A texture whose row 0 is red and row 1 green, sampled at v = 0.25 and 0.75.
    const std::uint32_t texels[2] = {rgba(255, 0, 0, 255), rgba(0, 255, 0, 255)};
    TextureDesc d;
    d.width = 1;
    d.height = 2;
    d.format = Format::r8g8b8a8_unorm;
    d.usage = Usage::immutable;
    d.bind_flags = bind::shader_resource;
    InitialData initial{texels, 4, 8};
    auto image = texture(d, std::span(&initial, 1));
    std::shared_ptr<ShaderView> view;
    ASSERT_EQ(device->create_shader_view(image, nullptr, view), result::ok);
    SamplerDesc s;
    s.filter = Filter::min_mag_mip_point;
    std::shared_ptr<SamplerState> point;
    ASSERT_EQ(device->create_sampler_state(s, point), result::ok);

    Target t = target(2, 2);
    bind_target(t);
    context->set_shader_views(ShaderStage::pixel, 0, std::span(&view, 1));
    context->set_samplers(ShaderStage::pixel, 0, std::span(&point, 1));
    draw_fullscreen(shader(ShaderStage::pixel, R"(
Texture2D image : register(t0); SamplerState s : register(s0);
float4 main(float4 p : SV_Position) : SV_Target { return image.Sample(s, float2(0.5, p.y / 2)); })"));
    auto out = read(*t.texture);
    EXPECT_EQ(out[0], rgba(255, 0, 0, 255));
    EXPECT_EQ(out[2], rgba(0, 255, 0, 255));

    // A triangle over the upper half of NDC lands in row 0 only.
    Target half = target(1, 2);
    bind_target(half);
    context->set_shader(ShaderStage::vertex, shader(ShaderStage::vertex, R"(
float4 main(uint id : SV_VertexID) : SV_Position {
    float2 corners[3] = { float2(-3, 1), float2(3, 1), float2(0, 0) };
    return float4(corners[id], 0, 1);
})"));
    context->set_shader(ShaderStage::pixel, shader(ShaderStage::pixel, "float4 main() : SV_Target { return 1; }"));
    context->clear_render_target(*half.view, {0, 0, 0, 0});
    context->set_input_layout(nullptr);
    RasterizerDesc r;
    r.cull = CullMode::none;
    std::shared_ptr<RasterizerState> both;
    ASSERT_EQ(device->create_rasterizer_state(r, both), result::ok);
    context->set_rasterizer_state(both);
    context->draw(3, 0);
    auto rows = read(*half.texture);
    EXPECT_EQ(rows[0], 0xFFFFFFFFu);
    EXPECT_EQ(rows[1], 0u);
}

TEST_F(GpuTest, DepthGoesThroughTheViewportDepthRange)
{
    TextureDesc d;
    d.width = 2;
    d.height = 2;
    d.format = Format::r16_typeless;
    d.bind_flags = bind::depth_stencil;
    auto depth = texture(d);
    TargetViewDesc v;
    v.format = Format::d16_unorm;
    std::shared_ptr<DepthStencilView> view;
    ASSERT_EQ(device->create_depth_stencil_view(depth, &v, view), result::ok);
    Target t = target(2, 2);
    context->set_render_targets(t.view, view);
    context->set_viewport({0, 0, 2, 2, 0.25f, 0.75f});
    DepthStencilDesc ds;
    ds.depth_func = Comparison::always;
    std::shared_ptr<DepthStencilState> always;
    ASSERT_EQ(device->create_depth_stencil_state(ds, always), result::ok);
    context->set_depth_stencil_state(always, 0);
    context->clear_depth_stencil(*view, clear_flags::depth, 1.0f, 0);
    context->set_input_layout(nullptr);
    context->set_shader(ShaderStage::vertex, shader(ShaderStage::vertex, R"(
float4 main(uint id : SV_VertexID) : SV_Position {
    float2 uv = float2((id << 1) & 2, id & 2);
    return float4(uv * float2(2, -2) + float2(-1, 1), 0.5, 1);
})"));
    context->set_shader(ShaderStage::pixel, shader(ShaderStage::pixel, "float4 main() : SV_Target { return 1; }"));
    context->draw(3, 0);
    // z 0.5 in a 0.25..0.75 range is 0.5; z 0 would be 0.25 (0x4000).
    for (std::uint32_t texel : read(*depth))
        EXPECT_NEAR(static_cast<double>(texel), 0x8000, 1);
}

} // namespace
} // namespace qorn::test
