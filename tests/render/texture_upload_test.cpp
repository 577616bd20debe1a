// Guest textures uploaded and sampled back: payload walks and their refusals, the swizzle,
// each format's channel order, block-compressed transparency and the base-level view.
#include "renderer_fixture.h"

#include "render/texture_upload.h"

#include <cstring>
#include <numeric>

namespace qorn::test {
namespace {

// Uploads small guest textures and checks them either by the renderer's texture tables or by
// drawing them over a main target of the same size and comparing texels. This helper builds the
// upload description that the tests then adjust, and the fixture's sampled method does the drawing
// through the device directly, without the draw path. Accepted uploads are checked next to refused
// ones, so the limits are pinned from both sides. Uploading needs a renderer with no open frame.
TextureUpload description(std::uint32_t width, std::uint32_t height, std::uint32_t format,
                          const std::vector<std::uint8_t>& payload, std::uint32_t mips = 1)
{
    TextureUpload u;
    u.width = width;
    u.height = height;
    u.format = format;
    // The description only points into the caller's vector, so that vector must live, and keep its
    // storage, until the upload is done.
    u.payload = payload.data();
    u.payload_size = payload.size();
    u.mip_count = mips;
    return u;
}

class TextureUploadTest : public RendererTest {
protected:
    // The texture drawn over the whole main target with point sampling, read back.
    std::vector<std::uint32_t> sampled(std::uint32_t index, std::uint32_t width, std::uint32_t height)
    {
        // The target is made the size of the texture, so one pixel shows one texel and the result
        // can be compared index by index.
        resize_main_target(*renderer, width, height);
        gpu::Device& device = *renderer->device;
        gpu::Context& c = *renderer->context;
        std::shared_ptr<gpu::Shader> vertex, pixel;
        EXPECT_EQ(device.create_shader(gpu::ShaderStage::vertex, shader_binary(ShaderKind::fullscreen_vertex, nullptr).bytecode.span(), vertex), gpu::result::ok);
        EXPECT_EQ(device.create_shader(gpu::ShaderStage::pixel, shader_binary(ShaderKind::image_pixel, nullptr).bytecode.span(), pixel), gpu::result::ok);
        gpu::SamplerDesc point;
        point.filter = gpu::Filter::min_mag_mip_point;
        std::shared_ptr<gpu::SamplerState> sampler;
        EXPECT_EQ(device.create_sampler_state(point, sampler), gpu::result::ok);
        gpu::RasterizerDesc raster;
        raster.cull = gpu::CullMode::none;
        std::shared_ptr<gpu::RasterizerState> rasterizer;
        EXPECT_EQ(device.create_rasterizer_state(raster, rasterizer), gpu::result::ok);
        gpu::DepthStencilDesc no_depth;
        no_depth.depth_enable = false;
        std::shared_ptr<gpu::DepthStencilState> depth;
        EXPECT_EQ(device.create_depth_stencil_state(no_depth, depth), gpu::result::ok);
        bind_current_target(*renderer);
        c.set_rasterizer_state(rasterizer);
        c.set_depth_stencil_state(depth, 0);
        // With no blend state the sampled colour replaces the target, so alpha below 255 comes
        // back as it was sampled.
        c.set_blend_state(nullptr);
        c.set_input_layout(nullptr);
        c.set_topology(gpu::Topology::triangle_list);
        c.set_shader(gpu::ShaderStage::vertex, vertex);
        c.set_shader(gpu::ShaderStage::pixel, pixel);
        std::shared_ptr<gpu::ShaderView> views[] = {renderer->texture_views.at(index)};
        c.set_shader_views(gpu::ShaderStage::pixel, 0, views);
        std::shared_ptr<gpu::SamplerState> samplers[] = {sampler};
        c.set_samplers(gpu::ShaderStage::pixel, 0, samplers);
        // No vertex buffer or input layout is bound: three vertices are enough because the
        // fullscreen vertex shader makes their positions itself.
        c.draw(3, 0);
        // The drawing went around the renderer's own frame path, so the main image has to be
        // marked ready by hand before frame() reads it.
        renderer->main_image_ready = true;
        std::vector<std::uint32_t> texels = frame();
        // Releases the texture and target bindings, so a later call can resize the target or
        // upload again without them still being in use.
        unbind_for_outside_work(*renderer);
        return texels;
    }
};

TEST_F(TextureUploadTest, DescriptionsAreCheckedInOrder)
{
    std::vector<std::uint8_t> bytes(8448);
    // A row passes every check ahead of the one it names. The early rows give only 16 bytes for
    // far larger images and still report the size or format, so the payload is measured last. A
    // pitch of 396 is refused because a row of 100 texels needs 400 bytes.
    struct Case {
        std::uint32_t width, height, format, mips, depth;
        std::int32_t pitch;
        std::uint8_t cube;
        std::size_t size;
        const char* error;
    } cases[] = {
        {4097, 1, 0x12, 1, 1, 0, 0, 16, "Image dimensions must be 1..4096"},
        {256, 256, 0x06, 10, 1, 0, 0, 16, "Invalid texture size or mip count"},
        {2049, 1, 0x06, 1, 2, 0, 0, 16, "Invalid texture size or mip count"},
        {4, 4, 0x13, 1, 1, 0, 0, 16, "Unsupported NV097 texture format: 0x00000013"},
        {6, 8, 0x0C, 1, 1, 0, 0, 16, "BC top-level dimensions must be multiples of four"},
        {6, 8, 0x06, 1, 1, 0, 0, 16, "Swizzled texture dimensions must be powers of two"},
        {100, 10, 0x12, 2, 1, 512, 0, 5120, "An explicit pitch requires a single linear mip"},
        {100, 10, 0x12, 1, 1, 396, 0, 5120, "Texture pitch is shorter than a row"},
        {16, 8, 0x06, 1, 1, 0, 1, 512, "Cubemap faces must be square and two-dimensional"},
        {16, 16, 0x06, 3, 1, 0, 1, 8449, "Texture payload has trailing bytes; specify its full mip count"},
        {16, 16, 0x06, 3, 1, 0, 1, 8384, "Texture payload has trailing bytes; specify its full mip count"},
        {16, 16, 0x06, 3, 1, 0, 1, 8383, "Truncated texture mip payload"},
    };
    // One byte more than the full cube, so the 8449-byte case describes memory that really exists.
    bytes.resize(8449);
    for (const Case& c : cases) {
        TextureUpload u = description(c.width, c.height, c.format, bytes, c.mips);
        u.payload_size = c.size;
        u.depth = c.depth;
        u.pitch = c.pitch;
        u.cube = c.cube;
        EXPECT_EQ(error_of([&] { upload_texture(*renderer, u, false); }), c.error) << c.width << "x" << c.height;
    }
    // What passes the same checks.
    TextureUpload cube = description(16, 16, 0x06, bytes, 3);
    cube.cube = 1;
    // Each face holds 1024 + 256 + 64 = 1344 bytes, padded to 1408, and six of them make 8448.
    // Leaving off the padding of the last face gives 8384, which is refused above as trailing
    // bytes, while 8383 cuts into the last mip.
    cube.payload_size = 8448;
    EXPECT_EQ(renderer->texture_kinds.at(upload_texture(*renderer, cube, false)), 3u);
    TextureUpload linear = description(100, 10, 0x12, bytes);
    linear.pitch = 512;
    linear.payload_size = 5120;
    EXPECT_NO_THROW(upload_texture(*renderer, linear, false));
    // Blocks cover 4 by 4 texels in 8 bytes, so 8 by 8 takes four blocks, or 32 bytes. The 4, 2
    // and 1 texel levels still take one whole block each.
    std::vector<std::uint8_t> bc1(32 + 8 + 8 + 8);
    EXPECT_NO_THROW(upload_texture(*renderer, description(8, 8, 0x0C, bc1, 4), false));
    begin_frame(*renderer, 0, 1.0f, false);
    // The width and format are bad as well, so the message shows that the open frame is checked
    // before the description.
    EXPECT_EQ(error_of([&] { upload_texture(*renderer, description(4097, 1, 0, bytes), false); }),
              "Upload textures before frame submission");
    end_frame(*renderer);
}

TEST_F(TextureUploadTest, SwizzledTexelsLandWhereTheBitInterleaveSays)
{
    constexpr std::uint32_t w = 8, h = 4;
    std::vector<std::uint8_t> payload(w * h * 4);
    // Texel (x, y) holds B = x, G = y, R = 0x80, A = 0xFF at its swizzled place.
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // The place alternates x and y bits from the lowest up until one side has none left.
            // For (5, 2), x gives 1 + 16 and y gives 8, so the texel goes to index 25.
            std::uint8_t* t = payload.data() + 4 * swizzled_index(x, y, 0, w, h, 1);
            t[0] = static_cast<std::uint8_t>(x * 16);
            t[1] = static_cast<std::uint8_t>(y * 16);
            t[2] = 0x80;
            t[3] = 0xFF;
        }
    // The payload is laid out with the same function, so these hand-worked places check it
    // independently.
    EXPECT_EQ(swizzled_index(1, 0, 0, w, h, 1), 1u);
    EXPECT_EQ(swizzled_index(0, 1, 0, w, h, 1), 2u);
    EXPECT_EQ(swizzled_index(4, 0, 0, w, h, 1), 16u); // height has run out of bits
    std::vector<std::uint32_t> texels = sampled(upload_texture(*renderer, description(w, h, 0x06, payload), false), w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            EXPECT_EQ(texels[y * w + x], rgba(0x80, y * 16, x * 16, 0xFF)) << x << "," << y;
}

TEST_F(TextureUploadTest, EachFormatKeepsItsChannelOrder)
{
    // Narrow channels are widened by repeating their bits: the bytes 21 F3 form 0xF321, so red 3
    // becomes 0x33, green 2 becomes 0x22 and blue 1 becomes 0x11. Formats 0x07 and 0x1E read as
    // opaque although their fourth byte is zero, while 0x12 keeps its alpha of 0x40.
    struct Case {
        std::uint32_t format;
        std::vector<std::uint8_t> texel; // one texel of a 1 x 1 texture
        std::uint32_t expected;
    } cases[] = {
        {0x04, {0x21, 0xF3}, rgba(0x33, 0x22, 0x11, 0xFF)},
        {0x05, {0x00, 0xF8}, rgba(0xFF, 0, 0, 0xFF)},
        {0x11, {0xE0, 0x07}, rgba(0, 0xFF, 0, 0xFF)},
        {0x07, {0x10, 0x20, 0x30, 0x00}, rgba(0x30, 0x20, 0x10, 0xFF)},
        {0x1E, {0x10, 0x20, 0x30, 0x00}, rgba(0x30, 0x20, 0x10, 0xFF)},
        {0x12, {0x10, 0x20, 0x30, 0x40}, rgba(0x30, 0x20, 0x10, 0x40)},
        {0x1A, {0x5A, 0x7F}, rgba(0x5A, 0x5A, 0x5A, 0x7F)},
    };
    for (const Case& c : cases) {
        std::uint32_t index = upload_texture(*renderer, description(1, 1, c.format, c.texel), false);
        EXPECT_EQ(sampled(index, 1, 1).at(0), c.expected) << std::hex << c.format;
    }
    // The luminance format counts its widened size against the texture memory.
    EXPECT_EQ(renderer->texture_byte_sizes.back(), 4u);
}

TEST_F(TextureUploadTest, ThreeColourBlocksAreTransparentWhereTheirIndexIsThree)
{
    // Colour 0 (black) not above colour 1 (white): index 3 is transparent black.
    std::vector<std::uint8_t> block = {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::vector<std::uint8_t> payload;
    // The 4 by 4, 2 by 2 and 1 by 1 levels need one block each, so the same 8 bytes are repeated
    // three times.
    for (int i = 0; i < 3; ++i)
        payload.insert(payload.end(), block.begin(), block.end());
    std::uint32_t index = upload_texture(*renderer, description(4, 4, 0x0C, payload, 3), false);
    EXPECT_TRUE(all(sampled(index, 4, 4), 0));
    // Transparency in compressed data counts too, although the block has no alpha bytes to look
    // at, only the index pattern.
    EXPECT_NE(renderer->texture_alternative_views.at(index), nullptr);
}

TEST_F(TextureUploadTest, OnlyMipmappedTexturesWithTransparencyGetABaseView)
{
    // The three levels take 64 + 16 + 4 = 84 bytes, all of them 0xFF and so fully opaque.
    std::vector<std::uint8_t> opaque(4 * 4 * 4 + 2 * 2 * 4 + 4, 0xFF);
    std::uint32_t plain = upload_texture(*renderer, description(4, 4, 0x06, opaque, 3), false);
    EXPECT_EQ(renderer->texture_alternative_views.at(plain), nullptr);
    std::vector<std::uint8_t> one_off = opaque;
    // One alpha byte just below 255 in the base level is enough to call for the extra view.
    one_off[3] = 254;
    std::uint32_t transparent = upload_texture(*renderer, description(4, 4, 0x06, one_off, 3), false);
    EXPECT_NE(renderer->texture_alternative_views.at(transparent), nullptr);
    // Fully transparent but with one level only: the normal view already shows nothing but the
    // base level, so no second view is made.
    std::vector<std::uint8_t> single(4 * 4 * 4, 0);
    std::uint32_t flat = upload_texture(*renderer, description(4, 4, 0x06, single), false);
    EXPECT_EQ(renderer->texture_alternative_views.at(flat), nullptr);
}

TEST_F(TextureUploadTest, TheTableReusesTheLastReleasedIndexOnlyWhenAsked)
{
    std::vector<std::uint8_t> texel(4, 0xFF);
    std::uint32_t first = upload_texture(*renderer, description(1, 1, 0x12, texel), true);
    std::uint32_t second = upload_texture(*renderer, description(1, 1, 0x12, texel), true);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    EXPECT_EQ(renderer->texture_bytes, 8u);
    // The release order matters for what follows, because freed indices come back last in, first
    // out.
    release_texture(*renderer, first);
    release_texture(*renderer, second);
    EXPECT_EQ(renderer->texture_bytes, 0u);
    // Without the reuse flag the table grows to index 3 although 1 and 2 are both free.
    EXPECT_EQ(upload_texture(*renderer, description(1, 1, 0x12, texel), false), 3u);
    // With the flag set, the index released last returns first, so second comes before first.
    EXPECT_EQ(upload_texture(*renderer, description(1, 1, 0x12, texel), true), second);
    EXPECT_EQ(upload_texture(*renderer, description(1, 1, 0x12, texel), true), first);
    std::uint32_t target = create_auxiliary_target(*renderer, 2, 2, 0, 2, new_colour_image, false);
    // None of these is an ordinary texture: index 0, a render target that sits in the same table,
    // and an index past its end.
    for (std::uint32_t index : {0u, target, 99u})
        EXPECT_EQ(error_of([&] { release_texture(*renderer, index); }),
                  "Release an existing ordinary texture outside submission")
            << index;
}

} // namespace
} // namespace qorn::test
