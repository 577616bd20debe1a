// Anti-aliasing of the completed image at the three qualities against a CPU model of the same
// pass: flat areas and alpha untouched, step edges blended across themselves only, the
// quality's contrast thresholds and search lengths, and the pass's place in the renderer
// (the main image read back anti-aliased, auxiliary targets not).
#include "renderer_fixture.h"

#include "render/colour_images.h"
#include "render/fxaa.h"
#include "render/image.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>

namespace qorn::test {
namespace {

// One quality's tuning. The edge threshold is a fraction of the brightest luma around the texel
// and the minimum contrast is an absolute floor under it; the larger of the two applies. The steps
// count the samples taken each way along the edge, the first one included, and the strength scales
// the sub-pixel blend.
struct Preset {
    double edge_threshold, minimum_contrast;
    int steps;
    double strength;
};

// Indexed by quality minus one, as qualities run from 1 to 3. A higher quality reacts to weaker
// contrast, searches further along the edge and blends lone texels more.
constexpr Preset presets[] = {{0.25, 0.083333, 4, 0.25}, {0.166667, 0.0625, 8, 0.5}, {0.125, 0.03125, 12, 0.75}};

// Channels run from 0 to 1, not 0 to 255, so the thresholds above can be compared with lumas
// directly.
struct Colour {
    double r = 0, g = 0, b = 0, a = 0;
};

// The pass on the CPU, with the image sampled as the linear sampler does at level 0 (clamped
// at the borders). Every decision notes how far its two sides were apart: where that is
// closer than the GPU's filtering precision, the GPU may decide the other way.
class FxaaModel {
public:
    // Image and preset are held by reference, so both must outlive the model.
    FxaaModel(const RgbaImage& image, const Preset& preset)
        : image_(image), preset_(preset), tx_(1.0 / image.width), ty_(1.0 / image.height)
    {
    }

