/*
 * Carries out one draw: it checks the input, converts the primitive, uploads vertices, constants
 * and indices, binds state and issues the draw calls. `execute_draw` drives the rest, and its work
 * rests on copies kept in the renderer of what was last uploaded and bound, so unchanged data is
 * neither written nor bound again. Those copies must match the context, which is why validity
 * flags guard them. A frame must have begun, and the pipeline ids must exist beforehand, either in
 * the submission or in the pipeline cache. Scissor and window rectangles can turn one draw into
 * several calls that share the same bindings.
 */
#include "recording/performance_recorder.h"
#include "render/pipeline.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace qorn {
namespace {

constexpr std::uint32_t draw_limit = 32768;

// Replaces the whole buffer. A discarding map leaves the old contents undefined, so the caller
// must pass all the bytes the shaders will read, not just the part that changed.
void write_discarding(Renderer& renderer, gpu::Buffer& buffer, const void* data, std::size_t size)
{
    PerfScope scope(renderer.performance, 7);
    gpu::MappedSubresource mapped;
    check_result(renderer.context->map(buffer, 0, gpu::MapKind::write_discard, 0, mapped), "Buffer map");
    std::memcpy(mapped.data, data, size);
    renderer.context->unmap(buffer, 0);
    ++renderer.status.buffer_maps;
    renderer.status.buffer_bytes += size;
}

// Returns a borrowed pointer to the view a stage samples, or throws if the texture is missing, is
// the target being drawn to, or has the wrong dimension. It has side effects too: it may resolve a
// multisampled target, and it stamps the texture with the current frame.
gpu::ShaderView* texture_for_stage(Renderer& renderer, const DrawState& s, std::uint32_t stage, bool alpha_tested)
{
    const std::uint32_t program = s.stage_programs[stage];
    const std::int32_t id = s.texture_ids[stage];
    // Id 0 and negative ids mean no texture here, so the sign test must come before the cast to an
    // unsigned index.
    if (id <= 0 || static_cast<std::size_t>(id) >= renderer.texture_views.size() || !renderer.texture_views[id])
        throw std::runtime_error("Enabled texture is not uploaded");
    const auto t = static_cast<std::uint32_t>(id);
    if (t == renderer.current_target)
        throw std::runtime_error("Copy the active render target before sampling its contents");
    // Program 3 needs a cube texture and program 2 a volume; the other sampling programs expect
    // kind 1.
    std::uint32_t kind = program == 3 ? 3 : program == 2 ? 2 : 1;
    if (renderer.texture_kinds[t] != kind)
        throw std::runtime_error("Texture resource dimension does not match its shader mode");
    if (auto target = renderer.targets.find(t); target != renderer.targets.end()) {
        TargetRecord& record = target->second;
        // With multisampling, drawing goes to the colour surface while sampling reads the resolved
        // one. The flag limits the resolve to targets drawn to since the last one. Outputs are
        // unbound around it, so the current target and depth views have to be set again before the
        // draw goes on.
        if (renderer.samples != 1 && *record.unresolved) {
            unbind_for_outside_work(renderer);
            renderer.context->resolve_subresource(*record.resolved, 0, *record.colour, 0,
                                                  record.colour_format == 1 ? gpu::Format::b5g6r5_unorm
                                                                            : gpu::Format::r8g8b8a8_unorm);
            *record.unresolved = false;
            ++renderer.status.target_copies;
            renderer.context->set_render_targets(renderer.current_target_view, renderer.current_depth_view);
        }
    }
    renderer.texture_last_used[t] = renderer.frame_counter;
    const auto& alternative = renderer.texture_alternative_views[t];
    // The alternative view is chosen when the unlimited distance option is on and the stage's
    // texels can discard pixels, by alpha test or alpha kill. A texture without one falls through
    // to its normal view.
    if (renderer.unlimited_render_distance && (alpha_tested || s.alpha_kill[stage]) && alternative)
        return alternative.get();
    return renderer.texture_views[t].get();
}

// Twelve slots form three groups of four: 0 to 3 for ordinary textures, 4 to 7 for cubes and 8 to
// 11 for volumes. A volume in stage 1 lands in slot 9.
std::uint32_t view_slot(std::uint32_t program, std::uint32_t stage)
{
    return program == 3 ? 4 + stage : program == 2 ? 8 + stage : stage;
}

// Picks a fixed shader when the combiner words match one of a few known patterns exactly, and
// otherwise the general shader for the stage count. A pattern that fails to match costs speed, not
// correctness, so a new one must match every word that affects the result. The reference returned
// points into the renderer.
const std::shared_ptr<gpu::Shader>& choose_pixel_shader(const Renderer& renderer, const DrawState& s)
{
    const auto& general = renderer.combiners[std::min<std::uint32_t>(s.combiner_control & 0xFF, 8)];
    if (s.stage_programs[1] != 0 || s.stage_programs[2] != 0 || s.stage_programs[3] != 0)
        return general;
    const std::uint32_t count = s.combiner_control & 0xFF;
    // With no general stages and no texture, the final combiner passes register 4, a vertex
    // colour, straight through.
    if (count == 0 && s.stage_programs[0] == 0 && s.final_combiner[0] == 0x4 && s.final_combiner[1] == 0x1400)
        return renderer.simple_colour;
    // Accepts a final combiner that takes colour and alpha from register 12, ignoring the low byte
    // of the second word, or one whose two words are both zero.
    bool final_reads_r0 = (s.final_combiner[0] == 0xC && (s.final_combiner[1] & 0xFFFFFF00) == 0x1C00) ||
                          (s.final_combiner[0] == 0 && s.final_combiner[1] == 0);
    // Both values write register 12 alone, through the third or the second destination field, with
    // all flag bits clear. Any scale, bias or extra output therefore leads to the general shader.
    auto output_ok = [](std::uint32_t word) { return word == 0xC00 || word == 0xC0; };
    if (!final_reads_r0 || count != 1 || !output_ok(s.colour_outputs[0]) || !output_ok(s.alpha_outputs[0]))
        return general;
    if (s.colour_inputs[0] == 0x04200000 && s.stage_programs[0] == 0)
        return s.alpha_inputs[0] == 0x14200000 ? renderer.simple_colour : general;
    // The two input words differ just in the order of registers 8 and 4. The order does not change
    // their product, so either is accepted.
    bool texture_colour = s.colour_inputs[0] == 0x08040000 || s.colour_inputs[0] == 0x04080000;
    bool texture_alpha = s.alpha_inputs[0] == 0x18140000 || s.alpha_inputs[0] == 0x14180000;
    if (texture_colour && texture_alpha) {
        switch (s.stage_programs[0]) {
        case 1:
            return renderer.simple_texture;
        case 2:
            return renderer.simple_volume;
        case 3:
            return renderer.simple_cube;
        default:
            break;
        }
    }
    return general;
}

// Issues the draw, once per rectangle, and remembers the last scissor set so that an equal one is
// not sent again. `known` says whether `remembered` may be relied on; while it is false the first
// rectangle is set without comparing.
struct Scissoring {
    Renderer& renderer;
    std::uint32_t index_count;
    std::uint32_t vertex_count;
    bool known;
    gpu::Rect remembered;

