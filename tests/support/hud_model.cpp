/*
 * Computes on the CPU what the HUD upscaler should produce, so that results can be compared with
 * it. For an enlargement, the statistics decide whether the source has transparency; if so, colour
 * is first spread into its clear texels and the network runs a second time for alpha. Each tile
 * goes through all layers with a margin of surrounding image, and only its interior is written to
 * the shared output. The Catmull-Rom enlargement is a separate path that needs no weights.
 */
#include "support/hud_model.h"

#include "graphics_checks/check_weights.h"
#include "render/hud/layers.h"
#include "support/movie_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qorn::test {
namespace {

// Texels of surrounding image that a tile carries on each side: the network reads them, but no
// output is written for them. An interior of 64 texels thus has an extent of 88.
constexpr std::int32_t halo = 12;

float saturate(float v)
{
    return std::clamp(v, 0.0f, 1.0f);
}

Vec4 premultiplied(const Vec4& c)
{
    return {c[0] * c[3], c[1] * c[3], c[2] * c[3], c[3]};
}

// Weight of a sample at distance x, zero from 2 on. Halfway between two texels the four weights
// are -0.0625, 0.5625, 0.5625 and -0.0625, which sum to 1; the negative ones can overshoot.
float catmull_rom(float x)
{
    x = std::fabs(x);
    if (x < 1)
        return (1.5f * x - 2.5f) * x * x + 1;
    if (x < 2)
        return ((-0.5f * x + 2.5f) * x - 4) * x + 2;
    return 0;
}

// The table is built once, on the first call. The index is not checked, so `layer` must be below
// hud_upscaler_layer_count.
const HudUpscalerLayer& layer_row(std::uint32_t layer)
{
    static const std::array<HudUpscalerLayer, hud_upscaler_layer_count> table = [] {
        std::array<HudUpscalerLayer, hud_upscaler_layer_count> rows;
        return hud_upscaler_layers(rows);
    }();
    return table[layer];
}

// One 3 x 3 convolution with zero padding at the map's edge; `input(x, y, c)` is read only
// inside the map.
template <class Input>
FeatureMap convolve(std::int32_t width, std::int32_t height, std::uint32_t layer, std::span<const float> weights,
                    bool half, const Input& input)
{
    const HudUpscalerLayer& row = layer_row(layer);
    const auto inputs = static_cast<std::int32_t>(row.input_channels);
    const auto outputs = static_cast<std::int32_t>(row.output_channels);
    // By tap, input and output, so that the innermost loop runs along the outputs.
    std::vector<float> kernel(static_cast<std::size_t>(9) * inputs * outputs);
    // The weights are stored by output, input and tap, and are reordered here. With 3 inputs and 8
    // outputs, the centre tap (4) of input 2 for output 1 moves from index (1 x 3 + 2) x 9 + 4 =
    // 49 to (4 x 3 + 2) x 8 + 1 = 113.
    for (std::int32_t o = 0; o < outputs; ++o)
        for (std::int32_t c = 0; c < inputs; ++c)
            for (std::int32_t t = 0; t < 9; ++t)
                kernel[(static_cast<std::size_t>(t) * inputs + c) * outputs + o] =
                    weights[row.weights_offset + (static_cast<std::size_t>(o) * inputs + c) * 9 + t];
    FeatureMap out{width, height, outputs, std::vector<float>(static_cast<std::size_t>(width) * height * outputs)};
    std::vector<float> sum(static_cast<std::size_t>(outputs));
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            for (std::int32_t o = 0; o < outputs; ++o)
                sum[o] = weights[row.bias_offset + o];
            for (std::int32_t t = 0; t < 9; ++t) {
                // Taps run row by row: 0 is the upper left neighbour, 4 the texel itself, 5 the
                // one to its right. A tap outside the map adds nothing, which equals a zero input;
                // the remaining taps are not scaled up to make good for it.
                const std::int32_t px = x + t % 3 - 1, py = y + t / 3 - 1;
                if (px < 0 || py < 0 || px >= width || py >= height)
                    continue;
                for (std::int32_t c = 0; c < inputs; ++c) {
                    const float value = input(px, py, c);
                    const float* k = &kernel[(static_cast<std::size_t>(t) * inputs + c) * outputs];
                    for (std::int32_t o = 0; o < outputs; ++o)
                        sum[o] += value * k[o];
                }
            }
            float* stored = &out.values[(static_cast<std::size_t>(y) * width + x) * outputs];
            for (std::int32_t o = 0; o < outputs; ++o) {
                float a = sum[o];
                // Negative sums are scaled by the output channel's own slope, positive ones pass
                // unchanged. A layer without slopes stays linear.
                if (row.slope_offset != hud_upscaler_no_slopes)
                    a = std::max(a, 0.0f) + std::min(a, 0.0f) * weights[row.slope_offset + o];
                // Rounding comes after the activation, so the next layer reads the rounded values
                // while the sums within a layer keep full float precision.
                stored[o] = half ? half_precision(a) : a;
            }
        }
    return out;
}

} // namespace

