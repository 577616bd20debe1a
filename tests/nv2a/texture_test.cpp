// Texture stages: every accepted format laid out in guest memory as the console keeps it
// (swizzled, block-compressed or linear with a pitch), sampled by a draw and read back; the
// payload sizes and refusals; the caches, render-target reuse and the movie and interface marks.
#include "nv2a_fixture.h"

#include "render/renderer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace qorn::test {
namespace {

// Builds textures as guest bytes together with the texels they should yield, and checks one
// against the other. The makers sixteen_bit, thirty_two_bit and block fill a Texture; the first
// test stores each payload, points stage 0 at it with texture_state, draws it with textured_quad
// and compares the frame through close_texel. Where no picture is needed, decode writes the
// registers directly and the tests look at the returned id, the error text, the upload count or
// gpu->textures. This side is shared by the textures and the target that SetUp makes, so one pixel
// shows one texel.
constexpr std::uint32_t side = 4;

// Texel (x, y) of a swizzled 4 x 4 level: the bits of x and y interleaved, x first.
std::uint32_t morton(std::uint32_t x, std::uint32_t y)
{
    // Texel (3, 1) gives 1 | 2 | 4 | 0 = 7, and (2, 3) gives 0 | 2 | 4 | 8 = 14. Two bits of each
    // coordinate are enough for a side of 4 and no more.
    return (x & 1) | (y & 1) << 1 | (x & 2) << 1 | (y & 2) << 2;
}

std::uint8_t expand(std::uint32_t value, std::uint32_t maximum)
{
    // The 255.0 keeps the division in floating point, so it rounds and does not truncate: 16 of 31
    // gives 131.6 and becomes 132.
    return static_cast<std::uint8_t>(std::lround(value * 255.0 / maximum));
}

// The makers fill this by position, so the order of the fields matters.
struct Texture {
    std::uint32_t format;
    std::vector<std::uint8_t> payload;
    // Zero also tells the drawing test that the format is not linear, and so which texture
    // coordinates to use.
    std::uint32_t pitch = 0; // linear formats
    std::vector<std::uint32_t> expected; // 0xAABBGGRR per texel, row-major
};

// Five- and six-bit channels reach eight bits by rounding or by bit replication, as the host
// chooses; they may differ by one.
bool close_texel(std::uint32_t format, std::uint32_t actual, std::uint32_t expected)
{
    // The block formats are listed because their end colours are 5-6-5 values. Four-bit channels
    // need no tolerance: both methods turn v into 17 * v.
    const int tolerance = format == 0x05 || format == 0x11 || format == 0x0C || format == 0x0E || format == 0x0F ? 1 : 0;
    for (int shift = 0; shift < 32; shift += 8) {
        // The channels are made signed before they are subtracted, since an unsigned difference
        // below zero would wrap to a huge value.
        const int a = static_cast<int>((actual >> shift) & 0xFF), e = static_cast<int>((expected >> shift) & 0xFF);
        if (std::abs(a - e) > tolerance)
            return false;
    }
    return true;
}

void put16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value)
{
    // Low byte first, as the guest stores it.
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Texel i of the sixteen: distinct in every channel the format keeps.
Texture sixteen_bit(std::uint32_t format, bool swizzled, std::uint32_t pitch = 0)
{
    // A swizzled level is packed, 16 texels of 2 bytes. A linear one takes a whole pitch for each
    // row, and the bytes past the fourth texel stay zero.
    Texture t{format, std::vector<std::uint8_t>(swizzled ? 32 : pitch * side), pitch, {}};
    for (std::uint32_t y = 0; y < side; ++y)
        for (std::uint32_t x = 0; x < side; ++x) {
            const std::uint32_t i = y * side + x;
            // With a pitch of 16, texel (1, 2) is at byte 2 * 9 = 18 when swizzled and at 2 * 16 +
            // 2 = 34 when linear.
            const std::size_t at = swizzled ? 2 * morton(x, y) : y * pitch + 2 * x;
            if (format == 0x04) {
                // Four bits per channel, alpha on top: i = 3 gives r 3, g 12, b 15, a 10, stored
                // as 0xA3CF.
                const std::uint32_t r = i, g = 15 - i, b = (i * 5) & 15, a = (i * 3 + 1) & 15;
                put16(t.payload, at, a << 12 | r << 8 | g << 4 | b);
                t.expected.push_back(rgba(expand(r, 15), expand(g, 15), expand(b, 15), expand(a, 15)));
            } else if (format == 0x1A) {
                // Luminance is the low byte and alpha the high one; luminance is expected in all
                // three colour channels. The last texel has 240 and 135.
                const std::uint32_t luminance = 16 * i, alpha = 255 - 8 * i;
                put16(t.payload, at, alpha << 8 | luminance);
                t.expected.push_back(rgba(luminance, luminance, luminance, alpha));
            } else {
                // The factors keep each channel in its field: at i = 15 they give 30 of 31, 60 of
                // 63 and 1. With no alpha stored, 255 is expected.
                const std::uint32_t r = 2 * i, g = 4 * i, b = 31 - 2 * i;
                put16(t.payload, at, r << 11 | g << 5 | b);
                t.expected.push_back(rgba(expand(r, 31), expand(g, 63), expand(b, 31), 255));
            }
        }
    return t;
}

Texture thirty_two_bit(std::uint32_t format, bool swizzled, bool keeps_alpha, std::uint32_t pitch = 0)
{
    Texture t{format, std::vector<std::uint8_t>(swizzled ? 64 : pitch * side), pitch, {}};
    for (std::uint32_t y = 0; y < side; ++y)
        for (std::uint32_t x = 0; x < side; ++x) {
            const std::uint32_t i = y * side + x;
            // The blue product passes 255 from i = 7 on and the cast keeps its low byte, 259
            // becoming 3. As 37 is odd, the sixteen values still differ.
            const std::uint8_t r = static_cast<std::uint8_t>(16 * i), g = static_cast<std::uint8_t>(255 - 16 * i),
                               b = static_cast<std::uint8_t>(i * 37), a = static_cast<std::uint8_t>(128 + 8 * i);
            const std::size_t at = swizzled ? 4 * morton(x, y) : y * pitch + 4 * x;
            t.payload[at] = b;
            t.payload[at + 1] = g;
            t.payload[at + 2] = r;
            t.payload[at + 3] = a;
            // The alpha byte is stored even when the format ignores it, and it is never 255, so a
            // decoder that wrongly passed it through would show.
            t.expected.push_back(rgba(r, g, b, keeps_alpha ? a : 255));
        }
    return t;
}

// One 4 x 4 block: texels alternate between the two end colours, red and green.
Texture block(std::uint32_t format)
{
    std::vector<std::uint8_t> colour(8);
    // The larger value comes first, which in the 0x0C format selects four-colour mode; indices 0
    // and 1 then name the two end colours themselves.
    put16(colour, 0, 0xF800);
    put16(colour, 2, 0x07E0);
    std::uint32_t indices = 0;
    for (std::uint32_t i = 0; i < 16; ++i)
        indices |= (i % 2) << (2 * i);
    // Two bits per texel, 0 and 1 in turn, make every index byte 0x44.
    std::memcpy(colour.data() + 4, &indices, 4);
    Texture t{format, {}, 0, {}};
    std::vector<std::uint8_t> alpha;
    std::vector<std::uint32_t> alphas(16, 255);
    if (format == 0x0E) {
        std::uint64_t bits = 0;
        for (std::uint32_t i = 0; i < 16; ++i) {
            // Texel i has alpha i, so texel 5 is expected as 85. The 64-bit type is needed because
            // the shift reaches 60.
            bits |= std::uint64_t{i} << (4 * i);
            alphas[i] = expand(i, 15);
        }
        alpha.resize(8);
        std::memcpy(alpha.data(), &bits, 8);
    } else if (format == 0x0F) {
        // Alpha indices 0 (alpha 0 = 255) and 1 (alpha 1 = 0), every third texel transparent.
        std::uint64_t bits = 0;
        for (std::uint32_t i = 0; i < 16; ++i) {
            const std::uint32_t index = i % 3 == 0 ? 1 : 0;
            bits |= std::uint64_t{index} << (3 * i);
            alphas[i] = index ? 0 : 255;
        }
        // The two alpha ends come first, then sixteen 3-bit indices, 48 bits, in six bytes with
        // the lowest first.
        alpha = {255, 0};
        for (int k = 0; k < 6; ++k)
            alpha.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
    }
    // The alpha half goes before the colour half. For 0x0C it is empty, which leaves a payload of
    // 8 bytes where the others have 16.
    t.payload = alpha;
    t.payload.insert(t.payload.end(), colour.begin(), colour.end());
    for (std::uint32_t i = 0; i < 16; ++i)
        t.expected.push_back(i % 2 ? rgba(0, 255, 0, alphas[i]) : rgba(255, 0, 0, alphas[i]));
    return t;
}

class TextureTest : public Nv2aTest {
protected:
    void SetUp() override
    {
        Nv2aTest::SetUp();
        // Replaces the base fixture's target with one of 4 x 4, so that frame() gives sixteen
        // pixels in the order of Texture::expected.
        restart(side, side);
    }

    // The stage 0 registers of a 4 x 4 texture at `address`.
    void texture_state(PushBuffer& buffer, std::uint32_t stage, std::uint32_t address, std::uint32_t format,
                       std::uint32_t pitch)
    {
        const bool linear = format == 0x11 || format == 0x12 || format == 0x1E;
        // Each stage has its own set of registers, 64 bytes after the last one.
        const std::uint32_t base = 64 * stage;
        buffer.set(0x1B00 + base, address);
        // One level, with width and height as logarithms (2 for 4 texels) at bits 20 and 24.
        buffer.set(0x1B04 + base, format << 8 | 1 << 16 | 2 << 20 | 2 << 24 | 2 << 4);
        buffer.set(0x1B0C + base, 0x4003FFC0);
        buffer.set(0x1B10 + base, pitch << 16);
        buffer.set(0x1B14 + base, 0x01010000);
        // Linear textures take their size from this rectangle, width in the upper half; the others
        // use the logarithms and get zero.
        buffer.set(0x1B1C + base, linear ? side << 16 | side : 0);
    }

    // Stage 0's texture registers written directly, then decoded as a draw would; the view
    // keeps the scale the decode writes.
    std::int32_t decode(std::uint32_t address, std::uint32_t format, std::uint32_t rectangle, std::uint32_t pitch,
                        DrawView& view)
    {
        // The register array is indexed by word, hence the method offset over 4.
        gpu->registers[0][0x1B00 / 4] = address;
        gpu->registers[0][0x1B04 / 4] = format;
        gpu->registers[0][0x1B10 / 4] = pitch << 16;
        gpu->registers[0][0x1B1C / 4] = rectangle;
        // Starting from ones lets a caller tell whether the decode wrote a scale for the stage.
        view.uv_scales.fill({1, 1, 1, 1});
        return nv2a_decode_texture(*gpu, 0, view);
    }
    std::string decode_error(std::uint32_t format, std::uint32_t rectangle, std::uint32_t pitch)
    {
        DrawView view;
        // Gives the text "no error" when the decode accepts the registers; the view itself is
        // dropped.
        return error_of([&] { decode(texture_area, format, rectangle, pitch, view); });
    }

    // A quad over the whole target sampling stage 0 from corner to corner.
    void textured_quad(PushBuffer& buffer, float extent)
    {
        // The upper digit is the number of components and the lower one the float type. Only
        // position (4) and the coordinates in slot 9 (2) are present, so each vertex is six words
        // and must match the order pushed below.
        std::vector<std::uint32_t> formats(16, 0x02);
        formats[0] = 0x42;
        formats[9] = 0x22;
        buffer.methods(0, 0x1760, formats);
        buffer.set(0x1E70, 1);
        buffer.methods(0, 0x288, {0x8, 0x1800});
        // Each corner is x, y, u, v. With an extent of 1, pixel 1 has its centre at 1.5 / 4 =
        // 0.375, the centre of texel 1; linear formats count in texels and need an extent of 4.
        const float corners[4][4] = {{0, 0, 0, 0}, {side, 0, extent, 0}, {side, side, extent, extent}, {0, side, 0, extent}};
        std::vector<std::uint32_t> words;
        for (const auto& c : corners)
            for (float value : {c[0], c[1], 0.5f, 1.0f, c[2], c[3]})
                words.push_back(bits(value));
        buffer.set(0x17FC, 8);
        // All 24 words go to the same method, between the opening of a quad list (8) and its end
        // (0).
        buffer.repeat(0, 0x1818, words);
        buffer.set(0x17FC, 0);
    }
};

TEST_F(TextureTest, EveryFormatSamplesAsItsGuestLayoutSays)
{
    const Texture textures[] = {
        sixteen_bit(0x04, true), sixteen_bit(0x05, true),          thirty_two_bit(0x06, true, true),
        thirty_two_bit(0x07, true, false), block(0x0C),            block(0x0E),
        block(0x0F),             sixteen_bit(0x11, false, 16),     thirty_two_bit(0x12, false, true, 64),
        sixteen_bit(0x1A, true), thirty_two_bit(0x1E, false, false, 32),
    };
    // Each texture gets its own address, 0x1000 apart, far more than the largest payload of 256
    // bytes. Reusing one address would bring the texture cache into the result.
    std::uint32_t address = texture_area;
    for (const Texture& t : textures) {
        store_bytes(address, t.payload);
        const bool linear = t.pitch != 0;
        PushBuffer buffer = commands();
        buffer.plain_state(side, side, colour_area, depth_area);
        texture_state(buffer, 0, address, t.format, t.pitch);
        textured_quad(buffer, linear ? static_cast<float>(side) : 1.0f);
        buffer.set(0x12C, 0);
        run(buffer);
        const std::vector<std::uint32_t> image = frame();
        for (std::uint32_t i = 0; i < 16; ++i)
            EXPECT_TRUE(close_texel(t.format, image[i], t.expected[i]))
                << "format 0x" << std::hex << t.format << " texel " << std::dec << i << ": 0x" << std::hex << image[i]
                << ", not 0x" << t.expected[i];
        address += 0x1000;
    }
    // One upload for each of the eleven textures.
    EXPECT_EQ(gpu->statistics.texture_uploads, std::size(textures));
}

TEST(TexturePayload, SizesFollowLevelsBlocksPitchesAndFaces)
{
    // The nine levels of 256 x 256 add up to 4 * 87381 = 349524 bytes. A 2 x 2 block level still
    // takes a whole 8-byte block. A 4 x 4 cube face has 32 bytes but counts as 128, hence 768 for
    // six, while 512-byte faces need no padding. In the last row depth halves along with width and
    // height.
    struct Case {
        std::uint32_t format, width, height, depth, mips;
        bool cube;
        std::uint32_t pitch;
        std::uint64_t size;
    } cases[] = {
        {0x06, 256, 256, 1, 9, false, 0, 349524}, {0x0C, 2, 2, 1, 1, false, 0, 8},
        {0x0C, 2, 2, 1, 2, false, 0, 16},         {0x0F, 8, 8, 1, 1, false, 0, 64},
        {0x05, 16, 16, 1, 1, true, 0, 3072},      {0x05, 4, 4, 1, 1, true, 0, 768},
        {0x1E, 640, 480, 1, 1, false, 2560, 1228800}, {0x04, 8, 8, 4, 2, false, 0, 8 * 8 * 4 * 2 + 4 * 4 * 2 * 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(texture_payload_size(c.format, c.width, c.height, c.depth, c.mips, c.cube, c.pitch), c.size)
            << std::hex << c.format << std::dec << " " << c.width;
    EXPECT_EQ(error_of([] { texture_payload_size(0x08, 4, 4, 1, 1, false, 0); }), "Unsupported NV097 texture format 0x08");
}

TEST_F(TextureTest, DimensionsAndPayloadsAreChecked)
{
    PushBuffer buffer = commands();
    buffer.plain_state(side, side, colour_area, depth_area);
    run(buffer);
    const std::uint32_t linear = 0x1E << 8 | 1 << 16;
    // Width 4097 is refused and 4096, in the next line, is accepted, so the limit is inclusive.
    EXPECT_EQ(decode_error(linear, 4097u << 16 | 1, 16388 * 4), "Invalid NV097 texture dimensions");
    EXPECT_EQ(decode_error(linear, 4096u << 16 | 1, 16384), "no error");
    // Depth is a logarithm too, at bit 28: 12 asks for 4096 slices, too many for a volume although
    // that is a valid width.
    EXPECT_EQ(decode_error(0x06 << 8 | 1 << 16 | 3 << 4 | 12u << 28, 0, 0), "Invalid NV097 texture dimensions");
    // Zero levels.
    EXPECT_EQ(decode_error(0x06 << 8 | 0 << 16, 0, 0), "Invalid NV097 texture dimensions");
    EXPECT_EQ(decode_error(0x09 << 8 | 1 << 16, 0, 0), "Unsupported NV097 texture format 0x09");
    // A linear texture with no pitch is refused as a payload, not as a dimension.
    EXPECT_EQ(decode_error(linear, 4 << 16 | 4, 0), "NV097 texture payload exceeds its bound");
    // Each side of 4096 is allowed alone, but the two levels need 64 MiB and 16 MiB.
    EXPECT_EQ(decode_error(0x06 << 8 | 2 << 16 | 12 << 20 | 12 << 24, 0, 0), "NV097 texture payload exceeds its bound");
}

TEST_F(TextureTest, OneGuestTextureIsUploadedOnceWhicheverStageSamplesIt)
{
    store_bytes(texture_area, thirty_two_bit(0x06, true, true).payload);
    PushBuffer buffer = commands();
    buffer.plain_state(side, side, colour_area, depth_area);
    texture_state(buffer, 0, texture_area, 0x06, 0);
    texture_state(buffer, 1, texture_area, 0x06, 0);
    // Five bits select the mode of each stage, so this turns on stages 0 and 1.
    buffer.set(0x1E70, 1 | 1 << 5);
    run(buffer);
    // nv2a_draw is called directly here, so no method has opened the quad list for it.
    gpu->open_primitive = 8;
    nv2a_draw(*gpu, 0, 4, {}, false);
    nv2a_draw(*gpu, 0, 4, {}, false);
    EXPECT_EQ(gpu->statistics.texture_uploads, 1u);
    // The queue must be read before the flush at the end. The second draw is the one examined, as
    // its textures have to come from the cache.
    const DrawState& state = gpu->draw_queue[1].state;
    EXPECT_NE(state.texture_ids[0], 0);
    EXPECT_EQ(state.texture_ids[0], state.texture_ids[1]);
    EXPECT_EQ(gpu->textures.size(), 1u);
    flush_draw_queue(*gpu);
}

TEST_F(TextureTest, RenderedSurfacesAreSampledWhereTheyLie)
{
    restart(640, 480);
    PushBuffer buffer = commands();
    buffer.plain_state(320, 240, colour_area, depth_area);
    // A pitch of 2560 is 640 pixels of 4 bytes, twice the surface's width. It has to equal the
    // pitch of the texture sampled below for the surface to be taken as its source.
    buffer.set(0x20C, 2560 | 2560 << 16);
    run(buffer);
    nv2a_set_surface(*gpu);
    const std::uint32_t target = gpu->bound_target;

    auto sample = [&](std::uint32_t format, std::uint32_t rectangle, std::uint32_t pitch) {
        DrawView view;
        const std::int32_t id = decode(colour_area, format, rectangle, pitch, view);
        return std::pair{id, view.uv_scales[0]};
    };
    // A linear texture at the surface's offset and pitch: the surface grows to the texture.
    auto [id, scale] = sample(0x1E << 8 | 1 << 16, 640u << 16 | 480, 2560);
    EXPECT_EQ(id, static_cast<std::int32_t>(target));
    // Linear coordinates count texels, while the target is sampled from 0 to 1, so the scale is
    // one over the grown size.
    EXPECT_EQ(scale, (std::array<float, 4>{1.0f / 640, 1.0f / 480, 1, 1}));
    EXPECT_EQ(gpu->colour_images.begin()->second.width, 640u);
    EXPECT_EQ(renderer->targets.at(target).width, 640u);
    // The pixels come from the target itself, so nothing is uploaded.
    EXPECT_EQ(gpu->statistics.texture_uploads, 0u);
    // A swizzled texture there is not the pitch-layout surface.
    auto [swizzled, unscaled] = sample(0x06 << 8 | 1 << 16 | 2 << 20 | 2 << 24, 0, 0);
    EXPECT_NE(swizzled, static_cast<std::int32_t>(target));
    // The ones that decode put there are untouched: swizzled coordinates already run from 0 to 1.
    EXPECT_EQ(unscaled, (std::array<float, 4>{1, 1, 1, 1}));
    EXPECT_EQ(gpu->statistics.texture_uploads, 1u);
}

TEST_F(TextureTest, MovieFramesAndInterfaceArtAreMarked)
{
    store_bytes(texture_area, thirty_two_bit(0x12, false, true, 16).payload);
    store_bytes(texture_area + 0x1000, thirty_two_bit(0x06, true, true).payload);
    // Set before the first upload, as the entry is expected to carry the movie mark straight after
    // it.
    gpu->movie_test = [](std::uint32_t address) { return address == texture_area; };
    PushBuffer buffer = commands();
    buffer.plain_state(side, side, colour_area, depth_area);
    run(buffer);
    auto upload = [&](std::uint32_t address, std::uint32_t format, std::uint32_t pitch) {
        DrawView view;
        return static_cast<std::uint32_t>(
            decode(address, format << 8 | 1 << 16 | 2 << 20 | 2 << 24, side << 16 | side, pitch, view));
    };
    upload(texture_area, 0x12, 16);
    EXPECT_TRUE(gpu->textures.begin()->second.movie);

    // Art registered after its upload is marked then, with the content key of its bytes.
    const std::uint32_t art = upload(texture_area + 0x1000, 0x06, 0);
    EXPECT_EQ(renderer->interface_textures.count(art), 0u);
    // The address is given with its top bit set, and must still match the texture decoded without
    // it.
    register_interface_texture(*gpu, 0x80000000 | (texture_area + 0x1000));
    // The textures are ordered with the lower address first, so the movie is begin() and the art
    // comes next.
    const auto& [key, entry] = *std::next(gpu->textures.begin());
    EXPECT_TRUE(entry.interface_art);
    ASSERT_EQ(renderer->interface_textures.count(art), 1u);
    // The expected key is worked out again from the guest bytes, over the size the cache entry
    // recorded.
    const std::span<const std::uint8_t> payload(memory->access(key.address, entry.size), entry.size);
    EXPECT_EQ(renderer->interface_textures.at(art).content_key, interface_content_key(key, entry.size, payload));
    EXPECT_EQ(interface_content_key(key, entry.size, payload) & 1, 1u);

    // A movie frame is never interface art, whenever its address is registered.
    register_interface_texture(*gpu, texture_area);
    EXPECT_FALSE(gpu->textures.begin()->second.interface_art);
}

} // namespace
} // namespace qorn::test
