/*
 * Edits the quads the game has just written into its push buffer, in place.
 * complete_screen_primitives drives the work: it finds the vertices behind the game's write
 * pointer, drops quads that fall off the ultrawide screen, has place_edges rewrite borders and
 * report_quad describe the result, then closes the gaps and corrects the game's counts. Placement
 * must come before reporting, because the reported key is computed from the vertex bytes. The
 * observer is shared by the whole process, and the one observe_screen_primitives installs forwards
 * to the registry of its state.
 */
#include "hooks/screen_primitives.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <xmmintrin.h>

#include "hooks/camera.h"
#include "kernel/display_constants.h"
#include "kernel/state.h"
#include "nv2a/gpu.h"
#include "nv2a/graphics_bridge.h"
#include "runtime/game_hooks.h"
#include "runtime/memory.h"

namespace qorn {
namespace {

constexpr std::uint32_t primitive_type = 0x006DEF70;
constexpr std::uint32_t primitive_blocked = 0x006DEF7C;
constexpr std::uint32_t vertex_format = 0x006DE3E0;
constexpr std::uint32_t vertex_words = 0x006DEF6C;
constexpr std::uint32_t write_pointer = 0x006DEF60;
constexpr std::uint32_t batch_mode = 0x006DEF74;
constexpr std::uint32_t batch_words = 0x006DEF78;
constexpr std::uint32_t surface_pointer = 0x006DD520;
constexpr std::uint32_t cull_condition = 0x007196EC;
constexpr std::uint32_t screen_pass = 0x006DE0D4;
constexpr std::uint32_t cull_centre = 0x0071B310;
constexpr std::uint32_t stage_textures[2] = {0xF88, 0xF8C};
constexpr std::uint32_t overlay_states[4] = {0x0032B4FC, 0x0032B508, 0x0032B50C, 0x0032B538};
constexpr std::uint32_t quad_list = 8;
constexpr std::uint32_t inline_header = 0x40001818;
constexpr std::uint32_t colour_bit = 0x800;
constexpr std::uint32_t texture_bits[2] = {0x2000, 0x4000};

// Words of the largest accepted vertex, 28 bytes; for smaller formats read_quad leaves the rest of
// each row zero.
constexpr std::uint32_t vertex_stride = 7;
using Quad = std::array<std::array<std::uint32_t, vertex_stride>, 4>;

// Holds a bare context pointer, so an observer must be cleared before the object behind its
// context goes away.
ScreenPrimitiveObserver observer;

// Vertex bytes (= words per quad) of the accepted formats, else 0.
std::uint32_t vertex_bytes(std::uint32_t format)
{
    // For 0x2A00 the 24 bytes are three position words, one colour word and two texture words, and
    // four such vertices make 24 words.
    switch (format) {
    case 0x0200: return 12;
    case 0x0A00: return 16;
    case 0x2200: return 20;
    case 0x2A00: return 24;
    case 0x6200: return 28;
    default: return 0;
    }
}

float word_float(std::uint32_t word) { return std::bit_cast<float>(word); }
std::uint32_t float_word(float value) { return std::bit_cast<std::uint32_t>(value); }

// The u32 at `address`, or 0 when it is not mapped.
std::uint32_t peek(const Memory& memory, std::uint32_t address)
{
    const std::uint8_t* host = memory.try_access(address, 4);
    if (host == nullptr)
        return 0;
    std::uint32_t value;
    std::memcpy(&value, host, 4);
    return value;
}

// Follows the device, texture and data pointers through peek, so a null or unmapped link gives 0
// and the set is skipped.
void notify_textures(const Memory& memory, std::uint32_t format)
{
    if (observer.texture_used == nullptr)
        return;
    for (unsigned set = 0; set < 2; ++set) {
        if ((format & texture_bits[set]) == 0)
            continue;
        const std::uint32_t device = peek(memory, graphics_globals::device_pointer);
        const std::uint32_t texture = device != 0 ? peek(memory, device + stage_textures[set]) : 0;
        const std::uint32_t data = texture != 0 ? peek(memory, texture + 4) : 0;
        if (data != 0)
            observer.texture_used(observer.context, data);
    }
}

Quad read_quad(const Memory& memory, std::uint32_t address, std::uint32_t size)
{
    Quad quad{};
    const std::uint32_t words = size / 4;
    const std::uint8_t* bytes = memory.access(address, 4 * size);
    for (std::uint32_t v = 0; v < 4; ++v)
        std::memcpy(quad[v].data(), bytes + v * size, 4 * words);
    return quad;
}

void write_quad(Memory& memory, std::uint32_t address, std::uint32_t size, const Quad& quad)
{
    std::uint8_t* bytes = memory.access(address, 4 * size);
    for (std::uint32_t v = 0; v < 4; ++v)
        std::memcpy(bytes + v * size, quad[v].data(), size);
}

struct Extent {
    float min_x, max_x, min_y, max_y, z;
};

// Finite x and y, one finite depth and a non-degenerate rectangle of positions.
bool flat_extent(const Quad& quad, Extent& extent)
{
    extent.z = word_float(quad[0][2]);
    if (!std::isfinite(extent.z))
        return false;
    extent.min_x = extent.min_y = INFINITY;
    extent.max_x = extent.max_y = -INFINITY;
    for (const auto& vertex : quad) {
        const float x = word_float(vertex[0]);
        const float y = word_float(vertex[1]);
        // The depths must equal the first one exactly, because one mapping, computed from that
        // depth, is applied to the whole quad. Writing the test as a negated equality also rejects
        // a NaN depth.
        if (!std::isfinite(x) || !std::isfinite(y) || !(word_float(vertex[2]) == extent.z))
            return false;
        extent.min_x = std::min(extent.min_x, x);
        extent.max_x = std::max(extent.max_x, x);
        extent.min_y = std::min(extent.min_y, y);
        extent.max_y = std::max(extent.max_y, y);
    }
    // A zero width or height would make the later interpolation divide by zero.
    return extent.min_x != extent.max_x && extent.min_y != extent.max_y;
}

bool mapped(Memory& memory, float z, ScreenMapping& mapping)
{
    mapping = ScreenMapping{};
    // The flag is preset here and is separate from the returned success; place_edges reads it
    // again for its full-screen case.
    mapping.ok = 1;
    return compute_screen_mapping(memory, z, mapping);
}

struct Surface {
    float width;
    float height;
};

Surface surface(const Memory& memory)
{
    const std::uint32_t record = memory.load<std::uint32_t>(surface_pointer);
    return {static_cast<float>(memory.load<std::uint16_t>(record + 4)),
            static_cast<float>(memory.load<std::uint16_t>(record + 6))};
}

// A decided edge in screen pixels: `position` is where the vertex goes, `reference` is where the
// original attributes are taken to lie, and `snapped` is where the edge lands on the grid.
// place_edges corrects the attributes for the gap between the last two.
struct Edge {
    float position;
    float reference;
    float snapped;
    bool changed;
};

// One viewport edge of a quad; `outer` for the right and bottom edges.
Edge decide_edge(float p, float viewport_edge, bool flat, bool full, bool outer)
{
    // A flat quad keeps its own position as the target and is only aligned to the grid; other
    // quads aim at the viewport.
    const float target = flat ? p : viewport_edge;
    const float a = snap_pixel(p);
    // An outer edge goes one grid step further, so that it lands 1/32 beyond the target instead of
    // 1/32 before it. A right edge at 640 gives b = 640.0625, c = 640.03125 and position 639.5625;
    // a left edge at 0 gives b = 0, c = -0.03125 and position -0.53125.
    const float b = std::roundf(target * 16.0f) * 0.0625f + (outer ? 0.0625f : 0.0f);
    const float c = b - 0.03125f;
    // An edge that already snaps to c is not marked as changed, but still gets a position, since
    // another edge may cause the quad to be rewritten.
    if (flat || std::roundf(p) == target || a == c)
        return {place_on_grid(b), target, c, a != c};
    // For a full-screen quad, an edge that stops short of the viewport is pulled out to it.
    const bool inside = outer ? p < target : p > target;
    if (full && inside)
        return {place_on_grid(b), target, c, true};
    // An edge that reaches past the viewport stays where it is and serves as its own reference.
    return {p, p, a, false};
}

std::uint32_t texture_word_count(std::uint32_t size, std::uint32_t format)
{
    // Whatever follows position and colour is texture: 24 bytes with colour give 6 - 3 - 1 = 2
    // words, 28 bytes without colour give 7 - 3 = 4.
    return size / 4 - 3 - ((format & colour_bit) != 0 ? 1 : 0);
}

// Moves the corners in screen space, maps them back to vertex space and resamples texture and
// colour to match. All changes go to a local copy that is written at the very end, so an early
// return leaves the game's vertices untouched.
void place_edges(Memory& memory, std::uint32_t address, std::uint32_t size, std::uint32_t format)
{
    Quad quad = read_quad(memory, address, size);
    Extent extent;
    if (!flat_extent(quad, extent))
        return;
    ScreenMapping mapping;
    if (!mapped(memory, extent.z, mapping))
        return;
    const Surface screen = surface(memory);
    // Only position-only quads drawn under this exact combination of render states count as flat,
    // so moving them has no attributes to disturb.
    bool flat = format == 0x0200 && memory.load<std::uint32_t>(overlay_states[0]) != 0
                && memory.load<std::uint32_t>(overlay_states[1]) == 0 && memory.load<std::uint32_t>(overlay_states[2]) == 1
                && memory.load<std::uint32_t>(overlay_states[3]) == 0x8006;
    // Full means that the viewport is the entire surface and that the quad, measured in vertex
    // coordinates, spans the surface after rounding.
    const bool full = mapping.ok != 0 && memory.load<std::uint32_t>(screen_pass) == 1 && mapping.x == 0
                      && mapping.y == 0 && static_cast<float>(mapping.width) == screen.width
                      && static_cast<float>(mapping.height) == screen.height && std::roundf(extent.min_x) <= 0.0f
                      && std::roundf(extent.min_y) <= 0.0f && std::roundf(extent.max_x) >= screen.width
                      && std::roundf(extent.max_y) >= screen.height;

    const float x0 = extent.min_x * mapping.scale_x + mapping.offset_x;
    const float x1 = extent.max_x * mapping.scale_x + mapping.offset_x;
    const float y0 = extent.min_y * mapping.scale_y + mapping.offset_y;
    const float y1 = extent.max_y * mapping.scale_y + mapping.offset_y;
    // A negative scale swaps the ends, so the screen-space extremes are sorted again before they
    // are matched with viewport sides.
    const float pmin = std::min(x0, x1), pmax = std::max(x0, x1);
    const float qmin = std::min(y0, y1), qmax = std::max(y0, y1);
    const float left = static_cast<float>(mapping.x);
    const float right = static_cast<float>(mapping.x + mapping.width);
    const float top = static_cast<float>(mapping.y);
    const float bottom = static_cast<float>(mapping.y + mapping.height);
    // Other quads qualify only when they cover the viewport on all four sides after rounding;
    // smaller interface quads keep their vertices.
    if (!flat && !full
        && !(std::roundf(pmin) <= left && std::roundf(pmax) >= right && std::roundf(qmin) <= top
             && std::roundf(qmax) >= bottom))
        return;

    // Left, right, top, bottom.
    const std::array<Edge, 4> edges = {decide_edge(pmin, left, flat, full, false), decide_edge(pmax, right, flat, full, true),
                                       decide_edge(qmin, top, flat, full, false), decide_edge(qmax, bottom, flat, full, true)};
    // With no edge changed the quad stays as it is, bit for bit. A trip through the mapping and
    // back could alter low bits and with them the key that report_quad derives.
    if (std::none_of(edges.begin(), edges.end(), [](const Edge& e) { return e.changed; }))
        return;

    std::array<unsigned, 4> codes;
    for (unsigned v = 0; v < 4; ++v) {
        const float x = word_float(quad[v][0]);
        const float y = word_float(quad[v][1]);
        if ((x != extent.min_x && x != extent.max_x) || (y != extent.min_y && y != extent.max_y))
            return;
        // Bit 0 marks the right side and bit 1 the bottom side on screen: 0 is top left, 1 top
        // right, 2 bottom left, 3 bottom right. A negative scale inverts the bit, as the largest
        // vertex x then lands on the left.
        const unsigned xbit = (x == extent.max_x) != (mapping.scale_x <= 0.0f) ? 1 : 0;
        const unsigned ybit = (y == extent.max_y) != (mapping.scale_y <= 0.0f) ? 1 : 0;
        codes[v] = xbit + 2 * ybit;
    }
    for (unsigned v = 0; v < 4; ++v) {
        for (unsigned w = v + 1; w < 4; ++w) {
            // Two vertices on one corner would leave another corner without an entry in at_corner,
            // which is filled below and read for all four corners.
            if (codes[v] == codes[w])
                return;
        }
        // A bow-tie: consecutive vertices on diagonal corners.
        if ((codes[v] ^ codes[(v + 1) % 4]) == 3)
            return;
    }

    // Each vertex is resampled from all four original corners, so the sources must survive while
    // `quad` is being overwritten.
    const Quad original = quad;
    std::array<unsigned, 4> at_corner;
    for (unsigned v = 0; v < 4; ++v)
        at_corner[codes[v]] = v;
    const std::uint32_t colour_word = (format & colour_bit) != 0 ? 3 : 0;
    const std::uint32_t first_texture = colour_word != 0 ? 4 : 3;
    const std::uint32_t texture_words = texture_word_count(size, format);
    for (unsigned v = 0; v < 4; ++v) {
        const unsigned k = codes[v];
        const Edge& horizontal = edges[(k & 1) != 0 ? 1 : 0];
        const Edge& vertical = edges[(k & 2) != 0 ? 3 : 2];
        quad[v][0] = float_word((horizontal.position - mapping.offset_x) / mapping.scale_x);
        quad[v][1] = float_word((vertical.position - mapping.offset_y) / mapping.scale_y);
        // Attributes are extrapolated to where the edge really lands, which keeps the original
        // values at the reference positions. With references 0 and 640, a left edge snapped to
        // -0.03125 gives fx of about -0.00005 and a right edge at 640.03125 about 1.00005.
        const float fx = (horizontal.snapped - edges[0].reference) / (edges[1].reference - edges[0].reference);
        const float fy = (vertical.snapped - edges[2].reference) / (edges[3].reference - edges[2].reference);
        for (std::uint32_t t = 0; t < texture_words; ++t) {
            const std::uint32_t word = first_texture + t;
            float corner[4];
            for (unsigned c = 0; c < 4; ++c)
                corner[c] = word_float(original[at_corner[c]][word]);
            const float upper = corner[0] + fx * (corner[1] - corner[0]);
            const float lower = corner[2] + fx * (corner[3] - corner[2]);
            const float value = upper + fy * (lower - upper);
            if (!std::isfinite(value))
                return;
            quad[v][word] = float_word(value);
        }
        if (colour_word != 0) {
            std::uint32_t packed = 0;
            for (unsigned channel = 0; channel < 4; ++channel) {
                int corner[4];
                for (unsigned c = 0; c < 4; ++c)
                    corner[c] = static_cast<int>((original[at_corner[c]][colour_word] >> (8 * channel)) & 0xFF);
                const float upper = static_cast<float>(corner[0]) + fx * static_cast<float>(corner[1] - corner[0]);
                const float lower = static_cast<float>(corner[2]) + fx * static_cast<float>(corner[3] - corner[2]);
                // Extrapolation can leave the byte range, and an unclamped channel would spill
                // into its neighbour in the packed word.
                const float value = std::clamp(std::roundf(upper + fy * (lower - upper)), 0.0f, 255.0f);
                packed |= static_cast<std::uint32_t>(value) << (8 * channel);
            }
            quad[v][colour_word] = packed;
        }
    }
    write_quad(memory, address, size, quad);
}

struct Coverage {
    float first;
    float last;
};

// The first and last pixel centres covered between two snapped edges.
Coverage covered_centres(float a, float b)
{
    // A centre exactly on the lower edge counts and one exactly on the upper edge does not, so
    // adjoining quads do not share it. Edges -0.03125 and 640.03125 give 0.5 and 639.5; edges 0.6
    // and 0.9 give 1.5 and 0.5, and last < first means that nothing is covered.
    return {std::ceil(std::min(a, b) - 0.5f) + 0.5f, std::ceil(std::max(a, b) - 0.5f) - 0.5f};
}

// The texture rectangle of one set, when its coordinates are an axis-aligned rectangle.
bool texture_rectangle(const Quad& quad, std::uint32_t word, float rect[4])
{
    // Each coordinate must take exactly two values over the vertices. Whether it follows screen x
    // or y is left open, so a texture turned by a quarter also passes.
    for (unsigned c = 0; c < 2; ++c) {
        float low = INFINITY;
        float high = -INFINITY;
        for (const auto& vertex : quad) {
            const float value = word_float(vertex[word + c]);
            if (!std::isfinite(value))
                return false;
            low = std::min(low, value);
            high = std::max(high, value);
        }
        if (!(high > low))
            return false;
        for (const auto& vertex : quad) {
            const float value = word_float(vertex[word + c]);
            if (value != low && value != high)
                return false;
        }
        rect[c] = low;
        rect[c + 2] = high;
    }
    return true;
}

// The value of a coordinate that is constant over the vertices at `at` on one axis.
bool constant_at(const Quad& quad, unsigned axis, float at, std::uint32_t word, float& value)
{
    // Fails when the vertices on that edge disagree, and also when none lies there, in which case
    // `value` is untouched.
    bool found = false;
    for (const auto& vertex : quad) {
        if (word_float(vertex[axis]) != at)
            continue;
        const float v = word_float(vertex[word]);
        if (found && v != value)
            return false;
        value = v;
        found = true;
    }
    return found;
}

// Builds a record from the vertices as they now stand in memory. The caller must have checked that
// observer.screen_quad is set. A textured set that is not a rectangle drops the whole report,
// while a failed mapping only leaves the pixel and sample fields zero.
void report_quad(Memory& memory, std::uint32_t address, std::uint32_t size, std::uint32_t format)
{
    ScreenQuadRecord record{};
    const Quad quad = read_quad(memory, address, size);
    Extent extent;
    if (!flat_extent(quad, extent))
        return;
    const std::uint32_t first_texture = (format & colour_bit) != 0 ? 4 : 3;
    for (unsigned set = 0; set < 2; ++set) {
        if ((format & texture_bits[set]) == 0)
            continue;
        if (!texture_rectangle(quad, first_texture + 2 * set, record.rect[set]))
            return;
        record.rect_valid |= 1u << set;
    }

    ScreenMapping mapping;
    const auto on_edges = [&](unsigned axis) {
        const float low = axis == 0 ? extent.min_x : extent.min_y;
        const float high = axis == 0 ? extent.max_x : extent.max_y;
        return std::all_of(quad.begin(), quad.end(), [&](const auto& v) {
            const float value = word_float(v[axis]);
            return value == low || value == high;
        });
    };
    if (mapped(memory, extent.z, mapping) && on_edges(0)) {
        float e_low[2];
        float e_high[2];
        Coverage cover[2];
        e_low[0] = snap_pixel(extent.min_x * mapping.scale_x + mapping.offset_x);
        e_high[0] = snap_pixel(extent.max_x * mapping.scale_x + mapping.offset_x);
        cover[0] = covered_centres(e_low[0], e_high[0]);
        bool columns = !(cover[0].last < cover[0].first);
        bool rows = false;
        if (columns) {
            // The inverse mapping of a position that snaps just left of the first covered column,
            // so a vertex placed there starts at that same column. For a first centre of 0.5 the
            // screen position is -0.53125.
            record.pixel_x = (place_on_grid(cover[0].first - 0.5f) - mapping.offset_x) / mapping.scale_x;
            if (e_low[0] > e_high[0])
                record.mirrored |= 1;
            if (on_edges(1)) {
                e_low[1] = snap_pixel(extent.min_y * mapping.scale_y + mapping.offset_y);
                e_high[1] = snap_pixel(extent.max_y * mapping.scale_y + mapping.offset_y);
                cover[1] = covered_centres(e_low[1], e_high[1]);
                rows = !(cover[1].last < cover[1].first);
            }
        }
        if (rows) {
            record.pixel_y = (place_on_grid(cover[1].first - 0.5f) - mapping.offset_y) / mapping.scale_y;
            if (e_low[1] > e_high[1])
                record.mirrored |= 2;
            for (unsigned set = 0; set < 2; ++set) {
                if ((record.rect_valid & (1u << set)) == 0)
                    continue;
                float samples[4];
                std::uint32_t reversed = 0;
                std::uint32_t along_y = 0;
                bool ok = true;
                for (unsigned c = 0; c < 2 && ok; ++c) {
                    const std::uint32_t word = first_texture + 2 * set + c;
                    unsigned axis = 0;
                    float lo = 0.0f;
                    float hi = 0.0f;
                    // Tries first whether the coordinate varies along x, that is, whether it is
                    // constant on the left and on the right edge; otherwise the same test along y
                    // must hold. The second attempt overwrites lo and hi.
                    if (!(constant_at(quad, 0, extent.min_x, word, lo) && constant_at(quad, 0, extent.max_x, word, hi))) {
                        axis = 1;
                        if (!(constant_at(quad, 1, extent.min_y, word, lo) && constant_at(quad, 1, extent.max_y, word, hi))) {
                            ok = false;
                            break;
                        }
                    }
                    // The span keeps its sign, so a mirrored quad needs no special case. With
                    // edges at -0.03125 and 3.96875 and a coordinate from 0 to 1, centres 0.5 and
                    // 3.5 give 0.1328125 and 0.8828125.
                    const float span = e_high[axis] - e_low[axis];
                    const float at_first = lo + (hi - lo) * (cover[axis].first - e_low[axis]) / span;
                    const float at_last = lo + (hi - lo) * (cover[axis].last - e_low[axis]) / span;
                    if (!std::isfinite(at_first) || !std::isfinite(at_last)) {
                        ok = false;
                        break;
                    }
                    samples[c] = std::min(at_first, at_last);
                    samples[c + 2] = std::max(at_first, at_last);
                    const std::uint32_t bit = 1u << (2 * set + c);
                    if (at_last < at_first)
                        reversed |= bit;
                    if (axis == 1)
                        along_y |= bit;
                }
                // The results were gathered in locals, so a set that fails on its second
                // coordinate leaves no partial samples or flags in the record.
                if (!ok)
                    continue;
                std::memcpy(record.samples[set], samples, sizeof samples);
                record.samples_valid |= 1u << set;
                record.reversed |= reversed;
                record.along_y |= along_y;
            }
        }
    }
    if (record.rect_valid != 0)
        observer.screen_quad(observer.context, interface_quad_key({memory.access(address, 4 * size), 4 * size}), &record);
}

// Puts the SSE control and status register back on leaving the scope, so the exception flags
// raised by the float work here do not reach the caller. It changes no mode itself.
class MxcsrRestore {
public:
    MxcsrRestore() : saved_(_mm_getcsr()) {}
    MxcsrRestore(const MxcsrRestore&) = delete;
    MxcsrRestore& operator=(const MxcsrRestore&) = delete;
    ~MxcsrRestore() { _mm_setcsr(saved_); }

private:
    unsigned saved_;
};

// The state's registry, only while it belongs to the interpreter the state keeps now.
const InterfaceArtHooks* current_registry(void* context)
{
    // The registry's context is compared with the current interpreter, so a registry left over
    // from a replaced one is ignored.
    const auto& state = *static_cast<const Xbox::State*>(context);
    if (!state.gpu || state.interface_art.context != state.gpu.get())
        return nullptr;
    return &state.interface_art;
}

void register_texture(void* context, std::uint32_t data_address)
{
    if (const InterfaceArtHooks* registry = current_registry(context); registry && registry->texture_used)
        registry->texture_used(registry->context, data_address);
}

void register_quad(void* context, std::uint64_t key, const ScreenQuadRecord* record)
{
    const InterfaceArtHooks* registry = current_registry(context);
    if (registry == nullptr || registry->quad_drawn == nullptr)
        return;
    // The texture rectangle bounds the sampling of each stage; no gutter texels and no edge
    // lines are claimed for a quad reported alone.
    InterfaceQuad quad{};
    for (unsigned set = 0; set < 2; ++set) {
        for (unsigned i = 0; i < 4; ++i) {
            quad.inner[set][i] = record->rect[set][i];
            quad.outer[set][i] = record->rect[set][i];
        }
    }
    quad.stage_flags = record->rect_valid;
    // Word 3 is the first after the three position words, whether it holds colour or texture.
    quad.first_interpolated_word = 3;
    registry->quad_drawn(registry->context, key, &quad);
}

} // namespace

void observe_screen_primitives(Xbox::State& state)
{
    // The address of `state` is stored, so stop_observing_screen_primitives must run before the
    // state is destroyed.
    set_screen_primitive_observer({register_texture, register_quad, &state});
}

void stop_observing_screen_primitives(const Xbox::State& state)
{
    // Comparing the context keeps one state from removing an observer that another has installed
    // since.
    if (observer.context == &state)
        observer = ScreenPrimitiveObserver{};
}

void set_screen_primitive_observer(const ScreenPrimitiveObserver& replacement) { observer = replacement; }

float snap_pixel(float position) { return std::trunc((position + 0.53125f) * 16.0f) * 0.0625f - 0.03125f; }

float place_on_grid(float grid)
{
    // Half a grid step away from zero puts the value in the middle of its truncation interval,
    // where small rounding errors do no harm. At 0 truncation pulls in both sides, so no nudge is
    // needed.
    const float nudge = grid > 0.0f ? 0.03125f : grid < 0.0f ? -0.03125f : 0.0f;
    return grid + nudge - 0.53125f;
}

void complete_screen_primitives(Memory& memory, bool ultrawide)
{
    const std::uint32_t format = memory.load<std::uint32_t>(vertex_format);
    const std::uint32_t size = vertex_bytes(format);
    if (memory.load<std::uint32_t>(primitive_type) != quad_list || memory.load<std::uint32_t>(primitive_blocked) != 0
        || size == 0)
        return;
    // This comes before the count is checked, so textures are reported even when the quads are
    // then skipped or culled.
    notify_textures(memory, format);
    const std::uint32_t n = memory.load<std::uint32_t>(vertex_words);
    if (n == 0 || n % size != 0 || n / size > screen_quad_limit)
        return;

    MxcsrRestore mxcsr;
    // The vertices are already written and the pointer stands behind them, so the first one lies n
    // words back.
    const std::uint32_t start = memory.load<std::uint32_t>(write_pointer) - 4 * n;
    const bool batch = memory.load<std::uint32_t>(batch_mode) != 0;
    const std::uint32_t batch_count = batch ? memory.load<std::uint32_t>(batch_words) : 0;
    // Culling shortens the data, so it is allowed only where the stored length can be corrected: a
    // batch count of at least n, or an inline header directly before the vertices that holds
    // exactly n. For n = 32 that header is 0x40801818.
    const bool culling = ultrawide && memory.load<std::uint8_t>(Xbox::widescreen_byte_address) != 0
                         && memory.load<std::uint32_t>(cull_condition) != 0 && memory.load<std::uint32_t>(screen_pass) == 1
                         && (batch ? batch_count >= n
                                   : n <= 0x7FF && memory.load<std::uint32_t>(start - 4) == ((n << 18) | inline_header));
    float centre = 0.0f;
    float width = 0.0f;
    if (culling) {
        centre = static_cast<float>(static_cast<std::int16_t>(memory.load<std::uint16_t>(cull_centre)));
        width = surface(memory).width;
    }
    const bool reports = (format & texture_bits[0]) != 0 && observer.screen_quad != nullptr;
    const std::uint32_t quad_bytes = 4 * size;
    std::uint32_t kept = 0;
    for (std::uint32_t j = 0; j < n / size; ++j) {
        const std::uint32_t address = start + j * quad_bytes;
        if (culling) {
            const Quad quad = read_quad(memory, address, size);
            bool finite = true;
            float low = INFINITY;
            float high = -INFINITY;
            for (const auto& vertex : quad) {
                const float x = word_float(vertex[0]);
                finite = finite && std::isfinite(x);
                // The test uses the position after x is squeezed towards the centre. With centre
                // 320 and width 640, x = 740 gives 635 and is visible, while x = 750 gives 642.5
                // and is outside.
                const float v = centre + (x - centre) * 0.75f;
                low = std::min(low, v);
                high = std::max(high, v);
            }
            // Quads that merely touch the border and quads with a non-finite x are kept.
            if (finite && (high < 0.0f || low > width))
                continue;
        }
        place_edges(memory, address, size, format);
        if (reports)
            report_quad(memory, address, size, format);
        // Survivors move down over culled quads. `kept` never exceeds j, so a quad not yet visited
        // is never overwritten.
        if (kept != j)
            std::memmove(memory.access(start + kept * quad_bytes, quad_bytes), memory.access(address, quad_bytes),
                         quad_bytes);
        ++kept;
    }
    const std::uint32_t kept_words = kept * size;
    if (kept_words == n)
        return;
    // The stored length, the word count and the write pointer must all shrink together, or the
    // game would go on with stale vertices. A batch may hold earlier words, so only the culled
    // ones are subtracted; two 16-word quads reduced to one give an inline header of 0x40401818.
    if (batch)
        memory.store<std::uint32_t>(batch_words, batch_count - n + kept_words);
    else
        memory.store<std::uint32_t>(start - 4, (kept_words << 18) | inline_header);
    memory.store<std::uint32_t>(vertex_words, kept_words);
    memory.store<std::uint32_t>(write_pointer, start + 4 * kept_words);
}

} // namespace qorn
