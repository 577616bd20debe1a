/*
 * Copies or resamples colour, depth and stencil between render targets by drawing one triangle
 * over the destination area. create_msaa_transfer builds the shaders, states and buffers once, and
 * the three transfer functions share them. Each of these sets up through begin_draw, binds its own
 * pixel shader and sources, draws, and ends with end_draws so that no image stays bound. Stencil
 * follows the colour and depth draw as eight more draws that reuse the viewport, vertex shader and
 * source views already bound. The rectangle copy and the resampling share one 16-byte parameter
 * buffer, so each must write it before its draw.
 */
#include "render/msaa_transfer.h"

#include "render/renderer.h"

#include <cstring>
#include <stdexcept>

namespace qorn {
namespace {

constexpr auto make = create_pass_shader;

// The data may be at most 16 bytes, the size of the buffer. Discarding leaves the old contents
// undefined, so the block is zeroed first and a shorter payload, such as the 12-byte copy offset,
// ends in zeros.
void write_parameters(MsaaTransfer& set, const void* data, std::size_t size, const char* label)
{
    gpu::MappedSubresource mapped;
    check_pass_result(set.context->map(*set.parameters, 0, gpu::MapKind::write_discard, 0, mapped), label);
    std::memset(mapped.data, 0, 16);
    std::memcpy(mapped.data, data, size);
    set.context->unmap(*set.parameters, 0);
}

// The setup every transfer draw shares; the pixel shader and its resources come after.
void begin_draw(MsaaTransfer& set, const gpu::Viewport& viewport, const std::shared_ptr<gpu::RenderTargetView>& target,
                const std::shared_ptr<gpu::DepthStencilView>& depth)
{
    gpu::Context& c = *set.context;
    c.set_viewport(viewport);
    c.set_rasterizer_state(set.rasterizer);
    // A null blend state is the Direct3D default: no blending and all channels written, so source
    // values arrive unchanged.
    c.set_blend_state(nullptr);
    c.set_input_layout(nullptr);
    c.set_topology(gpu::Topology::triangle_list);
    c.set_shader(gpu::ShaderStage::vertex, set.vertex);
    c.set_render_targets(target, depth);
}

// Clears three slots because the longest view list is colour, depth and stencil. Afterwards the
// source can become a target and the destination can be sampled without a binding conflict.
void end_draws(MsaaTransfer& set)
{
    std::array<std::shared_ptr<gpu::ShaderView>, 3> none;
    set.context->set_shader_views(gpu::ShaderStage::pixel, 0, none);
    set.context->set_render_targets(nullptr, nullptr);
}

// Eight passes, one per stencil bit, over the destination's depth view alone.
void stencil_passes(MsaaTransfer& set, const std::shared_ptr<gpu::Shader>& shader,
                    const std::shared_ptr<gpu::DepthStencilView>& destination_depth, std::uint32_t mask_slot)
{
    gpu::Context& c = *set.context;
    // Dropping the colour target keeps these draws from touching the colour written before them.
    c.set_render_targets(nullptr, destination_depth);
    c.set_shader(gpu::ShaderStage::pixel, shader);
    for (std::uint32_t bit = 0; bit < 8; ++bit) {
        // The state writes only this bit and the reference value supplies it, while the mask
        // buffer tells the shader which source bit to look at. A source value of 0x05 is built by
        // passes 0 and 2. A pass can set its bit but not clear it.
        c.set_depth_stencil_state(set.stencil_bit_states[bit], 1u << bit);
        std::shared_ptr<gpu::Buffer> mask[] = {set.stencil_masks[bit]};
        c.set_constant_buffers(gpu::ShaderStage::pixel, mask_slot, mask);
        c.draw(3, 0);
    }
}

} // namespace

std::unique_ptr<MsaaTransfer> create_msaa_transfer(gpu::Device& device, gpu::Context& context,
                                                   std::uint64_t& compiled_count)
{
    using gpu::ShaderStage;
    auto set = std::make_unique<MsaaTransfer>();
    set->context = &context;
    set->vertex = make(device, ShaderKind::fullscreen_vertex, ShaderStage::vertex, "MSAA transfer vertex shader",
                       compiled_count);
    set->colour_depth = make(device, ShaderKind::msaa_colour_depth, ShaderStage::pixel,
                             "MSAA colour/depth transfer shader", compiled_count);
    set->stencil = make(device, ShaderKind::msaa_stencil, ShaderStage::pixel, "MSAA stencil transfer shader",
                        compiled_count);
    set->colour_offset = make(device, ShaderKind::msaa_colour_offset, ShaderStage::pixel,
                              "MSAA colour transfer shader", compiled_count);
    // The four shader kinds must be numbered consecutively from resample_colour_depth, in the
    // order of the array: colour/depth, stencil, then the multisample pair.
    for (std::uint32_t i = 0; i < 4; ++i)
        set->resampling[i] = make(device, shader_kind(shader_id(ShaderKind::resample_colour_depth) + i),
                                  ShaderStage::pixel, "Surface resampling shader", compiled_count);

    gpu::BufferDesc parameters;
    // Holds either three integers of copy offset or the two ratios and two sample counts of the
    // resampling.
    parameters.byte_size = 16;
    parameters.usage = gpu::Usage::dynamic;
    parameters.bind_flags = gpu::bind::constant_buffer;
    parameters.cpu_access_flags = gpu::cpu_access::write;
    check_pass_result(device.create_buffer(parameters, nullptr, set->parameters), "MSAA copy offset");

    // For draws that must leave depth and stencil alone: no depth test, no depth write and no
    // writable stencil bits.
    gpu::DepthStencilDesc colour_only;
    colour_only.depth_enable = false;
    colour_only.depth_write = false;
    colour_only.depth_func = gpu::Comparison::always;
    colour_only.stencil_write_mask = 0;
    check_pass_result(device.create_depth_stencil_state(colour_only, set->colour_only_state),
                      "MSAA colour transfer depth state");

    gpu::RasterizerDesc raster;
    raster.cull = gpu::CullMode::none;
    raster.multisample_enable = true;
    check_pass_result(device.create_rasterizer_state(raster, set->rasterizer), "MSAA transfer rasterizer");

    gpu::DepthStencilDesc depth;
    // The comparison passes whatever depth is stored, so old contents cannot reject a transferred
    // pixel.
    depth.depth_func = gpu::Comparison::always;
    check_pass_result(device.create_depth_stencil_state(depth, set->depth_state), "MSAA depth transfer state");

    for (std::uint32_t bit = 0; bit < 8; ++bit) {
        gpu::DepthStencilDesc desc;
        desc.depth_enable = false;
        desc.depth_write = false;
        desc.stencil_enable = true;
        desc.stencil_read_mask = 0xFF;
        // For bit 3 the write mask is 0x08, so the other seven bits survive the pass.
        desc.stencil_write_mask = static_cast<std::uint8_t>(1u << bit);
        // With the comparison always passing and every outcome set to replace, each pixel the
        // shader keeps receives the reference bit.
        desc.front = {gpu::StencilOp::replace, gpu::StencilOp::replace, gpu::StencilOp::replace, gpu::Comparison::always};
        desc.back = desc.front;
        check_pass_result(device.create_depth_stencil_state(desc, set->stencil_bit_states[bit]),
                          "MSAA stencil transfer state");
        // Constant buffers are sized in multiples of 16 bytes, so the mask is padded with three
        // zeros.
        std::uint32_t mask[4] = {1u << bit, 0, 0, 0};
        gpu::BufferDesc buffer;
        buffer.byte_size = 16;
        buffer.usage = gpu::Usage::immutable;
        buffer.bind_flags = gpu::bind::constant_buffer;
        check_pass_result(device.create_buffer(buffer, mask, set->stencil_masks[bit]), "MSAA stencil transfer mask");
    }
    return set;
}

void copy_multisample_rect(MsaaTransfer& set, const std::shared_ptr<gpu::ShaderView>& source,
                           const std::shared_ptr<gpu::RenderTargetView>& destination, std::uint32_t source_x,
                           std::uint32_t source_y, std::uint32_t destination_x, std::uint32_t destination_y,
                           std::uint32_t width, std::uint32_t height)
{
    // The offset leads from a destination pixel to its source pixel: copying from x 100 to x 40
    // gives 60. It is signed because the source may lie to the left of or above the destination.
    std::int32_t offset[3] = {static_cast<std::int32_t>(source_x) - static_cast<std::int32_t>(destination_x),
                              static_cast<std::int32_t>(source_y) - static_cast<std::int32_t>(destination_y), 0};
    write_parameters(set, offset, sizeof offset, "MSAA copy parameters");
    // The viewport is the destination rectangle itself, so the triangle is clipped to it and
    // pixels outside stay as they were.
    gpu::Viewport viewport;
    viewport.x = static_cast<float>(destination_x);
    viewport.y = static_cast<float>(destination_y);
    viewport.width = static_cast<float>(width);
    viewport.height = static_cast<float>(height);
    begin_draw(set, viewport, destination, nullptr);
    gpu::Context& c = *set.context;
    c.set_shader(gpu::ShaderStage::pixel, set.colour_offset);
    c.set_depth_stencil_state(set.colour_only_state, 0);
    std::shared_ptr<gpu::ShaderView> views[] = {source};
    c.set_shader_views(gpu::ShaderStage::pixel, 0, views);
    std::shared_ptr<gpu::Buffer> buffers[] = {set.parameters};
    c.set_constant_buffers(gpu::ShaderStage::pixel, 0, buffers);
    c.draw(3, 0);
    end_draws(set);
}

void transfer_multisample_image(MsaaTransfer& set, const std::shared_ptr<gpu::ShaderView>& colour,
                                const std::shared_ptr<gpu::ShaderView>& depth,
                                const std::shared_ptr<gpu::ShaderView>& stencil,
                                const std::shared_ptr<gpu::RenderTargetView>& destination,
                                const std::shared_ptr<gpu::DepthStencilView>& destination_depth, std::uint32_t width,
                                std::uint32_t height)
{
    gpu::Viewport viewport;
    viewport.width = static_cast<float>(width);
    viewport.height = static_cast<float>(height);
    begin_draw(set, viewport, destination, destination_depth);
    gpu::Context& c = *set.context;
    c.set_shader(gpu::ShaderStage::pixel, set.colour_depth);
    // Without a destination depth view only colour is written.
    c.set_depth_stencil_state(destination_depth ? set.depth_state : set.colour_only_state, 0);
    std::shared_ptr<gpu::ShaderView> views[] = {colour, depth, stencil};
    c.set_shader_views(gpu::ShaderStage::pixel, 0, views);
    c.draw(3, 0);
    // A caller that passes a stencil view must pass a destination depth view too, since the
    // stencil passes draw into it alone. The mask can take slot 0 because this function binds no
    // parameters there.
    if (stencil)
        stencil_passes(set, set.stencil, destination_depth, 0);
    end_draws(set);
}

void resample_surface(MsaaTransfer& set, const std::shared_ptr<gpu::ShaderView>& colour,
                      const std::shared_ptr<gpu::ShaderView>& depth, const std::shared_ptr<gpu::ShaderView>& stencil,
                      const std::shared_ptr<gpu::RenderTargetView>& destination,
                      const std::shared_ptr<gpu::DepthStencilView>& destination_depth, std::uint32_t width,
                      std::uint32_t height, std::uint32_t source_scale, std::uint32_t destination_scale,
                      std::uint32_t source_samples, std::uint32_t destination_samples)
{
    // Fills the 16-byte buffer exactly. Going from scale 2 to scale 3 gives a ratio of about 0.667
    // source pixels per destination pixel.
    struct {
        float ratio[2];
        std::uint32_t source_samples;
        std::uint32_t destination_samples;
    } parameters{{static_cast<float>(source_scale) / static_cast<float>(destination_scale),
                  static_cast<float>(source_scale) / static_cast<float>(destination_scale)},
                 source_samples,
                 destination_samples};
    write_parameters(set, &parameters, sizeof parameters, "Surface resampling parameters");
    gpu::Viewport viewport;
    // Width and height are given at scale 1: 640 x 480 at destination scale 3 covers 1920 x 1440.
    viewport.width = static_cast<float>(destination_scale * width);
    viewport.height = static_cast<float>(destination_scale * height);
    begin_draw(set, viewport, destination, destination_depth);
    gpu::Context& c = *set.context;
    bool multisample = source_samples > 1;
    // Only the source's sample count picks the shader pair, 0 and 1 or 2 and 3; the destination's
    // count reaches the shader through the parameters.
    c.set_shader(gpu::ShaderStage::pixel, set.resampling[multisample ? 2 : 0]);
    c.set_depth_stencil_state(destination_depth ? set.depth_state : set.colour_only_state, 0);
    std::shared_ptr<gpu::ShaderView> views[] = {colour, depth, stencil};
    c.set_shader_views(gpu::ShaderStage::pixel, 0, views);
    std::shared_ptr<gpu::Buffer> buffers[] = {set.parameters};
    c.set_constant_buffers(gpu::ShaderStage::pixel, 0, buffers);
    c.draw(3, 0);
    if (stencil && destination_depth) {
        // The passes only set bits, so the stencil must start at zero. The flag limits the clear
        // to stencil and keeps the depth just drawn.
        c.clear_depth_stencil(*destination_depth, gpu::clear_flags::stencil, 0.0f, 0);
        // The mask goes to slot 1 because the parameters still occupy slot 0.
        stencil_passes(set, set.resampling[multisample ? 3 : 1], destination_depth, 1);
    }
    end_draws(set);
}

} // namespace qorn
