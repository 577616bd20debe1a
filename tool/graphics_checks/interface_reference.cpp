/*
 * Enlarges float RGBA textures by a whole factor of 1 to 4 on the CPU, either through a small
 * convolution network or through a Catmull-Rom filter. prepare_interface_reference classifies the
 * texture once and, when the network is chosen, stores the network's raw output.
 * interface_reference_image then computes each output pixel from that stored state. The network
 * works at a fixed four times the size whatever the factor, so one prepared reference serves all
 * factors.
 */
#include "graphics_checks/interface_reference.h"

#include "render/hud/layers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace qorn::graphics_checks {
namespace {

// Texels of repeated border around the network's input. run_interface_network adds them and
// network_sample skips them, so both must use the same value.
constexpr std::int64_t halo = 12;
// Halfway between 254 / 255 and 1, so an 8-bit alpha of 254 makes a texture transparent and 255
// does not, whatever the rounding.
constexpr float opaque_alpha = 254.5f / 255.0f;
// Below this, dividing a colour by alpha would mostly magnify rounding errors. It is smaller than
// 1 / 255, so the faintest 8-bit alpha still counts as visible.
constexpr float visible_alpha = 1.0f / 1024.0f;
constexpr std::uint32_t spread_passes = 6;
// Three colour channels for each of the 16 samples in a 4 x 4 block.
constexpr std::uint32_t shuffle_channels = 48;

using Texel = std::array<float, 4>;

Texel texel_at(std::span<const float> texels, std::uint32_t width, std::int64_t x, std::int64_t y)
{
    // Does no bounds check; callers either clamp the coordinates first or test them.
    const float* p = &texels[(static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 4];
    return {p[0], p[1], p[2], p[3]};
}

Texel clamped_texel(std::span<const float> texels, std::uint32_t width, std::uint32_t height, std::int64_t x,
                    std::int64_t y)
{
    return texel_at(texels, width, std::clamp<std::int64_t>(x, 0, width - 1), std::clamp<std::int64_t>(y, 0, height - 1));
}

Texel premultiplied(const Texel& c)
{
    // Weighting colour by alpha keeps the hidden colour of transparent texels out of differences
    // and averages.
    return {c[0] * c[3], c[1] * c[3], c[2] * c[3], c[3]};
}

float saturate(float v)
{
    return std::clamp(v, 0.0f, 1.0f);
}

void check_texel_count(std::span<const float> texels, std::uint32_t width, std::uint32_t height)
{
    // The product is formed in 64 bits, so large sides cannot wrap round to a matching count.
    if (texels.size() != std::uint64_t{width} * height * 4)
        throw std::runtime_error("Interface texture size differs from its pixels");
}

const std::array<HudUpscalerLayer, hud_upscaler_layer_count>& layer_table()
{
    // Built on the first call and then shared; the language runs this initialisation once even
    // when threads race for it.
    static const std::array<HudUpscalerLayer, hud_upscaler_layer_count> table = [] {
        std::array<HudUpscalerLayer, hud_upscaler_layer_count> rows;
        return hud_upscaler_layers(rows);
    }();
    return table;
}

// Six passes, each reading the previous one: transparent texels take the mean colour of
// their visible neighbours, so colour reaches up to six texels into transparent regions.
std::vector<float> spread_colours(std::span<const float> texels, std::uint32_t width, std::uint32_t height)
{
    // Two buffers keep a pass from reading its own results, so colour moves exactly one texel a
    // pass: a texel two steps from visible art is filled in the second pass.
    std::vector<float> previous(texels.begin(), texels.end()), next(texels.size());
    for (std::uint32_t pass = 0; pass < spread_passes; ++pass) {
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                const Texel c = texel_at(previous, width, x, y);
                float* out = &next[(std::size_t{y} * width + x) * 4];
                if (c[3] > 0) {
                    // Alpha 1 here only marks a texel that has a colour. The true alpha is lost
                    // from this copy, which is why later steps take it from the original texels.
                    out[0] = c[0], out[1] = c[1], out[2] = c[2], out[3] = 1;
                    continue;
                }
                float sum[3] = {0, 0, 0}, count = 0;
                for (std::int64_t dy = -1; dy <= 1; ++dy) {
                    for (std::int64_t dx = -1; dx <= 1; ++dx) {
                        const std::int64_t nx = x + dx, ny = y + dy;
                        // Neighbours outside the texture are left out and not clamped, so a corner
                        // averages at most three.
                        if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= width || ny >= height)
                            continue;
                        const Texel n = texel_at(previous, width, nx, ny);
                        if (n[3] > 0) {
                            sum[0] += n[0], sum[1] += n[1], sum[2] += n[2];
                            count += 1;
                        }
                    }
                }
                if (count > 0)
                    out[0] = sum[0] / count, out[1] = sum[1] / count, out[2] = sum[2] / count, out[3] = 1;
                else
                    out[0] = out[1] = out[2] = out[3] = 0;
            }
        }
        // After the swap the newest result is in previous, both for the next pass and for the
        // return.
        previous.swap(next);
    }
    return previous;
}

