/*
 * Turns the fixed-function part of a DrawState into ids of GPU state objects before a frame is
 * submitted. translate_pixel_state validates the combiner state, packs the remaining state into a
 * PipelineKey and looks it up, first against the previous draw and then in the pipeline cache. On
 * a miss it goes to four smaller caches for blend, depth-stencil, rasterizer and sampler objects,
 * so draws that differ in one area still share the other objects. The result is seven ids: blend,
 * depth-stencil, rasterizer and one sampler for each of the four texture stages. Values that
 * cannot be translated throw and are not cached.
 */
#include "render/pipeline.h"
#include "render/states.h"

#include <fmt/format.h>

#include <bit>
#include <stdexcept>

namespace qorn {
namespace {

// Applies to each object cache separately and keeps every index within 16 bits.
constexpr std::size_t state_limit = 4096;

// Equations arrive in OpenGL numbering. The value is translated even when blending is off, so it
// must be valid then too.
gpu::BlendOp blend_operation(std::uint32_t equation)
{
    switch (equation) {
    case 0x8006:
        return gpu::BlendOp::add;
    case 0x800A:
        return gpu::BlendOp::subtract;
    case 0x800B:
        return gpu::BlendOp::rev_subtract;
    case 0x8007:
        return gpu::BlendOp::min;
    case 0x8008:
        return gpu::BlendOp::max;
    default:
        throw std::runtime_error("Unsupported blend equation");
    }
}

// Direct3D 11 rejects colour factors in the alpha half of a blend, so each becomes its alpha
// counterpart. The saturating factor is defined as one for alpha; the other factors mean the same
// in both halves.
gpu::BlendFactor alpha_form(gpu::BlendFactor factor)
{
    using gpu::BlendFactor;
    switch (factor) {
    case BlendFactor::src_color:
        return BlendFactor::src_alpha;
    case BlendFactor::inv_src_color:
        return BlendFactor::inv_src_alpha;
    case BlendFactor::dest_color:
        return BlendFactor::dest_alpha;
    case BlendFactor::inv_dest_color:
        return BlendFactor::inv_dest_alpha;
    case BlendFactor::src_alpha_sat:
        return BlendFactor::one;
    default:
        return factor;
    }
}

// Serves both depth and stencil functions. The eight inputs run in the same order as the Direct3D
// comparisons, which count from 1, so 0x200 (never) becomes 1 and 0x207 (always) becomes 8.
gpu::Comparison comparison(std::uint32_t function)
{
    if (function < 0x200 || function > 0x207)
        throw std::runtime_error("Invalid depth comparison function");
    return static_cast<gpu::Comparison>(function - 0x1FF);
}

// Increment and decrement each come in two forms: 0x1E02 and 0x1E03 stop at the ends of the range,
// while 0x8507 and 0x8508 wrap around.
gpu::StencilOp stencil_operation(std::uint32_t value)
{
    switch (value) {
    case 0x0000:
        return gpu::StencilOp::zero;
    case 0x150A:
        return gpu::StencilOp::invert;
    case 0x1E00:
        return gpu::StencilOp::keep;
    case 0x1E01:
        return gpu::StencilOp::replace;
    case 0x1E02:
        return gpu::StencilOp::incr_sat;
    case 0x1E03:
        return gpu::StencilOp::decr_sat;
    case 0x8507:
        return gpu::StencilOp::incr;
    case 0x8508:
        return gpu::StencilOp::decr;
    default:
        throw std::runtime_error("Unsupported stencil operation");
    }
}

[[noreturn]] void limit_reached(const char* kind)
{
    throw std::runtime_error(fmt::format("D3D11 {} state limit reached", kind));
}

// The mask has one flag in the low bit of each byte: alpha, red, green, blue from the top.
// 0x01000001 therefore writes alpha and blue, and any other bit is refused.
std::uint8_t write_mask(std::uint32_t mask)
{
    if (mask & ~0x01010101u)
        throw std::runtime_error("Invalid NV097 color write mask");
    return static_cast<std::uint8_t>(((mask >> 16) & 1 ? gpu::colour_write::red : 0) |
                                     ((mask >> 8) & 1 ? gpu::colour_write::green : 0) |
                                     (mask & 1 ? gpu::colour_write::blue : 0) |
                                     ((mask >> 24) & 1 ? gpu::colour_write::alpha : 0));
}

// Returns the 1-based position of the state, so 0 is never the id of a real object. Entries are
// only appended here, which keeps ids already handed out valid; states and keys stay parallel,
// with id n at element n - 1.
template <class Key, class State, class Make>
std::uint16_t find_or_make(StateCache<Key, State>& cache, const Key& key, const char* kind, Make make)
{
    if (auto found = cache.indices.find(key); found != cache.indices.end())
        return found->second;
    if (cache.states.size() >= state_limit)
        limit_reached(kind);
    // The object is made before the key is recorded, so if making it throws, the cache is
    // unchanged.
    cache.states.push_back(make());
    cache.keys.push_back(key);
    auto index = static_cast<std::uint16_t>(cache.states.size());
    cache.indices.emplace(key, index);
    return index;
}

// Stands in for a filter word of zero, by the magnification flag. Its result serves the range
// check only; the sampler key keeps the raw word and the flag.
std::uint32_t effective_filter(const DrawState& state, std::uint32_t stage)
{
    if (state.filters[stage] != 0)
        return state.filters[stage];
    return state.magnification_linear[stage] ? 0x2060000u : 0x1030000u;
}

} // namespace

// Every field that shapes a state object must be put here, or two draws differing only in that
// field would share ids. The array must have room for each value, as put does not check the
// position.
PipelineKey pipeline_key(const DrawState& s)
{
    PipelineKey key{};
    std::size_t at = 0;
    auto put = [&](std::uint32_t value) { key[at++] = value; };
    put(s.blend_enable);
    put(s.depth_test_enable);
    put(s.depth_write);
    put(s.cull_enable);
    put(s.front_face_counter_clockwise);
    put(s.depth_function);
    put(s.blend_source_factor);
    put(s.blend_destination_factor);
    put(s.blend_equation);
    put(s.cull_face);
    put(s.colour_write_mask);
    for (std::uint32_t stage = 0; stage < 4; ++stage) {
        put(s.address_modes[stage]);
        put(s.border_colours[stage]);
        put(s.magnification_linear[stage]);
        put(s.filters[stage]);
        put(s.controls[stage]);
    }
    put(s.stencil_test_enable);
    put(s.stencil_function);
    put(s.stencil_function_mask);
    put(s.stencil_write_mask);
    for (std::uint32_t op : s.stencil_operations)
        put(op);
    put(s.polygon_offset_fill_enable);
    // The floats are stored as raw bits, so keys compare exactly.
    put(std::bit_cast<std::uint32_t>(s.polygon_offset_factor));
    put(std::bit_cast<std::uint32_t>(s.polygon_offset_units));
    put(s.scissor_enable);
    return key;
}

// Apart from the filters, these fields are not in the pipeline key: draws with different combiner
// settings can share the same state ids.
render::CombinerState combiner_state_of(const DrawState& s)
{
    render::CombinerState c;
    c.alpha_test_enable = s.alpha_test_enable;
    c.alpha_function = s.alpha_function;
    c.alpha_reference = s.alpha_reference;
    c.stage_programs = s.stage_programs;
    c.stage_inputs = s.stage_inputs;
    c.stage_clip_modes = s.stage_clip_plane_modes;
    c.bump_matrices = s.bump_matrices;
    c.alpha_kill = s.alpha_kill;
    c.filters = s.filters;
    c.combiner_control = s.combiner_control;
    c.colour_inputs = s.colour_inputs;
    c.alpha_inputs = s.alpha_inputs;
    c.colour_outputs = s.colour_outputs;
    c.alpha_outputs = s.alpha_outputs;
    c.factor0 = s.combiner_factor0;
    c.factor1 = s.combiner_factor1;
    c.final_words = s.final_combiner;
    c.final_factors = s.final_factors;
    c.fog_colour = s.fog_colour;
    c.clamp_rectangles = s.texture_clamps;
    c.clamp_mask = s.texture_clamp_mask;
    return c;
}

PixelIds& translate_pixel_state(Renderer& renderer, const DrawState& s, PixelIds& ids)
{
    // Applies even when the ids are already cached, so a call at the wrong time fails at once and
    // not only on a miss.
    if (renderer.in_submission)
        throw std::runtime_error("Prepare pipelines before frame submission");
    // Has to run before the lookups, because a cache hit says nothing about combiner fields that
    // the key leaves out.
    render::validate_combiner_state(combiner_state_of(s));
    PipelineKey key = pipeline_key(s);
    PipelineCache& pipelines = renderer.pipeline_cache;
    // Runs of draws with unchanged state need just this one comparison.
    if (pipelines.has_last && pipelines.last_key == key)
        return ids = pipelines.last_ids;
    if (auto found = pipelines.entries.find(key); found != pipelines.entries.end()) {
        pipelines.last_key = key;
        pipelines.last_ids = found->second;
        return ids = found->second;
    }
    ++renderer.status.state_cache_misses;
    PixelIds made{};
    gpu::Device& device = *renderer.device;

    BlendKey blend{s.blend_enable, s.blend_source_factor, s.blend_destination_factor, s.blend_equation,
                   s.colour_write_mask};
    made[0] = find_or_make(renderer.blend_cache, blend, "blend", [&] {
        gpu::BlendDesc desc;
        desc.target.blend_enable = s.blend_enable;
        desc.target.src_blend = translate_blend_factor(s.blend_source_factor);
        desc.target.dest_blend = translate_blend_factor(s.blend_destination_factor);
        desc.target.blend_op = blend_operation(s.blend_equation);
        desc.target.src_blend_alpha = alpha_form(desc.target.src_blend);
        desc.target.dest_blend_alpha = alpha_form(desc.target.dest_blend);
        desc.target.blend_op_alpha = desc.target.blend_op;
        desc.target.write_mask = write_mask(s.colour_write_mask);
        std::shared_ptr<gpu::BlendState> state;
        check_result(device.create_blend_state(desc, state), "Blend state");
        return state;
    });

    DepthStencilKey depth{s.depth_test_enable,        s.depth_write,         s.depth_function,
                          s.stencil_test_enable,      s.stencil_function,    s.stencil_function_mask,
                          s.stencil_write_mask,       s.stencil_operations[0], s.stencil_operations[1],
                          s.stencil_operations[2]};
    made[1] = find_or_make(renderer.depth_stencil_cache, depth, "depth-stencil", [&] {
        gpu::DepthStencilDesc desc;
        desc.depth_enable = s.depth_test_enable;
        desc.depth_write = s.depth_write;
        desc.depth_func = comparison(s.depth_function);
        desc.stencil_enable = s.stencil_test_enable;
        // Checked before narrowing, since 0x1FF would otherwise turn into 0xFF unnoticed. This
        // holds with the stencil test off as well.
        if (s.stencil_function_mask > 0xFF || s.stencil_write_mask > 0xFF)
            throw std::runtime_error("Stencil masks must fit eight bits");
        desc.stencil_read_mask = static_cast<std::uint8_t>(s.stencil_function_mask);
        desc.stencil_write_mask = static_cast<std::uint8_t>(s.stencil_write_mask);
        desc.front.fail = stencil_operation(s.stencil_operations[0]);
        desc.front.depth_fail = stencil_operation(s.stencil_operations[1]);
        desc.front.pass = stencil_operation(s.stencil_operations[2]);
        desc.front.func = comparison(s.stencil_function);
        // The draw state has a single set of stencil settings, so both faces use it.
        desc.back = desc.front;
        std::shared_ptr<gpu::DepthStencilState> state;
        check_result(device.create_depth_stencil_state(desc, state), "Depth state");
        return state;
    });

    RasterKey raster{s.cull_enable,
                     s.cull_face,
                     s.front_face_counter_clockwise,
                     s.scissor_enable,
                     s.polygon_offset_fill_enable,
                     std::bit_cast<std::uint32_t>(s.polygon_offset_factor),
                     std::bit_cast<std::uint32_t>(s.polygon_offset_units)};
    // The sample count is passed to the maker but is not in the key, so a cached state stands for
    // the count in force when it was made.
    made[2] = find_or_make(renderer.rasterizer_cache, raster, "rasterizer",
                           [&] { return create_rasterizer_state(device, renderer.samples, raster); });

    for (std::uint32_t stage = 0; stage < 4; ++stage) {
        std::uint32_t filter = effective_filter(s, stage);
        // Minification sits in bits 16 to 21 and magnification in bits 24 to 27: 0x02060000 gives
        // 6 and 2.
        std::uint32_t min = (filter >> 16) & 0x3F, mag = (filter >> 24) & 0xF;
        // One pattern, minification 7 with magnification 4 and matching lower bits, is accepted
        // outside the normal ranges. All four stages are checked, whether or not the draw uses
        // them.
        if ((filter & 0x0F3FE000) != 0x04074000 && (min < 1 || min > 6 || mag < 1 || mag > 2))
            throw std::runtime_error(fmt::format("Unsupported texture filter at stage {}: 0x{:08X} (min {}, mag {}, shader {})",
                                                 stage, filter, min, mag, s.stage_programs[stage]));
        SamplerKey sampler{s.address_modes[stage], s.border_colours[stage], s.magnification_linear[stage],
                           s.filters[stage], s.controls[stage]};
        made[3 + stage] = find_or_make(renderer.sampler_cache, sampler, "sampler",
                                       [&] { return create_sampler_state(renderer, sampler); });
    }

    // At 4096 entries the whole map is dropped. This loses no GPU objects: the four object caches
    // keep them, so a returning key is given the same ids again.
    if (pipelines.entries.size() > 4095)
        pipelines.entries.clear();
    pipelines.entries.emplace(key, made);
    pipelines.size = pipelines.entries.size();
    pipelines.has_last = true;
    pipelines.last_key = key;
    pipelines.last_ids = made;
    return ids = made;
}

} // namespace qorn
