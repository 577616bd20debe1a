#pragma once
// The draw path: the state objects a draw needs (found or made outside frame submission),
// the execution of one draw inside a submission, and the dynamic buffers draws append to.
#include "render/combiners.h"
#include "render/renderer.h"

#include <span>

namespace qorn {

struct StreamPlan {
    std::array<std::uint32_t, 16> offset{};
    std::array<std::uint32_t, 16> stride{};
    std::array<std::uint32_t, 16> size{};
    std::uint32_t total = 0;
    std::uint32_t base = 0;
    std::uint8_t constant_stream = 0;
};

struct DrawSubmission {
    const DrawState* state = nullptr;
    const float* constants = nullptr;
    const DrawView* view = nullptr;
    const VertexStream* streams = nullptr;
    std::uint64_t stream_count = 0;
    const float* current = nullptr; // sixteen float4
    std::uint32_t layout = 0;
    std::uint32_t vertex_count = 0;
    const std::uint32_t* indices = nullptr;
    std::uint64_t index_count = 0;
    PixelIds pixel_ids{};
};

// The per-draw block of the transform shaders' constants, after the 192 constants.
struct ProgramBlock {
    std::array<float, 4> viewport{};
    std::array<float, 4> fog_params{};
    std::array<std::array<float, 4>, 4> uv_scales{};
    std::array<std::array<std::uint32_t, 4>, 4> input_formats{};
    std::array<std::uint32_t, 4> fixed_flags{};
    std::array<std::array<std::uint32_t, 4>, 4> fixed_texgen{};
    std::array<std::uint32_t, 4> fixed_matrices{};
};
static_assert(sizeof(ProgramBlock) == 256);

struct DrawContext {
    const LayoutRecord* layout = nullptr;
    const DrawSubmission* submission = nullptr;
    const StreamPlan* plan = nullptr;
    const float** remembered_constants = nullptr;
};

struct DrawInputs {
    const DrawState* state = nullptr;
    std::span<const std::uint8_t> inline_bytes;
    std::uint32_t vertex_count = 0;
    std::span<const std::uint32_t> indices;
    const ProgramRecord* program = nullptr;
    const float* constants = nullptr; // 192 float4, with `block`; none leaves the buffer alone
    const ProgramBlock* block = nullptr;
    const DrawContext* draw = nullptr;
};

PixelIds& translate_pixel_state(Renderer& renderer, const DrawState& state, PixelIds& ids);
PipelineKey pipeline_key(const DrawState& state);
// The part of a draw's state the combiner shaders read.
render::CombinerState combiner_state_of(const DrawState& state);
void execute_draw(Renderer& renderer, const DrawInputs& inputs);
// Bytes of the converted index list for a primitive over n positions; false when nothing is
// drawn.
bool convert_primitive(std::uint32_t primitive, std::span<const std::uint32_t> indices, std::uint32_t vertex_count,
                       std::vector<std::uint32_t>& out, gpu::Topology& topology, bool& converted);
struct AppendedBytes {
    std::uint8_t* data = nullptr;
    std::uint32_t offset = 0;
};
AppendedBytes append_dynamic_buffer(Renderer& renderer, gpu::Buffer& buffer, std::uint32_t capacity,
                                    std::uint32_t& cursor, std::uint32_t byte_count);

} // namespace qorn