// Word 0 is the largest step in any channel between adjacent texels, scaled to 0..65535 (a step of
// 0.5 gives 32768); word 1 is 1 when some texel is not opaque. Comparing only with the right and
// lower neighbours still covers each adjacent pair, once. Colours are premultiplied first, so
// differences hidden under zero alpha do not count.
std::array<std::uint32_t, 2> hud_statistics_model(const FloatImage& source)
{
    std::array<std::uint32_t, 2> words{};
    for (std::uint32_t y = 0; y < source.height; ++y)
        for (std::uint32_t x = 0; x < source.width; ++x) {
            const Vec4 c = premultiplied(source.at(x, y));
            float step = 0;
            auto compare = [&](const Vec4& neighbour) {
                const Vec4 n = premultiplied(neighbour);
                for (int ch = 0; ch < 4; ++ch)
                    step = std::max(step, std::fabs(n[ch] - c[ch]));
            };
            if (x + 1 < source.width)
                compare(source.at(x + 1, y));
            if (y + 1 < source.height)
                compare(source.at(x, y + 1));
            words[0] = std::max(words[0], static_cast<std::uint32_t>(std::lround(saturate(step) * 65535.0f)));
            // Halfway between the 8-bit levels 254 and 255: an alpha of 254/255 already counts as
            // transparency, while rounding noise just below 1 does not.
            if (c[3] < 254.5f / 255.0f)
                words[1] = 1;
        }
    return words;
}

// One pass of spreading, with alpha as the mark of a texel that has a colour: such texels keep
// theirs and become opaque, and a clear one takes the plain mean of its marked neighbours. Reading
// `previous` and writing `next` limits the growth to one texel a pass.
FloatImage hud_spread_model(const FloatImage& previous)
{
    FloatImage next(previous.width, previous.height);
    for (std::uint32_t y = 0; y < previous.height; ++y)
        for (std::uint32_t x = 0; x < previous.width; ++x) {
            const Vec4& c = previous.at(x, y);
            if (c[3] > 0) {
                next.at(x, y) = {c[0], c[1], c[2], 1};
                continue;
            }
            float sum[3] = {0, 0, 0}, count = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    // Signed 64-bit, so that the neighbour left of x = 0 is -1 and gets skipped
                    // instead of wrapping to a huge index.
                    const std::int64_t qx = std::int64_t{x} + dx, qy = std::int64_t{y} + dy;
                    if (qx < 0 || qy < 0 || qx >= previous.width || qy >= previous.height)
                        continue;
                    const Vec4& n = previous.at(static_cast<std::uint32_t>(qx), static_cast<std::uint32_t>(qy));
                    if (n[3] > 0) {
                        for (int ch = 0; ch < 3; ++ch)
                            sum[ch] += n[ch];
                        count += 1;
                    }
                }
            // With no marked neighbour the texel stays clear, for a later pass to reach.
            next.at(x, y) = count > 0 ? Vec4{sum[0] / count, sum[1] / count, sum[2] / count, 1} : Vec4{0, 0, 0, 0};
        }
    return next;
}

