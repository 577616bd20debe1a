/*
 * Computes on the CPU what a fixed-function vertex shader hands to the pixel stage. Attributes are
 * decoded first, the body then turns them into output registers, and the epilogue turns those into
 * a clip-space position and interpolants. The body leaves a screen-space position with its w in
 * register 0 and the fog distance in the x of register 5, which is where the epilogue looks for
 * them. All state comes in through the constants, so equal inputs give equal results.
 */
#include "support/fixed_function_model.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace qorn::test {
namespace {

using Vec3 = std::array<float, 3>;

float dot4(const Vec4& a, const Vec4& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]; }
float dot3(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 xyz(const Vec4& v) { return {v[0], v[1], v[2]}; }

// The operand times the matrix whose rows are four consecutive constant slots.
Vec4 transform(const ProgramConstants& p, const Vec4& v, std::uint32_t first)
{
    return {dot4(v, p.k[first]), dot4(v, p.k[first + 1]), dot4(v, p.k[first + 2]), dot4(v, p.k[first + 3])};
}

// Magnitude held between 2^-64 and 2^64; the sign bit decides, so -0 is negative.
float clamp_w(float w)
{
    const float low = std::bit_cast<float>(0x1F800000u), high = std::bit_cast<float>(0x5F800000u);
    // The bounds swap for negative values; neither sign can give 0, so dividing by the result is
    // possible.
    return std::signbit(w) ? std::clamp(w, -high, -low) : std::clamp(w, low, high);
}

float saturate(float x) { return std::clamp(x, 0.0f, 1.0f); }

Vec4 saturate(const Vec4& v) { return {saturate(v[0]), saturate(v[1]), saturate(v[2]), saturate(v[3])}; }

} // namespace

Vec4 decode_vertex_input(const Vec4& value, std::uint32_t format)
{
    Vec4 v = value;
    if (format == 0)
        return v;
    if (format == 0x40)
        return {v[2], v[1], v[0], v[3]};
    if (format == 0x72)
        return {v[0], v[1], 0, v[2]};
    if (format == 0x16) {
        // Two 16-bit fractions are turned back into the packed 32-bit word, which holds signed
        // fields of 11, 11 and 10 bits. Shifting left and then right extends each sign. An x of
        // -1024 would give slightly less than -1, hence the lower limit.
        const auto low = static_cast<std::uint32_t>(std::nearbyint(v[0] * 65535.0f));
        const auto high = static_cast<std::uint32_t>(std::nearbyint(v[1] * 65535.0f));
        const std::uint32_t bits = low | high << 16;
        const int x = static_cast<int>(bits << 21) >> 21, y = static_cast<int>(bits << 10) >> 21,
                  z = static_cast<int>(bits) >> 22;
        return {std::max(static_cast<float>(x) / 1023.0f, -1.0f), std::max(static_cast<float>(y) / 1023.0f, -1.0f),
                std::max(static_cast<float>(z) / 511.0f, -1.0f), 1};
    }
    if ((format & 15) == 5)
        for (float& c : v) {
            // Undoes the unsigned normalisation and reads the bits as signed: 1.0 becomes 65535
            // and then -1.
            const auto bits = static_cast<int>(std::nearbyint(c * 65535.0f));
            c = static_cast<float>(bits >= 32768 ? bits - 65536 : bits);
        }
    // The high digit is the component count; absent components become 0, and w becomes 1. Format
    // 0x25 thus yields two signed integers, 0 and 1.
    switch ((format >> 4) & 15) {
    case 1:
        return {v[0], 0, 0, 1};
    case 2:
        return {v[0], v[1], 0, 1};
    case 3:
        return {v[0], v[1], v[2], 1};
    default:
        return v;
    }
}