    // A zero index count selects the non-indexed call. The start index is 0 because the index
    // buffer is bound at the byte offset of this draw's data.
    void call()
    {
        if (index_count)
            renderer.context->draw_indexed(index_count, 0, 0);
        else
            renderer.context->draw(vertex_count, 0);
    }

    // Guest pixels, right and bottom exclusive.
    void draw_scissored(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom)
    {
        if (right < left || bottom < top)
            throw std::runtime_error("Invalid scissor rectangle");
        // An empty rectangle draws nothing and leaves the remembered scissor alone, whereas an
        // inverted one is an error.
        if (left == right || top == bottom)
            return;
        // Guest pixels become host pixels here: at scale 2, the rectangle 10, 20, 110, 70 becomes
        // 20, 40, 220, 140.
        const auto s = static_cast<std::int32_t>(renderer.scale);
        gpu::Rect rect{left * s, top * s, right * s, bottom * s};
        if (!known || rect.left != remembered.left || rect.top != remembered.top || rect.right != remembered.right ||
            rect.bottom != remembered.bottom)
            renderer.context->set_scissor(rect);
        remembered = rect;
        known = true;
        call();
    }
};

// Window rectangles cut the scissor area into horizontal bands; each band is drawn as the
// gaps between the rectangles (exclusive) or as the rectangles themselves (inclusive).
void draw_window_bands(Scissoring& scissoring, const DrawState& s)
{
    const auto& sc = s.scissor;
    // Tops and bottoms of all rectangles cut the height into bands. With a scissor of 0 to 100
    // both ways and a window of x 20 to 60, y 30 to 50, the bands are 0 to 30, 30 to 50 and 50 to
    // 100. Exclusive mode draws the outer bands in full and the middle one as 0 to 20 and 60 to
    // 100; inclusive mode draws just 20 to 60 in the middle band.
    std::vector<std::int32_t> edges{sc[1], sc[3]};
    for (std::uint32_t i = 0; i < s.window_rectangle_count; ++i) {
        edges.push_back(s.window_rectangles[i][1]);
        edges.push_back(s.window_rectangles[i][3]);
    }
    std::sort(edges.begin(), edges.end());
    for (std::size_t e = 0; e + 1 < edges.size(); ++e) {
        std::int32_t y0 = edges[e], y1 = edges[e + 1];
        // Rectangles that share an edge put it in the list twice, which gives a band of no height.
        if (!(y0 < y1))
            continue;
        std::vector<std::pair<std::int32_t, std::int32_t>> ranges;
        for (std::uint32_t i = 0; i < s.window_rectangle_count; ++i) {
            const auto& r = s.window_rectangles[i];
            // Testing the band's top is enough: no rectangle starts or ends inside a band, since
            // each such edge would have split it.
            if (r[1] <= y0 && y0 < r[3])
                ranges.emplace_back(r[0], r[2]);
        }
        std::sort(ranges.begin(), ranges.end());
        // Everything left of x in this band is already handled. Sorting by left edge lets a single
        // sweep work, and taking the maximum keeps x from moving back when one range lies inside
        // another.
        std::int32_t x = sc[0];
        if (s.window_clip_exclusive) {
            for (const auto& [left, right] : ranges) {
                if (left > x)
                    scissoring.draw_scissored(x, y0, left, y1);
                x = std::max(x, right);
            }
            if (x < sc[2])
                scissoring.draw_scissored(x, y0, sc[2], y1);
        } else {
            for (const auto& [left, right] : ranges) {
                if (right < left)
                    throw std::runtime_error("Invalid scissor rectangle");
                // Overlaps are trimmed so that no pixel is drawn twice, which would show with
                // blending. Ranges 10 to 50 and 30 to 70 are drawn as 10 to 50 and then 50 to 70.
                if (right > x && std::max(left, x) < right)
                    scissoring.draw_scissored(std::max(left, x), y0, right, y1);
                x = std::max(x, right);
            }
        }
    }
}

} // namespace

