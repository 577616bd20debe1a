/*
 * Computes one pixel on the CPU as the combiner shaders should. The full path runs four texture
 * stages into a register file, lets the general stages read and rewrite those registers in order,
 * applies the final combiner if one is set and ends with the alpha test. The reduced path replaces
 * all of that with the vertex colour, optionally times one texel. Both read their settings from
 * the same factor block and return nothing when a stage or the alpha test discards the pixel.
 */
#include "support/combiner_model.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace qorn::test {
namespace {

using render::Factors;

float saturate(float x) { return std::clamp(x, 0.0f, 1.0f); }

Vec4 scaled(const Vec4& v, float k) { return {v[0] * k, v[1] * k, v[2] * k, v[3] * k}; }

Vec4 added(const Vec4& a, const Vec4& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2], a[3] + b[3]}; }

// A texel index along one axis of the given size under the address mode; -1 for the border.
int address_texel(float coordinate, std::uint32_t size, ModelAddress mode)
{
    const int n = static_cast<int>(size);
    const int i = static_cast<int>(std::floor(coordinate * static_cast<float>(size)));
    switch (mode) {
    case ModelAddress::clamp:
        return std::clamp(i, 0, n - 1);
    case ModelAddress::wrap:
        // The remainder of a negative index is negative in C++, so it is lifted by n and reduced
        // again: for n = 4, index -1 becomes 3.
        return ((i % n) + n) % n;
    case ModelAddress::mirror: {
        // The pattern repeats every 2n texels and its second half runs backwards. For n = 4, index
        // 4 gives 3, and index -1 becomes 7 and then 0.
        int period = ((i % (2 * n)) + 2 * n) % (2 * n);
        return period < n ? period : 2 * n - 1 - period;
    }
    case ModelAddress::border:
        return i < 0 || i >= n ? -1 : i;
    }
    return 0;
}

// The register file of one pixel.
struct Registers {
    Vec4 fog{}, c{}, s{};
    std::array<Vec4, 4> t{};
    Vec4 r0{}, r1{}, sum{}, ef{};
};

Vec4 read(const Registers& r, std::uint32_t code, const Vec4& constant0, const Vec4& constant1)
{
    switch (code) {
    case 1:
        return constant0;
    case 2:
        return constant1;
    case 3:
        return r.fog;
    case 4:
        return r.c;
    case 5:
        return r.s;
    case 8:
    case 9:
    case 10:
    case 11:
        return r.t[code - 8];
    case 12:
        return r.r0;
    case 13:
        return r.r1;
    case 14:
        return r.sum;
    case 15:
        return r.ef;
    // Code 0 and the unassigned codes read as zero. An operand byte of 0x20 therefore yields a
    // constant one, as mapping 1 turns 0 into 1.
    default:
        return {};
    }
}

// Returns null for codes that cannot be a destination, and the write helpers then drop the value.
// The constants, fog, sum and product registers can be read but not written by a stage, and code 0
// serves as a discard target.
Vec4* writable(Registers& r, std::uint32_t code)
{
    switch (code) {
    case 4:
        return &r.c;
    case 5:
        return &r.s;
    case 8:
    case 9:
    case 10:
    case 11:
        return &r.t[code - 8];
    case 12:
        return &r.r0;
    case 13:
        return &r.r1;
    default:
        return nullptr;
    }
}

// Mappings 0 to 5 raise negative input to zero first, and mapping 1 also caps it at one; only 6
// and 7 let the sign through. An input of 0.75 gives 0.5 under mapping 2, -0.5 under 3, 0.25 under
// 4 and -0.25 under 5.
float map_input(float x, std::uint32_t mapping)
{
    switch (mapping) {
    case 0:
        return std::max(x, 0.0f);
    case 1:
        return 1.0f - saturate(x);
    case 2:
        return 2.0f * std::max(x, 0.0f) - 1.0f;
    case 3:
        return 1.0f - 2.0f * std::max(x, 0.0f);
    case 4:
        return std::max(x, 0.0f) - 0.5f;
    case 5:
        return 0.5f - std::max(x, 0.0f);
    case 6:
        return x;
    default:
        return -x;
    }
}

using Vec3 = std::array<float, 3>;