OutputRegisters fixed_function_registers(std::uint32_t skin_mode, const ProgramConstants& p, const VertexAttributes& v)
{
    OutputRegisters o;
    o.fill({0, 0, 0, 1});
    // Modes 0 to 6 use 1, 2, 2, 3, 3, 4 and 4 matrices. Odd modes derive the last weight as 1
    // minus the others: in mode 1, a weight of 0.25 leaves 0.75 for the second matrix.
    const std::uint32_t matrices = (skin_mode + 3) / 2;
    Vec4 eye{};
    Vec3 normal{};
    for (std::uint32_t i = 0; i < matrices; ++i) {
        float weight = 1.0f;
        if (skin_mode != 0) {
            if (skin_mode % 2 == 1 && i == matrices - 1) {
                for (std::uint32_t j = 0; j < i; ++j)
                    weight -= v[1][j];
            } else {
                weight = v[1][i];
            }
        }
        const Vec4 position = transform(p, v[0], 8 + 8 * i);
        // The w of 0 keeps a translation out of the normal.
        const Vec4 turned = transform(p, {v[2][0], v[2][1], v[2][2], 0}, 12 + 8 * i);
        for (int c = 0; c < 4; ++c)
            eye[c] += position[c] * weight;
        for (int c = 0; c < 3; ++c)
            normal[c] += turned[c] * weight;
    }
    if (p.fixed_flags[0]) {
        const float scale = 1.0f / std::sqrt(std::max(dot3(normal, normal), 1e-30f));
        for (float& c : normal)
            c *= scale;
    }
    // Without skinning the matrix at slot 0 takes the raw position, otherwise the blended one, so
    // its contents must suit the mode.
    const Vec4 q = transform(p, skin_mode == 0 ? v[0] : eye, 0);
    const float qw = clamp_w(q[3]);
    o[0] = {q[0] / qw + p.k[59][0], q[1] / qw + p.k[59][1], q[2] / qw, qw};
    o[3] = v[3];
    o[4] = v[4];
    o[5] = v[5];

    const Vec3 e = xyz(eye);
    const float eye_scale = 1.0f / std::sqrt(std::max(dot3(e, e), 1e-30f));
    const Vec3 incident{e[0] * eye_scale, e[1] * eye_scale, e[2] * eye_scale};
    const float along = dot3(normal, incident);
    const Vec3 reflection{incident[0] - 2 * along * normal[0], incident[1] - 2 * along * normal[1],
                          incident[2] - 2 * along * normal[2]};
    // The floor matters when the reflection is (0, 0, -1), where the root is 0. For (0, 0, 1) the
    // divisor is 4.
    const float sphere =
        2 * std::max(std::sqrt(reflection[0] * reflection[0] + reflection[1] * reflection[1] +
                               (reflection[2] + 1) * (reflection[2] + 1)),
                     1e-15f);
    for (std::uint32_t s = 0; s < 4; ++s) {
        Vec4 tex = v[9 + s];
        for (std::uint32_t c = 0; c < 4; ++c) {
            const std::uint32_t mode = p.fixed_texgen[s][c];
            // Each stage owns eight slots, four planes and then a matrix: stage 1 has planes 72 to
            // 75 and its matrix at 76.
            const Vec4& plane = p.k[64 + 8 * s + c];
            if (mode == 0x2400)
                tex[c] = dot4(eye, plane);
            else if (mode == 0x2401)
                tex[c] = dot4(v[0], plane);
            else if (c < 3 && mode == 0x8511)
                tex[c] = normal[c];
            else if (c < 3 && (mode == 0x8512 || (c < 2 && mode == 0x2402)))
                tex[c] = mode == 0x2402 ? reflection[c] / sphere + 0.5f : reflection[c];
        }
        o[9 + s] = p.fixed_matrices[s] ? transform(p, tex, 68 + 8 * s) : tex;
    }
    // Must follow the copy into register 5, whose x it replaces.
    if (p.fixed_flags[1]) {
        const float planar = dot3(e, xyz(p.k[57])) + p.k[57][3];
        switch (p.fixed_flags[2]) {
        case 0:
            o[5][0] = saturate(v[4][3]);
            break;
        case 1:
            o[5][0] = std::sqrt(dot3(e, e));
            break;
        case 2:
            o[5][0] = planar;
            break;
        case 3:
            o[5][0] = std::fabs(planar);
            break;
        default:
            break;
        }
    }
    return o;
}

VertexOutput vertex_epilogue(const ProgramConstants& p, const OutputRegisters& o)
{
    VertexOutput out;
    const float w = clamp_w(o[0][3]);
    // Drops everything below a sixteenth of a pixel: 10.49 becomes 10.4375 before the offset is
    // taken off.
    const float sx = std::trunc(o[0][0] * 16) / 16 - p.viewport[3];
    const float sy = std::trunc(o[0][1] * 16) / 16 - p.viewport[3];
    // Multiplied by w so that the later perspective divide restores these values; y is flipped.
    out.position = {(sx * p.viewport[0] - 1) * w, (1 - sy * p.viewport[1]) * w, o[0][2] * p.viewport[2] * w, w};
    out.c = saturate(o[3]);
    out.s = saturate(o[4]);
    for (int s = 0; s < 4; ++s)
        for (int c = 0; c < 4; ++c)
            out.t[s][c] = o[9 + s][c] * p.uv_scales[s][c];
    // In mode 0, x = 2, y = -0.01 and a distance of 50 give 2 - 0.5 - 1 = 0.5. In the exponential
    // modes, x = 1.5 gives 1 at distance 0.
    const float d = o[5][0], mode = p.fog_params[2];
    const float x = p.fog_params[0], y = p.fog_params[1];
    const float fog = mode == 0   ? x + d * y - 1
                      : mode == 1 ? x + std::exp2(d * y * 16) - 1.5f
                                  : x + std::exp2(-d * d * y * y * 32) - 1.5f;
    out.fog = p.fog_params[3] == 0 ? 1 : p.fog_params[3] == 2 ? std::fabs(fog) : fog;
    return out;
}

VertexOutput fixed_function_vertex(std::uint32_t skin_mode, const ProgramConstants& program,
                                   const VertexAttributes& attributes)
{
    VertexAttributes v;
    for (std::size_t i = 0; i < 16; ++i)
        v[i] = decode_vertex_input(attributes[i], program.input_formats[i / 4][i % 4]);
    return vertex_epilogue(program, fixed_function_registers(skin_mode, program, v));
}

} // namespace qorn::test