// Reserves space in a buffer used as a ring and returns it still mapped: the caller must write its
// bytes and unmap the buffer before drawing. A request of zero bytes throws, as does one larger
// than the buffer.
AppendedBytes append_dynamic_buffer(Renderer& renderer, gpu::Buffer& buffer, std::uint32_t capacity,
                                    std::uint32_t& cursor, std::uint32_t byte_count)
{
    if (byte_count == 0 || byte_count > capacity)
        throw std::runtime_error("Upload exceeds dynamic buffer storage");
    // Offsets are rounded up to 16, so a cursor of 20 gives 32. If the data does not fit behind
    // that, it starts over at 0. Testing the offset against the capacity first keeps the
    // subtraction from wrapping around.
    std::uint32_t offset = (cursor + 15) / 16 * 16;
    if (offset > capacity || byte_count > capacity - offset)
        offset = 0;
    gpu::MappedSubresource mapped;
    // At offset 0 the discard gives fresh storage, so data still in use by earlier draws is not
    // disturbed. Elsewhere the no-overwrite map promises to leave earlier bytes alone, which holds
    // because the cursor only moves forward until the next discard.
    check_result(renderer.context->map(buffer, 0, offset == 0 ? gpu::MapKind::write_discard : gpu::MapKind::write_no_overwrite,
                                       0, mapped),
                 "Dynamic buffer append");
    cursor = offset + byte_count;
    ++renderer.status.buffer_maps;
    renderer.status.buffer_bytes += byte_count;
    return {static_cast<std::uint8_t*>(mapped.data) + offset, offset};
}

