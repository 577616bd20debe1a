// The NV097 draw: everything a primitive depends on is snapshot into one record of the draw
// queue, which the renderer executes in one batch when the queue is flushed.
#include "nv2a/capture.h"
#include "nv2a/gpu.h"
#include "nv2a/interface_quads.h"
#include "nv2a/vertex_programs.h"
#include "nv2a/vertex_streams.h"
#include "recording/performance_recorder.h"
#include "render/programs.h"
#include "render/submission.h"

#include <bit>
#include <cstring>
#include <stdexcept>

namespace qorn {
namespace {

constexpr std::uint32_t max_draw_vertices = 32768;

// Stage programs that read no texture. decode_draw_state gives such stages fixed filter and
// control words, so values left in their registers do not make otherwise equal states differ.
bool non_sampling(std::uint32_t stage_program)
{
    return stage_program == 0 || stage_program == 4 || stage_program == 5;
}

bool linear_texture_format(std::uint32_t colour_format)
{
    return colour_format == 0x11 || colour_format == 0x12 || colour_format == 0x1E;
}

// Copies N consecutive registers from a method's byte offset; the destination's size sets how
// many, so eight words from 0xAC0 come from indices 0x2B0 to 0x2B7.
template <std::size_t N>
void copy_words(std::array<std::uint32_t, N>& out, const RegisterFile& r, std::uint32_t method)
{
    std::memcpy(out.data(), &r[method / 4], 4 * N);
}

// Scissor from the surface clip, reduced by the eight window rectangles.
void reduce_window_rectangles(const RegisterFile& r, DrawState& s)
{
    // The low half is the origin and the high half the extent: 0x02800000 gives x 0 and width 640,
    // so the exclusive right edge is 640.
    const std::int32_t x = static_cast<std::int32_t>(r[0x200 / 4] & 0xFFFF);
    const std::int32_t width = static_cast<std::int32_t>(r[0x200 / 4] >> 16);
    const std::int32_t y = static_cast<std::int32_t>(r[0x204 / 4] & 0xFFFF);
    const std::int32_t height = static_cast<std::int32_t>(r[0x204 / 4] >> 16);
    s.scissor = {x, y, x + width, y + height};
    const bool exclusive = s.window_clip_exclusive;
    s.window_rectangle_count = 0;
    for (std::uint32_t i = 0; i < 8; ++i) {
        // Each word holds a first pixel in bits 0 to 11 and an inclusive last pixel in bits 16 to
        // 27. The added 1 turns the last pixel into an exclusive edge: 0x027F0000 covers 0 to 640.
        // Clamping to the scissor keeps the rectangle inside the surface clip.
        const std::uint32_t h = r[(0x2C0 + 4 * i) / 4], v = r[(0x2E0 + 4 * i) / 4];
        const std::array<std::int32_t, 4> rectangle = {
            std::max(static_cast<std::int32_t>(h & 0xFFF), s.scissor[0]),
            std::max(static_cast<std::int32_t>(v & 0xFFF), s.scissor[1]),
            std::min(static_cast<std::int32_t>((h >> 16) & 0xFFF) + 1, s.scissor[2]),
            std::min(static_cast<std::int32_t>((v >> 16) & 0xFFF) + 1, s.scissor[3])};
        if (rectangle[0] >= rectangle[2] || rectangle[1] >= rectangle[3])
            continue;
        // A rectangle covering the whole clip settles the result whatever the others hold:
        // inclusive mode draws everywhere in the clip, exclusive mode nowhere, which an empty
        // scissor expresses.
        if (rectangle == s.scissor) {
            if (exclusive)
                s.scissor = {};
            s.window_rectangles = {};
            s.window_rectangle_count = 0;
            return;
        }
        // Duplicates are dropped so that a repeated rectangle counts as one and can become the
        // scissor below.
        bool known = false;
        for (std::uint32_t k = 0; k < s.window_rectangle_count; ++k)
            known = known || s.window_rectangles[k] == rectangle;
        if (!known)
            s.window_rectangles[s.window_rectangle_count++] = rectangle;
    }
    // In exclusive mode the scissor stays the full clip, and the collected rectangles remain in
    // the state as the areas to leave out.
    if (exclusive)
        return;
    if (s.window_rectangle_count == 0) {
        s.scissor = {};
    } else if (s.window_rectangle_count == 1) {
        // A lone inclusive rectangle is the same as a scissor, so it moves there and its slot
        // returns to zero like the unused ones.
        s.scissor = s.window_rectangles[0];
        s.window_rectangles[0] = {};
        s.window_rectangle_count = 0;
    }
}

} // namespace

DrawState decode_draw_state(const RegisterFile& r, std::uint32_t primitive)
{
    DrawState s;
    auto reg = [&r](std::uint32_t method) { return r[method / 4]; };
    auto flag = [&r](std::uint32_t method) { return r[method / 4] != 0; };
    auto real = [&r](std::uint32_t method) { return std::bit_cast<float>(r[method / 4]); };
    s.primitive = primitive;
    s.blend_enable = flag(0x304);
    s.depth_test_enable = flag(0x30C);
    s.depth_write = flag(0x35C);
    s.alpha_test_enable = flag(0x300);
    s.cull_enable = flag(0x308);
    s.front_face_counter_clockwise = reg(0x3A0) == 0x901;
    s.depth_function = reg(0x354);
    s.alpha_function = reg(0x33C);
    s.alpha_reference = reg(0x340);
    s.blend_source_factor = reg(0x344);
    s.blend_destination_factor = reg(0x348);
    s.blend_equation = reg(0x350);
    s.cull_face = reg(0x39C);
    s.colour_write_mask = reg(0x358);
    s.stencil_test_enable = flag(0x32C);
    s.polygon_offset_fill_enable = flag(0x338);
    // On for every draw because the scissor carries the surface clip and the window rectangles.
    s.scissor_enable = true;
    s.stencil_function = reg(0x364);
    s.stencil_reference = reg(0x368) & 0xFF;
    s.stencil_function_mask = reg(0x36C) & 0xFF;
    s.stencil_write_mask = reg(0x360) & 0xFF;
    s.stencil_operations = {reg(0x370), reg(0x374), reg(0x378)};
    s.polygon_offset_factor = real(0x384);
    s.polygon_offset_units = real(0x388);
    // Has to be set before reduce_window_rectangles, which reads it from the state.
    s.window_clip_exclusive = (reg(0x2B4) & 1) != 0;
    reduce_window_rectangles(r, s);

    const std::uint32_t programs = reg(0x1E70), inputs = reg(0x1E78), clip_planes = reg(0x17F8);
    s.stage_inputs = {0, 0, (inputs >> 16) & 0xF, (inputs >> 20) & 0xF};
    for (std::uint32_t stage = 0; stage < 4; ++stage) {
        const std::uint32_t base = 64 * stage;
        // Five bits per stage: a word of 0x21 gives program 1 to stages 0 and 1 and program 0 to
        // the others.
        const std::uint32_t program = (programs >> (5 * stage)) & 0x1F;
        s.stage_programs[stage] = program;
        s.stage_clip_plane_modes[stage] = (clip_planes >> (4 * stage)) & 0xF;
        if (program == 6) {
            std::array<float, 4>& matrix = s.bump_matrices[stage];
            std::memcpy(matrix.data(), &r[(0x1B28 + base) / 4], 16);
            // For these formats the matrix is divided by the texture size: with width 640 an entry
            // of 64 becomes 0.1. Entries 0 and 2 go with the width, 1 and 3 with the height, and a
            // zero size throws before it can divide.
            if (linear_texture_format((reg(0x1B04 + base) >> 8) & 0xFF)) {
                const std::uint32_t rectangle = reg(0x1B1C + base);
                const float width = static_cast<float>(rectangle >> 16), height = static_cast<float>(rectangle & 0xFFFF);
                if (width == 0 || height == 0)
                    throw std::runtime_error("Invalid linear bump texture dimensions");
                matrix = {matrix[0] / width, matrix[1] / height, matrix[2] / width, matrix[3] / height};
            }
        }
        s.address_modes[stage] = reg(0x1B08 + base);
        s.border_colours[stage] = reg(0x1B24 + base);
        const bool sampling = !non_sampling(program);
        s.magnification_linear[stage] = sampling && ((reg(0x1B14 + base) >> 24) & 0xF) == 2;
        s.alpha_kill[stage] = (reg(0x1B0C + base) & 4) != 0;
        s.filters[stage] = sampling ? reg(0x1B14 + base) : 0;
        s.controls[stage] = sampling ? reg(0x1B0C + base) : 0x3FFC0;
    }
    s.combiner_control = reg(0x1E60);
    copy_words(s.colour_inputs, r, 0xAC0);
    copy_words(s.alpha_inputs, r, 0x260);
    copy_words(s.colour_outputs, r, 0x1E40);
    copy_words(s.alpha_outputs, r, 0xAA0);
    copy_words(s.combiner_factor0, r, 0xA60);
    copy_words(s.combiner_factor1, r, 0xA80);
    s.final_combiner = {reg(0x288), reg(0x28C)};
    s.final_factors = {reg(0x1E20), reg(0x1E24)};
    const std::uint32_t fog = reg(0x2A8);
    // Swaps the lowest and third bytes and keeps the other two: 0x11223344 becomes 0x11443322.
    s.fog_colour = (fog & 0xFF00FF00) | ((fog & 0xFF) << 16) | ((fog >> 16) & 0xFF);
    s.fog_enable = flag(0x2A4);
    s.fog_mode = reg(0x29C);
    s.fog_parameters = {real(0x9C0), real(0x9C4)};
    return s;
}

// The low two bits of register 0x1E94 choose the path: 2 runs the vertex program, 0 the fixed
// transforms, and 1 and 3 throw.
std::uint32_t prepare_draw_transform(Renderer& renderer, const RegisterFile& r, const VertexProgram& program)
{
    switch (r[0x1E94 / 4] & 3) {
    case 2:
        return prepare_vertex_program(renderer, program, 0);
    case 0: {
        // Lighting is not part of the key, so a draw that enables it is turned away here.
        if (r[0x314 / 4] != 0)
            throw std::runtime_error("Fixed lighting requires the corresponding shader path");
        FixedFunctionKey key;
        key.skin_mode = r[0x328 / 4];
        key.normalize = r[0x3A4 / 4] != 0;
        key.fog_enable = r[0x2A4 / 4] != 0;
        key.fog_source = r[0x2A0 / 4];
        for (std::uint32_t i = 0; i < 16; ++i)
            key.texgen[i] = r[(0x3C0 + 4 * i) / 4];
        for (std::uint32_t stage = 0; stage < 4; ++stage)
            key.texture_matrix_enables[stage] = r[(0x420 + 4 * stage) / 4] != 0;
        return prepare_fixed_transforms(renderer, key);
    }
    default:
        throw std::runtime_error("Unsupported NV097 transform mode");
    }
}

namespace {

// Reuses the last prepared id in program mode, where 0 means none. The test does not compare
// programs, so code that changes gpu.program must zero prepared_program. Fixed mode is prepared
// for each draw because its key comes from registers.
std::uint32_t prepare_transform(Gpu& gpu)
{
    if ((gpu.registers[0][0x1E94 / 4] & 3) == 2 && gpu.prepared_program != 0)
        return gpu.prepared_program;
    const std::uint32_t program = prepare_draw_transform(gpu.renderer, gpu.registers[0], gpu.program);
    if ((gpu.registers[0][0x1E94 / 4] & 3) == 2)
        gpu.prepared_program = program;
    return program;
}

} // namespace

// Queued records hold pointers into the snapshot list, so its storage must not move before the
// queue is flushed. Each call adds at most one snapshot.
const float* snapshot_constants(Gpu& gpu)
{
    std::vector<ConstantSnapshot>& snapshots = gpu.constant_snapshots;
    // The dirty range is half open and counts registers of four floats: 58 to 60 compares 32 bytes
    // from word 232. Constants rewritten with the same bits need no new copy.
    const bool fresh = snapshots.empty() ||
                       (gpu.dirty_lowest < gpu.dirty_end &&
                        std::memcmp(&gpu.constants[gpu.dirty_lowest * 4], &snapshots.back()[gpu.dirty_lowest * 4],
                                    16 * (gpu.dirty_end - gpu.dirty_lowest)) != 0);
    if (fresh) {
        snapshots.emplace_back();
        std::memcpy(snapshots.back().data(), gpu.constants.data(), constants_bytes);
    }
    // Lowest above end marks an empty range. The reset holds without a new copy too, since the
    // last snapshot then matches the constants.
    gpu.dirty_lowest = constant_registers;
    gpu.dirty_end = 0;
    return snapshots.back().data();
}

// Fills the next queue slot and raises queued last, so a throw while the record is being filled
// leaves the draw out and the slot free for the next one.
void nv2a_draw(Gpu& gpu, std::uint32_t first, std::uint32_t count, std::span<const std::uint32_t> indices,
               bool inline_data)
{
    // The sum is taken in 64 bits so that a first near 0xFFFFFFFF cannot wrap to a small value and
    // pass.
    if (count < 1 || count > max_draw_vertices || gpu.open_primitive == 0 ||
        std::uint64_t{first} + count > 0xFFFFFF)
        throw std::runtime_error("Invalid NV097 draw range");
    nv2a_set_surface(gpu);
    const float depth_scale = std::bit_cast<float>(gpu.constants[58 * 4 + 2]);
    // The negated test also rejects NaN.
    if (!(depth_scale > 0))
        throw std::runtime_error("NV097 viewport depth scale was not initialized");
    DrawView view;
    view.depth_scale = depth_scale;
    view.pixel_offset = 0.03125f;
    view.uv_scales.fill({1, 1, 1, 1});
    DrawState state = decode_draw_state(gpu.registers[0], gpu.open_primitive);
    const RegisterFile& r = gpu.registers[0];
    // A stage with program 0, or with bit 30 of its control word clear, keeps texture id 0.
    for (std::uint32_t stage = 0; stage < 4; ++stage)
        if (state.stage_programs[stage] != 0 && (r[(0x1B0C + 64 * stage) / 4] & (1u << 30)))
            state.texture_ids[stage] = nv2a_decode_texture(gpu, stage, view);

    DrawRecord& record = gpu.draw_queue[gpu.queued];
    // Slots are reused, so the stream count and inline bytes of an earlier draw have to be
    // cleared.
    record.stream_count = 0;
    record.view = view;
    // Copied because later methods can change the current attribute values before the queue runs.
    record.current = gpu.current;
    record.count = count;
    record.inline_bytes.clear();
    record.state = state;
    const std::uint32_t program = prepare_transform(gpu);

    VertexElements elements{};
    std::array<std::uint64_t, 16> addresses{};
    if (inline_data) {
        const std::uint32_t vertex_size = take_inline_vertices(gpu, record, elements, count);
        apply_interface_quads(gpu, record, vertex_size);
    } else {
        gather_array_streams(gpu, record, elements, addresses, first, count);
    }
    record.layout = static_cast<std::int32_t>(set_vertex_layout(gpu.renderer, program, elements));
    translate_pixel_state(gpu.renderer, record.state, record.pixel_ids);
    record.indices.assign(indices.begin(), indices.end());
    if (gpu.capture.current_frame)
        capture_record_draw(gpu, record, {first, program, &elements, &addresses, inline_data});
    record.constants = snapshot_constants(gpu);
    // Flushing at the last slot keeps queued below the queue size on entry, so the slot index
    // above stays in range.
    if (++gpu.queued == draw_queue_size)
        flush_draw_queue(gpu);
}

// Turns the queued records into submissions, runs them as one batch and empties the queue, on
// failure too. The submissions point into the records and snapshots, so both must stay untouched
// until the batch returns.
void flush_draw_queue(Gpu& gpu)
{
    if (gpu.queued == 0)
        return;
    Renderer& renderer = gpu.renderer;
    PerfScope scope(renderer.performance, phase_draw_submission);
    begin_frame(renderer, 0, 1.0f, false);
    gpu.flush_list.clear();
    std::uint64_t vertices = 0;
    for (std::uint32_t i = 0; i < gpu.queued; ++i) {
        const DrawRecord& record = gpu.draw_queue[i];
        DrawSubmission draw;
        draw.state = &record.state;
        draw.constants = record.constants;
        draw.view = &record.view;
        draw.streams = record.streams.data();
        draw.stream_count = record.stream_count;
        draw.current = record.current[0].data();
        draw.layout = static_cast<std::uint32_t>(record.layout);
        draw.vertex_count = record.count;
        draw.indices = record.indices.data();
        draw.index_count = record.indices.size();
        draw.pixel_ids = record.pixel_ids;
        gpu.flush_list.push_back(draw);
        vertices += record.indices.empty() ? record.count : record.indices.size();
    }
    std::span<const DrawSubmission> span(gpu.flush_list);
    try {
        if (gpu.draw_sink)
            gpu.draw_sink(span);
        else
            draw_primitives(renderer, span);
    } catch (...) {
        // Dropping the queue keeps the next flush from running the failed batch again; the
        // statistics are not raised for it.
        end_frame(renderer);
        gpu.queued = 0;
        gpu.constant_snapshots.clear();
        throw;
    }
    gpu.statistics.draws += gpu.queued;
    gpu.statistics.vertices += vertices;
    end_frame(renderer);
    gpu.queued = 0;
    // An empty list also makes the next draw take a full copy of the constants.
    gpu.constant_snapshots.clear();
}

} // namespace qorn
