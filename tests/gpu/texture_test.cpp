// Textured drawing of every stored format the renderer uploads, read back after point
// sampling into an RGBA8 target; cubes and volumes by the face or slice they select.
#include "gpu_fixture.h"

#include <SDL3/SDL.h>

#include <cstring>

namespace qorn::test {
namespace {

using namespace host::gpu;

// Row 0 differs from the other three rows, so an image read upside down or with swapped channels
// fails. The bytes are packed without padding, since the test takes the pitch from
// format_row_pitch for a width of 4.
struct FormatCase {
    const char* name;
    Format format;
    std::vector<std::uint8_t> bytes; // a 4 x 4 image (one block for the compressed formats)
    std::uint32_t top_row;           // expected RGBA8 of row 0
    std::uint32_t other_rows;        // expected RGBA8 of rows 1 to 3
};

// Works on bytes, not on texels: a two-byte texel repeated 12 times gives 24 bytes. A count of
// zero gives an empty vector.
std::vector<std::uint8_t> repeat(std::vector<std::uint8_t> texel, std::size_t count)
{
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < count; ++i)
        out.insert(out.end(), texel.begin(), texel.end());
    return out;
}

// Four texels of the top colour and twelve of the other make the 16 texels of a 4 x 4 image. Both
// texels must have the byte size of the format, or the rows shift against the pitch.
std::vector<std::uint8_t> rows(std::vector<std::uint8_t> top, std::vector<std::uint8_t> rest)
{
    auto out = repeat(top, 4);
    auto tail = repeat(rest, 12);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// Colour block: red (0xF800) and blue (0x001F) end points; row 0 takes index 1.
const std::vector<std::uint8_t> colour_block{0x00, 0xF8, 0x1F, 0x00, 0x55, 0x00, 0x00, 0x00};

std::vector<FormatCase> format_cases()
{
    std::vector<FormatCase> cases;
    cases.push_back({"r8g8b8a8", Format::r8g8b8a8_unorm, rows({10, 20, 30, 40}, {1, 2, 3, 4}), rgba(10, 20, 30, 40), rgba(1, 2, 3, 4)});
    // Blue is stored first, so the bytes 30, 20, 10 have to come back as red 10, green 20, blue
    // 30.
    cases.push_back({"b8g8r8a8", Format::b8g8r8a8_unorm, rows({30, 20, 10, 40}, {3, 2, 1, 4}), rgba(10, 20, 30, 40), rgba(1, 2, 3, 4)});
    // The fourth byte is unused in this format. It is set to 7 and 0 here, and alpha must read as
    // 255 in both cases.
    cases.push_back({"b8g8r8x8", Format::b8g8r8x8_unorm, rows({30, 20, 10, 7}, {3, 2, 1, 0}), rgba(10, 20, 30, 255), rgba(1, 2, 3, 255)});
    // Red 31, green 0, blue 0; then red 0, green 63, blue 31.
    cases.push_back({"b5g6r5", Format::b5g6r5_unorm, rows({0x00, 0xF8}, {0xFF, 0x07}), rgba(255, 0, 0, 255), rgba(0, 255, 255, 255)});
    // Alpha 15, red 8, green 4, blue 0; then alpha 0, red 0, green 0, blue 15.
    cases.push_back({"b4g4r4a4", Format::b4g4r4a4_unorm, rows({0x40, 0xF8}, {0x0F, 0x00}), rgba(136, 68, 0, 255), rgba(0, 0, 255, 0)});
    // The first end point is the larger number, which selects the opaque four-colour mode. Index
    // byte 0x55 is 01 01 01 01 in binary, so all four texels of row 0 take the second end point,
    // blue; the zero bytes after it give red.
    cases.push_back({"bc1", Format::bc1_unorm, colour_block, rgba(0, 0, 255, 255), rgba(255, 0, 0, 255)});
    // End points in ascending order select the three-colour mode, where index 3 is transparent black.
    cases.push_back({"bc1 transparent", Format::bc1_unorm, {0x1F, 0x00, 0x00, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF}, 0, 0});
    // Alpha is stored as four bits per texel, two bytes per row. 8 expands to 8 * 17 = 136 for row
    // 0, and 3 to 3 * 17 = 51 for the others.
    std::vector<std::uint8_t> bc2{0x88, 0x88, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33};
    // The eight alpha bytes come before the eight colour bytes in a block; the order of the insert
    // matters.
    bc2.insert(bc2.end(), colour_block.begin(), colour_block.end());
    cases.push_back({"bc2", Format::bc2_unorm, bc2, rgba(0, 0, 255, 136), rgba(255, 0, 0, 51)});
    // Alpha end points 200 and 100; row 0 takes index 1.
    std::vector<std::uint8_t> bc3{200, 100, 0x49, 0x02, 0x00, 0x00, 0x00, 0x00};
    // The index bytes 0x49 0x02 read as 0x0249, four 3-bit indices of 1, so row 0 gets alpha 100.
    // The remaining indices are 0 and give 200.
    bc3.insert(bc3.end(), colour_block.begin(), colour_block.end());
    cases.push_back({"bc3", Format::bc3_unorm, bc3, rgba(0, 0, 255, 100), rgba(255, 0, 0, 200)});
    // Half floats 0.5, 0.25, 1, 0.
    cases.push_back({"r16g16b16a16 float", Format::r16g16b16a16_float,
                     rows({0x00, 0x38, 0x00, 0x34, 0x00, 0x3C, 0x00, 0x00}, {0, 0, 0, 0, 0, 0, 0x00, 0x3C}),
                     rgba(128, 64, 255, 0), rgba(0, 0, 0, 255)});
    return cases;
}

// Compares channel by channel from the lowest byte up and allows a difference of 1, because
// rounding may differ between drivers: a half float of 0.5 is 127.5 on the 0 to 255 scale and may
// be stored as 127 or 128.
void expect_texel(std::uint32_t actual, std::uint32_t expected, const char* where)
{
    for (int shift = 0; shift < 32; shift += 8)
        EXPECT_NEAR(static_cast<int>((actual >> shift) & 0xFF), static_cast<int>((expected >> shift) & 0xFF), 1)
            << where << " channel " << shift / 8 << " of " << std::hex << actual;
}

// Adds a point sampler and a single-image draw to the GPU fixture. Point filtering returns stored
// texels without blending, so the tests can compare exact colours.
class TexturedDraw : public GpuTest {
protected:
    void SetUp() override
    {
        // The base has to run first, since the sampler below is created on its device.
        GpuTest::SetUp();
        SamplerDesc s;
        s.filter = Filter::min_mag_mip_point;
        ASSERT_EQ(device->create_sampler_state(s, point), result::ok);
    }
    // Binds the whole image at t0 and the point sampler at s0, draws over a new target and returns
    // its pixels row by row. A shader passed in must use these registers. The default size gives
    // one pixel for each texel of a 4 x 4 image.
    std::vector<std::uint32_t> draw_with(const std::shared_ptr<Texture>& image, std::string_view pixel_shader,
                                         std::uint32_t width = 4, std::uint32_t height = 4)
    {
        std::shared_ptr<ShaderView> view;
        // An expectation and not an assertion: the fatal kind returns without a value, which this
        // function cannot do.
        EXPECT_EQ(device->create_shader_view(image, nullptr, view), result::ok);
        Target t = target(width, height);
        bind_target(t);
        context->set_shader_views(ShaderStage::pixel, 0, std::span(&view, 1));
        context->set_samplers(ShaderStage::pixel, 0, std::span(&point, 1));
        draw_fullscreen(shader(ShaderStage::pixel, pixel_shader));
        return read(*t.texture);
    }
    std::shared_ptr<SamplerState> point;
};

TEST_F(TexturedDraw, EveryFormatSamplesWithItsChannelsAndRowsInPlace)
{
    for (const FormatCase& c : format_cases()) {
        SCOPED_TRACE(c.name);
        TextureDesc d;
        d.width = 4;
        d.height = 4;
        d.format = c.format;
        d.usage = Usage::immutable;
        d.bind_flags = bind::shader_resource;
        // The data is tightly packed, and the slice pitch can stay 0 because there is only one
        // slice. The bytes belong to the case, which outlives the call.
        InitialData initial{c.bytes.data(), format_row_pitch(c.format, 4), 0};
        auto image = texture(d, std::span(&initial, 1));
        ASSERT_TRUE(image);
        // SV_Position lies at pixel centres, so p.xy / 4 runs through 0.125, 0.375, 0.625 and
        // 0.875, the centres of the four texels. Point sampling therefore never has to decide on
        // an edge.
        auto out = draw_with(image, R"(
Texture2D image : register(t0); SamplerState s : register(s0);
float4 main(float4 p : SV_Position) : SV_Target { return image.Sample(s, p.xy / 4); })");
        for (std::uint32_t i = 0; i < 16; ++i)
            expect_texel(out[i], i < 4 ? c.top_row : c.other_rows, c.name);
    }
}

TEST_F(TexturedDraw, RowPitchWiderThanTheRowIsHonoured)
{
    // Two rows of 3 RGBA8 texels, each row padded to 16 bytes.
    std::vector<std::uint8_t> padded(32, 0xEE);
    // Each row fills 12 of its 16 bytes; bytes 12 to 15 keep the 0xEE filler, which must not show
    // up in the result.
    for (int x = 0; x < 3; ++x) {
        std::memcpy(&padded[x * 4], "\x10\x20\x30\xFF", 4);
        std::memcpy(&padded[16 + x * 4], "\x40\x50\x60\xFF", 4);
    }
    TextureDesc d;
    d.width = 3;
    d.height = 2;
    d.format = Format::r8g8b8a8_unorm;
    d.bind_flags = bind::shader_resource;
    auto image = texture(d);
    // The texture keeps its default usage so that it can be written after creation. The last two
    // arguments are the row pitch of 16 and the 32 bytes of the whole image; the null box covers
    // all of it.
    context->update_subresource(*image, 0, nullptr, padded.data(), 16, 32);
    auto out = draw_with(image, R"(
Texture2D image : register(t0);
float4 main(float4 p : SV_Position) : SV_Target { return image.Load(int3(p.xy, 0)); })", 3, 2);
    // Pixel 2 ends row 0 and pixel 3 begins row 1. If the pitch were taken as 12 bytes, row 1
    // would start in the filler and pixel 3 would read 0xEE in each channel.
    EXPECT_EQ(out[2], rgba(0x10, 0x20, 0x30, 0xFF));
    EXPECT_EQ(out[3], rgba(0x40, 0x50, 0x60, 0xFF));
}

TEST_F(TexturedDraw, CubeFacesFollowTheOriginalFaceOrder)
{
    // Faces +X, -X, +Y, -Y, +Z, -Z, one colour each.
    const std::uint32_t colours[6] = {rgba(255, 0, 0, 255), rgba(0, 255, 0, 255), rgba(0, 0, 255, 255),
                                      rgba(255, 255, 0, 255), rgba(0, 255, 255, 255), rgba(255, 0, 255, 255)};
    // The initial data below only points into these vectors, so they have to stay alive and
    // unchanged until the texture is created.
    std::vector<std::uint32_t> faces[6];
    InitialData initial[6];
    for (int f = 0; f < 6; ++f) {
        faces[f].assign(4, colours[f]);
        // Two texels of four bytes make a row of 8, and two rows make a face of 16.
        initial[f] = {faces[f].data(), 8, 16};
    }
    TextureDesc d;
    d.width = d.height = 2;
    d.array_size = 6;
    d.cube = true;
    d.format = Format::r8g8b8a8_unorm;
    d.usage = Usage::immutable;
    d.bind_flags = bind::shader_resource;
    auto cube = texture(d, initial);
    // One pixel per face: pixel 2 has p.x = 2.5, which truncates to 2 and picks +Y, so it must
    // show the third colour. The min keeps the index inside the array.
    auto out = draw_with(cube, R"(
TextureCube image : register(t0); SamplerState s : register(s0);
float4 main(float4 p : SV_Position) : SV_Target {
    float3 directions[6] = { float3(1, 0, 0), float3(-1, 0, 0), float3(0, 1, 0),
                             float3(0, -1, 0), float3(0, 0, 1), float3(0, 0, -1) };
    return image.Sample(s, directions[min(uint(p.x), 5u)]);
})", 6, 1);
    for (int f = 0; f < 6; ++f)
        EXPECT_EQ(out[f], colours[f]) << "face " << f;
}

TEST_F(TexturedDraw, CubeFaceRowZeroIsTheTopOfTheFace)
{
    // Face +Z: row 0 red, row 1 green. Looking along +Z, up (+Y) is the top of the face.
    std::vector<std::uint32_t> faces[6];
    InitialData initial[6];
    for (int f = 0; f < 6; ++f) {
        faces[f] = {0, 0, 0, 0};
        // Index 4 is +Z. The other faces stay transparent black, so sampling the wrong face gives
        // 0 and not a plausible colour.
        if (f == 4)
            faces[f] = {rgba(255, 0, 0, 255), rgba(255, 0, 0, 255), rgba(0, 255, 0, 255), rgba(0, 255, 0, 255)};
        initial[f] = {faces[f].data(), 8, 16};
    }
    TextureDesc d;
    d.width = d.height = 2;
    d.array_size = 6;
    d.cube = true;
    d.format = Format::r8g8b8a8_unorm;
    d.usage = Usage::immutable;
    d.bind_flags = bind::shader_resource;
    auto cube = texture(d, initial);
    // On +Z the vertical coordinate is (1 - y / z) / 2. Pixel 0 has y = 0.5 and lands at 0.25 in
    // row 0; pixel 1 has y = -0.5 and lands at 0.75 in row 1. With x = 0 the sample falls between
    // the two columns, which does not matter as both hold the same colour.
    auto out = draw_with(cube, R"(
TextureCube image : register(t0); SamplerState s : register(s0);
float4 main(float4 p : SV_Position) : SV_Target { return image.Sample(s, float3(0, p.x < 1 ? 0.5 : -0.5, 1)); })", 2, 1);
    EXPECT_EQ(out[0], rgba(255, 0, 0, 255));
    EXPECT_EQ(out[1], rgba(0, 255, 0, 255));
}

TEST_F(TexturedDraw, VolumeSlicesAreSelectedByW)
{
    const std::uint32_t slices[2] = {rgba(10, 0, 0, 255), rgba(0, 20, 0, 255)};
    TextureDesc d;
    d.dimension = TextureDimension::texture3d;
    d.width = d.height = 1;
    d.depth = 2;
    d.format = Format::r8g8b8a8_unorm;
    d.usage = Usage::immutable;
    d.bind_flags = bind::shader_resource;
    // One entry covers the whole volume: a 1 x 1 slice is 4 bytes, so the second slice follows 4
    // bytes after the first.
    InitialData initial{slices, 4, 4};
    auto volume = texture(d, std::span(&initial, 1));
    // The pixel centres 0.5 and 1.5 divided by 2 give w = 0.25 and 0.75, the middle of each slice.
    auto out = draw_with(volume, R"(
Texture3D image : register(t0); SamplerState s : register(s0);
float4 main(float4 p : SV_Position) : SV_Target { return image.Sample(s, float3(0.5, 0.5, p.x / 2)); })", 2, 1);
    EXPECT_EQ(out[0], slices[0]);
    EXPECT_EQ(out[1], slices[1]);
}

TEST_F(TexturedDraw, BaseLevelViewIgnoresTheSmallerLevels)
{
    std::vector<std::uint32_t> level0(4, rgba(200, 0, 0, 255)), level1(1, rgba(0, 0, 200, 255));
    // One entry per mip, largest first, each with its own pitch: 8 bytes for the 2 x 2 level and 4
    // for the 1 x 1 level.
    InitialData initial[2] = {{level0.data(), 8, 16}, {level1.data(), 4, 4}};
    TextureDesc d;
    d.width = d.height = 2;
    d.mip_levels = 2;
    d.format = Format::r8g8b8a8_unorm;
    d.usage = Usage::immutable;
    d.bind_flags = bind::shader_resource;
    auto image = texture(d, initial);
    ShaderViewDesc base;
    // Limits the view to one level; the first level keeps its default, so only the 2 x 2 level is
    // visible through it.
    base.mip_count = 1;
    std::shared_ptr<ShaderView> full, first;
    ASSERT_EQ(device->create_shader_view(image, nullptr, full), result::ok);
    ASSERT_EQ(device->create_shader_view(image, &base, first), result::ok);
    Target t = target(2, 1);
    bind_target(t);
    context->set_samplers(ShaderStage::pixel, 0, std::span(&point, 1));
    // The order decides the registers: the full chain goes to t0 and the limited view to t1, as
    // the shader declares them.
    std::shared_ptr<ShaderView> views[2] = {full, first};
    context->set_shader_views(ShaderStage::pixel, 0, views);
    // Both pixels ask for level 1. Through the full view that is the blue level; the limited view
    // has no such level, so the request is clamped to its only one, the red level.
    draw_fullscreen(shader(ShaderStage::pixel, R"(
Texture2D full : register(t0); Texture2D first : register(t1); SamplerState s : register(s0);
float4 main(float4 p : SV_Position) : SV_Target {
    return p.x < 1 ? full.SampleLevel(s, 0.5, 1) : first.SampleLevel(s, 0.5, 1);
})"));
    auto out = read(*t.texture);
    EXPECT_EQ(out[0], rgba(0, 0, 200, 255));
    EXPECT_EQ(out[1], rgba(200, 0, 0, 255));
}

TEST_F(TexturedDraw, GeneratedMipsAverageTheLevelAbove)
{
    // Serves only as a source of solid colour: it is cleared and copied from twice, so each copy
    // has to come before the next clear.
    Target t = target(4, 4);
    context->clear_render_target(*t.view, {1, 1, 1, 1});
    TextureDesc d;
    d.width = d.height = 4;
    // Zero asks for the full chain, which for 4 x 4 is 4, 2 and 1: three levels.
    d.mip_levels = 0;
    d.format = Format::r8g8b8a8_unorm;
    d.bind_flags = bind::shader_resource | bind::render_target;
    d.generate_mips = true;
    auto chain = texture(d);
    ASSERT_EQ(chain->desc().mip_levels, 3u);
    // Left half white, right half black at the top level.
    Box left{0, 0, 0, 2, 4, 1};
    // Box ends are exclusive, so x from 0 to 2 covers columns 0 and 1.
    context->copy_subresource_region(*chain, 0, 0, 0, 0, *t.texture, 0, &left);
    context->clear_render_target(*t.view, {0, 0, 0, 1});
    Box right{2, 0, 0, 4, 4, 1};
    // The same columns are the destination as in the source: x = 2 starts the right half.
    context->copy_subresource_region(*chain, 0, 2, 0, 0, *t.texture, 0, &right);
    std::shared_ptr<ShaderView> view;
    ASSERT_EQ(device->create_shader_view(chain, nullptr, view), result::ok);
    // Comes after both copies, because the lower levels are computed from what the top level holds
    // at this moment.
    context->generate_mips(*view);
    // Each texel of level 1 averages a 2 x 2 square lying wholly in one half, so the colours stay
    // pure: white, black, white, black.
    EXPECT_EQ(read(*chain, 1), (std::vector<std::uint32_t>{0xFFFFFFFF, rgba(0, 0, 0, 255), 0xFFFFFFFF, rgba(0, 0, 0, 255)}));
    // The last level averages two white and two black texels, 127.5, which may be stored as 127 or
    // 128.
    EXPECT_NEAR(static_cast<int>(read(*chain, 2)[0] & 0xFF), 128, 1);
}

} // namespace
} // namespace qorn::test

namespace qorn::test {
namespace {

using namespace host::gpu;

// Level 1 of a 12 x 5 texture is 6 x 2, as the odd height rounds down. The shader divides by 255
// so that the integers come back unchanged in the bytes of the target. No texel data is needed,
// since only sizes are read.
TEST_F(GpuTest, ShadersAskTheSizeOfTheirTextures)
{
    TextureDesc d;
    d.width = 12;
    d.height = 5;
    d.mip_levels = 2;
    d.format = Format::r8g8b8a8_unorm;
    d.bind_flags = bind::shader_resource;
    auto image = texture(d);
    std::shared_ptr<ShaderView> view;
    ASSERT_EQ(device->create_shader_view(image, nullptr, view), result::ok);
    Target t = target(1, 1);
    bind_target(t);
    context->set_shader_views(ShaderStage::pixel, 0, std::span(&view, 1));
    draw_fullscreen(shader(ShaderStage::pixel, R"(
Texture2D image : register(t0);
float4 main() : SV_Target { uint w, h, levels; image.GetDimensions(1, w, h, levels); return float4(w, h, levels, 255) / 255; })"));
    EXPECT_EQ(read(*t.texture)[0], rgba(6, 2, 2, 255));
}

TEST_F(GpuTest, HostDrawingLandsInTheBoundTarget)
{
    Target t = target(2, 2);
    bind_target(t);
    // The clear below goes straight to GL and not through the context, so the bound target has to
    // be the current framebuffer from this call on.
    context->begin_host_drawing();
    // What the overlay's own GL calls do: here a clear of the bound framebuffer.
    auto clear_colour = reinterpret_cast<void (*)(float, float, float, float)>(SDL_GL_GetProcAddress("glClearColor"));
    // Function pointers are looked up at run time through SDL, which needs a current GL context to
    // do so.
    auto clear = reinterpret_cast<void (*)(unsigned)>(SDL_GL_GetProcAddress("glClear"));
    clear_colour(0, 0, 1, 1);
    clear(0x4000); // colour buffer
    EXPECT_EQ(read(*t.texture)[0], rgba(0, 0, 255, 255));
    EXPECT_NE(device->host_context(), nullptr);
    EXPECT_NE(device->host_window(), nullptr);
}

} // namespace
} // namespace qorn::test

namespace qorn::test {
namespace {

using namespace host::gpu;

TEST_F(GpuTest, LoadsOutsideATextureReadZero)
{
    // All texels are white, so a load that clamped or wrapped to the inside would return
    // 0xFFFFFFFF and not 0.
    std::vector<std::uint32_t> texels(4, 0xFFFFFFFF);
    TextureDesc d;
    d.width = d.height = 2;
    d.format = Format::r8g8b8a8_unorm;
    d.usage = Usage::immutable;
    d.bind_flags = bind::shader_resource;
    InitialData initial{texels.data(), 8, 16};
    auto image = texture(d, std::span(&initial, 1));
    std::shared_ptr<ShaderView> view;
    ASSERT_EQ(device->create_shader_view(image, nullptr, view), result::ok);
    Target t = target(4, 1);
    bind_target(t);
    context->set_shader_views(ShaderStage::pixel, 0, std::span(&view, 1));
    // Only (1, 1) is inside. The others are one column past the width, one row above the top, and
    // far out in both directions. The expected zero includes alpha.
    draw_fullscreen(shader(ShaderStage::pixel, R"(
Texture2D image : register(t0);
float4 main(float4 p : SV_Position) : SV_Target {
    int2 at[4] = { int2(1, 1), int2(2, 0), int2(0, -1), int2(7, 9) };
    return image.Load(int3(at[uint(p.x)], 0));
})"));
    EXPECT_EQ(read(*t.texture), (std::vector<std::uint32_t>{0xFFFFFFFF, 0, 0, 0}));
}

} // namespace
} // namespace qorn::test
