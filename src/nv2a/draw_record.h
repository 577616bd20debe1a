#pragma once
// One queued NV097 draw as the interpreter snapshots it and the renderer executes it: the
// render-state snapshot, the viewport block, the vertex streams and elements.
#include <array>
#include <cstdint>
#include <vector>

namespace qorn {

// A bool field is one byte, 1 when its register was non-zero.
struct DrawState {
    std::uint32_t primitive = 0;
    bool blend_enable = false;
    bool depth_test_enable = false;
    bool depth_write = false;
    bool alpha_test_enable = false;
    bool cull_enable = false;
    bool front_face_counter_clockwise = false;
    std::uint32_t depth_function = 0;
    std::uint32_t alpha_function = 0;
    std::uint32_t alpha_reference = 0;
    std::uint32_t blend_source_factor = 0;
    std::uint32_t blend_destination_factor = 0;
    std::uint32_t blend_equation = 0;
    std::uint32_t cull_face = 0;
    std::uint32_t colour_write_mask = 0;
    bool stencil_test_enable = false;
    bool polygon_offset_fill_enable = false;
    bool scissor_enable = false;
    std::uint32_t stencil_function = 0;
    std::uint32_t stencil_reference = 0;
    std::uint32_t stencil_function_mask = 0;
    std::uint32_t stencil_write_mask = 0;
    std::array<std::uint32_t, 3> stencil_operations{}; // fail, depth fail, pass
    float polygon_offset_factor = 0;
    float polygon_offset_units = 0;
    std::array<std::int32_t, 4> scissor{}; // left, top, right, bottom
    std::array<std::array<std::int32_t, 4>, 8> window_rectangles{};
    std::uint32_t window_rectangle_count = 0;
    bool window_clip_exclusive = false;
    std::array<std::int32_t, 4> texture_ids{};
    std::array<std::uint32_t, 4> stage_programs{};
    std::array<std::uint32_t, 4> stage_inputs{};
    std::array<std::uint32_t, 4> stage_clip_plane_modes{};
    std::array<std::array<float, 4>, 4> bump_matrices{};
    std::array<std::uint32_t, 4> address_modes{};
    std::array<std::uint32_t, 4> border_colours{};
    std::array<bool, 4> magnification_linear{};
    std::array<bool, 4> alpha_kill{};
    std::array<std::uint32_t, 4> filters{};
    std::array<std::uint32_t, 4> controls{};
    std::uint32_t combiner_control = 0;
    std::array<std::uint32_t, 8> colour_inputs{};
    std::array<std::uint32_t, 8> alpha_inputs{};
    std::array<std::uint32_t, 8> colour_outputs{};
    std::array<std::uint32_t, 8> alpha_outputs{};
    std::array<std::uint32_t, 8> combiner_factor0{};
    std::array<std::uint32_t, 8> combiner_factor1{};
    std::array<std::uint32_t, 2> final_combiner{};
    std::array<std::uint32_t, 2> final_factors{};
    std::uint32_t fog_colour = 0;
    bool fog_enable = false;
    std::uint32_t fog_mode = 0;
    std::array<float, 2> fog_parameters{};
    std::array<std::array<float, 4>, 4> texture_clamps{}; // u min, v min, u max, v max
    std::uint32_t texture_clamp_mask = 0;
};

// 72 bytes, written to frame captures byte for byte.
struct DrawView {
    float depth_scale = 0;
    float pixel_offset = 0.03125f;
    std::array<std::array<float, 4>, 4> uv_scales{};
};
static_assert(sizeof(DrawView) == 72);

struct VertexStream {
    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
    std::uint32_t stride = 0;
};

inline constexpr std::uint32_t no_vertex_stream = 16;

struct VertexElement {
    std::uint32_t stream = no_vertex_stream;
    std::uint32_t offset = 0;
    std::uint32_t format = 0x42;
    friend bool operator==(const VertexElement&, const VertexElement&) = default;
};
static_assert(sizeof(VertexElement) == 12);

// Seven 1-based state indices: blend, depth-stencil, rasterizer, four samplers; the first is
// 0 while the draw's pipeline is not prepared.
using PixelIds = std::array<std::uint16_t, 7>;

struct DrawRecord {
    DrawState state;
    const float* constants = nullptr; // 192 float4
    DrawView view;
    std::array<std::array<float, 4>, 16> current{};
    std::array<VertexStream, 16> streams{};
    std::int32_t layout = 0;
    std::uint32_t count = 0;
    std::uint32_t stream_count = 0;
    PixelIds pixel_ids{};
    std::vector<std::uint32_t> indices;
    std::vector<std::uint8_t> inline_bytes;
};

} // namespace qorn
