// Blend, depth, stencil, rasterizer and sampler states as the renderer uses them, each
// checked against the arithmetic it stands for.
#include "gpu_fixture.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace qorn::test {
namespace {

using namespace host::gpu;

// The block holds two float4 values, the same layout as Drawn, and the vertex shader declares it
// too, so one buffer serves both stages.
constexpr const char* constant_colour = R"(
cbuffer Colour : register(b0) { float4 colour; float4 depth; };
float4 main() : SV_Target { return colour; })";

// Vertex ids 0, 1 and 2 give the corners (-1, 1), (3, 1) and (-1, -3), one clockwise triangle
// larger than the target, so every pixel is covered. With w at 1 the depth goes through undivided.
constexpr const char* constant_depth_vertex = R"(
cbuffer Colour : register(b0) { float4 colour; float4 depth; };
float4 main(uint id : SV_VertexID) : SV_Position {
    float2 uv = float2((id << 1) & 2, id & 2);
    return float4(uv * float2(2, -2) + float2(-1, 1), depth.x, 1);
})";

// Copied byte for byte into the constant buffer, so the order and size of the members must follow
// the shaders' block. Of depth only the first element is read; the other three fill up the
// register.
struct Drawn {
    float colour[4];
    float depth[4];
};

class StateTest : public GpuTest {
protected:
    // Binds only constants, layout and shaders. The target and the blend, depth or rasterizer
    // state under test stay as the caller set them, so those must be bound before the call.
    void draw_constant(const Drawn& values)
    {
        auto cb = constants(&values, sizeof values);
        context->set_constant_buffers(ShaderStage::pixel, 0, std::span(&cb, 1));
        context->set_constant_buffers(ShaderStage::vertex, 0, std::span(&cb, 1));
        // The vertex shader builds its positions from the vertex id alone, so there is no vertex
        // data to describe.
        context->set_input_layout(nullptr);
        context->set_shader(ShaderStage::vertex, vertex);
        context->set_shader(ShaderStage::pixel, pixel);
        context->draw(3, 0);
    }
    void SetUp() override
    {
        // The base fixture is set up first, because the shader helper below belongs to it.
        GpuTest::SetUp();
        vertex = shader(ShaderStage::vertex, constant_depth_vertex);
        pixel = shader(ShaderStage::pixel, constant_colour);
    }
    std::shared_ptr<Shader> vertex, pixel;
};

// Pairs a blend description with functions that work out the same result on the CPU, before
// clamping. A null colour function stands for a mask that lets only red through: red comes from
// the source while green and blue keep the destination.
struct BlendCase {
    const char* name;
    TargetBlendDesc desc;
    // Expected result of one channel from source, destination and the channel's factors.
    std::function<float(float src, float dst, float src_alpha, float dst_alpha, float factor)> colour;
    // Source and destination are already the alpha values here, so no separate alphas are passed.
    std::function<float(float src, float dst, float factor)> alpha;
};

// The leading true switches blending on. The "off" case uses a default description instead, to
// check that the source then replaces the destination.
TargetBlendDesc blend(BlendFactor s, BlendFactor d, BlendOp op, BlendFactor sa, BlendFactor da, BlendOp opa,
                      std::uint8_t mask = colour_write::all)
{
    return {true, s, d, op, sa, da, opa, mask};
}

