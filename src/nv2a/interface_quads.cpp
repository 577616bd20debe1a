/*
 * Matches the inline vertices of a draw against the registered interface quads by a hash of their
 * bytes, and adjusts the draw when every quad is known and their records agree. The records are
 * first merged into one, from which each usable texture stage gets a clamp rectangle in texture
 * coordinates. A clamp may reach half a texel into a neighbouring gutter texel, and it then asks
 * for a screen axis to be snapped. Snapping comes last because it rewrites the vertex bytes that
 * the lookup hashes.
 */
#include "nv2a/interface_quads.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace qorn {
namespace {

// Also sizes the array of matched records, so a draw of 17 quads is left as it is.
constexpr std::uint32_t max_quads = 16;
constexpr std::uint32_t quads_primitive = 8;

// A stage whose texture has one of these formats gets no clamp.
bool linear_texture_format(std::uint32_t colour_format)
{
    return colour_format == 0x11 || colour_format == 0x12 || colour_format == 0x1E;
}

std::array<float, 4> constant_register(const Gpu& gpu, std::uint32_t index)
{
    std::array<float, 4> value;
    std::memcpy(value.data(), &gpu.constants[index * 4], 16);
    return value;
}

// The texture-coordinate transform of the stage is the identity.
bool identity_transform(const Gpu& gpu, std::uint32_t first)
{
    return constant_register(gpu, first) == std::array<float, 4>{1, 0, 0, 0} &&
           constant_register(gpu, first + 1) == std::array<float, 4>{0, 1, 0, 0};
}

// One axis of a clamp: where the cell may take its gutter texel, the candidate's side moves
// half a texel beyond the cell.
void gutter_side(float low, float high, std::uint32_t size, float half, bool follows, float& candidate_low,
                 float& candidate_high, bool& reached)
{
    const float scaled_low = low * static_cast<float>(size), scaled_high = high * static_cast<float>(size);
    const float a_near = std::nearbyint(scaled_low), b_near = std::nearbyint(scaled_high);
    // The negated comparisons also turn away NaN, which must not reach the integer conversion
    // below.
    if (!(std::fabs(scaled_low - a_near) <= 0.001f) || !(std::fabs(scaled_high - b_near) <= 0.001f))
        return;
    const auto a = static_cast<std::int64_t>(a_near), b = static_cast<std::int64_t>(b_near);
    // The range spans n - 1 texels, and with its gutter texel the cell is n wide. Below 2 the
    // range is empty or reversed, and returning then also keeps zero out of the remainders.
    const std::int64_t n = b - a + 1;
    if (n < 2)
        return;
    if (!follows) {
        // Gutter before the range: a = 1 and b = 32 give n = 32, and the cell 0 to 32 sits on a
        // multiple of 32, so the low side moves to the centre of texel 0.
        if (a >= 1 && (a - 1) % n == 0 && b % n == 0) {
            candidate_low = low - half;
            reached = true;
        }
    } else if (b < static_cast<std::int64_t>(size) && a % n == 0 && (b + 1) % n == 0) {
        // Gutter after the range: in a 64-texel texture a = 32 and b = 63 give n = 32, and the
        // high side moves to 63.5, the centre of texel 63. The test b < size ensures that this
        // texel exists.
        candidate_high = high + half;
        reached = true;
    }
}

float word_float(const std::uint8_t* vertex, std::uint32_t word)
{
    float value;
    std::memcpy(&value, vertex + 4 * word, 4);
    return value;
}

void set_word_float(std::uint8_t* vertex, std::uint32_t word, float value)
{
    std::memcpy(vertex + 4 * word, &value, 4);
}

// Moves the quad's edge on axis `axis` onto `edge`, interpolating the later vertex words of
// the moved corners; leaves the quad unchanged when it is not of a form that allows it.
void snap_edge(std::uint8_t* quad, std::uint32_t vertex_size, std::uint32_t axis, float edge, bool above,
               std::uint32_t first_interpolated)
{
    const std::uint32_t words = vertex_size / 4;
    if (words <= axis)
        return;
    std::array<float, 4> c;
    for (std::uint32_t i = 0; i < 4; ++i)
        c[i] = word_float(quad + i * vertex_size, axis);
    // p is the side that moves and q the opposite one; with `above` set, p is the larger
    // coordinate.
    const float p = above ? *std::max_element(c.begin(), c.end()) : *std::min_element(c.begin(), c.end());
    const float q = above ? *std::min_element(c.begin(), c.end()) : *std::max_element(c.begin(), c.end());
    // The edge may only move outward.
    if (above ? !(edge >= p) : !(edge <= p))
        return;
    // A quad with no extent would divide by zero below, and a move as long as the quad itself is
    // refused.
    if (p == q || !std::isfinite(edge) || !(std::fabs(edge - p) < std::fabs(q - p)))
        return;
    std::array<bool, 4> at_p;
    for (std::uint32_t i = 0; i < 4; ++i)
        at_p[i] = c[i] == p;

    // Edits go to a copy, so a refusal at a later word leaves the quad untouched.
    std::vector<std::uint8_t> copy(quad, quad + 4 * vertex_size);
    const std::uint32_t other_axis = 1 - axis;
    for (std::uint32_t k = 3; k < words; ++k) {
        std::array<float, 4> v;
        for (std::uint32_t i = 0; i < 4; ++i)
            v[i] = word_float(quad + i * vertex_size, k);
        // Tests whether the word has one value on the moved side and one on the other, which makes
        // it a function of this axis alone.
        bool two_valued = true;
        float at_value = 0, other_value = 0;
        bool have_at = false, have_other = false;
        for (std::uint32_t i = 0; i < 4; ++i) {
            float& seen = at_p[i] ? at_value : other_value;
            bool& have = at_p[i] ? have_at : have_other;
            if (!have) {
                seen = v[i];
                have = true;
            } else if (!(seen == v[i])) {
                two_valued = false;
            }
        }
        if (two_valued && at_value != other_value) {
            // A word before `first_interpolated` that varies along the axis may not be changed, so
            // the whole snap is refused.
            if (k < first_interpolated)
                return;
            // Extends the word along its own slope: with p = 100, q = 0, edge = 101 and values 1
            // and 0, it becomes 1 + (0 - 1) * 1 / -100 = 1.01.
            const float moved = at_value + (other_value - at_value) * (edge - p) / (q - p);
            if (!std::isfinite(moved))
                return;
            for (std::uint32_t i = 0; i < 4; ++i)
                if (at_p[i])
                    set_word_float(copy.data() + i * vertex_size, k, moved);
            continue;
        }
        if (two_valued)
            continue;
        // Any other word must be constant along the axis.
        for (std::uint32_t i = 0; i < 4; ++i)
            for (std::uint32_t j = i + 1; j < 4; ++j)
                if (word_float(quad + i * vertex_size, other_axis) == word_float(quad + j * vertex_size, other_axis) &&
                    std::memcmp(quad + i * vertex_size + 4 * k, quad + j * vertex_size + 4 * k, 4) != 0)
                    return;
    }
    // The coordinate itself is written only after every later word has passed.
    for (std::uint32_t i = 0; i < 4; ++i)
        if (at_p[i])
            set_word_float(copy.data() + i * vertex_size, axis, edge);
    std::memcpy(quad, copy.data(), copy.size());
}

} // namespace

