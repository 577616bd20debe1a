// Frames of a synthetic scene of 1,000 textured quads, drawn through the renderer's whole
// draw path (queued draws with their states, streams, constants and textures) and through
// the GPU layer's bare draw loop of the same quads with the same objects, at internal resolution scale 1 and 2 on
// the software rasterizer. Each frame waits for the GPU, so the times are frames. The ratio
// printed at the end is the renderer's frame time over the bare loop's.
#include <benchmark/benchmark.h>

#include "render/programs.h"
#include "render/submission.h"
#include "render/texture_upload.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace qorn {
namespace {

namespace gpu = host::gpu;

// Both benchmarks draw the same prepared Scene. renderer_frames passes its queue to
// draw_primitives between begin_frame and end_frame, while bare_frames takes the objects that the
// Scene's renderer made and issues the context calls itself, so the gap between the two is the
// renderer's own work per frame and draw. Each ends a frame with wait_for_gpu. RatioReporter keeps
// the time per frame by benchmark name, and main divides the two for each scale.
constexpr std::uint32_t width = 640, height = 480;
constexpr std::uint32_t draw_count = 1000;
constexpr std::uint32_t texture_count = 8;
constexpr std::uint32_t quad_size = 16;

// One stream vertex: position in pixels, colour, texture coordinate.
struct StreamVertex {
    float x, y, z, w;
    std::uint32_t colour;
    float u, v;
};
// The element offsets 16 and 20 and the stride of 28 in Scene are written as plain numbers, so
// they depend on this layout having no padding.
static_assert(sizeof(StreamVertex) == 28);

// 40 columns and 30 rows of 16 pixels, with each new run of 40 draws placed three rows further
// down, modulo 30. Draw 41 lands at (16, 48). The row repeats after ten runs, so draw 400 covers
// draw 0 again and the 1,000 draws overlap on 400 places.
std::array<float, 2> corner_of(std::uint32_t draw)
{
    const std::uint32_t columns = width / quad_size;
    return {static_cast<float>((draw % columns) * quad_size),
            static_cast<float>((draw / columns * 3 % (height / quad_size)) * quad_size)};
}

std::vector<StreamVertex> scene_vertices()
{
    std::vector<StreamVertex> vertices;
    for (std::uint32_t draw = 0; draw < draw_count; ++draw) {
        auto [x, y] = corner_of(draw);
        const float s = quad_size;
        // Four corners in order around the quad, so draw d owns vertices 4 * d to 4 * d + 3. The
        // streams in Scene and the indices in bare_frames both count on this.
        vertices.push_back({x, y, 0.5f, 1, 0xFFFFFFFF, 0, 0});
        vertices.push_back({x + s, y, 0.5f, 1, 0xFFFFFFFF, 1, 0});
        vertices.push_back({x + s, y + s, 0.5f, 1, 0xFFFFFFFF, 1, 1});
        vertices.push_back({x, y + s, 0.5f, 1, 0xFFFFFFFF, 0, 1});
    }
    return vertices;
}

std::vector<std::uint8_t> texture_payload(std::uint32_t seed)
{
    std::vector<std::uint8_t> bytes(64 * 64 * 4);
    // The seed sets both the step and the start, so the eight textures differ. With seed 0, byte
    // 86 is 86 * 3 = 258, stored as 2.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * (seed + 3) + seed);
    return bytes;
}

void wait_for_gpu(gpu::Device& device)
{
    std::shared_ptr<gpu::Query> done;
    device.create_query(gpu::QueryKind::event, done);
    // The event is ended behind the frame's commands, so it is finished only when they are. The
    // loop below polls without sleeping, which keeps this thread busy for the whole wait.
    device.context().end(*done);
    std::uint32_t finished = 0;
    while (device.context().get_data(*done, &finished, sizeof finished, 0) != gpu::result::ok)
        ;
}

DrawState scene_state(std::uint32_t texture)
{
    // Fields not set below keep the values of sixteen_bit_copy_state. The scene's states differ
    // only in the texture passed here; bare_frames relies on that when it uses the first state and
    // the first draw's ids for all its draws.
    DrawState s = sixteen_bit_copy_state(texture);
    s.primitive = 8;
    s.blend_enable = true;
    s.blend_source_factor = 0x302;
    s.blend_destination_factor = 0x303;
    s.scissor_enable = true;
    s.scissor = {0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
    s.filters[0] = 0x02020000;
    s.controls[0] = 0x4003FFC0;
    s.combiner_control = 1;
    s.colour_inputs[0] = 0x04080000;
    s.alpha_inputs[0] = 0x14180000;
    s.colour_outputs[0] = s.alpha_outputs[0] = 0xC0;
    s.final_combiner = {0xC, 0x1C00};
    return s;
}

// The renderer with the scene's textures, program, layout and pipeline prepared, and the
// queue of draws that a frame submits.
struct Scene {
    explicit Scene(std::uint32_t scale)
        : renderer(create_renderer(width, height, false, false, static_cast<std::int32_t>(scale)))
    {
        for (std::uint32_t t = 0; t < texture_count; ++t) {
            payloads.push_back(texture_payload(t));
            TextureUpload u;
            u.width = u.height = 64;
            u.format = 0x12;
            // A raw pointer into payloads. When the outer vector grows, the inner vectors are
            // moved but their bytes stay where they are, so the pointer remains valid.
            u.payload = payloads.back().data();
            u.payload_size = payloads.back().size();
            textures.push_back(upload_texture(*renderer, u, false));
        }
        program = prepare_fixed_transforms(*renderer, FixedFunctionKey{});
        // Slots 0, 3 and 9 read position, colour and texture coordinate from stream 0 at the byte
        // offsets of StreamVertex. The input formats in bare_frames repeat the same three codes.
        std::array<VertexElement, 16> elements{};
        elements[0] = {0, 0, 0x42};
        elements[3] = {0, 16, 0x40};
        elements[9] = {0, 20, 0x22};
        layout = set_vertex_layout(*renderer, program, elements);
        for (std::uint32_t t : textures)
            states.push_back(scene_state(t));
        // 192 rows of four floats, 3072 bytes, which is the size bare_frames copies. The loop sets
        // elements 0, 5, 10 and 15, an identity matrix in the first four rows.
        constants.assign(192 * 4, 0.0f);
        for (int i = 0; i < 4; ++i)
            constants[i * 4 + i] = 1;
        view.depth_scale = 1;
        view.uv_scales.fill({1, 1, 1, 1});
        vertices = scene_vertices();
        // Sized in full before the loop takes addresses, since growing streams afterwards would
        // leave the queue with dangling pointers.
        streams.resize(draw_count);
        queue.resize(draw_count);
        for (std::uint32_t d = 0; d < draw_count; ++d) {
            const DrawState& state = states[d % texture_count];
            // Each draw sees only its own 4 * 28 = 112 bytes, so draw 3 starts at byte 336 of the
            // vertices.
            streams[d] = {reinterpret_cast<const std::uint8_t*>(&vertices[4 * d]), 4 * sizeof(StreamVertex), 28};
            // A submission holds pointers into this Scene: states, constants, view, streams and
            // current. None of these vectors may be resized once the queue is built, and as view
            // and current lie inside the object itself, a copied or moved Scene would have a queue
            // that still points at the old one.
            DrawSubmission& s = queue[d];
            s.state = &state;
            s.constants = constants.data();
            s.view = &view;
            s.streams = &streams[d];
            s.stream_count = 1;
            s.current = current.data();
            s.layout = layout;
            s.vertex_count = 4;
            // Done once here rather than per frame; bare_frames also reads the resulting ids to
            // find its state objects.
            translate_pixel_state(*renderer, state, s.pixel_ids);
        }
    }

    RendererHandle renderer;
    std::vector<std::vector<std::uint8_t>> payloads;
    std::vector<std::uint32_t> textures;
    std::uint32_t program = 0, layout = 0;
    std::vector<DrawState> states;
    std::vector<float> constants;
    std::array<float, 64> current{};
    DrawView view;
    std::vector<StreamVertex> vertices;
    std::vector<VertexStream> streams;
    std::vector<DrawSubmission> queue;
};

void renderer_frames(benchmark::State& run)
{
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "offscreen");
    // The Scene is complete before the timing loop starts, so uploads and pipeline preparation are
    // not part of a frame's time.
    Scene scene(static_cast<std::uint32_t>(run.range(0)));
    Renderer& renderer = *scene.renderer;
    for (auto _ : run) {
        begin_frame(renderer, 0xFF000000, 1.0f, true);
        std::span<const DrawSubmission> span(scene.queue);
        draw_primitives(renderer, span);
        end_frame(renderer);
        wait_for_gpu(*renderer.device);
    }
    run.counters["fps"] = benchmark::Counter(static_cast<double>(run.iterations()), benchmark::Counter::kIsRate);
}

void write_whole(gpu::Context& c, gpu::Buffer& buffer, const void* data, std::size_t size)
{
    gpu::MappedSubresource mapped;
    // Discarding gives up the buffer's old contents, so callers pass everything that the following
    // draws read, and the data must fit in the buffer.
    c.map(buffer, 0, gpu::MapKind::write_discard, 0, mapped);
    std::memcpy(mapped.data, data, size);
    c.unmap(buffer, 0);
}

// The same draws with the layer alone, on the objects the renderer made for them (shaders,
// layout, states, textures, constants): per frame one vertex upload and one of each
// constant buffer, then per draw its texture and an indexed draw of the quad.
void bare_frames(benchmark::State& run)
{
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "offscreen");
    const std::uint32_t s = static_cast<std::uint32_t>(run.range(0));
    Scene scene(s);
    Renderer& r = *scene.renderer;
    gpu::Device& device = *r.device;
    gpu::Context& c = *r.context;
    std::vector<std::uint32_t> indices;
    // Two triangles per quad, split along the diagonal from corner 0 to corner 2. The indices are
    // absolute: draw 2 gets 8, 9, 10, 8, 10, 11, which is why draw_indexed below has a base vertex
    // of 0.
    for (std::uint32_t d = 0; d < draw_count; ++d)
        for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u})
            indices.push_back(4 * d + i);
    gpu::BufferDesc ib;
    ib.byte_size = static_cast<std::uint32_t>(indices.size() * 4);
    ib.usage = gpu::Usage::immutable;
    ib.bind_flags = gpu::bind::index_buffer;
    std::shared_ptr<gpu::Buffer> index_buffer;
    device.create_buffer(ib, indices.data(), index_buffer);
    render::CombinerState combiner = combiner_state_of(scene.states[0]);
    combiner.alpha_function = render::alpha_always;
    render::FactorsContext context;
    context.resolution_scale = s;
    const render::Factors factors = render::pack_factors(combiner, context);
    // The constants fill the first 3072 bytes and the ProgramBlock follows directly; bytes behind
    // it stay zero. Both together have to fit in program_bytes.
    std::vector<std::uint8_t> program(program_bytes, 0);
    std::memcpy(program.data(), scene.constants.data(), 3072);
    ProgramBlock block;
    block.viewport = {2.0f / width, 2.0f / height, 1, 0.03125f};
    block.uv_scales = scene.view.uv_scales;
    // Four attribute formats per row: attribute n sits in row n / 4, column n % 4. Attribute 3 is
    // the last of row 0, and attribute 9 is row 2, column 1. They must agree with the elements set
    // in Scene.
    block.input_formats[0] = {0x42, 0, 0, 0x40};
    block.input_formats[2] = {0, 0x22, 0, 0};
    std::memcpy(program.data() + 3072, &block, sizeof block);
    const PixelIds ids = scene.queue[0].pixel_ids;
    // Layout and program ids count from 1, as do the state and sampler ids below, hence the
    // subtraction; an id of 0 would make at() throw. Texture ids are used as they are.
    const LayoutRecord& layout = r.layouts.at(scene.layout - 1);
    const std::shared_ptr<gpu::Shader>& vertex = r.programs.at(scene.program - 1).vertex_shader;

    for (auto _ : run) {
        c.clear_render_target(*r.current_target_view, {0, 0, 0, 1});
        write_whole(c, *r.dynamic_vertex_buffer, scene.vertices.data(), scene.vertices.size() * sizeof(StreamVertex));
        write_whole(c, *r.factors_buffer, &factors, sizeof factors);
        write_whole(c, *r.program_buffer, program.data(), program.size());
        // The source is the 64 floats of current, so constant_stream_bytes may be at most 256.
        write_whole(c, *r.constant_attribute_stream, scene.current.data(), constant_stream_bytes);
        bind_current_target(r);
        // In target pixels, so it grows with the scale: 1280 x 960 at scale 2. The vertices and
        // the viewport factors stay in 640 x 480 units.
        c.set_scissor({0, 0, static_cast<std::int32_t>(width * s), static_cast<std::int32_t>(height * s)});
        c.set_input_layout(layout.input_layout);
        std::shared_ptr<gpu::Buffer> buffers[] = {r.dynamic_vertex_buffer};
        const std::uint32_t strides[] = {sizeof(StreamVertex)}, offsets[] = {0};
        c.set_vertex_buffers(0, buffers, strides, offsets);
        std::shared_ptr<gpu::Buffer> constant_stream[] = {r.constant_attribute_stream};
        const std::uint32_t zero[] = {0};
        // A stride of 0 makes each vertex read the same bytes, which gives attributes without a
        // stream one constant value.
        c.set_vertex_buffers(16, constant_stream, zero, zero);
        c.set_index_buffer(index_buffer, gpu::Format::r32_uint, 0);
        c.set_topology(gpu::Topology::triangle_list);
        c.set_shader(gpu::ShaderStage::vertex, vertex);
        c.set_shader(gpu::ShaderStage::pixel, r.simple_texture);
        std::shared_ptr<gpu::Buffer> program_binding[] = {r.program_buffer};
        std::shared_ptr<gpu::Buffer> factors_binding[] = {r.factors_buffer};
        c.set_constant_buffers(gpu::ShaderStage::vertex, 1, program_binding);
        c.set_constant_buffers(gpu::ShaderStage::pixel, 0, factors_binding);
        std::array<std::shared_ptr<gpu::SamplerState>, 4> samplers;
        // Of the pixel ids, 0 is the blend state, 1 depth and stencil, 2 the rasterizer, and 3 to
        // 6 are the four samplers.
        for (std::size_t i = 0; i < 4; ++i)
            samplers[i] = r.sampler_cache.states.at(ids[3 + i] - 1);
        c.set_samplers(gpu::ShaderStage::pixel, 0, samplers);
        c.set_blend_state(r.blend_cache.states.at(ids[0] - 1));
        c.set_depth_stencil_state(r.depth_stencil_cache.states.at(ids[1] - 1), 0);
        c.set_rasterizer_state(r.rasterizer_cache.states.at(ids[2] - 1));
        // Only the texture and the index range change from draw to draw; everything else was bound
        // once for the frame.
        for (std::uint32_t d = 0; d < draw_count; ++d) {
            std::shared_ptr<gpu::ShaderView> texture[] = {r.texture_views.at(scene.textures[d % texture_count])};
            c.set_shader_views(gpu::ShaderStage::pixel, 0, texture);
            c.draw_indexed(6, 6 * d, 0);
        }
        wait_for_gpu(device);
    }
    run.counters["fps"] = benchmark::Counter(static_cast<double>(run.iterations()), benchmark::Counter::kIsRate);
}

// The arguments and UseRealTime become part of the name, as in renderer_frames/2/real_time. main
// looks the times up by these exact names, so a change here has to be made there too.
BENCHMARK(renderer_frames)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(bare_frames)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each run's time per frame, to print the ratios after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // Aggregates such as mean and median are left out. Repetitions share a name, so the last
        // one is kept.
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration)
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace
} // namespace qorn

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    qorn::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Both times are in milliseconds, so the ratio has no unit: 6 ms over 4 ms prints 1.50. A
    // scale is passed over when a filter left out either of its runs.
    for (const char* scale : {"1", "2"}) {
        auto renderer = reporter.times.find(std::string("renderer_frames/") + scale + "/real_time");
        auto bare = reporter.times.find(std::string("bare_frames/") + scale + "/real_time");
        if (renderer != reporter.times.end() && bare != reporter.times.end())
            std::printf("scale %s: renderer frame time / bare loop frame time = %.2f (target at most 1.5)\n", scale,
                        renderer->second / bare->second);
    }
    benchmark::Shutdown();
    return 0;
}