// The low four bits name the register, bit 4 spreads its alpha over all three channels and the top
// three bits pick the input mapping. Byte 0x3C thus reads one minus the alpha of r0.
Vec3 colour_operand(const Registers& r, std::uint32_t byte, const Vec4& constant0, const Vec4& constant1)
{
    Vec4 v = read(r, byte & 15, constant0, constant1);
    const std::uint32_t mapping = (byte >> 5) & 7;
    Vec3 out;
    for (int i = 0; i < 3; ++i)
        out[i] = map_input((byte & 16) ? v[3] : v[i], mapping);
    return out;
}

float alpha_operand(const Registers& r, std::uint32_t byte, const Vec4& constant0, const Vec4& constant1)
{
    Vec4 v = read(r, byte & 15, constant0, constant1);
    // With bit 4 clear an alpha operand takes the blue channel, not the alpha.
    return map_input((byte & 16) ? v[3] : v[2], (byte >> 5) & 7);
}

float map_output(float v, std::uint32_t flags)
{
    // The bias comes before the scale, so 24 turns 0.75 into 0.5. Values without a case leave the
    // number as it is, but the clamp to -1 to 1 below applies to them too.
    switch (flags & 0x38) {
    case 8:
        v = v - 0.5f;
        break;
    case 16:
        v = 2.0f * v;
        break;
    case 24:
        v = 2.0f * (v - 0.5f);
        break;
    case 32:
        v = 4.0f * v;
        break;
    case 48:
        v = v / 2.0f;
        break;
    default:
        break;
    }
    return std::clamp(v, -1.0f, 1.0f);
}

Vec3 map_output(const Vec3& v, std::uint32_t flags) { return {map_output(v[0], flags), map_output(v[1], flags), map_output(v[2], flags)}; }

void write_rgb(Registers& r, std::uint32_t code, const Vec3& v)
{
    if (Vec4* d = writable(r, code))
        std::copy(v.begin(), v.end(), d->begin());
}

void write_alpha(Registers& r, std::uint32_t code, float v)
{
    if (Vec4* d = writable(r, code))
        (*d)[3] = v;
}

Vec3 product(const Vec3& a, const Vec3& b, bool dot)
{
    if (dot) {
        float d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
        // The dot product fills all three channels, so output mapping and the copy of blue into
        // alpha need no special case.
        return {d, d, d};
    }
    return {a[0] * b[0], a[1] * b[1], a[2] * b[2]};
}

Vec4 sample_2d(const ModelImage& image, float u, float v, std::uint32_t scale)
{
    if (scale == 0)
        return image.sample(u, v);
    // The scale is the distance between taps in texels: 2 on an image 128 wide steps by 1/64.
    const float step_u = static_cast<float>(scale) / static_cast<float>(image.width);
    const float step_v = static_cast<float>(scale) / static_cast<float>(image.height);
    Vec4 sum{};
    for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x) {
            // The weights are 4 for the centre, 2 for each side and 1 for each corner. They add up
            // to 16, which the final division removes, so a flat image keeps its value.
            float weight = static_cast<float>((x == 0 ? 2 : 1) * (y == 0 ? 2 : 1));
            sum = added(sum, scaled(image.sample(u + static_cast<float>(x) * step_u, v + static_cast<float>(y) * step_v), weight));
        }
    return scaled(sum, 1.0f / 16.0f);
}

bool alpha_test_passes(const Factors& f, float alpha)
{
    // Alpha is rounded to a whole step of 0 to 255 before the comparison, so 0.2 is compared as 51
    // and the equality cases are meaningful. The reference is on the same scale.
    const float a = std::nearbyint(saturate(alpha) * 255.0f);
    const float ref = f.alpha[0];
    switch (f.controls[3]) {
    case 0x201:
        return a < ref;
    case 0x202:
        return a == ref;
    case 0x203:
        return a <= ref;
    case 0x204:
        return a > ref;
    case 0x205:
        return a != ref;
    case 0x206:
        return a >= ref;
    case 0x207:
        return true;
    default:
        return false;
    }
}