// The length seeds the hash and each four-byte word is folded in order, so swapping two corners
// generally gives another key. Registration and lookup must hash identical bytes for a quad to be
// found.
std::uint64_t interface_quad_key(std::span<const std::uint8_t> vertex_bytes)
{
    std::uint64_t h = vertex_bytes.size() ^ 0x9E3779B97F4A7C15ull;
    for (std::size_t at = 0; at + 4 <= vertex_bytes.size(); at += 4) {
        std::uint32_t word;
        std::memcpy(&word, vertex_bytes.data() + at, 4);
        h = (h ^ word) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 31;
    }
    return h;
}

// Rectangles are ordered low u, low v, high u, high v. `snap_axes` is only added to, so the caller
// can gather the requests of both stages in one variable.
std::array<float, 4> interface_clamp(const std::array<float, 4>& inner, const std::array<float, 4>& outer,
                                     std::uint32_t width, std::uint32_t height, bool gutter, std::uint32_t gutter_sides,
                                     std::uint32_t snap_selection, std::uint32_t stage, std::uint32_t& snap_axes)
{
    const float hu = 0.5f / static_cast<float>(width), hv = 0.5f / static_cast<float>(height);
    const auto [ua, va, ub, vb] = inner;
    // Half a texel in from each side; a range narrower than a texel shrinks to its middle.
    auto inset_range = [](float low, float high, float half) {
        // At width 64, 0 to 0.5 becomes 0.0078125 to 0.4921875, while 0.25 to 0.26 is narrower
        // than a texel and collapses to 0.255.
        return high - low > 2 * half ? std::pair{low + half, high - half}
                                     : std::pair{(low + high) / 2, (low + high) / 2};
    };
    const auto [u_low, u_high] = inset_range(ua, ub, hu);
    const auto [v_low, v_high] = inset_range(va, vb, hv);
    const std::array<float, 4> inset = {u_low, v_low, u_high, v_high};
    if (!gutter)
        return inset;

    // The outer rectangle is the starting candidate, so it can widen the clamp even when neither
    // axis reaches a gutter texel.
    std::array<float, 4> candidate = outer;
    bool reached_u = false, reached_v = false;
    gutter_side(ua, ub, width, hu, (gutter_sides >> (2 * stage)) & 1, candidate[0], candidate[2], reached_u);
    gutter_side(va, vb, height, hv, (gutter_sides >> (2 * stage + 1)) & 1, candidate[1], candidate[3], reached_v);
    // Each stage owns two selection bits, u then v, naming the screen axis to snap. For stage 1 a
    // selection of binary 0100 sends u to axis 1 and v to axis 0.
    if (reached_u)
        snap_axes |= 1u << ((snap_selection >> (2 * stage)) & 1);
    if (reached_v)
        snap_axes |= 1u << ((snap_selection >> (2 * stage + 1)) & 1);
    // Taking the outermost value on each side means the gutter can widen the inset range but never
    // narrow it.
    return {std::min(inset[0], candidate[0]), std::min(inset[1], candidate[1]), std::max(inset[2], candidate[2]),
            std::max(inset[3], candidate[3])};
}