TEST_F(StateTest, BlendModesGiveTheirArithmetic)
{
    using F = BlendFactor;
    using O = BlendOp;
    // For "alpha", red is 1 * 0.75 + 0.251 * 0.25 = 0.813, byte 207. "min ignores factors" sets
    // every factor to zero, so an implementation that applied them would give 0 instead of the
    // smaller value. In "saturated source alpha" the colour factor is min(0.75, 1 - 0.502) =
    // 0.498, while for the alpha channel the same factor counts as one.
    std::vector<BlendCase> cases = {
        {"off", {}, [](float s, float, float, float, float) { return s; }, [](float s, float, float) { return s; }},
        {"alpha", blend(F::src_alpha, F::inv_src_alpha, O::add, F::one, F::zero, O::add),
         [](float s, float d, float sa, float, float) { return s * sa + d * (1 - sa); }, [](float s, float, float) { return s; }},
        {"add saturates", blend(F::one, F::one, O::add, F::one, F::one, O::add),
         [](float s, float d, float, float, float) { return s + d; }, [](float s, float d, float) { return s + d; }},
        {"reverse subtract", blend(F::one, F::one, O::rev_subtract, F::one, F::one, O::rev_subtract),
         [](float s, float d, float, float, float) { return d - s; }, [](float s, float d, float) { return d - s; }},
        {"subtract", blend(F::one, F::one, O::subtract, F::one, F::one, O::subtract),
         [](float s, float d, float, float, float) { return s - d; }, [](float s, float d, float) { return s - d; }},
        {"min ignores factors", blend(F::zero, F::zero, O::min, F::zero, F::zero, O::min),
         [](float s, float d, float, float, float) { return std::min(s, d); }, [](float s, float d, float) { return std::min(s, d); }},
        {"max", blend(F::one, F::one, O::max, F::one, F::one, O::max),
         [](float s, float d, float, float, float) { return std::max(s, d); }, [](float s, float d, float) { return std::max(s, d); }},
        {"multiply", blend(F::dest_color, F::zero, O::add, F::dest_alpha, F::zero, O::add),
         [](float s, float d, float, float, float) { return s * d; }, [](float s, float d, float) { return s * d; }},
        {"inverse colours", blend(F::inv_dest_color, F::inv_src_color, O::add, F::one, F::zero, O::add),
         [](float s, float d, float, float, float) { return s * (1 - d) + d * (1 - s); }, [](float s, float, float) { return s; }},
        {"destination alpha", blend(F::inv_dest_alpha, F::dest_alpha, O::add, F::zero, F::one, O::add),
         [](float s, float d, float, float da, float) { return s * (1 - da) + d * da; }, [](float, float d, float) { return d; }},
        {"saturated source alpha", blend(F::src_alpha_sat, F::one, O::add, F::src_alpha_sat, F::zero, O::add),
         [](float s, float d, float sa, float da, float) { return s * std::min(sa, 1 - da) + d; },
         [](float s, float, float) { return s; }},
        {"blend factor", blend(F::blend_factor, F::inv_blend_factor, O::add, F::one, F::zero, O::add),
         [](float s, float d, float, float, float f) { return s * f + d * (1 - f); }, [](float s, float, float) { return s; }},
        {"red and alpha only", blend(F::one, F::zero, O::add, F::one, F::zero, O::add, colour_write::red | colour_write::alpha),
         nullptr, [](float s, float, float) { return s; }},
    };
    // The source alpha of 0.75 differs from the destination's 0.502, so a mix-up of the two
    // factors shows. Red is above its destination and blue below it, which makes subtract, min and
    // max differ by channel.
    const float src[4] = {1.0f, 0.5f, 0.0f, 0.75f};
    // Whole bytes, so the cleared target stores exactly the values that the expected results start
    // from.
    const std::uint8_t dst_bytes[4] = {64, 128, 191, 128};
    // One value for all four channels, so the colour and alpha functions can share a single factor
    // parameter.
    const float factor = 0.25f;
    Target t = target(2, 2);
    bind_target(t);
    for (const BlendCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<BlendState> state;
        BlendDesc d;
        d.target = c.desc;
        ASSERT_EQ(device->create_blend_state(d, state), result::ok);
        // The draw of the case before has changed the target, so each case has to start again from
        // the same destination.
        context->clear_render_target(*t.view, {dst_bytes[0] / 255.0f, dst_bytes[1] / 255.0f, dst_bytes[2] / 255.0f,
                                               dst_bytes[3] / 255.0f});
        context->set_blend_state(state, {factor, factor, factor, factor});
        draw_constant({{src[0], src[1], src[2], src[3]}, {0, 0, 0, 0}});
        // The triangle covers the whole target in one colour, so the first texel speaks for all
        // four.
        std::uint32_t texel = read(*t.texture)[0];
        float da = dst_bytes[3] / 255.0f;
        for (int ch = 0; ch < 4; ++ch) {
            float d = dst_bytes[ch] / 255.0f;
            float expected;
            // Alpha has its own factors and operation and is computed apart from the colours. For
            // the masked case the last two channels expect their destination bytes back, 128 and
            // 191.
            if (ch == 3)
                expected = c.alpha(src[3], d, factor);
            else if (!c.colour)
                expected = ch == 0 ? src[0] : d;
            else
                expected = c.colour(src[ch], d, src[3], da, factor);
            // A unorm target clamps before it stores, so "add saturates" expects red 1 + 0.251 as
            // 255, and "subtract" expects blue 0 - 0.749 as 0.
            int byte = static_cast<int>(std::lround(std::clamp(expected, 0.0f, 1.0f) * 255));
            // Red sits in the lowest byte and alpha in the highest. One step of tolerance allows
            // for the GPU rounding differently.
            EXPECT_NEAR(static_cast<int>((texel >> (8 * ch)) & 0xFF), byte, 1) << "channel " << ch;
        }
    }
}