// One x4 sample of the network path at sample coordinates (sx, sy).
Texel network_sample(const InterfaceReference& r, std::uint32_t sx, std::uint32_t sy)
{
    // Sample (13, 6) belongs to texel (3, 1), at column 1 and row 2 of its block; its green value
    // is channel 16 + 2 * 4 + 1 = 25.
    const std::uint32_t tx = sx / 4, ty = sy / 4, i = sy % 4, j = sx % 4;
    const std::size_t extent_width = r.width + 2 * halo;
    const std::size_t e = ((ty + halo) * extent_width + tx + halo) * shuffle_channels;
    const Texel base = texel_at(r.colour, r.width, tx, ty);
    const float alpha = texel_at(r.texels, r.width, tx, ty)[3];
    Texel out;
    // The network gives a correction, not a colour, so the texel's own colour is added before
    // clamping.
    for (std::uint32_t c = 0; c < 3; ++c)
        out[c] = saturate(r.colour_pass[e + c * 16 + i * 4 + j] + base[c]);
    out[3] = alpha;
    if (r.classification.transparent) {
        // The alpha pass is fed alpha in all three channels and so gives three estimates, each
        // clamped before they are averaged. Opaque art has no alpha pass and keeps the texel's
        // alpha.
        float sum = 0;
        for (std::uint32_t c = 0; c < 3; ++c)
            sum += saturate(r.alpha_pass[e + c * 16 + i * 4 + j] + alpha);
        out[3] = sum / 3;
    }
    return out;
}

// Factor 4 takes the network's samples as they are; smaller factors average the samples that an
// output pixel covers, weighted by area. At factor 3, pixel 1 spans 4/3 to 8/3 and takes two
// thirds each of samples 1 and 2 along that axis.
Texel network_output(const InterfaceReference& r, std::uint32_t ox, std::uint32_t oy, std::uint32_t factor)
{
    if (factor == 4)
        return network_sample(r, ox, oy);
    const float f = static_cast<float>(factor);
    const float low[2] = {static_cast<float>(ox) * 4 / f, static_cast<float>(oy) * 4 / f};
    const float high[2] = {static_cast<float>(ox + 1) * 4 / f, static_cast<float>(oy + 1) * 4 / f};
    Texel premultiplied_sum{};
    float plain[3] = {0, 0, 0}, total = 0;
    for (auto y = static_cast<std::uint32_t>(std::floor(low[1])); y < static_cast<std::uint32_t>(std::ceil(high[1])); ++y) {
        for (auto x = static_cast<std::uint32_t>(std::floor(low[0])); x < static_cast<std::uint32_t>(std::ceil(high[0]));
             ++x) {
            const float w = (std::min(high[0], static_cast<float>(x + 1)) - std::max(low[0], static_cast<float>(x))) *
                            (std::min(high[1], static_cast<float>(y + 1)) - std::max(low[1], static_cast<float>(y)));
            const Texel s = network_sample(r, x, y);
            for (int c = 0; c < 3; ++c) {
                // Two sums are kept: the weighted one gives the colour of visible pixels, the
                // plain one a usable colour where alpha is close to zero.
                premultiplied_sum[c] += s[c] * s[3] * w;
                plain[c] += s[c] * w;
            }
            premultiplied_sum[3] += s[3] * w;
            total += w;
        }
    }
    Texel out;
    out[3] = premultiplied_sum[3] / total;
    // Dividing by alpha undoes the premultiplication; a nearly invisible pixel takes the plain
    // mean so that nothing is divided by a value near zero.
    for (int c = 0; c < 3; ++c)
        out[c] = out[3] > visible_alpha ? premultiplied_sum[c] / total / out[3] : plain[c] / total;
    for (float& v : out)
        v = saturate(v);
    return out;
}