// Maps a guest primitive to a host topology. Types the host has are left as they are, with `out`
// empty and `converted` false, and the caller keeps its own indices. The others are rewritten as
// an index list. False means too few vertices for a converted shape, so there is nothing to draw;
// an unknown type throws.
bool convert_primitive(std::uint32_t primitive, std::span<const std::uint32_t> indices, std::uint32_t vertex_count,
                       std::vector<std::uint32_t>& out, gpu::Topology& topology, bool& converted)
{
    const std::size_t n = indices.empty() ? vertex_count : indices.size();
    // Without indices a position is its own index, so the conversions below serve both cases and
    // turn a non-indexed draw into an indexed one.
    auto at = [&](std::size_t p) { return indices.empty() ? static_cast<std::uint32_t>(p) : indices[p]; };
    converted = false;
    out.clear();
    using gpu::Topology;
    switch (primitive) {
    case 1:
        topology = Topology::point_list;
        return true;
    case 2:
        topology = Topology::line_list;
        return true;
    case 4:
        topology = Topology::line_strip;
        return true;
    case 5:
        topology = Topology::triangle_list;
        return true;
    case 6:
        topology = Topology::triangle_strip;
        return true;
    case 3:
        topology = Topology::line_strip;
        if (n < 2)
            return false;
        for (std::size_t p = 0; p < n; ++p)
            out.push_back(at(p));
        // Repeating the first vertex closes the loop: three vertices give 0, 1, 2, 0.
        out.push_back(at(0));
        break;
    case 7:
    case 10:
        topology = Topology::triangle_list;
        if (n < 3)
            return false;
        // A fan around the first vertex: five vertices give 0 1 2, 0 2 3 and 0 3 4.
        for (std::size_t l = 2; l < n; ++l)
            out.insert(out.end(), {at(0), at(l - 1), at(l)});
        break;
    case 8:
        topology = Topology::triangle_list;
        if (n < 4)
            return false;
        // Each quad becomes two triangles, 0 1 2 and 0 2 3, with the winding kept. One to three
        // vertices left over at the end are dropped.
        for (std::size_t q = 0; q + 3 < n; q += 4)
            out.insert(out.end(), {at(q), at(q + 1), at(q + 2), at(q), at(q + 2), at(q + 3)});
        break;
    case 9:
        topology = Topology::triangle_list;
        if (n < 4)
            return false;
        // Neighbouring quads share an edge, hence the step of two. The second pair runs the
        // opposite way to the first, so the first quad is 0 1 3 and 0 3 2; an odd last vertex is
        // ignored.
        for (std::size_t i = 0; i + 3 < n; i += 2)
            out.insert(out.end(), {at(i), at(i + 1), at(i + 3), at(i), at(i + 3), at(i + 2)});
        break;
    default:
        throw std::runtime_error(fmt::format("Unsupported NV097 primitive: 0x{:08X}", primitive));
    }
    converted = true;
    return true;
}