void apply_interface_quads(const Gpu& gpu, DrawRecord& record, std::uint32_t vertex_size)
{
    // The zero check protects the divisions below, which use the size of a quad as divisor.
    if (record.state.primitive != quads_primitive || gpu.interface_quads.empty() || vertex_size == 0)
        return;
    const std::uint64_t quad_bytes = 4ull * vertex_size;
    const std::uint64_t total = record.inline_bytes.size();
    // Only whole quads are accepted: at 24 bytes a vertex a quad takes 96, so 192 bytes are two
    // quads and 200 are refused.
    if (total % quad_bytes != 0 || total / quad_bytes < 1 || total / quad_bytes > max_quads)
        return;
    const auto quads = static_cast<std::uint32_t>(total / quad_bytes);

    std::array<const InterfaceQuad*, max_quads> records{};
    for (std::uint32_t q = 0; q < quads; ++q) {
        const std::span<const std::uint8_t> bytes(record.inline_bytes.data() + q * quad_bytes, quad_bytes);
        auto found = gpu.interface_quads.find(interface_quad_key(bytes));
        // The clamps apply to the whole draw, so a single unregistered quad leaves all of it
        // unchanged.
        if (found == gpu.interface_quads.end())
            return;
        records[q] = &found->second;
    }
    // The first quad is the reference. Others must share its stage flags and inner rectangles
    // exactly, while lesser differences only cost the gutter.
    const InterfaceQuad& reference = *records[0];
    std::uint32_t gutter = reference.gutter_mask;
    std::array<std::array<float, 4>, 2> outer = reference.outer;
    for (std::uint32_t q = 1; q < quads; ++q) {
        const InterfaceQuad& quad = *records[q];
        if (quad.stage_flags != reference.stage_flags)
            return;
        for (std::uint32_t s = 0; s < 2; ++s)
            for (std::uint32_t i = 0; i < 4; ++i)
                if (!(quad.inner[s][i] == reference.inner[s][i]))
                    return;
        gutter &= quad.gutter_mask;
        const std::uint32_t differs = (quad.gutter_sides ^ reference.gutter_sides) | (quad.snap_axes ^ reference.snap_axes);
        // Bits 0 and 1 belong to stage 0, bits 2 and 3 to stage 1. If `gutter_sides` differs by
        // binary 0100, only stage 1 loses its gutter.
        if (differs & 0x3)
            gutter &= ~1u;
        if (differs & 0xC)
            gutter &= ~2u;
        if (quad.edge_sides != reference.edge_sides || quad.first_interpolated_word != reference.first_interpolated_word)
            gutter = 0;
        for (std::uint32_t s = 0; s < 2; ++s) {
            // The outer rectangle grows to the union over all quads.
            outer[s][0] = std::min(outer[s][0], quad.outer[s][0]);
            outer[s][1] = std::min(outer[s][1], quad.outer[s][1]);
            outer[s][2] = std::max(outer[s][2], quad.outer[s][2]);
            outer[s][3] = std::max(outer[s][3], quad.outer[s][3]);
        }
    }

    const RegisterFile& r = gpu.registers[0];
    std::uint32_t snap = 0;
    for (std::uint32_t s = 0; s < 2; ++s) {
        // The recorded rectangles are compared with untransformed coordinates, so a stage with
        // another transform is skipped; the other stage may still be clamped.
        if (!(reference.stage_flags & (1u << s)) || !identity_transform(gpu, s == 0 ? 127 : 130))
            continue;
        const std::uint32_t format = r[(0x1B04 + 64 * s) / 4];
        if ((format & 4) || linear_texture_format((format >> 8) & 0xFF) || record.state.stage_programs[s] != 1)
            continue;
        // The sizes are stored as powers of two: a field of 8 means 256 texels.
        const std::uint32_t width = 1u << ((format >> 20) & 0xF), height = 1u << ((format >> 24) & 0xF);
        record.state.texture_clamps[s] = interface_clamp(reference.inner[s], outer[s], width, height,
                                                         (gutter >> s) & 1, reference.gutter_sides,
                                                         reference.snap_axes, s, snap);
        record.state.texture_clamp_mask |= 1u << s;
    }
    // No stage reached a gutter texel, so the vertices stay as they were.
    if (snap == 0)
        return;
    for (std::uint32_t q = 0; q < quads; ++q) {
        // Each quad moves to its own edge lines, which were not required to agree; the second axis
        // works on the result of the first.
        const InterfaceQuad& quad = *records[q];
        for (std::uint32_t axis = 0; axis < 2; ++axis)
            if (snap & (1u << axis))
                snap_edge(record.inline_bytes.data() + q * quad_bytes, vertex_size, axis, quad.edge_lines[axis],
                          (quad.edge_sides >> axis) & 1, quad.first_interpolated_word);
    }
}

} // namespace qorn