// Weight of a texel at distance d: 1 at 0, 0.5625 at 0.5, 0 at 1, -0.0625 at 1.5 and 0 from 2 on.
// A point midway between texels thus gets weights that add up to 1.
float catmull_rom(float d)
{
    d = std::fabs(d);
    if (d < 1)
        return (1.5f * d - 2.5f) * d * d + 1;
    if (d < 2)
        return ((-0.5f * d + 2.5f) * d - 4) * d + 2;
    return 0;
}

Texel filtered_output(const InterfaceReference& r, std::uint32_t ox, std::uint32_t oy, std::uint32_t factor)
{
    const float f = static_cast<float>(factor);
    // Maps the output pixel's centre to texel coordinates. At factor 2, pixel 0 lands on -0.25 and
    // pixel 1 on 0.25; at factor 1 each pixel lands on its own texel, whose weight is then 1.
    const float u[2] = {(static_cast<float>(ox) + 0.5f) / f - 0.5f, (static_cast<float>(oy) + 0.5f) / f - 0.5f};
    // floor is needed because a cast rounds towards zero: -0.25 must give cell -1 with fraction
    // 0.75, not cell 0 with a negative fraction.
    const float cell[2] = {std::floor(u[0]), std::floor(u[1])};
    const float frac[2] = {u[0] - cell[0], u[1] - cell[1]};
    const auto cx = static_cast<std::int64_t>(cell[0]), cy = static_cast<std::int64_t>(cell[1]);
    const auto at = [&](std::int64_t x, std::int64_t y) {
        return premultiplied(clamped_texel(r.texels, r.width, r.height, x, y));
    };
    Texel sum{};
    float total = 0;
    for (int y = -1; y <= 2; ++y) {
        for (int x = -1; x <= 2; ++x) {
            const float w = catmull_rom(frac[0] - static_cast<float>(x)) * catmull_rom(frac[1] - static_cast<float>(y));
            const Texel p = at(cx + x, cy + y);
            for (int c = 0; c < 4; ++c)
                sum[c] += p[c] * w;
            total += w;
        }
    }
    const Texel p00 = at(cx, cy), p10 = at(cx + 1, cy), p01 = at(cx, cy + 1), p11 = at(cx + 1, cy + 1);
    Texel out;
    // The negative weights can overshoot at hard edges and leave bright or dark rims, so the
    // result is held within the range of the four texels around the point.
    for (int c = 0; c < 4; ++c)
        out[c] = std::clamp(sum[c] / total, std::min({p00[c], p10[c], p01[c], p11[c]}),
                            std::max({p00[c], p10[c], p01[c], p11[c]}));
    if (out[3] > visible_alpha) {
        for (int c = 0; c < 3; ++c)
            out[c] /= out[3];
    } else {
        // No colour can be recovered at such a low alpha, so the nearest texel lends its own and
        // alpha becomes exactly zero. Rounding may leave the texture at its border, hence the
        // clamped read.
        const Texel nearest = clamped_texel(r.texels, r.width, r.height, std::lround(u[0]), std::lround(u[1]));
        out = {nearest[0], nearest[1], nearest[2], 0};
    }
    for (float& v : out)
        v = saturate(v);
    return out;
}

