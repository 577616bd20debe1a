/*
 * Turns a queue of draws into GPU work one batch at a time. For each batch, plan_streams checks a
 * draw and lays out its vertex streams, the batch loop stacks those plans into one block, and
 * copy_stream fills that block while the dynamic buffer is mapped. Only after unmapping are the
 * batch's draws executed, each with a ProgramBlock built from its state and view. Plan offsets
 * change meaning on the way: relative to the draw's own block at first, absolute in the buffer
 * once the bytes are copied.
 */
#include "render/submission.h"

#include "recording/performance_recorder.h"
#include "render/programs.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace qorn {
namespace {

constexpr std::uint32_t draw_limit = 32768;

// A multiple of 0 or 1 leaves the value alone, which also avoids dividing by zero; otherwise 17
// rounded to 16 gives 32 / 16 * 16 = 32.
std::uint32_t round_up(std::uint32_t value, std::uint32_t to)
{
    return to <= 1 ? value : (value + to - 1) / to * to;
}

// Layout numbers on draws are one-based, so 0 never names a layout.
const LayoutRecord& layout_of(const Renderer& renderer, const DrawSubmission& draw)
{
    return renderer.layouts.at(draw.layout - 1);
}

// Writes one stream into its planned space by one of three routes: attribute by attribute when the
// layout repacks it, as one block when the strides agree, or row by row when the copy is wider.
// Bytes the source does not supply are zeroed in each case.
void copy_stream(const LayoutRecord& layout, const StreamPlan& plan, const DrawSubmission& draw, std::uint32_t i,
                 std::uint8_t* copy)
{
    const VertexStream& stream = draw.streams[i];
    const std::uint32_t t = stream.stride, copy_stride = plan.stride[i], size = plan.size[i];
    if (layout.repacked & (1u << i)) {
        // Cleared first because the attribute copies below leave gaps between attributes and at
        // the end of a row.
        std::memset(copy, 0, size);
        const std::uint32_t vertices = t == 0 ? 1 : draw.vertex_count;
        for (std::uint32_t k = 0; k < vertices; ++k)
            for (std::uint32_t e = 0; e < 16; ++e) {
                if (layout.given[e].stream != i)
                    continue;
                std::uint32_t bytes = vertex_format_info(layout.given[e].format).attribute_bytes;
                std::memcpy(copy + std::size_t{k} * copy_stride + layout.placed[e].offset,
                            stream.data + std::size_t{k} * t + layout.given[e].offset, bytes);
            }
        return;
    }
    // The source may end right after the last vertex's attributes. With stride 32, extent 12 and 3
    // vertices, 76 bytes are enough for plan_streams while the copy takes 96, so the last 20 may
    // have to be zeroed.
    if (t == 0 || t == copy_stride) {
        std::uint64_t bytes = std::min<std::uint64_t>(stream.size, size);
        std::memcpy(copy, stream.data, bytes);
        std::memset(copy + bytes, 0, size - bytes);
        return;
    }
    // The planned stride is never below t for a stream that is not repacked, so a whole source row
    // fits in its wider copy row.
    for (std::uint32_t k = 0; k < draw.vertex_count; ++k) {
        std::uint64_t from = std::uint64_t{k} * t;
        std::uint64_t left = stream.size > from ? stream.size - from : 0;
        std::uint32_t bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(t, left));
        std::uint8_t* to = copy + std::size_t{k} * copy_stride;
        std::memcpy(to, stream.data + from, bytes);
        std::memset(to + bytes, 0, copy_stride - std::min(bytes, copy_stride));
    }
}

// Disabled fog returns 0 before the mode is looked at, so an unsupported mode throws only when fog
// is on.
std::uint32_t fog_mode_of(const DrawState& state)
{
    if (!state.fog_enable)
        return 0;
    switch (state.fog_mode) {
    case 0x0800:
    case 0x0802:
        return 1;
    case 0x0801:
    case 0x0803:
        return 2;
    case 0x0804:
    case 0x2601:
        return 0;
    default:
        throw std::runtime_error(fmt::format("Unsupported NV2A fog mode 0x{:X}", state.fog_mode));
    }
}

} // namespace

StreamPlan plan_streams(const Renderer& renderer, const DrawSubmission& draw)
{
    if (draw.layout < 1 || draw.layout > renderer.layouts.size() || draw.stream_count > 16)
        throw std::runtime_error("Native vertex streams were not prepared");
    // At least one vertex is required, or vertex_count - 1 in the storage check below would wrap.
    if (draw.vertex_count < 1 || draw.vertex_count > draw_limit || draw.index_count > draw_limit)
        throw std::runtime_error("Draw exceeds bounded vertex/index buffers");
    const LayoutRecord& layout = layout_of(renderer, draw);
    if (draw.stream_count < layout.stream_count)
        throw std::runtime_error("Missing vertex attribute stream");
    StreamPlan plan;
    plan.constant_stream = layout.constant_stream;
    std::uint64_t running = 0;
    for (std::uint32_t i = 0; i < draw.stream_count; ++i) {
        // The layout reads nothing from such a stream, so it is neither checked nor given space.
        const std::uint32_t extent = layout.source_extent[i];
        if (extent == 0)
            continue;
        const VertexStream& stream = draw.streams[i];
        const std::uint32_t t = stream.stride;
        if (t > 2048 || (t != 0 && t < extent) ||
            stream.size < extent + std::uint64_t{draw.vertex_count - 1} * t)
            throw std::runtime_error("Vertex stream stride or storage is too small");
        // Streams start on 16-byte boundaries: after one of 36 bytes the next begins at 48. The
        // sum is kept in 64 bits and the narrowed copies are clamped, so an oversized draw reaches
        // the limit check below instead of wrapping past it.
        running = (running + 15) / 16 * 16;
        plan.offset[i] = static_cast<std::uint32_t>(std::min<std::uint64_t>(running, 0xFFFFFFFF));
        std::uint64_t size;
        if (t == 0) {
            plan.stride[i] = 0;
            size = layout.layout_extent[i];
        } else {
            bool repacked = (layout.repacked >> i) & 1;
            // The source stride is kept if it can hold the layout's extent, then aligned: stride
            // 18 with extent 16 and alignment 4 becomes 20. A repacked stream starts from the
            // layout's extent instead.
            std::uint32_t stride = !repacked && t >= layout.layout_extent[i] ? t : layout.layout_extent[i];
            plan.stride[i] = round_up(stride, layout.alignment[i]);
            size = std::uint64_t{draw.vertex_count} * plan.stride[i];
        }
        plan.size[i] = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, 0xFFFFFFFF));
        running += size;
    }
    if (running > dynamic_vertex_bytes)
        throw std::runtime_error("Native vertex streams exceed upload storage");
    plan.total = static_cast<std::uint32_t>(running);
    return plan;
}

