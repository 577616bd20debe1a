// The processor reference of the interface-art upscaler: which path a texture takes, the
// network's weight layout and pixel shuffle proven with crafted weights, colour spreading,
// the fallback filter and the refusals.
#include "graphics_checks/interface_reference.h"

#include "render/hud/layers.h"
#include "renderer_fixture.h"

#include <gtest/gtest.h>

#include <random>

namespace qorn::test {
namespace {

using namespace graphics_checks;

// Feeds small synthetic textures and hand-made weight vectors to the interface upscaler's
// reference and checks results that can be worked out by hand. Art holds RGBA floats row by row,
// and at() returns the four floats of a texel without a bounds check. With zero weights the
// network adds nothing to the repeated texels, which isolates classification, colour spreading and
// alpha; the weight() helper then sets single kernel entries to prove the layout. Classification
// decides between network and filter, so several tests choose the art's size or contrast to force
// one path.
struct Art {
    std::uint32_t width, height;
    std::vector<float> texels;
    float* at(std::uint32_t x, std::uint32_t y) { return &texels[(std::size_t{y} * width + x) * 4]; }
    const float* at(std::uint32_t x, std::uint32_t y) const { return &texels[(std::size_t{y} * width + x) * 4]; }
};

Art art(std::uint32_t width, std::uint32_t height, std::array<float, 4> fill)
{
    Art a{width, height, {}};
    for (std::uint32_t i = 0; i < width * height; ++i)
        a.texels.insert(a.texels.end(), fill.begin(), fill.end());
    return a;
}

// Opaque squares of two colours, a step of 0.8 between neighbours.
Art checkerboard(std::uint32_t width, std::uint32_t height)
{
    // Blue stays 0 and alpha 1; red and green carry the step.
    Art a = art(width, height, {0, 0, 0, 1});
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            if ((x + y) % 2)
                a.at(x, y)[0] = a.at(x, y)[1] = 0.8f;
    return a;
}

const std::array<HudUpscalerLayer, hud_upscaler_layer_count>& layers()
{
    // Static storage, because the returned reference is used after this function has ended.
    static std::array<HudUpscalerLayer, hud_upscaler_layer_count> rows;
    return hud_upscaler_layers(rows);
}

// Gives one entry of a layer's 3 x 3 kernels for writing. The indices are not checked, so they
// must lie within the layer.
float& weight(std::vector<float>& w, std::uint32_t layer, std::uint32_t o, std::uint32_t i, std::uint32_t row,
              std::uint32_t column)
{
    const HudUpscalerLayer& l = layers()[layer];
    // The column varies fastest, then row, input channel and output channel. Output 0, input 0,
    // row 1, column 1 is entry (0 * 3 + 1) * 3 + 1 = 4, the centre of the first kernel.
    return w[l.weights_offset + ((std::size_t{o} * l.input_channels + i) * 3 + row) * 3 + column];
}

TEST(InterfaceReference, SmallOrSoftArtTakesTheFilterAndHardEdgedArtTheNetwork)
{
    const std::vector<float> zero(hud_upscaler_weight_count, 0.0f);
    // Starts with the opposite of the expected values, so the checks show that the call overwrites
    // the result even when it classifies nothing.
    InterfaceClassification c{1, true, true};
    // Under 8 texels a side nothing is classified, whatever the art.
    const Art small = checkerboard(7, 12);
    upscale_interface_reference(small.texels, 7, 12, 2, zero, &c);
    EXPECT_EQ(c.edge, 0);
    EXPECT_FALSE(c.transparent);
    EXPECT_FALSE(c.network);
    EXPECT_TRUE(classify_interface_texture(small.texels, 7, 12).network == false);

    // Eight texels a side is the smallest size that gets classified.
    c = classify_interface_texture(checkerboard(8, 8).texels, 8, 8);
    EXPECT_TRUE(c.network);
    EXPECT_FALSE(c.transparent);
    // 52428 / 65535 is 0.8, the step between neighbouring squares.
    EXPECT_FLOAT_EQ(c.edge, 52428.0f / 65535.0f);

    Art uniform = art(9, 9, {0.3f, 0.6f, 0.9f, 1});
    EXPECT_FALSE(classify_interface_texture(uniform.texels, 9, 9).network);
    EXPECT_EQ(classify_interface_texture(uniform.texels, 9, 9).edge, 0);
    // A single texel slightly below full alpha is enough to make the texture transparent.
    uniform.at(4, 4)[3] = 0.998f;
    EXPECT_TRUE(classify_interface_texture(uniform.texels, 9, 9).transparent);
}

TEST(InterfaceReference, RequestsAndPixelSpansAreCheckedBeforeAnyWork)
{
    const Art a = checkerboard(20, 12);
    const std::vector<float> weights(hud_upscaler_weight_count, 0.0f);
    const std::vector<float> short_weights(hud_upscaler_weight_count - 1, 0.0f);
    // The values just outside the accepted factors; 1 to 4 are each run by a test here.
    for (std::uint32_t factor : {0u, 5u})
        EXPECT_EQ(error_of([&] { upscale_interface_reference(a.texels, 20, 12, factor, weights); }),
                  "Invalid interface reference request");
    EXPECT_EQ(error_of([&] { upscale_interface_reference(a.texels, 20, 12, 2, short_weights); }),
              "Invalid interface reference request");
    // 20 * 3 by 12 * 3 pixels with four floats each.
    EXPECT_EQ(upscale_interface_reference(a.texels, 20, 12, 3, weights).size(), 60u * 36 * 4);
    // Also where nothing is classified: a span of the wrong length is never read.
    const std::vector<float> few(4 * 4 * 4 - 1, 0.5f);
    EXPECT_EQ(error_of([&] { upscale_interface_reference(few, 4, 4, 2, weights); }),
              "Interface texture size differs from its pixels");
    EXPECT_EQ(error_of([&] { classify_interface_texture(few, 4, 4); }), "Interface texture size differs from its pixels");
}

TEST(InterfaceReference, ZeroWeightsRepeatEveryTexelAndKeepItsAlpha)
{
    const Art a = checkerboard(8, 9);
    const std::vector<float> weights(hud_upscaler_weight_count, 0.0f);
    const std::vector<float> out = upscale_interface_reference(a.texels, 8, 9, 4, weights);
    // The output is 32 x 36, and x / 4, y / 4 is the source texel of a pixel. The comparison is
    // exact, since adding zero must not alter a value.
    for (std::uint32_t y = 0; y < 36; ++y)
        for (std::uint32_t x = 0; x < 32; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(out[(y * 32 + x) * 4 + c], a.at(x / 4, y / 4)[c]) << x << " " << y;
}

TEST(InterfaceReference, WeightsAreOutputInputRowColumnAndTheShuffleIsChannelRowColumn)
{
    // Red passes through every layer unchanged in channel 0 (unit slopes), and the last layer
    // sends the red of the texel above (kernel row 0, column 1) to colour 0, sub-row 1,
    // sub-column 2.
    std::vector<float> w(hud_upscaler_weight_count, 0.0f);
    // Stops before the last layer, which gets its own single weight below. Row 1, column 1 is the
    // kernel centre, so each texel passes on its own value.
    for (std::uint32_t l = 0; l + 1 < hud_upscaler_layer_count; ++l) {
        weight(w, l, 0, 0, 1, 1) = 1;
        // The first slope belongs to channel 0, the one channel that carries a value here.
        w[layers()[l].slope_offset] = 1;
    }
    // The output channel is colour * 16 + sub-row * 4 + sub-column, here 0 + 4 + 2 = 6.
    weight(w, 17, 0 * 16 + 1 * 4 + 2, 0, 0, 1) = 1;
    Art a = checkerboard(8, 8);
    // The fixed seed makes a failure repeatable. Green keeps the checkerboard's steps, so the art
    // still takes the network, and red stays below 0.45, so the sum of two texels stays below 1
    // and clamping there could not hide an error.
    std::mt19937 random(7);
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 8; ++x)
            a.at(x, y)[0] = std::uniform_real_distribution<float>(0.0f, 0.45f)(random);
    InterfaceClassification c;
    const std::vector<float> out = upscale_interface_reference(a.texels, 8, 8, 4, w, &c);
    // On the filter path the weights would have no effect and the checks below would prove
    // nothing.
    ASSERT_TRUE(c.network);
    for (std::uint32_t y = 0; y < 8; ++y) {
        for (std::uint32_t x = 0; x < 8; ++x) {
            // The top row has no texel above it, so the edge row is repeated and each texel there
            // adds its own red.
            const float above = a.at(x, y == 0 ? 0 : y - 1)[0];
            for (std::uint32_t i = 0; i < 4; ++i) {
                for (std::uint32_t j = 0; j < 4; ++j) {
                    const float red = out[((4 * y + i) * 32 + 4 * x + j) * 4];
                    // The network's output is added to the repeated texel, so 15 of the 16
                    // sub-pixels equal the source. With a red of 0.2 and 0.3 above it, sub-pixel
                    // (1, 2) becomes 0.5.
                    const float expected = a.at(x, y)[0] + (i == 1 && j == 2 ? above : 0.0f);
                    ASSERT_FLOAT_EQ(red, expected) << x << " " << y << " " << i << " " << j;
                }
            }
        }
    }
}

TEST(InterfaceReference, SpreadingReachesSixTexelsIntoTransparency)
{
    // A hard-edged column of visible texels at the left, transparent art to the right.
    Art a = art(16, 8, {0.2f, 0.4f, 0.6f, 0});
    for (std::uint32_t y = 0; y < 8; ++y) {
        float* t = a.at(0, y);
        t[0] = 1, t[1] = 0.5f, t[2] = 0.25f, t[3] = 1;
    }
    const std::vector<float> weights(hud_upscaler_weight_count, 0.0f);
    // Returns the intermediate data, where spread colours can be seen before upscaling.
    const InterfaceReference r = prepare_interface_reference(a.texels, 16, 8, weights);
    ASSERT_TRUE(r.classification.network);
    ASSERT_TRUE(r.classification.transparent);
    const auto colour = [&](std::uint32_t x) { return std::vector<float>(&r.colour[x * 4], &r.colour[x * 4 + 4]); };
    // Texel 6 is six steps from the visible column and has taken its colour, with the fourth value
    // set to 1.
    EXPECT_EQ(colour(6), (std::vector<float>{1, 0.5f, 0.25f, 1}));
    // Texel 7 is one step too far: it is cleared and does not keep its own 0.2, 0.4, 0.6.
    EXPECT_EQ(colour(7), (std::vector<float>{0, 0, 0, 0}));
    EXPECT_FALSE(r.alpha_pass.empty());
}

TEST(InterfaceReference, TheFallbackAtFactorOneKeepsVisibleTexelsAndClearsInvisibleAlpha)
{
    // Under 8 texels a side, so that the fallback serves even the invisible texel's step.
    Art a = art(7, 7, {0.25f, 0.5f, 0.75f, 1});
    // Low enough to count as invisible, but far above the 1e-6 allowed below, so an alpha that was
    // kept would fail.
    a.at(2, 3)[3] = 0.0005f;
    const std::vector<float> weights(hud_upscaler_weight_count, 0.0f);
    const std::vector<float> out = upscale_interface_reference(a.texels, 7, 7, 1, weights);
    for (std::uint32_t y = 0; y < 7; ++y)
        for (std::uint32_t x = 0; x < 7; ++x)
            for (int c = 0; c < 4; ++c) {
                // Just the alpha of that texel is cleared; its colour must come through like the
                // others.
                const float expected = x == 2 && y == 3 && c == 3 ? 0.0f : a.at(x, y)[c];
                ASSERT_NEAR(out[(y * 7 + x) * 4 + c], expected, 1e-6f) << x << " " << y << " " << c;
            }
}

} // namespace
} // namespace qorn::test