FloatImage hud_catmull_rom_model(const FloatImage& source, std::uint32_t factor)
{
    FloatImage out(source.width * factor, source.height * factor);
    for (std::uint32_t oy = 0; oy < out.height; ++oy)
        for (std::uint32_t ox = 0; ox < out.width; ++ox) {
            // Aligns texel centres, not corners. At factor 2, output texel 0 lies at 0.5 / 2 - 0.5
            // = -0.25, so the base texel is -1 and the fraction 0.75; source.clamped is therefore
            // asked for coordinates outside the image near its border.
            const float u[2] = {(static_cast<float>(ox) + 0.5f) / static_cast<float>(factor) - 0.5f,
                                (static_cast<float>(oy) + 0.5f) / static_cast<float>(factor) - 0.5f};
            const float b[2] = {std::floor(u[0]), std::floor(u[1])};
            const float f[2] = {u[0] - b[0], u[1] - b[1]};
            const auto cx = static_cast<std::int64_t>(b[0]), cy = static_cast<std::int64_t>(b[1]);
            Vec4 sum{};
            float total = 0;
            for (int y = -1; y <= 2; ++y)
                for (int x = -1; x <= 2; ++x) {
                    const float w =
                        catmull_rom(f[0] - static_cast<float>(x)) * catmull_rom(f[1] - static_cast<float>(y));
                    const Vec4 p = premultiplied(source.clamped(cx + x, cy + y));
                    for (int ch = 0; ch < 4; ++ch)
                        sum[ch] += p[ch] * w;
                    total += w;
                }
            const Vec4 p00 = premultiplied(source.clamped(cx, cy)), p10 = premultiplied(source.clamped(cx + 1, cy));
            const Vec4 p01 = premultiplied(source.clamped(cx, cy + 1)),
                       p11 = premultiplied(source.clamped(cx + 1, cy + 1));
            // Keeps each channel within the range of the four texels around the sample, so that
            // the kernel's negative weights cause no ringing at hard edges. This is done on
            // premultiplied values, before alpha is divided out.
            Vec4 r;
            for (int ch = 0; ch < 4; ++ch)
                r[ch] = std::clamp(sum[ch] / total, std::min({p00[ch], p10[ch], p01[ch], p11[ch]}),
                                   std::max({p00[ch], p10[ch], p01[ch], p11[ch]}));
            // Dividing by a tiny alpha would blow up rounding errors. Such a texel becomes fully
            // clear but keeps the nearest source colour.
            if (r[3] > 1.0f / 1024.0f) {
                for (int ch = 0; ch < 3; ++ch)
                    r[ch] /= r[3];
            } else {
                const Vec4& nearest = source.clamped(std::lround(u[0]), std::lround(u[1]));
                r = {nearest[0], nearest[1], nearest[2], 0};
            }
            for (float& v : r)
                v = saturate(v);
            out.at(ox, oy) = r;
        }
    return out;
}

FeatureMap hud_first_layer_model(const FloatImage& image, const TileModel& tile, std::uint32_t mode,
                                 std::span<const float> weights, bool half)
{
    // The map covers the tile's extent, so its texel (0, 0) lies 12 texels left of and above the
    // interior, outside the image for tiles at the top or left. Zero padding starts only beyond
    // this extent, not at the image's edge.
    return convolve(tile.extent[0], tile.extent[1], 0, weights, half,
                    [&](std::int32_t x, std::int32_t y, std::int32_t c) {
                        const Vec4& texel = image.clamped(tile.origin[0] + x, tile.origin[1] + y);
                        return mode == 0 ? texel[c] : texel[3];
                    });
}