void check_request(std::uint32_t factor, std::span<const float> weights)
{
    // The network indexes the weights by the layer table's offsets without further checks, so
    // their count has to be right before it starts.
    if (factor < 1 || factor > 4 || weights.size() != hud_upscaler_weight_count)
        throw std::runtime_error("Invalid interface reference request");
}

} // namespace

InterfaceClassification classify_interface_texture(std::span<const float> texels, std::uint32_t width,
                                                   std::uint32_t height)
{
    check_texel_count(texels, width, height);
    std::uint32_t largest = 0;
    InterfaceClassification result;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const Texel texel = texel_at(texels, width, x, y);
            const Texel c = premultiplied(texel);
            float step = 0;
            // Only the right and lower neighbours are compared, which visits each adjacent pair
            // once. Alpha counts as a fourth channel, so an outline against transparency is an
            // edge too.
            const auto compare = [&](const Texel& neighbour) {
                const Texel n = premultiplied(neighbour);
                for (int ch = 0; ch < 4; ++ch)
                    step = std::max(step, std::fabs(n[ch] - c[ch]));
            };
            if (x + 1 < width)
                compare(texel_at(texels, width, x + 1, y));
            if (y + 1 < height)
                compare(texel_at(texels, width, x, y + 1));
            // The step is rounded to 16 bits before it meets the threshold: 26214 / 65535 is 0.4,
            // so a step that rounds to 26214 still selects the network.
            largest = std::max(largest, static_cast<std::uint32_t>(std::lround(saturate(step) * 65535.0f)));
            result.transparent = result.transparent || texel[3] < opaque_alpha;
        }
    }
    result.edge = static_cast<float>(largest) / 65535.0f;
    result.network = width >= 8 && height >= 8 && result.edge >= 0.4f;
    return result;
}

// Runs all layers over the padded texture and returns the last layer's channels for each padded
// position, row by row. With alpha set, the alpha value fills all three input channels, so the
// same weights serve both passes.
std::vector<float> run_interface_network(std::span<const float> input, std::uint32_t width, std::uint32_t height,
                                         bool alpha, std::span<const float> weights)
{
    // An 8 x 8 texture becomes 32 x 32 positions, the added ones repeating the nearest border
    // texel.
    const std::int64_t ew = width + 2 * halo, eh = height + 2 * halo;
    const std::size_t texels = static_cast<std::size_t>(ew * eh);
    std::uint32_t channels = 3;
    std::vector<float> features(texels * channels), next;
    for (std::int64_t y = 0; y < eh; ++y) {
        for (std::int64_t x = 0; x < ew; ++x) {
            const Texel t = clamped_texel(input, width, height, x - halo, y - halo);
            float* out = &features[static_cast<std::size_t>(y * ew + x) * 3];
            for (int c = 0; c < 3; ++c)
                out[c] = alpha ? t[3] : t[c];
        }
    }
    std::vector<float> kernel, sums;
    for (const HudUpscalerLayer& layer : layer_table()) {
        const std::uint32_t inputs = layer.input_channels, outputs = layer.output_channels;
        // Tap-major, so that the innermost loop runs over consecutive output channels.
        kernel.assign(std::size_t{9} * inputs * outputs, 0);
        for (std::uint32_t o = 0; o < outputs; ++o)
            for (std::uint32_t i = 0; i < inputs; ++i)
                for (std::uint32_t t = 0; t < 9; ++t)
                    kernel[(std::size_t{t} * inputs + i) * outputs + o] =
                        weights[layer.weights_offset + (std::size_t{o} * inputs + i) * 9 + t];
        next.assign(texels * outputs, 0);
        sums.resize(outputs);
        for (std::int64_t y = 0; y < eh; ++y) {
            for (std::int64_t x = 0; x < ew; ++x) {
                for (std::uint32_t o = 0; o < outputs; ++o)
                    sums[o] = weights[layer.bias_offset + o];
                for (std::uint32_t t = 0; t < 9; ++t) {
                    // Taps run row by row over the 3 x 3 neighbourhood: tap 5 is one column to the
                    // right in the same row.
                    const std::int64_t px = x + static_cast<std::int64_t>(t % 3) - 1;
                    const std::int64_t py = y + static_cast<std::int64_t>(t / 3) - 1;
                    // A skipped tap counts as zero. Its influence moves inwards by at most one
                    // texel a layer, and the halo keeps it that many layers away from the picture.
                    if (px < 0 || py < 0 || px >= ew || py >= eh)
                        continue;
                    const float* in = &features[static_cast<std::size_t>(py * ew + px) * inputs];
                    for (std::uint32_t i = 0; i < inputs; ++i) {
                        const float value = in[i];
                        const float* k = &kernel[(std::size_t{t} * inputs + i) * outputs];
                        for (std::uint32_t o = 0; o < outputs; ++o)
                            sums[o] += value * k[o];
                    }
                }
                float* out = &next[static_cast<std::size_t>(y * ew + x) * outputs];
                for (std::uint32_t o = 0; o < outputs; ++o) {
                    const float v = sums[o];
                    // Negative sums are scaled by a slope of their own output channel; a layer
                    // marked as having no slopes passes them unchanged.
                    out[o] = layer.slope_offset != hud_upscaler_no_slopes && v < 0 ? v * weights[layer.slope_offset + o]
                                                                                  : v;
                }
            }
        }
        // This layer's output becomes the next one's input, and the old buffer is reused for
        // writing.
        features.swap(next);
        channels = outputs;
    }
    return features;
}