struct DepthTarget {
    std::shared_ptr<Texture> texture;
    std::shared_ptr<DepthStencilView> view;
};

// The texture is typeless so that it can carry both a depth view and a shader resource view. The
// depth view must therefore name its format itself. Failures are recorded without stopping, so the
// caller may get null members back.
DepthTarget make_depth(Device& device, std::uint32_t w, std::uint32_t h)
{
    TextureDesc d;
    d.width = w;
    d.height = h;
    d.format = Format::r24g8_typeless;
    d.bind_flags = bind::depth_stencil | bind::shader_resource;
    DepthTarget t;
    EXPECT_EQ(device.create_texture(d, {}, t.texture), result::ok);
    TargetViewDesc v;
    v.format = Format::d24_unorm_s8_uint;
    EXPECT_EQ(device.create_depth_stencil_view(t.texture, &v, t.view), result::ok);
    return t;
}

TEST_F(StateTest, DepthFunctionsAndWritesAgainstAHalfDepth)
{
    struct Case {
        Comparison func;
        bool write;
        float z;
        bool drawn;
        double depth_after;
    };
    // The function reads as new depth against stored depth: with less, 0.25 passes against 0.5 and
    // 0.75 does not. Where the test fails, both colour and depth must stay. The always row turns
    // writing off, so the pixel is drawn at 0.9 while the stored depth remains 0.5.
    const Case cases[] = {
        {Comparison::less, true, 0.25f, true, 0.25},          {Comparison::less, true, 0.75f, false, 0.5},
        {Comparison::greater, true, 0.75f, true, 0.75},       {Comparison::less_equal, true, 0.5f, true, 0.5},
        {Comparison::equal, true, 0.25f, false, 0.5},         {Comparison::not_equal, true, 0.25f, true, 0.25},
        {Comparison::greater_equal, true, 0.25f, false, 0.5}, {Comparison::always, false, 0.9f, true, 0.5},
        {Comparison::never, true, 0.25f, false, 0.5},
    };
    Target t = target(2, 2);
    DepthTarget z = make_depth(*device, 2, 2);
    bind_target(t, z.view);
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.func));
        DepthStencilDesc d;
        d.depth_func = c.func;
        d.depth_write = c.write;
        std::shared_ptr<DepthStencilState> state;
        ASSERT_EQ(device->create_depth_stencil_state(d, state), result::ok);
        context->set_depth_stencil_state(state, 0);
        context->clear_render_target(*t.view, {0, 0, 0, 0});
        // A case may have written its own depth, so the stored value goes back to 0.5 before each
        // draw.
        context->clear_depth_stencil(*z.view, clear_flags::depth | clear_flags::stencil, 0.5f, 0);
        draw_constant({{1, 1, 1, 1}, {c.z, 0, 0, 0}});
        EXPECT_EQ(read(*t.texture)[0], c.drawn ? 0xFFFFFFFFu : 0u);
        // Depth fills the low 24 bits and stencil the top 8, so the mask drops the stencil.
        // Dividing by 16777215, the largest 24-bit value, brings it back to 0..1; the tolerance is
        // about 17 steps.
        EXPECT_NEAR((read(*z.texture)[0] & 0xFFFFFF) / 16777215.0, c.depth_after, 1e-6);
    }
}

