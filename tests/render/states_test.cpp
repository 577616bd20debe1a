// NV097 register values turned into state descriptions and cached state objects: blend
// factors and equations, rasterizer keys, sampler keys, and the pipeline cache's identities.
#include "draw_fixture.h"

#include "render/states.h"

#include <bit>
#include <cmath>
#include <limits>

namespace qorn::test {
namespace {

SamplerKey sampler(std::uint32_t address, std::uint32_t filter, bool magnification_linear = false,
                   std::uint32_t control = 0x3FFC0)
{
    // The key's order differs from the parameter order: the filter word is key[3]. The border
    // colour is ARGB, half-transparent red. The default control 0x3FFC0 fills the 12-bit maximum
    // level and leaves the minimum at 0.
    return {address, 0x80FF0000, magnification_linear, filter, control};
}

TEST(SamplerStates, FiltersAnisotropyAndLevelsFollowTheStageWords)
{
    // In the filter word, bits 16 to 23 choose minification and the top byte magnification, so
    // 0x01040000 is min 4, mag 1. The global anisotropy replaces linear filtering but not point
    // sampling, as the row with 16 shows. With the setting at 0 the stage's own control bits
    // count: 0x30 holds 3, which gives 2^3 = 8.
    struct Case {
        std::uint32_t anisotropy;
        SamplerKey key;
        gpu::Filter filter;
        std::uint32_t max_anisotropy;
    } cases[] = {
        {0, sampler(0x30303, 0, true), gpu::Filter::min_mag_mip_linear, 1},
        {4, sampler(0x30303, 0, true), gpu::Filter::anisotropic, 4},
        {16, sampler(0x30303, 0x01030000), gpu::Filter::min_mag_mip_point, 1},
        {0, sampler(0x30303, 0x02020000, false, 0x3FFC0 | 0x30), gpu::Filter::anisotropic, 8},
        {0, sampler(0x30303, 0x04074000), gpu::Filter::min_mag_linear_mip_point, 1},
        {0, sampler(0x30303, 0x01040000), gpu::Filter::min_linear_mag_mip_point, 1},
    };
    for (const Case& c : cases) {
        gpu::SamplerDesc desc = sampler_description(c.anisotropy, c.key);
        EXPECT_EQ(desc.filter, c.filter) << std::hex << c.key[3];
        EXPECT_EQ(desc.max_anisotropy, c.max_anisotropy) << std::hex << c.key[3];
    }
    // Without mipmapping only the base level is sampled, whatever the control word says.
    gpu::SamplerDesc flat = sampler_description(0, sampler(0x30303, 0x02020000, false, 0x12345678));
    // Minification mode 2 uses no mip levels, so the level limits in the control word are ignored.
    EXPECT_EQ(flat.min_lod, 0.0f);
    EXPECT_EQ(flat.max_lod, 0.0f);
    // The low 13 bits are a signed bias with 8 fractional bits: 0x1FFF is -1, or -1/256. The
    // largest positive value, 0x0FFF, would be 4095/256 = 15.996 and is limited to 15.99.
    EXPECT_EQ(sampler_description(0, sampler(0x30303, 0x01061FFF)).mip_lod_bias, -1.0f / 256);
    EXPECT_EQ(sampler_description(0, sampler(0x30303, 0x01060FFF)).mip_lod_bias, 15.99f);
    // Levels also have 8 fractional bits: 0x180 / 256 = 1.5 and 0x280 / 256 = 2.5. In the address
    // word the lowest byte is u, so 0x10203 means u = 3, v = 2, w = 1.
    gpu::SamplerDesc levels = sampler_description(0, sampler(0x10203, 0x01060000, false, (0x180u << 18) | (0x280u << 6)));
    EXPECT_EQ(levels.min_lod, 1.5f);
    EXPECT_EQ(levels.max_lod, 2.5f);
    EXPECT_EQ(levels.address_u, gpu::AddressMode::clamp);
    EXPECT_EQ(levels.address_v, gpu::AddressMode::mirror);
    EXPECT_EQ(levels.address_w, gpu::AddressMode::wrap);
    EXPECT_EQ(levels.border_colour, (std::array<float, 4>{1, 0, 0, 128 / 255.0f}));
    // One word has a bad mode in u (5), the other in v (0), so both fields have to be checked.
    for (std::uint32_t address : {0x30305u, 0x30003u})
        EXPECT_EQ(error_of([&] { sampler_description(0, sampler(address, 0x01010000)); }),
                  "Unsupported texture address mode");
}

TEST(RasterizerStates, CullAndOffsetFollowTheRasterKey)
{
    // The key stores the floats as raw 32-bit words, with the factor ahead of the units, the
    // reverse of this helper's parameters.
    auto key = [](std::uint32_t cull, std::uint32_t face, float units, float factor = 1.5f) {
        return RasterKey{cull, face, 0, 1, 1, std::bit_cast<std::uint32_t>(factor), std::bit_cast<std::uint32_t>(units)};
    };
    // With culling off, the face value 0 is accepted although it names no face.
    EXPECT_EQ(rasterizer_description(1, key(0, 0, 0)).cull, gpu::CullMode::none);
    EXPECT_EQ(rasterizer_description(1, key(1, 0x404, 0)).cull, gpu::CullMode::front);
    // The offset is cut toward zero: 3.9 becomes 3 and -3.9 becomes -3, where rounding down would
    // give -4.
    EXPECT_EQ(rasterizer_description(4, key(1, 0x405, 3.9f)).depth_bias, 3);
    EXPECT_TRUE(rasterizer_description(4, key(1, 0x405, 3.9f)).multisample_enable);
    EXPECT_EQ(rasterizer_description(1, key(1, 0x405, -3.9f)).depth_bias, -3);
    EXPECT_EQ(error_of([&] { rasterizer_description(1, key(1, 0x406, 0)); }), "Unsupported cull face");
    EXPECT_EQ(error_of([&] { rasterizer_description(1, key(1, 0x405, 0, std::numeric_limits<float>::infinity())); }),
              "Invalid polygon offset");
    // 3e9 is finite but exceeds the largest 32-bit signed integer, 2147483647, so it cannot become
    // a depth bias.
    EXPECT_EQ(error_of([&] { rasterizer_description(1, key(1, 0x405, 3e9f)); }), "Invalid polygon offset");
    EXPECT_EQ(error_of([&] { translate_blend_factor(0x8001); }), "Unsupported blend factor: 0x00008001");
}

TEST_F(DrawTest, PipelinesAreCachedByTheirStateAlone)
{
    DrawState state = colour_state(8, 8);
    PixelIds first{}, second{};
    translate_pixel_state(*renderer, state, first);
    std::uint64_t misses = renderer->status.state_cache_misses;
    // These three values may differ from draw to draw without needing another state object. If one
    // of them entered a key, the ids would differ or the miss counter would rise.
    DrawState other = state;
    other.stencil_reference = 9;
    other.alpha_reference = 3;
    other.texture_ids[2] = 5;
    translate_pixel_state(*renderer, other, second);
    EXPECT_EQ(first, second);
    EXPECT_EQ(renderer->status.state_cache_misses, misses);

    struct Case {
        void (*change)(DrawState&);
        const char* error;
    } cases[] = {
        {[](DrawState& s) { s.colour_write_mask = 0x02000000; }, "Invalid NV097 color write mask"},
        {[](DrawState& s) { s.blend_equation = 0x8009; }, "Unsupported blend equation"},
        {[](DrawState& s) { s.stencil_function = 0x208; }, "Invalid depth comparison function"},
        {[](DrawState& s) { s.stencil_operations[1] = 0x1E04; }, "Unsupported stencil operation"},
        {[](DrawState& s) { s.stencil_write_mask = 0x100; }, "Stencil masks must fit eight bits"},
        {[](DrawState& s) {
             s.stage_programs[0] = 1;
             s.filters[0] = 0x04070000;
         },
         "Unsupported texture filter at stage 0: 0x04070000 (min 7, mag 4, shader 1)"},
    };
    for (const Case& c : cases) {
        // Each case starts from a copy of the valid state, so its single bad field alone causes
        // the error.
        DrawState s = state;
        c.change(s);
        PixelIds ids{};
        EXPECT_EQ(error_of([&] { translate_pixel_state(*renderer, s, ids); }), c.error);
    }
    DrawState reverse = state;
    reverse.blend_equation = 0x800B;
    // 0x300 is the source colour factor. The alpha channel cannot blend with a colour factor, so
    // its alpha counterpart is expected there.
    reverse.blend_source_factor = 0x300;
    PixelIds ids{};
    translate_pixel_state(*renderer, reverse, ids);
    // Ids count from 1, so the cache position is the id minus 1.
    const gpu::BlendDesc& blend = renderer->blend_cache.states.at(ids[0] - 1)->desc();
    EXPECT_EQ(blend.target.blend_op, gpu::BlendOp::rev_subtract);
    EXPECT_EQ(blend.target.src_blend_alpha, gpu::BlendFactor::src_alpha);
    DrawState masked = state;
    // The mask has one byte per channel, holding 0 or 1, with blue lowest and alpha highest. This
    // is why 0x02000000 was refused above.
    masked.colour_write_mask = 0x01000001;
    translate_pixel_state(*renderer, masked, ids);
    EXPECT_EQ(renderer->blend_cache.states.at(ids[0] - 1)->desc().target.write_mask,
              gpu::colour_write::blue | gpu::colour_write::alpha);
    begin_frame(*renderer, 0, 1.0f, false);
    // The state was translated at the start of the test, yet the call is refused within a frame
    // even though everything it needs is cached.
    EXPECT_EQ(error_of([&] { translate_pixel_state(*renderer, state, ids); }), "Prepare pipelines before frame submission");
    end_frame(*renderer);
}

TEST_F(DrawTest, AnisotropyChangesRebuildSamplersUnderTheirIndices)
{
    DrawState state = texture_state(8, 8, 0);
    // Min 6 and mag 2 filter linearly, so the anisotropy setting applies to this sampler.
    state.filters[0] = 0x02060000;
    PixelIds ids{};
    translate_pixel_state(*renderer, state, ids);
    const gpu::SamplerState* before = renderer->sampler_cache.states.at(ids[3] - 1).get();
    apply_graphics_settings(*renderer, 1, 0, 8, false, false, false);
    // The rebuilt sampler takes the old one's position, so ids handed out before the change stay
    // usable without translating the state again.
    const auto& after = renderer->sampler_cache.states.at(ids[3] - 1);
    EXPECT_NE(after.get(), before);
    EXPECT_EQ(after->desc().filter, gpu::Filter::anisotropic);
    EXPECT_EQ(after->desc().max_anisotropy, 8u);
}

TEST(Readback, SixteenBitTexelsWidenToEightBitChannels)
{
    // Full channels must reach 255, where shifting five bits up would stop at 248. The smallest
    // blue step, 1 of 31, becomes 8. The format has no alpha, so 255 is filled in.
    struct Case {
        std::uint16_t texel;
        std::array<std::uint8_t, 4> rgba;
    } cases[] = {{0xFFFF, {255, 255, 255, 255}}, {0xF800, {255, 0, 0, 255}}, {0x07E0, {0, 255, 0, 255}},
                 {0x0001, {0, 0, 8, 255}},       {0x0000, {0, 0, 0, 255}}};
    for (const Case& c : cases)
        EXPECT_EQ(expand_565(c.texel), c.rgba) << std::hex << c.texel;
}

} // namespace
} // namespace qorn::test