InterfaceReference prepare_interface_reference(std::span<const float> texels, std::uint32_t width,
                                               std::uint32_t height, std::span<const float> weights)
{
    // A factor of 1 is within the accepted range, so this call tests the weight count alone.
    check_request(1, weights);
    check_texel_count(texels, width, height);
    InterfaceReference r;
    r.width = width;
    r.height = height;
    r.texels.assign(texels.begin(), texels.end());
    // Art under 8 texels a side is never classified: it always takes the filter.
    if (width >= 8 && height >= 8)
        r.classification = classify_interface_texture(texels, width, height);
    // The filter needs only the original texels, so the colour and network buffers stay empty;
    // network_sample must not be called on such a reference.
    if (!r.classification.network)
        return r;
    r.colour = r.classification.transparent ? spread_colours(texels, width, height) : r.texels;
    r.colour_pass = run_interface_network(r.colour, width, height, false, weights);
    // Uses the original texels because the spread copy holds only 0 or 1 as alpha.
    if (r.classification.transparent)
        r.alpha_pass = run_interface_network(r.texels, width, height, true, weights);
    return r;
}

std::vector<float> interface_reference_image(const InterfaceReference& r, std::uint32_t factor)
{
    // Tested here as well, since a prepared reference carries no factor and this function can be
    // called on its own.
    if (factor < 1 || factor > 4)
        throw std::runtime_error("Invalid interface reference request");
    const std::uint32_t width = r.width * factor, height = r.height * factor;
    std::vector<float> image(std::size_t{width} * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const Texel t = r.classification.network ? network_output(r, x, y, factor) : filtered_output(r, x, y, factor);
            std::copy(t.begin(), t.end(), &image[(std::size_t{y} * width + x) * 4]);
        }
    }
    return image;
}

std::vector<float> upscale_interface_reference(std::span<const float> texels, std::uint32_t width,
                                               std::uint32_t height, std::uint32_t factor,
                                               std::span<const float> weights, InterfaceClassification* classification)
{
    // Rejects a bad factor before the costly network run and not after it.
    check_request(factor, weights);
    const InterfaceReference reference = prepare_interface_reference(texels, width, height, weights);
    // The pointer may be null when the caller has no use for the classification.
    if (classification)
        *classification = reference.classification;
    return interface_reference_image(reference, factor);
}

} // namespace qorn::graphics_checks