TEST_F(StateTest, StencilOperationsReferenceAndMasks)
{
    struct Case {
        const char* name;
        std::uint8_t before;
        Comparison func;
        StencilOp pass;
        std::uint32_t ref;
        std::uint8_t write_mask;
        bool drawn;
        std::uint8_t after;
    };
    // The comparison has the reference on its left: less with reference 0x08 passes because 0x08 <
    // 0x10. "equal fails" gives replace as its pass operation, so a test that passed wrongly would
    // leave 0x0F instead of 0x0E. With write mask 0x0F, replacing 0x00 by 0xFF changes only the
    // low four bits.
    const Case cases[] = {
        {"replace", 0x0F, Comparison::always, StencilOp::replace, 0x85, 0xFF, true, 0x85},
        {"equal passes", 0x0F, Comparison::equal, StencilOp::keep, 0x0F, 0xFF, true, 0x0F},
        {"equal fails", 0x0E, Comparison::equal, StencilOp::replace, 0x0F, 0xFF, false, 0x0E},
        {"saturating increment", 0xFF, Comparison::always, StencilOp::incr_sat, 0, 0xFF, true, 0xFF},
        {"wrapping increment", 0xFF, Comparison::always, StencilOp::incr, 0, 0xFF, true, 0x00},
        {"saturating decrement", 0x00, Comparison::always, StencilOp::decr_sat, 0, 0xFF, true, 0x00},
        {"wrapping decrement", 0x00, Comparison::always, StencilOp::decr, 0, 0xFF, true, 0xFF},
        {"invert", 0x0F, Comparison::always, StencilOp::invert, 0, 0xFF, true, 0xF0},
        {"zero", 0x5A, Comparison::always, StencilOp::zero, 0, 0xFF, true, 0x00},
        {"write mask", 0x00, Comparison::always, StencilOp::replace, 0xFF, 0x0F, true, 0x0F},
        {"greater than the reference", 0x10, Comparison::less, StencilOp::keep, 0x08, 0xFF, true, 0x10},
    };
    Target t = target(2, 2);
    DepthTarget z = make_depth(*device, 2, 2);
    bind_target(t, z.view);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DepthStencilDesc d;
        // With the depth test off, the stencil test alone decides whether the pixel is drawn.
        d.depth_enable = false;
        d.depth_write = false;
        d.stencil_enable = true;
        d.stencil_write_mask = c.write_mask;
        // The first two operations, for a failed stencil test and a failed depth test, keep the
        // value, so only a pass can change it. Both faces get the same set, which makes the
        // winding irrelevant.
        d.front = d.back = {StencilOp::keep, StencilOp::keep, c.pass, c.func};
        std::shared_ptr<DepthStencilState> state;
        ASSERT_EQ(device->create_depth_stencil_state(d, state), result::ok);
        // The reference is handed over with the binding and is not part of the state object.
        context->set_depth_stencil_state(state, c.ref);
        context->clear_render_target(*t.view, {0, 0, 0, 0});
        context->clear_depth_stencil(*z.view, clear_flags::depth | clear_flags::stencil, 1.0f, c.before);
        draw_constant({{1, 1, 1, 1}, {0, 0, 0, 0}});
        EXPECT_EQ(read(*t.texture)[0], c.drawn ? 0xFFFFFFFFu : 0u);
        // Shifting out the 24 depth bits leaves the stencil byte.
        EXPECT_EQ(read(*z.texture)[0] >> 24, c.after);
    }
}