// The map keeps its width and height. Its channel count must equal the layer's input count, which
// is not checked.
FeatureMap hud_body_layer_model(const FeatureMap& input, std::uint32_t layer, std::span<const float> weights, bool half)
{
    return convolve(input.width, input.height, layer, weights, half,
                    [&](std::int32_t x, std::int32_t y, std::int32_t c) { return input.at(x, y, c); });
}

FeatureMap hud_network_model(const FloatImage& image, const TileModel& tile, std::uint32_t mode,
                             std::span<const float> weights)
{
    // Both calls leave `half` at its default, so features are rounded to 16 bits after each layer.
    FeatureMap features = hud_first_layer_model(image, tile, mode, weights);
    for (std::uint32_t layer = 1; layer < hud_upscaler_layer_count; ++layer)
        features = hud_body_layer_model(features, layer, weights);
    return features;
}

void hud_output_model(FloatImage& output, const FloatImage& colour, const FloatImage& source, const FeatureMap& net,
                      const FeatureMap* alpha_net, const TileModel& tile, std::uint32_t factor)
{
    // One texel of the 4x enlargement, counted from the interior's corner. The net holds 16 values
    // per colour channel, one for each place in the 4 x 4 block, and they are added to the source
    // colour as a correction. For sx = 9, sy = 6 the map texel is (2 + 12, 1 + 12), the place is
    // row 2, column 1, and green is channel 16 + 8 + 1 = 25.
    auto sample = [&](std::int32_t sx, std::int32_t sy) {
        const std::int32_t ex = sx / 4 + halo, ey = sy / 4 + halo, i = sy % 4, j = sx % 4;
        const Vec4& base = colour.clamped(tile.origin[0] + ex, tile.origin[1] + ey);
        const float alpha = source.clamped(tile.origin[0] + ex, tile.origin[1] + ey)[3];
        Vec4 r;
        for (int c = 0; c < 3; ++c)
            r[c] = saturate(net.at(ex, ey, 16 * c + 4 * i + j) + base[c]);
        r[3] = alpha;
        // The alpha pass yields three estimates of the same alpha, so each is saturated and then
        // their mean is taken.
        if (alpha_net) {
            float m = 0;
            for (int c = 0; c < 3; ++c)
                m += saturate(alpha_net->at(ex, ey, 16 * c + 4 * i + j) + alpha);
            r[3] = m / 3;
        }
        return r;
    };
    const auto f = static_cast<std::int32_t>(factor);
    for (std::int32_t oy = 0; oy < tile.interior[1] * f; ++oy)
        for (std::int32_t ox = 0; ox < tile.interior[0] * f; ++ox) {
            Vec4 result;
            if (factor == 4) {
                result = sample(ox, oy);
            } else {
                // For factors 2 and 3 an output texel averages the 4x texels that it covers,
                // weighted by the overlap. At factor 3, texel 1 spans 4/3 to 8/3 and takes 2/3
                // each of the 4x texels 1 and 2.
                const float low[2] = {static_cast<float>(ox * 4) / static_cast<float>(factor),
                                      static_cast<float>(oy * 4) / static_cast<float>(factor)};
                const float high[2] = {static_cast<float>((ox + 1) * 4) / static_cast<float>(factor),
                                       static_cast<float>((oy + 1) * 4) / static_cast<float>(factor)};
                Vec4 sum{};
                float plain[3] = {0, 0, 0}, total = 0;
                for (auto y = static_cast<std::int32_t>(std::floor(low[1]));
                     y < static_cast<std::int32_t>(std::ceil(high[1])); ++y)
                    for (auto x = static_cast<std::int32_t>(std::floor(low[0]));
                         x < static_cast<std::int32_t>(std::ceil(high[0])); ++x) {
                        const float w =
                            (std::min(high[0], static_cast<float>(x + 1)) - std::max(low[0], static_cast<float>(x))) *
                            (std::min(high[1], static_cast<float>(y + 1)) - std::max(low[1], static_cast<float>(y)));
                        const Vec4 v = sample(x, y);
                        for (int c = 0; c < 3; ++c) {
                            // Colour is weighted by alpha so that clear texels do not tint the
                            // average. The unweighted sum is kept for results whose alpha is too
                            // small to divide by.
                            sum[c] += v[c] * v[3] * w;
                            plain[c] += v[c] * w;
                        }
                        sum[3] += v[3] * w;
                        total += w;
                    }
                // Alpha is averaged in this loop, before the next one divides the colours by it.
                for (int c = 0; c < 4; ++c)
                    result[c] = sum[c] / total;
                for (int c = 0; c < 3; ++c)
                    result[c] = result[3] > 1.0f / 1024.0f ? result[c] / result[3] : plain[c] / total;
            }
            for (float& v : result)
                v = saturate(v);
            // Origin plus halo is the interior's first source texel, so tiles write to separate
            // areas of the output.
            output.at(static_cast<std::uint32_t>(f * (tile.origin[0] + halo) + ox),
                      static_cast<std::uint32_t>(f * (tile.origin[1] + halo) + oy)) = result;
        }
}