void execute_draw(Renderer& renderer, const DrawInputs& in)
{
    const DrawState& s = *in.state;
    // Writing colour makes the target's resolved copy out of date. `texture_for_stage` tests this
    // flag when the target is sampled later, and clears it after resolving.
    if (s.colour_write_mask != 0)
        *renderer.targets.at(renderer.current_target).unresolved = true;
    if (!renderer.in_submission)
        throw std::runtime_error("Begin a frame before drawing");
    if (in.vertex_count < 1 || in.vertex_count > draw_limit || in.indices.size() > draw_limit)
        throw std::runtime_error("Draw exceeds bounded vertex/index buffers");

    PixelIds ids{};
    // Ids count from 1, so a zero first id means the submission carries none and the cache is
    // searched instead. The order is blend, depth-stencil, rasterizer, then four samplers.
    if (in.draw && in.draw->submission && in.draw->submission->pixel_ids[0] != 0) {
        ids = in.draw->submission->pixel_ids;
    } else {
        auto found = renderer.pipeline_cache.entries.find(pipeline_key(s));
        if (found == renderer.pipeline_cache.entries.end())
            throw std::runtime_error("Pipeline was not prepared before submission");
        ids = found->second;
    }

    // Checking before conversion covers the converted list too, because that list just repeats
    // these indices.
    for (std::uint32_t index : in.indices)
        if (index >= in.vertex_count)
            throw std::runtime_error("Vertex index outside draw");
    gpu::Topology topology;
    bool converted = false;
    if (!convert_primitive(s.primitive, in.indices, in.vertex_count, renderer.staged_indices, topology, converted))
        return;
    if (renderer.staged_indices.size() > staged_index_capacity)
        throw std::runtime_error("Converted indices exceed buffer limit");
    // The span may point into `staged_indices`, which must stay untouched until the index upload
    // below.
    std::span<const std::uint32_t> indices = converted ? std::span<const std::uint32_t>(renderer.staged_indices) : in.indices;

    render::CombinerState combiner = combiner_state_of(s);
    if (!s.alpha_test_enable)
        combiner.alpha_function = render::alpha_always;
    render::FactorsContext factors_context;
    factors_context.resolution_scale = renderer.scale;
    for (std::uint32_t stage = 0; stage < 4; ++stage)
        factors_context.render_target_textures[stage] =
            s.texture_ids[stage] > 0 && renderer.targets.count(static_cast<std::uint32_t>(s.texture_ids[stage])) != 0;
    render::Factors packed = render::pack_factors(combiner, factors_context);
    std::array<std::uint8_t, factors_bytes> factors;
    std::memcpy(factors.data(), &packed, factors_bytes);
    // A test that always passes cannot discard pixels, so it does not count when choosing the
    // alternative texture view.
    const bool alpha_tested = s.alpha_test_enable && s.alpha_function != 0x207;

    // Slots left empty here are bound as null, which also clears textures of earlier draws.
    std::array<std::shared_ptr<gpu::ShaderView>, 12> views;
    for (std::uint32_t stage = 0; stage < 4; ++stage) {
        const std::uint32_t program = s.stage_programs[stage];
        // These programs fetch no texture here, so their stage may have an invalid texture id
        // without causing an error.
        if (program == 0 || program == 4 || program == 5)
            continue;
        gpu::ShaderView* view = texture_for_stage(renderer, s, stage, alpha_tested);
        if ((s.texture_clamp_mask >> stage) & 1 && renderer.scale >= 2)
            ++renderer.status.clamped_texture_stages;
        const auto t = static_cast<std::uint32_t>(s.texture_ids[stage]);
        views[view_slot(program, stage)] = view == renderer.texture_views[t].get() ? renderer.texture_views[t]
                                                                                   : renderer.texture_alternative_views[t];
    }

    gpu::Context& c = *renderer.context;
    std::uint32_t stride = 0, vertex_offset = 0;
    if (in.draw) {
        if (in.draw->plan->constant_stream) {
            PerfScope scope(renderer.performance, 7);
            const auto* current = reinterpret_cast<const std::uint8_t*>(in.draw->submission->current);
            // The stream is uploaded again only if its bytes differ from the last upload; the copy
            // is refreshed together with the buffer so that the two keep matching.
            if (!renderer.constant_stream_copy_valid ||
                std::memcmp(renderer.constant_stream_copy.data(), current, constant_stream_bytes) != 0) {
                write_discarding(renderer, *renderer.constant_attribute_stream, current, constant_stream_bytes);
                std::memcpy(renderer.constant_stream_copy.data(), current, constant_stream_bytes);
                renderer.constant_stream_copy_valid = true;
                renderer.status.frame_vertex_bytes += constant_stream_bytes;
            }
        }
    } else {
        PerfScope scope(renderer.performance, 7);
        // Inline vertices go through the ring buffer, and their offset is used later when binding.
        // Empty inline data throws inside the append.
        AppendedBytes appended = append_dynamic_buffer(renderer, *renderer.dynamic_vertex_buffer, dynamic_vertex_bytes,
                                                       renderer.vertex_cursor,
                                                       static_cast<std::uint32_t>(in.inline_bytes.size()));
        std::memcpy(appended.data, in.inline_bytes.data(), in.inline_bytes.size());
        c.unmap(*renderer.dynamic_vertex_buffer, 0);
        vertex_offset = appended.offset;
        renderer.status.frame_vertex_bytes += in.inline_bytes.size();
        stride = in.program ? 256 : 116;
    }

    // The whole packed block is compared as raw bytes, so consecutive draws with equal settings
    // share one upload.
    if (!renderer.factors_copy_valid || renderer.factors_copy != factors) {
        write_discarding(renderer, *renderer.factors_buffer, factors.data(), factors.size());
        renderer.factors_copy = factors;
        renderer.factors_copy_valid = true;
    }
    if (in.constants && in.block) {
        // Works on a copy, so the fixed-function values filled in below do not alter the caller's
        // block.
        ProgramBlock block = *in.block;
        if (in.program && in.program->fixed_function) {
            const FixedFunctionKey& key = in.program->fixed_key;
            block.fixed_flags = {key.normalize, key.fog_enable, key.fog_source, 0};
            // Sixteen values are spread over four vectors of four: index 6 goes to row 1,
            // component 2.
            for (std::uint32_t i = 0; i < 16; ++i)
                block.fixed_texgen[i / 4][i % 4] = key.texgen[i];
            for (std::uint32_t i = 0; i < 4; ++i)
                block.fixed_matrices[i] = key.texture_matrix_enables[i];
        }
        const float** remembered = in.draw ? in.draw->remembered_constants : nullptr;
        // An equal pointer stands in for comparing 3072 bytes. This requires that constants behind
        // a remembered pointer do not change while it is remembered; a different pointer falls
        // back to comparing contents. The block is compared either way.
        bool same_constants = remembered && *remembered == in.constants;
        if (!same_constants)
            same_constants = std::memcmp(renderer.program_constants_copy.data(), in.constants, 3072) == 0;
        if (!renderer.program_copy_valid || !same_constants ||
            std::memcmp(renderer.program_block_copy.data(), &block, sizeof block) != 0) {
            std::array<std::uint8_t, program_bytes> bytes;
            std::memcpy(bytes.data(), in.constants, 3072);
            // The buffer holds the 3072 bytes of constants first and the block right after them,
            // and both are rewritten even if one alone changed.
            std::memcpy(bytes.data() + 3072, &block, sizeof block);
            write_discarding(renderer, *renderer.program_buffer, bytes.data(), bytes.size());
            std::memcpy(renderer.program_constants_copy.data(), in.constants, 3072);
            std::memcpy(renderer.program_block_copy.data(), &block, sizeof block);
            renderer.program_copy_valid = true;
        }
        if (remembered)
            *remembered = in.constants;
    }

    std::shared_ptr<gpu::InputLayout> layout;
    std::shared_ptr<gpu::Shader> vertex_shader;
    if (in.draw) {
        layout = in.draw->layout->input_layout;
        // A draw with a stream plan must also bring a program, as it is used here without a test.
        vertex_shader = in.program->vertex_shader;
        const StreamPlan& plan = *in.draw->plan;
        const std::uint32_t count = in.draw->layout->stream_count;
        if (count != 0) {
            // All streams read the same dynamic buffer and differ in the stride and offset the
            // plan gives them.
            std::vector<std::shared_ptr<gpu::Buffer>> buffers(count, renderer.dynamic_vertex_buffer);
            c.set_vertex_buffers(0, buffers, std::span(plan.stride.data(), count), std::span(plan.offset.data(), count));
        }
        if (plan.constant_stream && !renderer.constant_stream_bound) {
            std::shared_ptr<gpu::Buffer> constant[] = {renderer.constant_attribute_stream};
            // A stride of zero makes all vertices read the same data, which is how constant
            // attributes are supplied. Slot 16 keeps this binding until the flag is cleared.
            const std::uint32_t zero[] = {0};
            c.set_vertex_buffers(16, constant, zero, zero);
            renderer.constant_stream_bound = true;
        }
    } else {
        std::shared_ptr<gpu::Buffer> buffers[] = {renderer.dynamic_vertex_buffer};
        const std::uint32_t strides[] = {stride};
        const std::uint32_t offsets[] = {vertex_offset};
        c.set_vertex_buffers(0, buffers, strides, offsets);
        if (in.program) {
            layout = in.program->input_layout;
            vertex_shader = in.program->vertex_shader;
        } else {
            layout = renderer.transformed_layout;
            vertex_shader = renderer.transformed_vertex;
        }
    }
    const std::shared_ptr<gpu::Shader>& pixel_shader = choose_pixel_shader(renderer, s);

    BoundState& bound = renderer.bound;
    // When the record is not valid, each comparison below is bypassed and everything is bound
    // again.
    const bool cached = renderer.bound_valid;
    if (!cached || bound.layout != layout.get())
        c.set_input_layout(layout);
    if (!cached || bound.topology != topology)
        c.set_topology(topology);
    if (!cached || bound.vertex_shader != vertex_shader.get())
        c.set_shader(gpu::ShaderStage::vertex, vertex_shader);
    if (!cached || bound.pixel_shader != pixel_shader.get())
        c.set_shader(gpu::ShaderStage::pixel, pixel_shader);
    // The two constant buffers stay the same objects while their contents change, so binding them
    // once per valid record is enough. Pixel slot 0 is where the shaders expect `Factors`.
    if (!cached) {
        std::shared_ptr<gpu::Buffer> program[] = {renderer.program_buffer};
        std::shared_ptr<gpu::Buffer> factors_binding[] = {renderer.factors_buffer};
        c.set_constant_buffers(gpu::ShaderStage::vertex, 1, program);
        c.set_constant_buffers(gpu::ShaderStage::pixel, 0, factors_binding);
    }
    std::array<const gpu::ShaderView*, 12> view_pointers{};
    for (std::size_t i = 0; i < views.size(); ++i)
        view_pointers[i] = views[i].get();
    if (!cached || bound.views != view_pointers)
        c.set_shader_views(gpu::ShaderStage::pixel, 0, views);
    std::array<std::uint16_t, 4> samplers{ids[3], ids[4], ids[5], ids[6]};
    if (!cached || bound.samplers != samplers) {
        std::array<std::shared_ptr<gpu::SamplerState>, 4> objects;
        // Cache ids start at 1 and the state lists at 0, hence the subtraction; `at` throws on an
        // id outside the list.
        for (std::size_t i = 0; i < 4; ++i)
            objects[i] = renderer.sampler_cache.states.at(samplers[i] - 1);
        c.set_samplers(gpu::ShaderStage::pixel, 0, objects);
    }
    if (!cached || bound.blend != ids[0])
        c.set_blend_state(renderer.blend_cache.states.at(ids[0] - 1));
    // The stencil reference is passed in the same call as the state object, so a change in either
    // one requires the call.
    if (!cached || bound.depth_stencil != ids[1] || bound.stencil_reference != s.stencil_reference)
        c.set_depth_stencil_state(renderer.depth_stencil_cache.states.at(ids[1] - 1), s.stencil_reference);
    const bool rasterizer_changed = !cached || bound.rasterizer != ids[2];
    if (rasterizer_changed)
        c.set_rasterizer_state(renderer.rasterizer_cache.states.at(ids[2] - 1));

    std::uint32_t index_count = 0;
    if (!indices.empty()) {
        PerfScope scope(renderer.performance, 7);
        auto bytes = static_cast<std::uint32_t>(indices.size() * 4);
        AppendedBytes appended = append_dynamic_buffer(renderer, *renderer.dynamic_index_buffer, dynamic_index_bytes,
                                                       renderer.index_cursor, bytes);
        std::memcpy(appended.data, indices.data(), bytes);
        c.unmap(*renderer.dynamic_index_buffer, 0);
        c.set_index_buffer(renderer.dynamic_index_buffer, gpu::Format::r32_uint, appended.offset);
        // This is the converted count, which can exceed the input: a single quad has 4 vertices
        // but 6 indices. Left at zero, it makes the draw non-indexed.
        index_count = static_cast<std::uint32_t>(indices.size());
    }

    // A rasterizer change also makes the remembered scissor unknown, so the next rectangle is set
    // even if it equals the last one.
    Scissoring scissoring{renderer, index_count, in.vertex_count, cached && !rasterizer_changed, bound.scissor};
    if (!s.scissor_enable)
        scissoring.call();
    else if (s.window_rectangle_count == 0)
        scissoring.draw_scissored(s.scissor[0], s.scissor[1], s.scissor[2], s.scissor[3]);
    else
        draw_window_bands(scissoring, s);

    // The record is updated after the draw, so the comparisons above still saw the previous draw's
    // bindings. It stores plain pointers, used for comparing and not to keep objects alive.
    bound.layout = layout.get();
    bound.topology = topology;
    bound.vertex_shader = vertex_shader.get();
    bound.pixel_shader = pixel_shader.get();
    bound.blend = ids[0];
    bound.depth_stencil = ids[1];
    bound.rasterizer = ids[2];
    bound.stencil_reference = s.stencil_reference;
    bound.views = view_pointers;
    bound.samplers = samplers;
    bound.scissor = scissoring.remembered;
    renderer.bound_valid = true;
    ++renderer.status.draws;
    // Statistics count the guest's vertices or indices, not the converted ones: a lone quad
    // without indices adds 4, not 6.
    renderer.status.vertices += in.indices.empty() ? in.vertex_count : in.indices.size();
}

} // namespace qorn