TEST_F(StateTest, CullingFollowsTheScreenWindingAndItsFrontSetting)
{
    // Top-left, top-right, bottom-left is clockwise on the screen.
    auto clockwise = shader(ShaderStage::vertex, R"(
float4 main(uint id : SV_VertexID) : SV_Position {
    float2 corners[3] = { float2(-1, 1), float2(3, 1), float2(-1, -3) };
    return float4(corners[id], 0, 1);
})");
    // The same three corners with the last two swapped: the area covered is equal and only the
    // winding differs, so a missing pixel can only come from culling.
    auto counter = shader(ShaderStage::vertex, R"(
float4 main(uint id : SV_VertexID) : SV_Position {
    float2 corners[3] = { float2(-1, 1), float2(-1, -3), float2(3, 1) };
    return float4(corners[id], 0, 1);
})");
    struct Case {
        CullMode cull;
        bool front_counter_clockwise;
        bool clockwise_drawn, counter_drawn;
    };
    // The third row repeats the first with the front side turned round, so the triangle that was
    // kept is now culled and the other one appears.
    const Case cases[] = {
        {CullMode::back, false, true, false},
        {CullMode::front, false, false, true},
        {CullMode::back, true, false, true},
        {CullMode::none, false, true, true},
    };
    Target t = target(2, 2);
    bind_target(t);
    auto white = shader(ShaderStage::pixel, "float4 main() : SV_Target { return 1; }");
    for (const Case& c : cases) {
        RasterizerDesc r;
        r.cull = c.cull;
        r.front_counter_clockwise = c.front_counter_clockwise;
        std::shared_ptr<RasterizerState> state;
        ASSERT_EQ(device->create_rasterizer_state(r, state), result::ok);
        context->set_rasterizer_state(state);
        for (auto [vs, drawn] : {std::pair{clockwise, c.clockwise_drawn}, std::pair{counter, c.counter_drawn}}) {
            // Without this clear, white left by the winding drawn before would hide that the
            // second one was culled.
            context->clear_render_target(*t.view, {0, 0, 0, 0});
            context->set_input_layout(nullptr);
            context->set_shader(ShaderStage::vertex, vs);
            context->set_shader(ShaderStage::pixel, white);
            context->draw(3, 0);
            EXPECT_EQ(read(*t.texture)[0], drawn ? 0xFFFFFFFFu : 0u)
                << "cull " << static_cast<int>(c.cull) << " ccw " << c.front_counter_clockwise << " clockwise " << (vs == clockwise);
        }
    }
}

TEST_F(StateTest, ScissorRectangleLimitsDrawingWhenEnabled)
{
    Target t = target(4, 2);
    bind_target(t);
    RasterizerDesc r;
    r.cull = CullMode::none;
    r.scissor_enable = true;
    std::shared_ptr<RasterizerState> state;
    ASSERT_EQ(device->create_rasterizer_state(r, state), result::ok);
    context->set_rasterizer_state(state);
    // The values are left, top, right and bottom, with right and bottom outside the rectangle:
    // columns 1 and 2 of row 1 remain.
    context->set_scissor({1, 1, 3, 2});
    context->clear_render_target(*t.view, {0, 0, 0, 0});
    draw_fullscreen(shader(ShaderStage::pixel, "float4 main() : SV_Target { return 1; }"));
    // Rows are listed from the top, four pixels each, so the lit ones are 1 * 4 + 1 = 5 and 6. A
    // rectangle counted from the bottom would light the first row instead.
    const std::vector<std::uint32_t> expected = {0, 0, 0, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0};
    EXPECT_EQ(read(*t.texture), expected);
}