    // The output texel and the narrowest decision margin on the way to it.
    Colour run(std::uint32_t px, std::uint32_t py, double& margin)
    {
        // Reset for each texel, so one model can serve a whole image. The minimum starts at
        // infinity so that the first decision always replaces it.
        margin_ = std::numeric_limits<double>::infinity();
        // The centre of the texel in normalised coordinates. One texel in a 16-wide image is 1/16,
        // so texel 7 sits at 7.5/16.
        const double u = (px + 0.5) * tx_, v = (py + 0.5) * ty_;
        const Colour centre = sample(u, v);
        const double m = luma(centre);
        const double n = luma_at(u, v - ty_), s = luma_at(u, v + ty_), w = luma_at(u - tx_, v), e = luma_at(u + tx_, v);
        const double low = std::min({m, n, s, w, e}), high = std::max({m, n, s, w, e});
        const double contrast = high - low;
        // Too little contrast: the texel keeps its own colour. The margin is still handed back,
        // because a texel just under the threshold may be blended on the GPU and must be left out
        // of the comparison.
        if (less(contrast, std::max(preset_.minimum_contrast, high * preset_.edge_threshold))) {
            margin = margin_;
            return centre;
        }
        const double nw = luma_at(u - tx_, v - ty_), ne = luma_at(u + tx_, v - ty_), sw = luma_at(u - tx_, v + ty_),
                     se = luma_at(u + tx_, v + ty_);
        // Second differences down the three columns of the neighbourhood, which are large where an
        // edge runs horizontally; the next sum does the same along the rows. Beside a black to
        // white vertical step the columns give 0 and the rows 1 + 2 + 1 = 4, so the edge is
        // followed along y. A tie counts as horizontal.
        const double horizontal = std::abs(nw + sw - 2 * w) + 2 * std::abs(n + s - 2 * m) + std::abs(ne + se - 2 * e);
        const double vertical = std::abs(nw + ne - 2 * n) + 2 * std::abs(w + e - 2 * m) + std::abs(sw + se - 2 * s);
        const bool along_x = !less(horizontal, vertical);
        // The two neighbours across the edge: above and below for a horizontal edge, left and
        // right for a vertical one.
        const double side_a = along_x ? n : w, side_b = along_x ? s : e;
        const double gradient_a = std::abs(side_a - m), gradient_b = std::abs(side_b - m);
        const bool first = !less(gradient_a, gradient_b);
        // The luma halfway between the texel and its steeper neighbour is what the search expects
        // to see all along the edge. The edge ends where the luma strays from it by a quarter of
        // the steeper gradient: for a black to white step the average is 0.5 and the limit 0.25.
        const double average = 0.5 * (m + (first ? side_a : side_b));
        const double limit = 0.25 * std::max(gradient_a, gradient_b);
        // One texel across the edge, turned towards the steeper neighbour: up or left when the
        // first side was chosen, down or right otherwise.
        double nx = along_x ? 0 : tx_, ny = along_x ? ty_ : 0;
        if (first)
            nx = -nx, ny = -ny;
        const double tangent_x = along_x ? tx_ : 0, tangent_y = along_x ? 0 : ty_;
        // Half a texel across the edge lies on the border between the two sides, where the linear
        // filter returns their mean. One sample therefore watches both sides during the search.
        const double ox = u + nx * 0.5, oy = v + ny * 0.5;
        double neg_x = ox - tangent_x, neg_y = oy - tangent_y, pos_x = ox + tangent_x, pos_y = oy + tangent_y;
        double difference_a = luma_at(neg_x, neg_y) - average, difference_b = luma_at(pos_x, pos_y) - average;
        bool done_a = !less(std::abs(difference_a), limit), done_b = !less(std::abs(difference_b), limit);
        // The first sample each way is already taken, so counting starts at 1 and quality 1 looks
        // at most 4 texels away. A side that has met its end stays where it is while the other
        // goes on; a side that meets none keeps its last position as its distance.
        for (int step = 1; step < preset_.steps && !(done_a && done_b); ++step) {
            if (!done_a) {
                neg_x -= tangent_x, neg_y -= tangent_y;
                difference_a = luma_at(neg_x, neg_y) - average;
                done_a = !less(std::abs(difference_a), limit);
            }
            if (!done_b) {
                pos_x += tangent_x, pos_y += tangent_y;
                difference_b = luma_at(pos_x, pos_y) - average;
                done_b = !less(std::abs(difference_b), limit);
            }
        }
        // Distances are measured from the texel itself, in texture coordinates. The unit cancels
        // in the ratio below.
        const double distance_a = along_x ? u - neg_x : v - neg_y, distance_b = along_x ? pos_x - u : pos_y - v;
        const bool nearer_a = distance_a < distance_b;
        // The nearer the texel is to one end, the larger the shift: ends 1 and 4 texels away give
        // 0.5 - 1/5 = 0.3, and equal distances give 0.
        double edge = 0.5 - std::min(distance_a, distance_b) / (distance_a + distance_b);
        // Equal distances give no blend whichever end counts as nearer.
        if (edge > 0) {
            const double nearer = nearer_a ? difference_a : difference_b;
            // These two comparisons use a plain less-than, so their margins are noted by hand.
            // They matter only while there is a shift to cancel.
            note(nearer, 0);
            note(m, average);
            // If the luma at the nearer end lies on the same side of the average as the texel, the
            // edge shift is dropped and only the sub-pixel blend can remain.
            if ((nearer < 0) == (m < average))
                edge = 0;
        }
        // Mean of the eight neighbours, the four direct ones counted twice, hence the 12.
        const double local = (2 * (n + s + w + e) + nw + ne + sw + se) / 12;
        // How far the texel stands out from its surroundings, relative to the local contrast. The
        // contrast cannot be zero here, since the early return has taken everything below the
        // positive minimum.
        double subpixel = std::clamp(std::abs(local - m) / contrast, 0.0, 1.0);
        // A smooth step, then squared, which keeps weak deviations small. Beside a black to white
        // step the ratio is 4/12; the curve gives 0.259, its square 0.067, and quality 1 scales
        // that to 0.017, about 4 of 255.
        subpixel = subpixel * subpixel * (3 - 2 * subpixel);
        subpixel = subpixel * subpixel * preset_.strength;
        // The stronger of the two shifts wins; they are not added. Sampling that far across the
        // edge lets the linear filter do the blending.
        const double offset = std::max(edge, subpixel);
        Colour out = sample(u + nx * offset, v + ny * offset);
        // The shifted sample would also mix in the neighbour's alpha, so the texel's own alpha is
        // put back.
        out.a = centre.a;
        margin = margin_;
        return out;
    }

private:
    // Coordinates outside the image take the nearest border texel, as a clamping sampler does.
    Colour texel(int x, int y) const
    {
        x = std::clamp(x, 0, static_cast<int>(image_.width) - 1);
        y = std::clamp(y, 0, static_cast<int>(image_.height) - 1);
        const std::uint8_t* p = &image_.pixels[(std::size_t{static_cast<std::uint32_t>(y)} * image_.width + x) * 4];
        return {p[0] / 255.0, p[1] / 255.0, p[2] / 255.0, p[3] / 255.0};
    }
    Colour sample(double u, double v) const
    {
        // Texel centres lie at half coordinates; taking off 0.5 makes a centre a whole number with
        // no weight on its neighbours.
        const double x = u * image_.width - 0.5, y = v * image_.height - 0.5;
        // Rounded down, not towards zero: a position of -0.5 must give texel -1 and weight 0.5,
        // where a plain cast would give texel 0 and a negative weight.
        const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
        const double fx = x - x0, fy = y - y0;
        Colour c00 = texel(x0, y0), c10 = texel(x0 + 1, y0), c01 = texel(x0, y0 + 1), c11 = texel(x0 + 1, y0 + 1);
        auto mix = [&](double a, double b, double c, double d) {
            return (a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy;
        };
        return {mix(c00.r, c10.r, c01.r, c11.r), mix(c00.g, c10.g, c01.g, c11.g), mix(c00.b, c10.b, c01.b, c11.b),
                mix(c00.a, c10.a, c01.a, c11.a)};
    }
    // The weights add up to 1, so a grey of 127 has luma 127/255 = 0.498.
    static double luma(const Colour& c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; }
    double luma_at(double u, double v) const { return luma(sample(u, v)); }
    void note(double a, double b) { margin_ = std::min(margin_, std::abs(a - b)); }
    // Decisions that compare lumas go through here so that the margin sees them. A threshold
    // compared without it would leave near ties in the comparison with the GPU.
    bool less(double a, double b)
    {
        note(a, b);
        return a < b;
    }

    const RgbaImage& image_;
    const Preset& preset_;
    double tx_, ty_;
    double margin_ = 0;
};

// Closer decisions than this are left out of the comparison.
constexpr double decision_precision = 0.01;

using Painter = std::function<std::array<std::uint8_t, 4>(std::uint32_t x, std::uint32_t y)>;

// Builds a tightly packed RGBA image by asking the painter for each texel, row by row from the
// top.
RgbaImage paint(std::uint32_t width, std::uint32_t height, const Painter& painter)
{
    RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            auto texel = painter(x, y);
            std::copy(texel.begin(), texel.end(), image.pixels.begin() + (std::size_t{y} * width + x) * 4);
        }
    return image;
}

// Two colours along edges of every slope, a disc and a one-texel line, over an alpha ramp.
RgbaImage scene()
{
    // The tests below take the first match, so the disc covers the staircase, the staircase covers
    // the line and the line covers the sloped area.
    return paint(48, 32, [](std::uint32_t x, std::uint32_t y) -> std::array<std::uint8_t, 4> {
        // The ramp passes 255 at column 36 (40 + 6 * 36 = 256) and wraps to 0, which puts a sharp
        // alpha jump in the image that must not be taken for an edge.
        const auto alpha = static_cast<std::uint8_t>(40 + 6 * x);
        const double dx = x - 34.0, dy = y - 20.0;
        if (dx * dx + dy * dy < 49)
            return {230, 40, 30, alpha};
        // The boundary drops one row every 8 columns.
        if (y * 8 > x + 40) // a long, shallow staircase
            return {20, 30, 200, alpha};
        if (x == 6)
            return {250, 250, 250, alpha};
        if (x + 2 * y > 44)
            return {200, 210, 60, alpha};
        return {10, 12, 8, alpha};
    });
}

class FxaaTest : public RendererTest {
protected:
    // The pass at that quality run once over the image.
    RgbaImage run(const RgbaImage& source, std::uint32_t quality)
    {
        host::gpu::Device& device = *renderer->device;
        host::gpu::TextureDesc desc;
        desc.width = source.width;
        desc.height = source.height;
        desc.format = host::gpu::Format::r8g8b8a8_unorm;
        // An immutable texture takes its texels at creation, so the source has to be handed over
        // here.
        desc.usage = host::gpu::Usage::immutable;
        desc.bind_flags = host::gpu::bind::shader_resource;
        host::gpu::InitialData initial{source.pixels.data(), source.width * 4, 0};
        std::shared_ptr<host::gpu::Texture> texture;
        std::shared_ptr<host::gpu::ShaderView> view;
        EXPECT_EQ(device.create_texture(desc, std::span(&initial, 1), texture), host::gpu::result::ok);
        EXPECT_EQ(device.create_shader_view(texture, nullptr, view), host::gpu::result::ok);
        std::uint64_t compiled = 0;
        auto pass = create_fxaa(device, *renderer->context, source.width, source.height, quality, compiled);
        // Creating the pass must leave the caller's compile counter as it was.
        EXPECT_EQ(compiled, 0u);
        // The pass has to run before its image can be read; reading first is an error, as the test
        // of refusals shows.
        apply_fxaa(*pass, view);
        RgbaImage out;
        read_fxaa_image(*pass, out);
        return out;
    }