// One texture stage; false when the stage discards the pixel.
bool run_stage(const Factors& f, std::uint32_t n, const PixelInputs& in, const CombinerTextures& textures, Registers& r)
{
    // Mode 0 leaves the stage's register at the value the caller filled in and cannot discard.
    const std::uint32_t mode = f.stages[n][0];
    if (mode == 0)
        return true;
    const Vec4& t = in.t[n];
    bool enabled = true;
    Vec4 sample{};
    if (mode == 4) {
        sample = t;
    } else if (mode == 5) {
        for (int i = 0; i < 4; ++i) {
            // The bit chooses which sign discards: set drops components at or above zero, clear
            // drops those below. A component of exactly 0 survives only with a clear bit. A
            // surviving pixel leaves zero in the stage's register.
            bool set = (f.stages[n][2] >> i) & 1;
            if (set ? t[i] >= 0 : t[i] < 0)
                return false;
        }
    } else if (mode == 3) {
        sample = textures.cubes[n].sample(t[0], t[1], t[2]);
    } else if (mode == 2) {
        sample = textures.volumes[n].sample(t[0] / t[3], t[1] / t[3], t[2] / t[3]);
    } else {
        float u = t[0] / t[3], v = t[1] / t[3];
        if (f.bounded_samples[n]) {
            // Matters for plain 2D lookups only, because the dependent modes below replace both
            // coordinates.
            u = std::clamp(u, f.sample_bounds[n][0], f.sample_bounds[n][2]);
            v = std::clamp(v, f.sample_bounds[n][1], f.sample_bounds[n][3]);
        }
        if (mode == 6 || mode == 15 || mode == 16) {
            // Stages run in ascending order, so a source below n already has its result in r.t. A
            // source that is out of range, off or in mode 5 has no texel to offer; this stage then
            // skips its lookup, stores zero and does not discard.
            const std::uint32_t from = f.stages[n][1];
            const std::uint32_t source_mode = from < 4 ? f.stages[from][0] : 0;
            enabled = source_mode != 0 && source_mode != 5;
            const Vec4 value = from < 4 ? r.t[from] : Vec4{};
            if (mode == 6) {
                auto offset = [](float channel) {
                    // Reads the channel as a signed byte: 127 becomes 1, 255 becomes -1/127 and
                    // 128 lands slightly below -1.
                    float byte = std::nearbyint(channel * 255.0f);
                    return (byte >= 128.0f ? byte - 256.0f : byte) / 127.0f;
                };
                const float du = offset(value[2]), dv = offset(value[1]);
                const auto& m = f.bump_matrices[n];
                // The offsets are added to the coordinates as given, without the division by t[3]
                // used for a plain lookup.
                u = t[0] + (m[0] * du + m[2] * dv);
                v = t[1] + (m[1] * du + m[3] * dv);
            } else if (mode == 15) {
                u = value[3];
                v = value[0];
            } else {
                u = value[1];
                v = value[2];
            }
        }
        if (enabled)
            sample = sample_2d(textures.images[n], u, v, f.gaussian_scale[n]);
    }
    r.t[n] = sample;
    // Only stages that really looked up a texel can discard here, and only on an alpha of exactly
    // zero.
    return !(enabled && mode != 4 && mode != 5 && f.stages[n][3] != 0 && sample[3] == 0.0f);
}

} // namespace

Vec4 ModelImage::sample(float u, float v, float w) const
{
    int x = address_texel(u, width, address);
    int y = address_texel(v, height, address);
    // The default w of 0.5 selects slice 0 when the depth is 1, whatever the address mode, so 2D
    // callers can leave it out.
    int z = address_texel(w, depth, address);
    if (x < 0 || y < 0 || z < 0)
        return border;
    return texels.at((static_cast<std::size_t>(z) * height + static_cast<std::size_t>(y)) * width + static_cast<std::size_t>(x));
}

Vec4 ModelCube::sample(float x, float y, float z) const
{
    const float ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
    int face;
    float sc, tc, ma;
    // The axis of largest magnitude picks the face, with ties going to x before y before z.
    // Direction (1, 0.5, 0) picks face 0 with s = 0.5 and t = 0.25, which on a face of size 4 is
    // column 2, row 1.
    if (ax >= ay && ax >= az) {
        face = x >= 0 ? 0 : 1;
        sc = x >= 0 ? -z : z;
        tc = -y;
        ma = ax;
    } else if (ay >= az) {
        face = y >= 0 ? 2 : 3;
        sc = x;
        tc = y >= 0 ? z : -z;
        ma = ay;
    } else {
        face = z >= 0 ? 4 : 5;
        sc = z >= 0 ? x : -x;
        tc = -y;
        ma = az;
    }
    const float s = (sc / ma + 1.0f) / 2.0f, t = (tc / ma + 1.0f) / 2.0f;
    // Clamping keeps a coordinate of exactly 1, on the edge of a face, on its last texel.
    const int u = address_texel(s, size, ModelAddress::clamp), v = address_texel(t, size, ModelAddress::clamp);
    return faces[static_cast<std::size_t>(face)].at(static_cast<std::size_t>(v) * size + static_cast<std::size_t>(u));
}

