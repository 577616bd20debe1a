// Copies between textures (regions, whole mip chains, block-compressed, depth, multisampled)
// and buffers, and the refusal of copies onto themselves.
#include "gpu_fixture.h"

#include <cstring>
#include <numeric>

namespace qorn::test {
namespace {

using namespace host::gpu;

// Texel (x, y) holds y * w + x + 1, so a wrong source position shows in the value itself. Counting
// starts at 1, which leaves 0 free to mean "not written" in a cleared destination. A failed
// creation is recorded but doesn't stop the caller, because the fatal gtest assertions can't be
// used in a function that returns a value.
std::shared_ptr<Texture> counting_texture(GpuTest& test, Device& device, std::uint32_t w, std::uint32_t h)
{
    std::vector<std::uint32_t> texels(w * h);
    std::iota(texels.begin(), texels.end(), 1u);
    TextureDesc d;
    d.width = w;
    d.height = h;
    d.format = Format::r8g8b8a8_unorm;
    d.bind_flags = bind::shader_resource | bind::render_target;
    InitialData initial{texels.data(), w * 4, w * h * 4};
    std::shared_ptr<Texture> made;
    EXPECT_EQ(device.create_texture(d, std::span(&initial, 1), made), result::ok);
    return made;
}

TEST_F(GpuTest, RegionCopyPlacesTheBoxAtTheDestinationPoint)
{
    auto source = counting_texture(*this, *device, 4, 4);
    Target destination = target(4, 4);
    context->clear_render_target(*destination.view, {0, 0, 0, 0});
    // Right and bottom are exclusive. Source row 2 starts at 2 * 4 + 1 = 9, so columns 1 and 2
    // hold 10 and 11, and row 3 gives 14 and 15. Placed at x 2, y 0, they land at indices 2, 3, 6
    // and 7 of the output.
    Box box{1, 2, 0, 3, 4, 1}; // columns 1..2, rows 2..3
    context->copy_subresource_region(*destination.texture, 0, 2, 0, 0, *source, 0, &box);
    auto out = read(*destination.texture);
    const std::vector<std::uint32_t> expected = {0, 0, 10, 11, 0, 0, 14, 15, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(out, expected);
}

// The first copy moves columns 0..1 to 2..3, which share no texel, so it must go through without a
// stored problem. The second moves columns 0..2 to 1..3; columns 1 and 2 are both source and
// destination, so the whole copy is refused and no part of it is written.
TEST_F(GpuTest, CopiesWithinOneTextureMustNotOverlap)
{
    auto image = counting_texture(*this, *device, 4, 1);
    Box left{0, 0, 0, 2, 1, 1};
    context->copy_subresource_region(*image, 0, 2, 0, 0, *image, 0, &left);
    EXPECT_EQ(read(*image), (std::vector<std::uint32_t>{1, 2, 1, 2}));
    EXPECT_TRUE(problems().empty());
    Box wide{0, 0, 0, 3, 1, 1};
    context->copy_subresource_region(*image, 0, 1, 0, 0, *image, 0, &wide);
    EXPECT_EQ(read(*image), (std::vector<std::uint32_t>{1, 2, 1, 2})) << "unchanged";
    EXPECT_EQ(problems().size(), 1u);
    // The expected problem has to be cleared here, since TearDown turns whatever is still stored
    // into a test failure.
    forget_problems();
}

// Both formats take four bytes per texel, yet equal size is not enough for a copy: the refusal
// leaves exactly one stored problem.
TEST_F(GpuTest, CopiesBetweenFormatsOfOneSizeAreRefused)
{
    Target rgba_target = target(2, 2);
    Target bgra_target = target(2, 2, Format::b8g8r8a8_unorm);
    context->clear_render_target(*rgba_target.view, {1, 0, 0, 1});
    context->clear_render_target(*bgra_target.view, {0, 0, 1, 1});
    context->copy_resource(*bgra_target.texture, *rgba_target.texture);
    EXPECT_EQ(problems().size(), 1u);
    forget_problems();
    EXPECT_EQ(read(*bgra_target.texture)[0], 0xFF0000FFu) << "unchanged: blue in the first byte";
}

TEST_F(GpuTest, WholeCopyCarriesEveryLevel)
{
    std::vector<std::uint32_t> level0(4, 0x11111111), level1(1, 0x22222222);
    // Initial data is listed by mip level: 2x2 texels with an 8-byte row and 16 bytes in all, then
    // the single texel of level 1. The two levels hold different values, so a level copied to the
    // wrong place would be noticed.
    InitialData initial[2] = {{level0.data(), 8, 16}, {level1.data(), 4, 4}};
    TextureDesc d;
    d.width = d.height = 2;
    d.mip_levels = 2;
    d.format = Format::b8g8r8a8_unorm;
    d.usage = Usage::immutable;
    d.bind_flags = bind::shader_resource;
    auto source = texture(d, initial);
    d.usage = Usage::default_usage;
    auto copy = texture(d);
    context->copy_resource(*copy, *source);
    EXPECT_EQ(read(*copy, 0), level0);
    EXPECT_EQ(read(*copy, 1), level1);
}

TEST_F(GpuTest, BlockCompressedAndDepthTexturesCopyTheirBits)
{
    const std::uint8_t block[8] = {0x00, 0xF8, 0x1F, 0x00, 0x55, 0x00, 0x00, 0x00};
    std::vector<std::uint8_t> blocks;
    for (int i = 0; i < 4; ++i)
        blocks.insert(blocks.end(), block, block + 8);
    TextureDesc bc;
    bc.width = bc.height = 8;
    bc.format = Format::bc1_unorm;
    bc.usage = Usage::immutable;
    bc.bind_flags = bind::shader_resource;
    // An 8x8 texture is 2x2 blocks of 8 bytes, so a row of blocks is 16 bytes and the whole level
    // 32. The pitch counts rows of blocks, not rows of texels.
    InitialData initial{blocks.data(), 16, 32};
    auto compressed = texture(bc, std::span(&initial, 1));
    bc.usage = Usage::default_usage;
    auto copy = texture(bc);
    // Texel rows 4..7 are the second row of blocks. The box edges sit on multiples of 4, so whole
    // blocks move to the top of the copy.
    Box second_block_row{0, 4, 0, 8, 8, 1};
    context->copy_subresource_region(*copy, 0, 0, 0, 0, *compressed, 0, &second_block_row);
    bc.usage = Usage::staging;
    bc.bind_flags = 0;
    bc.cpu_access_flags = cpu_access::read;
    // The fixture's read walks width by height units, which doesn't fit a texture stored as
    // blocks, so the staging copy is made and mapped by hand.
    auto staging = texture(bc);
    context->copy_resource(*staging, *copy);
    MappedSubresource mapped;
    ASSERT_EQ(context->map(*staging, 0, MapKind::read, 0, mapped), result::ok);
    EXPECT_EQ(mapped.row_pitch, 16u);
    EXPECT_EQ(std::memcmp(mapped.data, block, 8), 0);
    context->unmap(*staging, 0);

    // A depth texture without bindings keeps depth and stencil through a copy.
    TextureDesc dd;
    dd.width = dd.height = 2;
    dd.format = Format::r24g8_typeless;
    dd.bind_flags = bind::depth_stencil;
    auto depth = texture(dd);
    TargetViewDesc v;
    v.format = Format::d24_unorm_s8_uint;
    std::shared_ptr<DepthStencilView> dsv;
    ASSERT_EQ(device->create_depth_stencil_view(depth, &v, dsv), result::ok);
    context->clear_depth_stencil(*dsv, clear_flags::depth | clear_flags::stencil, 1.0f, 0x85);
    dd.bind_flags = 0;
    auto transfer = texture(dd);
    // The clear stores depth 1.0 as 0xFFFFFF in the low 24 bits and the stencil 0x85 in the top
    // byte, giving 0x85FFFFFF. Those bits must survive this copy and the second one that read
    // makes into its staging texture.
    context->copy_resource(*transfer, *depth);
    for (std::uint32_t texel : read(*transfer))
        EXPECT_EQ(texel, 0x85FFFFFFu);
}

TEST_F(GpuTest, MultisampledCopyKeepsEverySample)
{
    Target a = target(2, 2, Format::r8g8b8a8_unorm, 4);
    Target b = target(2, 2, Format::r8g8b8a8_unorm, 4);
    context->clear_render_target(*a.view, {0, 0, 1, 1});
    // The second target is never cleared, so its colour can come only from this copy. Resolving
    // averages the four samples of a pixel; full blue comes out only if all of them arrived.
    context->copy_resource(*b.texture, *a.texture);
    Target single = target(2, 2);
    context->resolve_subresource(*single.texture, 0, *b.texture, 0, Format::r8g8b8a8_unorm);
    for (std::uint32_t texel : read(*single.texture))
        EXPECT_EQ(texel, rgba(0, 0, 255, 255));
}

TEST_F(GpuTest, BufferCopiesMoveByteRanges)
{
    std::vector<std::uint8_t> bytes(64);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
    BufferDesc d;
    d.byte_size = 64;
    d.bind_flags = bind::vertex_buffer;
    auto source = buffer(d, bytes.data());
    auto destination = buffer(d);
    // For buffers the box's x range counts bytes: 16..31 go to offset 4 and fill 4..19. The checks
    // at 3 and 20 catch a range that is one byte too long at either end, and expect bytes that
    // were given no initial data to read as 0.
    Box range{16, 0, 0, 32, 1, 1};
    context->copy_subresource_region(*destination, 0, 4, 0, 0, *source, 0, &range);
    auto out = read_buffer(*destination);
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(out[4], 16);
    EXPECT_EQ(out[19], 31);
    EXPECT_EQ(out[20], 0);
    // A null box replaces the whole buffer, and the pitches are 0 because a buffer has no rows.
    context->update_subresource(*destination, 0, nullptr, bytes.data(), 0, 0);
    EXPECT_EQ(read_buffer(*destination), bytes);
}

} // namespace
} // namespace qorn::test
