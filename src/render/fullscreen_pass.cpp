/*
 * Builds the sampler and issues the draw that full-screen image passes have in common. The caller
 * binds the target, viewport and any constants before drawing, and the image stays bound to pixel
 * slot 0 afterwards.
 */
#include "render/fullscreen_pass.h"

#include <limits>

namespace qorn {

namespace gpu = host::gpu;

gpu::SamplerDesc clamped_sampler(gpu::Filter filter)
{
    gpu::SamplerDesc desc;
    desc.filter = filter;
    desc.max_anisotropy = 0;
    desc.comparison = gpu::Comparison::always;
    desc.border_colour = {0, 0, 0, 0};
    desc.min_lod = 0.0f;
    desc.max_lod = std::numeric_limits<float>::max();
    return desc;
}

void draw_fullscreen_image(gpu::Context& c, const FullscreenImageDraw& draw)
{
    c.set_rasterizer_state(draw.rasterizer);
    c.set_depth_stencil_state(draw.depth_state, 0);
    c.set_blend_state(nullptr);
    c.set_input_layout(nullptr);
    c.set_topology(gpu::Topology::triangle_list);
    c.set_shader(gpu::ShaderStage::vertex, draw.vertex);
    c.set_shader(gpu::ShaderStage::pixel, draw.pixel);
    c.set_shader_views(gpu::ShaderStage::pixel, 0, std::span(&draw.image, 1));
    c.set_samplers(gpu::ShaderStage::pixel, 0, std::span(&draw.sampler, 1));
    // No vertex data is read: the vertex shader receives indices 0, 1 and 2.
    c.draw(3, 0);
}

} // namespace qorn
