/*
 * Computes on the CPU what an enlarged movie frame should look like, as a reference for tests. A
 * half-size plane of averaged colour differences is made from the frame; the upscaler enlarges the
 * frame along its edges and takes colour from the plane where that is smooth; a sharpening pass
 * follows. movie_frame_model chains the three and rounds between them as stored textures would.
 */
#include "support/movie_model.h"

#include <cmath>
#include <limits>

namespace qorn::test {
namespace {

// Lower bound for divisors, so flat areas do not divide by zero.
constexpr float tiny = 1.0f / 65536.0f;

float luminance(const Vec4& c)
{
    return c[0] * 0.299f + c[1] * 0.587f + c[2] * 0.114f;
}

// Green counts twice as much as red or blue and the sum is not normalised: white gives 2. It is
// used for comparing neighbours, not as a brightness.
float edge_luma(const Vec4& c)
{
    return 0.5f * c[2] + 0.5f * c[0] + c[1];
}

float saturate(float v)
{
    return std::clamp(v, 0.0f, 1.0f);
}

// Sums over the four texels around a sample: the gradient, and a strength from 0 to 2.
struct Edge {
    float dx = 0, dy = 0, strength = 0;
};

void analyse(Edge& edge, float weight, float above, float left, float centre, float right, float below)
{
    float dx = right - left;
    float lx = saturate(std::fabs(dx) / std::max(std::max(std::fabs(right - centre), std::fabs(centre - left)), tiny));
    edge.dx += dx * weight;
    edge.strength += lx * lx * weight;
    float dy = below - above;
    float ly = saturate(std::fabs(dy) / std::max(std::max(std::fabs(below - centre), std::fabs(centre - above)), tiny));
    edge.dy += dy * weight;
    edge.strength += ly * ly * weight;
}

} // namespace

// The value a 16-bit float texel stores: rounded to nearest, ties to even, with overflow to
// infinity and gradual underflow, as the GPU rounds when it writes one. Written out because
// not every compiler offers a 16-bit float type on this target.
float half_precision(float value)
{
    // Infinities and NaN pass through, as frexp gives no usable exponent for them.
    if (!std::isfinite(value))
        return value;
    const float magnitude = std::fabs(value);
    if (magnitude >= 65520.0f) // halfway between the largest half, 65504, and the next step
        return std::copysign(std::numeric_limits<float>::infinity(), value);
    // The spacing of halves around the value: 2^(e - 10) for normal halves, 2^-24 below 2^-14.
    int exponent = 0;
    std::frexp(magnitude, &exponent); // magnitude = m * 2^exponent with m in [0.5, 1)
    // For 0.1 frexp gives exponent -3, so step is -14: 0.1 x 16384 = 1638.4 rounds to 1638, which
    // is about 0.09998.
    const int step = std::max(exponent - 1, -14) - 10;
    // nearbyint follows the current rounding mode; ties go to even under the default one.
    const float rounded = std::ldexp(std::nearbyint(std::ldexp(magnitude, -step)), step);
    return std::copysign(rounded, value);
}

FloatImage movie_colour_plane_model(const FloatImage& frame)
{
    // Rounded up, so an odd last column or row gets a block too: 7 pixels make 4 blocks.
    FloatImage plane((frame.width + 1) / 2, (frame.height + 1) / 2);
    for (std::uint32_t y = 0; y < plane.height; ++y)
        for (std::uint32_t x = 0; x < plane.width; ++x) {
            float sum[2] = {0, 0}, low[2] = {1e9f, 1e9f}, high[2] = {-1e9f, -1e9f}, brightness = 0;
            // Bit 0 of i picks the column and bit 1 the row. At an odd edge the clamp repeats the
            // last pixel, so the average still has four samples.
            for (int i = 0; i < 4; ++i) {
                const Vec4& c =
                    frame.at(std::min(2 * x + (i & 1), frame.width - 1), std::min(2 * y + (i >> 1), frame.height - 1));
                float luma = luminance(c);
                float d[2] = {c[2] - luma, c[0] - luma};
                for (int k = 0; k < 2; ++k) {
                    sum[k] += d[k];
                    low[k] = std::min(low[k], d[k]);
                    high[k] = std::max(high[k], d[k]);
                }
                brightness += luma;
            }
            // The spread is in 8-bit steps. The fourth channel is the trust in the averaged
            // colour: 1 up to a spread of 6, 0.5 at 8 and 0 from 10 on.
            float spread = std::max(high[0] - low[0], high[1] - low[1]) * 255.0f;
            plane.at(x, y) = {sum[0] / 4, sum[1] / 4, brightness / 4, saturate((10 - spread) / 4)};
        }
    return plane;
}

// The plane must come from the same frame at half size, and factor must not be 0.
FloatImage movie_upscale_model(const FloatImage& frame, const FloatImage& plane, std::uint32_t factor)
{
    const float ratio = 1.0f / static_cast<float>(factor);
    FloatImage out(frame.width * factor, frame.height * factor);
    for (std::uint32_t oy = 0; oy < out.height; ++oy)
        for (std::uint32_t ox = 0; ox < out.width; ++ox) {
            // Maps the centre of an output pixel into the frame. With factor 2, pixel 3 gives
            // 1.75; less the half pixel that is 1.25, so the base texel is 1 and the fraction
            // 0.25.
            const float px = (static_cast<float>(ox) + 0.5f) * ratio, py = (static_cast<float>(oy) + 0.5f) * ratio;
            float ppx = px - 0.5f, ppy = py - 0.5f;
            const float fx = std::floor(ppx), fy = std::floor(ppy);
            ppx -= fx;
            ppy -= fy;
            // At the left and top borders the base is -1, hence signed coordinates and a clamped
            // read.
            auto texel = [&](int dx, int dy) -> const Vec4& {
                return frame.clamped(static_cast<std::int64_t>(fx) + dx, static_cast<std::int64_t>(fy) + dy);
            };
            // The 4 x 4 block around the sample without its corners; F, g, j and k are the four
            // nearest.
            const Vec4 &b = texel(0, -1), &c = texel(1, -1), &e = texel(-1, 0), &F = texel(0, 0);
            const Vec4 &g = texel(1, 0), &h = texel(2, 0), &i = texel(-1, 1), &j = texel(0, 1);
            const Vec4 &k = texel(1, 1), &l = texel(2, 1), &n = texel(0, 2), &o = texel(1, 2);
            Edge edge;
            // The four weights are bilinear and add up to 1. Each call passes a texel's neighbours
            // in the order above, left, centre, right, below.
            analyse(edge, (1 - ppx) * (1 - ppy), edge_luma(b), edge_luma(e), edge_luma(F), edge_luma(g), edge_luma(j));
            analyse(edge, ppx * (1 - ppy), edge_luma(c), edge_luma(F), edge_luma(g), edge_luma(h), edge_luma(k));
            analyse(edge, (1 - ppx) * ppy, edge_luma(F), edge_luma(i), edge_luma(j), edge_luma(k), edge_luma(n));
            analyse(edge, ppx * ppy, edge_luma(g), edge_luma(j), edge_luma(k), edge_luma(l), edge_luma(o));
            float dirx = edge.dx, diry = edge.dy;
            float length2 = dirx * dirx + diry * diry;
            // Without a clear gradient the direction is set to the x axis, which also avoids
            // dividing by a length of zero.
            if (length2 < 1.0f / 32768.0f) {
                dirx = 1;
                diry = 0;
            } else {
                float inverse = 1.0f / std::sqrt(length2);
                dirx *= inverse;
                diry *= inverse;
            }
            // Halving brings the strength to 0..1; squaring holds back weak edges, so 1 becomes
            // 0.5 and then 0.25.
            float strength = edge.strength * 0.5f;
            strength *= strength;
            // 1 for a direction along an axis and about 1.414 at 45 degrees. The larger component
            // of a unit vector is never near zero.
            const float diagonal = 1.0f / std::max(std::fabs(dirx), std::fabs(diry));
            // The direction is the gradient, so x runs across the edge and y along it. At full
            // strength distances along the edge are halved, which makes the filter reach further
            // that way.
            const float stretch_x = 1 + (diagonal - 1) * strength, stretch_y = 1 - 0.5f * strength;
            // lobe goes from 0.5 on flat ground to 0.21 on a strong edge; its inverse is the
            // squared distance at which the window reaches zero, from 2 to about 4.76.
            const float lobe = 0.5f + (0.21f - 0.5f) * strength, clip = 1.0f / lobe;
            Vec4 sum{};
            float total = 0;
            auto tap = [&](float ox_, float oy_, const Vec4& colour) {
                float offx = ox_ - ppx, offy = oy_ - ppy;
                float vx = (offx * dirx + offy * diry) * stretch_x;
                float vy = (offx * -diry + offy * dirx) * stretch_y;
                // Past the clip distance the squared window would rise again; held there, such
                // taps weigh nothing.
                float d2 = std::min(vx * vx + vy * vy, clip);
                float base = 0.4f * d2 - 1;
                base *= base;
                float window = lobe * d2 - 1;
                window *= window;
                // The weight is 1 at distance 0 and crosses zero at distance 1, where 0.6 x 0.6 x
                // 1.5625 = 0.5625. It is negative between there and the clip.
                float weight = (1.5625f * base - 0.5625f) * window;
                for (int ch = 0; ch < 4; ++ch)
                    sum[ch] += colour[ch] * weight;
                total += weight;
            };
            // The order of the taps decides how the float sums round, so changing it can alter the
            // last bits.
            tap(0, -1, b);
            tap(1, -1, c);
            tap(-1, 1, i);
            tap(0, 1, j);
            tap(0, 0, F);
            tap(-1, 0, e);
            tap(1, 1, k);
            tap(2, 1, l);
            tap(2, 0, h);
            tap(1, 0, g);
            tap(1, 2, o);
            tap(0, 2, n);
            Vec4 colour = F;
            if (total > tiny)
                for (int ch = 0; ch < 4; ++ch)
                    colour[ch] = sum[ch] / total;
            // The negative weights can overshoot; each channel is kept within the range of the
            // four nearest texels.
            for (int ch = 0; ch < 4; ++ch)
                colour[ch] = std::clamp(colour[ch], std::min(std::min(F[ch], g[ch]), std::min(j[ch], k[ch])),
                                        std::max(std::max(F[ch], g[ch]), std::max(j[ch], k[ch])));

            // A plane texel covers two frame pixels, so the first is centred at 1: px = 2.5 gives
            // 0.75, three quarters of the way from block 0 to block 1.
            const float qx = (px - 1) * 0.5f, qy = (py - 1) * 0.5f;
            const float qfx = std::floor(qx), qfy = std::floor(qy);
            const float tx = qx - qfx, ty = qy - qfy;
            const float target = luminance(colour);
            float difference[2] = {0, 0}, weights = 0, confidence = 1;
            for (int m = 0; m < 4; ++m) {
                int ax = m & 1, ay = m >> 1;
                const Vec4& block =
                    plane.clamped(static_cast<std::int64_t>(qfx) + ax, static_cast<std::int64_t>(qfy) + ay);
                float spatial = (ax == 1 ? tx : 1 - tx) * (ay == 1 ? ty : 1 - ty);
                float range = (block[2] - target) * 10;
                // Blocks of similar brightness count most: a difference of 0.1 leaves a factor of
                // about 0.37, one of 0.3 almost nothing. The 0.001 keeps the sum of weights above
                // zero for the divisions below.
                float weight = spatial * (0.001f + std::exp(-range * range));
                difference[0] += block[0] * weight;
                difference[1] += block[1] * weight;
                weights += weight;
                // The least trusted of the four blocks decides, so colour is not rebuilt next to a
                // colour edge.
                confidence = std::min(confidence, block[3]);
            }
            difference[0] /= weights;
            difference[1] /= weights;
            const float red = target + difference[1], blue = target + difference[0];
            // Solves the luminance formula for green, so that before clamping the rebuilt colour
            // has the brightness of the upscaled one.
            const float green = (target - 0.299f * red - 0.114f * blue) / 0.587f;
            const float rebuilt[3] = {saturate(red), saturate(green), saturate(blue)};
            // Confidence 0 keeps the upscaled colour and 1 replaces it; alpha is left alone.
            for (int ch = 0; ch < 3; ++ch)
                colour[ch] += (rebuilt[ch] - colour[ch]) * confidence;
            out.at(ox, oy) = colour;
        }
    return out;
}

FloatImage movie_sharpen_model(const FloatImage& image, float sharpness)
{
    FloatImage out(image.width, image.height);
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const Vec4& centre = image.at(x, y);
            const Vec4 &b = image.clamped(x, std::int64_t{y} - 1), &d = image.clamped(std::int64_t{x} - 1, y);
            const Vec4 &f = image.clamped(std::int64_t{x} + 1, y), &h = image.clamped(x, std::int64_t{y} + 1);
            const float bL = edge_luma(b), dL = edge_luma(d), eL = edge_luma(centre), fL = edge_luma(f),
                        hL = edge_luma(h);
            const float range = std::max({bL, dL, fL, hL, eL}) - std::min({bL, dL, fL, hL, eL});
            // Halves the sharpening for a lone pixel: neighbours at 0 around a centre of 1 give
            // 0.5, while a centre equal to their mean gives 1.
            const float noise = 1 - 0.5f * saturate(std::fabs((bL + dL + fL + hL) / 4 - eL) / std::max(range, tiny));
            float largest = -1e9f;
            for (int ch = 0; ch < 3; ++ch) {
                float low = std::min(std::min(b[ch], d[ch]), std::min(f[ch], h[ch]));
                float high = std::max(std::max(b[ch], d[ch]), std::max(f[ch], h[ch]));
                // The two limits say how negative the lobe may get before the result could leave
                // 0..1. With all neighbours at 0.5 both come to -0.25. The value closest to zero
                // over the three channels wins, so one lobe serves them all.
                float hit_low = low / std::max(4 * high, tiny);
                float hit_high = (1 - high) / std::min(4 * low - 4, -tiny);
                largest = std::max(largest, std::max(-hit_low, hit_high));
            }
            // The bound of -0.1875 keeps the divisor 4 * lobe + 1 at 0.25 or more, as long as
            // sharpness is within 0..1.
            const float lobe = std::clamp(largest, -0.1875f, 0.0f) * sharpness * noise;
            Vec4& o = out.at(x, y);
            for (int ch = 0; ch < 3; ++ch)
                o[ch] = (lobe * (b[ch] + d[ch] + f[ch] + h[ch]) + centre[ch]) / (4 * lobe + 1);
            o[3] = centre[3];
        }
    return out;
}

FloatImage movie_frame_model(const FloatImage& frame, std::uint32_t factor)
{
    FloatImage plane = movie_colour_plane_model(frame);
    // Rounded before the upscaler reads it, so that the model works from what a 16-bit texture
    // would hold.
    for (Vec4& texel : plane.texels)
        for (float& v : texel)
            v = half_precision(v);
    // Clamps and rounds to the nearest of 256 levels: 0.5 becomes 128 / 255.
    auto store_8_bits = [](FloatImage& image) {
        for (Vec4& texel : image.texels)
            for (float& v : texel)
                v = std::round(std::clamp(v, 0.0f, 1.0f) * 255.0f) / 255.0f;
    };
    FloatImage enlarged = movie_upscale_model(frame, plane, factor);
    // Has to come before the sharpening, which would otherwise amplify differences that 8 bits
    // cannot hold.
    store_8_bits(enlarged);
    FloatImage sharpened = movie_sharpen_model(enlarged, 0.70710677f);
    store_8_bits(sharpened);
    return sharpened;
}

} // namespace qorn::test