    // Every texel whose decisions are clear of the GPU's precision matches the model within
    // the filter's rounding; alpha always matches the source. Returns how many texels the
    // model changed and compared.
    std::size_t expect_model(const RgbaImage& source, const RgbaImage& out, std::uint32_t quality)
    {
        FxaaModel model(source, presets[quality - 1]);
        std::size_t changed = 0;
        for (std::uint32_t y = 0; y < source.height; ++y)
            for (std::uint32_t x = 0; x < source.width; ++x) {
                const std::size_t at = (std::size_t{y} * source.width + x) * 4;
                // Checked before the margin is looked at, so alpha is compared for texels the
                // colour check skips too.
                EXPECT_EQ(out.pixels[at + 3], source.pixels[at + 3]) << x << "," << y;
                double margin = 0;
                Colour expected = model.run(x, y, margin);
                if (margin < decision_precision)
                    continue;
                const double channels[] = {expected.r, expected.g, expected.b};
                bool differs = false;
                for (int c = 0; c < 3; ++c) {
                    EXPECT_NEAR(out.pixels[at + c], channels[c] * 255, 2.0)
                        << "quality " << quality << " texel " << x << "," << y << " channel " << c;
                    // Uses the same 2 of 255 as the tolerance above. A texel counted as changed is
                    // thus one where a pass that merely copied its source would fail.
                    differs = differs || std::abs(channels[c] * 255 - source.pixels[at + c]) > 2;
                }
                changed += differs ? 1 : 0;
            }
        return changed;
    }
};

TEST_F(FxaaTest, RefusesBadSizesAndQualitiesAndReadsOnlyAfterARun)
{
    std::uint64_t compiled = 0;
    host::gpu::Device& device = *renderer->device;
    // One bad value at a time: quality below and above the range, then no width and no height.
    for (auto [w, h, q] : {std::array{8u, 8u, 0u}, std::array{8u, 8u, 4u}, std::array{0u, 8u, 1u}, std::array{8u, 0u, 2u}})
        EXPECT_EQ(error_of([&] { create_fxaa(device, *renderer->context, w, h, q, compiled); }),
                  "Invalid antialiasing dimensions or quality.");
    auto pass = create_fxaa(device, *renderer->context, 8, 4, 3, compiled);
    RgbaImage image;
    EXPECT_EQ(error_of([&] { read_fxaa_image(*pass, image); }), "Publish a frame before reading its antialiasing result.");
    EXPECT_EQ(fxaa_image_bytes(pass.get()), 8u * 4u * 4u);
    EXPECT_EQ(fxaa_image_bytes(nullptr), 0u);
}

TEST_F(FxaaTest, FailedCreationsNameTheirStepInThePassesForm)
{
    // Each case makes the given device creation fail, counted from the start of building the pass.
    // The numbers follow the order in which the pass creates its objects, so reordering those
    // creations means changing them here.
    struct Case {
        std::uint32_t nth;
        const char* error;
    } cases[] = {
        {2, "FXAA shader failed (0x8007000E)"},
        {3, "AA image failed (0x8007000E)"},
        {6, "AA parameters failed (0x8007000E)"},
        {9, "AA depth state failed (0x8007000E)"},
    };
    std::uint64_t compiled = 0;
    for (const Case& c : cases) {
        renderer->device->fail_nth_creation(c.nth, host::gpu::result::out_of_memory);
        EXPECT_EQ(error_of([&] { create_fxaa(*renderer->device, *renderer->context, 8, 8, 1, compiled); }), c.error);
    }
    // Empties the queue after the forced failures, so that nothing they left there outlasts the
    // test.
    renderer->debug_queue->clear();
}

TEST_F(FxaaTest, FlatImagesComeBackUnchanged)
{
    // Only the alpha varies, from 0 in the first row to 210 in the last. Contrast is measured on
    // colour alone, so the rows must not count as edges.
    RgbaImage flat = paint(16, 8, [](std::uint32_t, std::uint32_t y) -> std::array<std::uint8_t, 4> {
        return {90, 160, 30, static_cast<std::uint8_t>(y * 30)};
    });
    for (std::uint32_t quality = 1; quality <= 3; ++quality)
        EXPECT_EQ(run(flat, quality).pixels, flat.pixels) << quality;
}

TEST_F(FxaaTest, AVerticalStepIsBlendedAcrossItOnly)
{
    RgbaImage step = paint(16, 8, [](std::uint32_t x, std::uint32_t) -> std::array<std::uint8_t, 4> {
        return x < 8 ? std::array<std::uint8_t, 4>{0, 0, 0, 255} : std::array<std::uint8_t, 4>{255, 255, 255, 255};
    });
    for (std::uint32_t quality = 1; quality <= 3; ++quality) {
        RgbaImage out = run(step, quality);
        expect_model(step, out, quality);
        // A row is 16 texels of 4 bytes, 64 in all. With all rows equal to the first, the loop
        // below needs to look at row 0 alone.
        for (std::uint32_t y = 1; y < 8; ++y)
            EXPECT_TRUE(std::equal(out.pixels.begin(), out.pixels.begin() + 64, out.pixels.begin() + y * 64))
                << "row " << y << " differs from row 0 at quality " << quality;
        for (std::uint32_t x = 0; x < 16; ++x) {
            const std::uint8_t* texel = &out.pixels[x * 4];
            EXPECT_EQ(texel[0], texel[1]);
            EXPECT_EQ(texel[1], texel[2]);
            // Texels further off see no contrast in their direct neighbours and must come back
            // exactly, without tolerance.
            if (x < 7 || x > 8) {
                EXPECT_EQ(texel[0], x < 8 ? 0 : 255) << "texel " << x << " is not beside the step";
            }
        }
    }
}

TEST_F(FxaaTest, WeakContrastIsLeftAloneAtLowQualityAndTakenAtHigh)
{
    // A texel of luma 0.498 in a field of 0.4: contrast 0.098, under the low threshold of
    // 0.125 (a quarter of the high luma) but over the high one of 0.0623.
    RgbaImage faint = paint(12, 8, [](std::uint32_t x, std::uint32_t y) -> std::array<std::uint8_t, 4> {
        const std::uint8_t grey = x == 5 && y == 3 ? 127 : 102;
        return {grey, grey, grey, 255};
    });
    EXPECT_EQ(run(faint, 1).pixels, faint.pixels);
    RgbaImage high = run(faint, 3);
    expect_model(faint, high, 3);
    // Lone texels take most of the sub-pixel blend towards their surroundings.
    const std::size_t dot = (3 * 12 + 5) * 4;
    // The dot differs from all its neighbours, so the blend reaches the full 0.75 of quality 3:
    // 127 * 0.25 + 102 * 0.75 is about 108, between the two bounds.
    EXPECT_LT(high.pixels[dot], 127 - 15);
    EXPECT_GT(high.pixels[dot], 102);
}

TEST_F(FxaaTest, EachQualityMatchesTheModelOnAScene)
{
    const RgbaImage image = scene();
    std::array<RgbaImage, 3> outs;
    for (std::uint32_t quality = 1; quality <= 3; ++quality) {
        outs[quality - 1] = run(image, quality);
        // The lower bound keeps the comparison from passing on a scene where nearly every texel
        // was skipped or unchanged.
        EXPECT_GT(expect_model(image, outs[quality - 1], quality), 40u) << quality;
    }
    // The staircase's steps are longer than the low quality's search: the qualities differ.
    EXPECT_NE(outs[0].pixels, outs[2].pixels);
}

TEST_F(FxaaTest, TheMainImageIsReadBackAntiAliasedAndAuxiliaryTargetsAreNot)
{
    const RgbaImage image = scene();
    make(static_cast<std::int32_t>(image.width), static_cast<std::int32_t>(image.height));
    apply_graphics_settings(*renderer, 1, 2, 0, false, false, false);
    ASSERT_NE(renderer->fxaa, nullptr);
    EXPECT_EQ(renderer->fxaa->width, image.width);
    RendererStatus status;
    // The pass's output image counts towards the reported budget on top of the render targets: 48
    // * 32 * 4 = 6144 bytes here.
    EXPECT_EQ(renderer_info(*renderer, status).target_budget_bytes,
              renderer->target_bytes + std::uint64_t{image.width} * image.height * 4);

    // Guest pixels are B, G, R, A in memory.
    std::vector<std::uint8_t> guest(image.pixels.size());
    for (std::size_t at = 0; at < guest.size(); at += 4)
        guest[at] = image.pixels[at + 2], guest[at + 1] = image.pixels[at + 1], guest[at + 2] = image.pixels[at],
        guest[at + 3] = image.pixels[at + 3];
    std::uint32_t aux = create_auxiliary_target(*renderer, image.width, image.height, 0, 2, new_colour_image, false);
    // Both targets receive the same pixels, so a difference between the two readbacks comes from
    // the pass.
    for (std::uint32_t index : {main_target, aux})
        draw_guest_color_image(*renderer, index, 0, 0, image.width, image.height, guest, image.width * 4);
    // Opened without clearing, so the drawn image survives and ending the frame completes it.
    begin_frame(*renderer, 0, 1.0f, false);
    end_frame(*renderer);

    RgbaImage main;
    read_back_frame(*renderer, main);
    EXPECT_GT(expect_model(image, main, 2), 40u);
    RgbaImage plain;
    capture_target(*renderer, plain, aux);
    // An exact comparison: even a slight blend on the auxiliary target would show.
    EXPECT_EQ(plain.pixels, image.pixels);

    // A new scale makes a new pass of the new size; leaving the FXAA levels drops it.
    apply_graphics_settings(*renderer, 2, 2, 0, false, false, false);
    EXPECT_EQ(renderer->fxaa->width, 2 * image.width);
    // The new pass has no result yet; the one of the old size is not carried over.
    EXPECT_EQ(renderer->fxaa->published, 0u);
    apply_graphics_settings(*renderer, 2, 0, 0, false, false, false);
    EXPECT_EQ(renderer->fxaa, nullptr);
}

} // namespace
} // namespace qorn::test