FloatImage hud_upscale_model(const FloatImage& source, std::uint32_t factor, std::uint32_t tile_size,
                             std::span<const float> weights)
{
    // Opaque art skips both the spreading and the alpha pass, and its output keeps the source
    // alpha.
    const bool alpha = hud_statistics_model(source)[1] != 0;
    FloatImage colour = source;
    if (alpha)
        for (int iteration = 0; iteration < 6; ++iteration) {
            // Six passes carry colour up to six texels into clear areas. Rounding after each pass
            // matters because the next one averages the stored values.
            colour = hud_spread_model(colour);
            for (Vec4& texel : colour.texels)
                for (float& v : texel)
                    v = half_precision(v);
        }
    FloatImage output(source.width * factor, source.height * factor);
    const auto t = static_cast<std::int32_t>(tile_size);
    for (std::int32_t y0 = 0; y0 < static_cast<std::int32_t>(source.height); y0 += t)
        for (std::int32_t x0 = 0; x0 < static_cast<std::int32_t>(source.width); x0 += t) {
            TileModel tile;
            // The last tile of a row or column is cut to what remains: a width of 100 with tiles
            // of 64 gives interiors of 64 and 36. `tile_size` must be at least 1, as both loops
            // advance by it.
            tile.interior = {std::min(static_cast<std::int32_t>(source.width) - x0, t),
                             std::min(static_cast<std::int32_t>(source.height) - y0, t)};
            tile.extent = {tile.interior[0] + 2 * halo, tile.interior[1] + 2 * halo};
            tile.origin = {x0 - halo, y0 - halo};
            const FeatureMap net = hud_network_model(colour, tile, 0, weights);
            if (alpha) {
                // Reads `source`, not `colour`: spreading has set the alpha of the texels it
                // reached to 1, so the real transparency is only in the source.
                const FeatureMap alpha_net = hud_network_model(source, tile, 1, weights);
                hud_output_model(output, colour, source, net, &alpha_net, tile, factor);
            } else {
                hud_output_model(output, colour, source, net, nullptr, tile, factor);
            }
        }
    return output;
}

std::vector<std::uint8_t> synthetic_hud_weights(std::uint32_t seed)
{
    return graphics_checks::synthetic_hud_weights(seed);
}

// Copies the bytes in the host's own order, so little-endian weights need a little-endian machine.
// One to three bytes left over at the end are dropped. The copy also makes the alignment of
// `bytes` irrelevant.
std::vector<float> hud_weight_floats(std::span<const std::uint8_t> bytes)
{
    std::vector<float> floats(bytes.size() / 4);
    std::memcpy(floats.data(), bytes.data(), floats.size() * 4);
    return floats;
}

} // namespace qorn::test
