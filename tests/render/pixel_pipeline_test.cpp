// Textures and combiner words through the whole draw path: sampler address modes and the
// border colour with point sampling, and tables of combiner words against the CPU model of
// the pixel pipeline.
#include "draw_fixture.h"

#include "render/texture_upload.h"
#include "support/combiner_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qorn::test {
namespace {

// Draws textured quads and compares the pixels read back with CPU models, allowing one 8-bit step
// per channel. Both tests use the texture from four_texels(); argb_texel() turns the same words
// into the model's texels, to_rgba8() packs the model's answer and near() compares it. The target
// is cleared before each case, so pixels from an earlier case cannot pass for the current one.
// `size` is the target's side in the address mode test and also enters its coordinate formula, so
// the two must agree.
constexpr std::uint32_t size = 16;

// A linear ARGB texture of 2 x 2 distinct texels.
std::uint32_t four_texels(Renderer& renderer, std::vector<std::uint8_t>& payload)
{
    // Copied on a little-endian host, 0xFF102030 lies in memory as 30 20 10 FF, blue first. The
    // caller owns the vector, so the bytes outlast this function.
    const std::uint32_t argb[4] = {0xFF102030, 0xFF405060, 0x80708090, 0x40A0B0C0};
    payload.resize(16);
    std::memcpy(payload.data(), argb, 16);
    TextureUpload u;
    u.width = u.height = 2;
    u.format = 0x12;
    u.payload = payload.data();
    u.payload_size = payload.size();
    return upload_texture(renderer, u, false);
}

Vec4 argb_texel(std::uint32_t argb)
{
    // Swaps red and blue and leaves green and alpha: 0xFF102030 becomes 0xFF302010, with red in
    // the low byte as in to_rgba8().
    return unorm_texel(((argb >> 16) & 0xFF) | (argb & 0xFF00) | ((argb & 0xFF) << 16) | (argb & 0xFF000000));
}

std::uint32_t to_rgba8(const Vec4& v)
{
    // Clamping comes before packing because a larger value would spill into the next channel: 1.5
    // would round to 383, which sets bit 8.
    auto c = [](float x) { return static_cast<std::uint32_t>(std::lround(std::clamp(x, 0.0f, 1.0f) * 255.0f)); };
    return c(v[0]) | (c(v[1]) << 8) | (c(v[2]) << 16) | (c(v[3]) << 24);
}

::testing::AssertionResult near(std::uint32_t actual, std::uint32_t expected)
{
    // Channels are compared separately as signed numbers, so 0x7F against 0x80 passes, 0x7F
    // against 0x81 fails, and no difference carries into a neighbouring channel.
    for (int shift = 0; shift < 32; shift += 8) {
        int a = (actual >> shift) & 0xFF, e = (expected >> shift) & 0xFF;
        if (std::abs(a - e) > 1)
            return ::testing::AssertionFailure() << "0x" << std::hex << actual << " is not near 0x" << expected;
    }
    return ::testing::AssertionSuccess();
}

TEST_F(DrawTest, AddressModesAndTheBorderColourRepeatTheTexture)
{
    resize_main_target(*renderer, size, size);
    std::vector<std::uint8_t> payload;
    std::uint32_t texture = four_texels(*renderer, payload);
    // The same words as in four_texels(); the two lists must stay equal, or the model samples
    // another texture.
    const std::uint32_t argb[4] = {0xFF102030, 0xFF405060, 0x80708090, 0x40A0B0C0};
    struct Case {
        std::uint32_t mode;
        ModelAddress model;
    } cases[] = {{1, ModelAddress::wrap}, {2, ModelAddress::mirror}, {3, ModelAddress::clamp}, {4, ModelAddress::border}};
    for (const Case& c : cases) {
        clear_target(*renderer, 0, 1.0f);
        DrawState state = texture_state(size, size, texture);
        state.primitive = 8;
        // The case's mode goes in both low bytes and the third byte stays 3: mode 2 gives
        // 0x00030202.
        state.address_modes[0] = c.mode | (c.mode << 8) | (3u << 16);
        state.border_colours[0] = 0xC0FF8000;
        std::vector<Vertex> q = quad(-1, -1, 1, 1);
        // Stretches the coordinates from 0..1 to -1..3, so the quad shows the texture's own area
        // and space outside it on all four sides.
        for (Vertex& v : q)
            v.uv0 = {v.uv0[0] * 4 - 1, v.uv0[1] * 4 - 1, 0, 1};
        draw(state, q);
        ModelImage image;
        image.width = image.height = 2;
        for (std::uint32_t word : argb)
            image.texels.push_back(argb_texel(word));
        image.address = c.model;
        image.border = argb_texel(0xC0FF8000);
        std::vector<std::uint32_t> texels = frame();
        for (std::uint32_t y = 0; y < size; ++y)
            for (std::uint32_t x = 0; x < size; ++x) {
                // Pixel centres: x = 0 gives -0.875 and each step adds 0.25. In texel units these
                // fall on quarters (-1.75, -1.25, ...), never on a texel edge where point sampling
                // could go either way.
                float u = -1 + (x + 0.5f) * 4 / size, v = -1 + (y + 0.5f) * 4 / size;
                EXPECT_TRUE(near(texels[y * size + x], to_rgba8(image.sample(u, v)))) << c.mode << " at " << x << "," << y;
            }
    }
}

TEST_F(DrawTest, CombinerWordsColourPixelsAsTheModelSays)
{
    std::vector<std::uint8_t> payload;
    std::uint32_t texture = four_texels(*renderer, payload);
    // Most rows vary one thing from the first: the inverted row differs only in the top byte of
    // colour_input (0x24 for 0x04), the dot product only in colour_output. The row with count 0
    // leaves all the work to the final words.
    struct Case {
        const char* what;
        std::uint32_t count;
        std::uint32_t colour_input, alpha_input, colour_output, alpha_output;
        std::array<std::uint32_t, 2> final_words;
        bool alpha_test;
    } cases[] = {
        {"vertex colour times texture", 1, 0x04080000, 0x14180000, 0xC0, 0xC0, {0xC, 0x1C00}, false},
        {"inverted vertex colour times texture", 1, 0x24080000, 0x14180000, 0xC0, 0xC0, {0xC, 0x1C00}, false},
        {"vertex colour plus texture", 1, 0x04200820, 0x14203820, 0xC00, 0xC00, {0xC, 0x1C00}, false},
        {"dot product", 1, 0x04080000, 0x14180000, 0x20C0, 0xC0, {0xC, 0x1C00}, false},
        {"constant factor", 1, 0x01200000, 0x11200000, 0xC0, 0xC0, {0xC, 0x1C00}, false},
        {"final product of texture and vertex colour", 0, 0, 0, 0, 0, {0x08040000, 0x1400}, false},
        {"alpha test drops the half transparent", 1, 0x04080000, 0x14180000, 0xC0, 0xC0, {0xC, 0x1C00}, true},
    };
    // Four different values, so a swapped channel shows up.
    const std::array<float, 4> colour{0.75f, 0.5f, 0.25f, 0.8f};
    for (const Case& c : cases) {
        // Opaque green, the colour expected below when the alpha test drops the pixel.
        clear_target(*renderer, 0xFF00FF00, 1.0f);
        DrawState state = texture_state(8, 8, texture);
        state.primitive = 8;
        state.combiner_control = c.count;
        state.colour_inputs[0] = c.colour_input;
        state.alpha_inputs[0] = c.alpha_input;
        state.colour_outputs[0] = c.colour_output;
        state.alpha_outputs[0] = c.alpha_output;
        state.combiner_factor0[0] = 0x80402010;
        state.final_combiner = c.final_words;
        // The pixel's alpha is the texel's 1.0 times 0.8, or 204, which is below the reference of
        // 224, so the test fails and the pixel is dropped.
        if (c.alpha_test) {
            state.alpha_test_enable = true;
            state.alpha_function = 0x204; // greater or equal
            state.alpha_reference = 0xE0; // above the 0.8 the pixel has
        }
        // The texture's top left texel everywhere.
        std::vector<Vertex> q = quad(-1, -1, 1, 1, colour);
        // In a texture two texels wide, 0.25 is the centre of the first. With equal coordinates at
        // all corners, interpolation cannot move the sample.
        for (Vertex& v : q)
            v.uv0 = {0.25f, 0.25f, 0, 1};
        draw(state, q);

        render::CombinerState combiner = combiner_state_of(state);
        // The model applies the alpha function it is given, so a disabled test has to be passed to
        // it as one that always succeeds.
        if (!state.alpha_test_enable)
            combiner.alpha_function = render::alpha_always;
        render::Factors factors = render::pack_factors(combiner, {});
        PixelInputs in;
        in.c = {colour[0], colour[1], colour[2], colour[3]};
        in.t[0] = {0.25f, 0.25f, 0, 1};
        CombinerTextures textures;
        textures.images[0].width = textures.images[0].height = 2;
        for (std::uint32_t word : {0xFF102030u, 0xFF405060u, 0x80708090u, 0x40A0B0C0u})
            textures.images[0].texels.push_back(argb_texel(word));
        // An empty result means the pixel was discarded, and the clear colour should remain.
        std::optional<Vec4> expected = combiner_pixel(factors, c.count, in, textures);
        std::uint32_t want = expected ? to_rgba8(*expected) : rgba(0, 255, 0, 255);
        EXPECT_TRUE(near(frame()[0], want)) << c.what;
    }
}

} // namespace
} // namespace qorn::test