Vec4 unorm_texel(std::uint32_t rgba)
{
    // The lowest byte is the first channel, so 0xFF0000FF is full red with full alpha.
    auto channel = [rgba](unsigned shift) { return static_cast<float>((rgba >> shift) & 0xFF) / 255.0f; };
    return {channel(0), channel(8), channel(16), channel(24)};
}

std::optional<Vec4> combiner_pixel(const Factors& f, std::uint32_t stage_count, const PixelInputs& in,
                                   const CombinerTextures& textures)
{
    Registers r;
    r.fog = {f.fog[0], f.fog[1], f.fog[2], saturate(in.fog)};
    r.c = in.c;
    r.s = in.s;
    r.t.fill({0, 0, 0, 1});
    for (std::uint32_t n = 0; n < 4; ++n)
        if (!run_stage(f, n, in, textures, r))
            return std::nullopt;
    // The alpha of r0 starts as that of texture stage 0, or as one when that stage is off. It
    // needs the stages to have run, and the first general stage may select by it.
    r.r0[3] = f.stages[0][0] != 0 ? r.t[0][3] : 1.0f;

    const std::uint32_t control = f.controls[0];
    for (std::uint32_t i = 0; i < stage_count; ++i) {
        const auto& words = f.combiners[i];
        // Bits 12 and 16 of the control word give each stage its own constants; otherwise every
        // stage uses those of stage 0.
        const Vec4 constant0 = (control & 0x1000) ? f.factor0[i] : f.factor0[0];
        const Vec4 constant1 = (control & 0x10000) ? f.factor1[i] : f.factor1[0];
        Vec3 colour[4];
        float alpha[4];
        for (int k = 0; k < 4; ++k) {
            // Operands are packed highest byte first. All eight are read before this stage writes
            // anything, so they see the registers as the previous stage left them.
            const unsigned shift = 24 - 8 * k;
            colour[k] = colour_operand(r, (words[0] >> shift) & 0xFF, constant0, constant1);
            alpha[k] = alpha_operand(r, (words[1] >> shift) & 0xFF, constant0, constant1);
        }
        // After the shift, bits 0 and 1 ask for dot products, bit 2 for selection instead of
        // addition, bits 3 to 5 hold the output mapping and, for colour, bits 6 and 7 copy blue
        // into alpha.
        const std::uint32_t cf = words[2] >> 12, af = words[3] >> 12;
        Vec3 ab = product(colour[0], colour[1], cf & 2);
        Vec3 cd = product(colour[2], colour[3], cf & 1);
        const float alpha_ab = alpha[0] * alpha[1], alpha_cd = alpha[2] * alpha[3];
        bool mux;
        // Selection tests either the half-way threshold or the lowest bit of the truncated 8-bit
        // alpha. An alpha of 0.51 passes the threshold and takes cd, but truncates to 130, which
        // is even, and takes ab.
        if (control & 0x100)
            mux = r.r0[3] >= 0.5f;
        else
            mux = (static_cast<std::uint32_t>(std::max(r.r0[3] * 255.0f, 0.0f)) & 1) != 0;
        // Built from the products before their output mapping. Two products of 0.8 under the
        // halving flag sum to 1.6 and give 0.8; mapping them first would halve twice and give 0.4.
        Vec3 sum;
        if (cf & 4)
            sum = mux ? cd : ab;
        else
            sum = {ab[0] + cd[0], ab[1] + cd[1], ab[2] + cd[2]};
        const float alpha_sum = (af & 4) ? (mux ? alpha_cd : alpha_ab) : alpha_ab + alpha_cd;

        const std::uint32_t ab_to = (words[2] >> 4) & 15, cd_to = words[2] & 15, sum_to = (words[2] >> 8) & 15;
        // The writes follow a fixed order, so when outputs share a destination the later one wins:
        // cd over ab, the sum over both, and the alpha results over a copied blue.
        ab = map_output(ab, cf);
        write_rgb(r, ab_to, ab);
        if (cf & 0x80)
            write_alpha(r, ab_to, ab[2]);
        cd = map_output(cd, cf);
        write_rgb(r, cd_to, cd);
        if (cf & 0x40)
            write_alpha(r, cd_to, cd[2]);
        write_rgb(r, sum_to, map_output(sum, cf));
        write_alpha(r, (words[3] >> 4) & 15, map_output(alpha_ab, af));
        write_alpha(r, words[3] & 15, map_output(alpha_cd, af));
        write_alpha(r, (words[3] >> 8) & 15, map_output(alpha_sum, af));
    }

    Vec4 result = r.r0;
    const std::uint32_t word0 = f.controls[1], word1 = f.controls[2];
    // With both words zero there is no final combiner and r0 passes through unchanged.
    if (word0 != 0 || word1 != 0) {
        const std::uint32_t flags = word1 & 0xFF;
        for (int i = 0; i < 3; ++i) {
            float v1 = (flags & 0x40) ? 1.0f - r.s[i] : r.s[i];
            float v0 = (flags & 0x20) ? 1.0f - r.r0[i] : r.r0[i];
            r.sum[i] = (flags & 0x80) ? saturate(v1 + v0) : v1 + v0;
        }
        // The sum register has to be complete before the operands below are read, because they may
        // name it as code 14. Likewise the product of e and g must be stored before the remaining
        // inputs, which may name it as code 15.
        r.sum[3] = 0;
        const Vec3 e = colour_operand(r, word1 >> 24, f.final0, f.final1);
        const Vec3 g = colour_operand(r, (word1 >> 16) & 0xFF, f.final0, f.final1);
        r.ef = {e[0] * g[0], e[1] * g[1], e[2] * g[2], 0};
        Vec3 in_[4];
        for (int k = 0; k < 4; ++k)
            in_[k] = colour_operand(r, (word0 >> (24 - 8 * k)) & 0xFF, f.final0, f.final1);
        // Blends the second and third inputs by the first and adds the fourth: 0.25, 0.8, 0.4 and
        // 0.1 give 0.1 + 0.4 + 0.25 * 0.4 = 0.6. The sum is not clamped.
        for (int i = 0; i < 3; ++i)
            result[i] = in_[3][i] + in_[2][i] + in_[0][i] * (in_[1][i] - in_[2][i]);
        result[3] = alpha_operand(r, (word1 >> 8) & 0xFF, f.final0, f.final1);
    }
    if (!alpha_test_passes(f, result[3]))
        return std::nullopt;
    return result;
}