TEST_F(StateTest, SamplerAddressModesAndBorderColour)
{
    const std::uint32_t texels[2] = {rgba(255, 0, 0, 255), rgba(0, 255, 0, 255)};
    TextureDesc d;
    d.width = 2;
    d.height = 1;
    d.format = Format::r8g8b8a8_unorm;
    d.usage = Usage::immutable;
    d.bind_flags = bind::shader_resource;
    // Two texels of four bytes make a row of 8 bytes.
    InitialData initial{texels, 8, 8};
    auto image = texture(d, std::span(&initial, 1));
    std::shared_ptr<ShaderView> view;
    ASSERT_EQ(device->create_shader_view(image, nullptr, view), result::ok);
    // The coordinate 1.25 lies outside the image. Wrap takes it to 0.25, the red texel; mirror
    // folds it to 0.75, the green one; clamp and mirror_once stop at the right edge, green as
    // well.
    auto ps = shader(ShaderStage::pixel, R"(
Texture2D image : register(t0); SamplerState s : register(s0);
float4 main() : SV_Target { return image.Sample(s, float2(1.25, 0.5)); })");
    struct Case {
        AddressMode mode;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {AddressMode::wrap, texels[0]},   {AddressMode::clamp, texels[1]},       {AddressMode::mirror, texels[1]},
        {AddressMode::border, rgba(0, 0, 255, 255)}, {AddressMode::mirror_once, texels[1]},
    };
    Target t = target(1, 1);
    bind_target(t);
    context->set_shader_views(ShaderStage::pixel, 0, std::span(&view, 1));
    for (const Case& c : cases) {
        SamplerDesc s;
        // Point filtering returns one texel unmixed, so the results can be compared exactly.
        s.filter = Filter::min_mag_mip_point;
        s.address_u = s.address_v = s.address_w = c.mode;
        // Blue occurs in neither texel, so it can only have come from the border.
        s.border_colour = {0, 0, 1, 1};
        std::shared_ptr<SamplerState> sampler;
        ASSERT_EQ(device->create_sampler_state(s, sampler), result::ok);
        context->set_samplers(ShaderStage::pixel, 0, std::span(&sampler, 1));
        draw_fullscreen(ps);
        EXPECT_EQ(read(*t.texture)[0], c.expected) << "mode " << static_cast<int>(c.mode);
    }
}

TEST_F(StateTest, LinearAndAnisotropicSamplersFilter)
{
    const std::uint32_t texels[2] = {rgba(0, 0, 0, 255), rgba(255, 255, 255, 255)};
    TextureDesc d;
    d.width = 2;
    d.height = 1;
    d.format = Format::r8g8b8a8_unorm;
    d.usage = Usage::immutable;
    d.bind_flags = bind::shader_resource;
    InitialData initial{texels, 8, 8};
    auto image = texture(d, std::span(&initial, 1));
    std::shared_ptr<ShaderView> view;
    ASSERT_EQ(device->create_shader_view(image, nullptr, view), result::ok);
    Target t = target(1, 1);
    bind_target(t);
    context->set_shader_views(ShaderStage::pixel, 0, std::span(&view, 1));
    // The coordinate 0.5 is midway between the texel centres at 0.25 and 0.75, so a filtering
    // sampler returns half black and half white, about 128. Point sampling would give 0 or 255.
    auto ps = shader(ShaderStage::pixel, R"(
Texture2D image : register(t0); SamplerState s : register(s0);
float4 main() : SV_Target { return image.SampleLevel(s, float2(0.5, 0.5), 0); })");
    for (Filter f : {Filter::min_mag_linear_mip_point, Filter::anisotropic}) {
        SamplerDesc s;
        s.filter = f;
        s.max_anisotropy = 16;
        std::shared_ptr<SamplerState> sampler;
        ASSERT_EQ(device->create_sampler_state(s, sampler), result::ok);
        context->set_samplers(ShaderStage::pixel, 0, std::span(&sampler, 1));
        draw_fullscreen(ps);
        EXPECT_NEAR(static_cast<int>(read(*t.texture)[0] & 0xFF), 128, 2);
    }
    // Sixteen is the highest anisotropy accepted, so 17 must be refused and the output pointer
    // left empty.
    SamplerDesc bad;
    bad.filter = Filter::anisotropic;
    bad.max_anisotropy = 17;
    std::shared_ptr<SamplerState> refused;
    EXPECT_EQ(device->create_sampler_state(bad, refused), result::invalid_argument);
    EXPECT_FALSE(refused);
    forget_problems();
}