void draw_primitives(Renderer& renderer, std::span<const DrawSubmission>& draws)
{
    // Shared by address with each draw's context, so it carries over between draws and batches of
    // this call and starts null on the next.
    const float* remembered = nullptr;
    while (!draws.empty()) {
        std::array<StreamPlan, draws_per_batch> plans;
        std::size_t batch = 0;
        {
            PerfScope scope(renderer.performance, 7);
            std::uint32_t running = 0;
            const std::size_t most = std::min<std::size_t>(draws_per_batch, draws.size());
            for (; batch < most; ++batch) {
                StreamPlan plan = plan_streams(renderer, draws[batch]);
                if (plan.total != 0) {
                    std::uint32_t base = round_up(running, 16);
                    // Testing base first keeps the subtraction from wrapping. A draw that does not
                    // fit is planned again in the next batch; the first draw of a batch always
                    // fits, since its base is 0 and plan_streams has capped its total, so the
                    // outer loop always advances.
                    if (base > dynamic_vertex_bytes || plan.total > dynamic_vertex_bytes - base)
                        break;
                    plan.base = base;
                    running = base + plan.total;
                }
                plans[batch] = plan;
            }
            if (running != 0) {
                AppendedBytes appended = append_dynamic_buffer(renderer, *renderer.dynamic_vertex_buffer,
                                                               dynamic_vertex_bytes, renderer.vertex_cursor, running);
                for (std::size_t d = 0; d < batch; ++d) {
                    StreamPlan& plan = plans[d];
                    if (plan.total == 0)
                        continue;
                    const LayoutRecord& layout = layout_of(renderer, draws[d]);
                    for (std::uint32_t i = 0; i < 16; ++i)
                        if (plan.size[i] != 0)
                            copy_stream(layout, plan, draws[d], i, appended.data + plan.base + plan.offset[i]);
                    // Must follow the copying, which needs the relative offsets. With the block
                    // appended at 1024, a base of 64 and an offset of 48, the stream is bound at
                    // 1136.
                    for (std::uint32_t& offset : plan.offset)
                        offset += appended.offset + plan.base;
                    renderer.vertex_stream_bytes += plan.total;
                }
                renderer.context->unmap(*renderer.dynamic_vertex_buffer, 0);
            }
        }
        for (std::size_t d = 0; d < batch; ++d) {
            const DrawSubmission& draw = draws[d];
            const DrawState& state = *draw.state;
            const DrawView& view = *draw.view;
            // The negated comparison also rejects NaN; the reciprocal is taken below.
            if (!(view.depth_scale > 0.0f) || !std::isfinite(view.depth_scale))
                throw std::runtime_error("Invalid vertex depth scale");
            ProgramBlock block;
            const std::uint32_t fog = fog_mode_of(state);
            // Keeps cases apart that fog_mode_of merges: 0x2601 and disabled fog both give fog 0,
            // but the output here is 1 for the former and 0 for the latter.
            const std::uint32_t fog_output =
                !state.fog_enable ? 0
                : (state.fog_mode == 0x0802 || state.fog_mode == 0x0803 || state.fog_mode == 0x0804) ? 2
                                                                                                      : 1;
            block.viewport = {2.0f / static_cast<float>(renderer.current_width),
                              2.0f / static_cast<float>(renderer.current_height), 1.0f / view.depth_scale,
                              view.pixel_offset};
            block.fog_params = {state.fog_parameters[0], state.fog_parameters[1], static_cast<float>(fog),
                                static_cast<float>(fog_output)};
            block.uv_scales = view.uv_scales;
            const LayoutRecord& layout = layout_of(renderer, draw);
            // Sixteen attribute formats packed as four rows of four, so attribute 6 lands in row
            // 1, column 2; 0 marks an attribute without a stream.
            for (std::uint32_t i = 0; i < 16; ++i)
                block.input_formats[i / 4][i % 4] =
                    layout.given[i].stream == no_vertex_stream ? 0 : layout.given[i].format;
            DrawContext context{&layout, &draw, &plans[d], &remembered};
            DrawInputs inputs;
            inputs.state = &state;
            inputs.vertex_count = draw.vertex_count;
            inputs.indices = {draw.indices, static_cast<std::size_t>(draw.indices ? draw.index_count : 0)};
            inputs.program = &renderer.programs.at(layout.program - 1);
            inputs.constants = draw.constants;
            inputs.block = &block;
            inputs.draw = &context;
            execute_draw(renderer, inputs);
        }
        draws = draws.subspan(batch);
    }
}

} // namespace qorn