std::optional<Vec4> simple_combiner_pixel(std::uint32_t kind, const Factors& f, const PixelInputs& in,
                                          const CombinerTextures& textures)
{
    Vec4 colour;
    if (kind == 25) {
        // For this kind the low byte of the control word switches the upper clamp; negative
        // colours become zero either way.
        const bool clamp = (f.controls[0] & 0xFF) != 0;
        for (int i = 0; i < 4; ++i)
            colour[i] = clamp ? saturate(in.c[i]) : std::max(in.c[i], 0.0f);
    } else {
        const Vec4& t0 = in.t[0];
        Vec4 t;
        if (kind == 26) {
            float u = t0[0] / t0[3], v = t0[1] / t0[3];
            if (f.bounded_samples[0]) {
                u = std::clamp(u, f.sample_bounds[0][0], f.sample_bounds[0][2]);
                v = std::clamp(v, f.sample_bounds[0][1], f.sample_bounds[0][3]);
            }
            t = sample_2d(textures.images[0], u, v, f.gaussian_scale[0]);
        } else if (kind == 27) {
            t = textures.cubes[0].sample(t0[0], t0[1], t0[2]);
        } else if (kind == 28) {
            t = textures.volumes[0].sample(t0[0] / t0[3], t0[1] / t0[3], t0[2] / t0[3]);
        } else {
            throw std::invalid_argument("not a simple combiner kind");
        }
        if (f.stages[0][3] != 0 && t[3] == 0.0f)
            return std::nullopt;
        // Negative vertex colours are raised to zero before the product, and the cap at one comes
        // after it.
        for (int i = 0; i < 4; ++i)
            colour[i] = saturate(std::max(in.c[i], 0.0f) * t[i]);
    }
    if (!alpha_test_passes(f, colour[3]))
        return std::nullopt;
    return colour;
}

} // namespace qorn::test