TEST_F(StateTest, DepthBiasPushesWrittenDepth)
{
    TextureDesc d;
    d.width = d.height = 2;
    d.format = Format::d16_unorm;
    d.bind_flags = bind::depth_stencil;
    auto depth = texture(d);
    std::shared_ptr<DepthStencilView> dsv;
    // The texture's format is already a depth format, so the view needs no description, unlike the
    // typeless one in make_depth.
    ASSERT_EQ(device->create_depth_stencil_view(depth, nullptr, dsv), result::ok);
    Target t = target(2, 2);
    bind_target(t, dsv);
    DepthStencilDesc ds;
    // The depth texture is neither filled nor cleared in this test. A comparison that always
    // passes keeps the result independent of what it held.
    ds.depth_func = Comparison::always;
    std::shared_ptr<DepthStencilState> always;
    ASSERT_EQ(device->create_depth_stencil_state(ds, always), result::ok);
    context->set_depth_stencil_state(always, 0);
    RasterizerDesc r;
    r.depth_bias = 1000;
    std::shared_ptr<RasterizerState> biased;
    ASSERT_EQ(device->create_rasterizer_state(r, biased), result::ok);
    context->set_rasterizer_state(biased);
    // Depth 0.5 is 32767.5 steps of 65535, close to 0x8000, and the bias should raise it to about
    // 33768.
    draw_constant({{1, 1, 1, 1}, {0.5f, 0, 0, 0}});
    // One unit is the smallest step of the 16-bit format.
    EXPECT_NEAR(static_cast<double>(read(*depth)[0]), 0x8000 + 1000, 2);
}

TEST_F(StateTest, PointsAndLinesCoverTheirPixels)
{
    // Halving and subtracting one maps 0..4 to -1..1, and the last factor flips y because clip
    // space points up: (1.5, 0.5) becomes (-0.25, 0.75). The constant block is declared but not
    // read, so only the pixel stage needs the buffer.
    auto vs = shader(ShaderStage::vertex, R"(
cbuffer Colour : register(b0) { float4 colour; float4 depth; };
float4 main(uint id : SV_VertexID) : SV_Position {
    // Pixel centres (1.5, 0.5), (0.5, 2.5) and (3.5, 2.5) of a 4 x 4 target.
    float2 centres[3] = { float2(1.5, 0.5), float2(0.5, 2.5), float2(3.5, 2.5) };
    return float4(centres[id] / 2 - 1, 0, 1) * float4(1, -1, 1, 1);
})");
    Target t = target(4, 4);
    bind_target(t);
    struct Case {
        Topology topology;
        std::uint32_t count, first;
        std::vector<std::uint32_t> lit;
    };
    // Pixels are numbered row by row, four to a row, so the point at (1.5, 0.5) is pixel 1. The
    // lines start at vertex 1 and run along row 2 from pixel 8 towards 11; the pixel holding the
    // end point is left out, so 8, 9 and 10 are lit. This needs vertex ids that begin at the first
    // vertex given.
    const Case cases[] = {
        {Topology::point_list, 1, 0, {1}},
        {Topology::line_list, 2, 1, {8, 9, 10}},
        {Topology::line_strip, 2, 1, {8, 9, 10}},
    };
    for (const Case& c : cases) {
        context->clear_render_target(*t.view, {0, 0, 0, 0});
        Drawn values{{1, 1, 1, 1}, {0, 0, 0, 0}};
        auto cb = constants(&values, sizeof values);
        context->set_constant_buffers(ShaderStage::pixel, 0, std::span(&cb, 1));
        context->set_input_layout(nullptr);
        context->set_topology(c.topology);
        context->set_shader(ShaderStage::vertex, vs);
        context->set_shader(ShaderStage::pixel, pixel);
        context->draw(c.count, c.first);
        auto out = read(*t.texture);
        // All sixteen pixels are compared, so a stray one fails as surely as a missing one.
        for (std::uint32_t i = 0; i < 16; ++i) {
            bool lit = std::find(c.lit.begin(), c.lit.end(), i) != c.lit.end();
            EXPECT_EQ(out[i], lit ? 0xFFFFFFFFu : 0u) << "topology " << static_cast<int>(c.topology) << " pixel " << i;
        }
    }
}

} // namespace
} // namespace qorn::test
