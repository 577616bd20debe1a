/*
 * Clears the currently selected target's colour, depth and stencil. Where whole images and all
 * four colour channels are wanted, the context's own clear calls do the work; a partial rectangle
 * or a subset of channels goes through draw_clear, which draws a scissored triangle instead. Both
 * kinds of clear act on the views already held in the renderer and set main_image_ready when they
 * run outside a submission. Rectangles stay in unscaled pixels until draw_clear multiplies them by
 * the renderer's scale.
 */
#include "render/renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace qorn {
namespace {

// Negative zero passes; NaN fails every comparison.
void check_depth(float depth)
{
    // The test is negated so that NaN throws; asking whether depth is below 0 or above 1 would let
    // it through.
    if (!(depth >= 0.0f && depth <= 1.0f))
        throw std::runtime_error("Invalid clear depth");
}

TargetRecord& current_record(Renderer& renderer)
{
    return renderer.targets.at(renderer.current_target);
}

} // namespace

// Channels come back in red, green, blue, alpha order: 0x80FF4000 gives 1.0, about 0.251, 0.0 and
// about 0.502.
std::array<float, 4> clear_colour_of(std::uint32_t argb)
{
    return {static_cast<float>((argb >> 16) & 0xFF) / 255.0f, static_cast<float>((argb >> 8) & 0xFF) / 255.0f,
            static_cast<float>(argb & 0xFF) / 255.0f, static_cast<float>(argb >> 24) / 255.0f};
}

// Expects a rectangle already clamped to the target. Bit 0 of parts selects depth and bit 1
// stencil. The pipeline state set here stays bound on return.
void draw_clear(Renderer& renderer, std::uint32_t colour, float depth, std::uint32_t write_mask, std::uint32_t parts,
                std::uint32_t stencil, const gpu::Rect& rectangle, std::uint32_t sample_mask)
{
    gpu::Context& c = *renderer.context;
    gpu::MappedSubresource mapped;
    check_result(c.map(*renderer.clear_constants, 0, gpu::MapKind::write_discard, 0, mapped), "Clear constants");
    // Floats 0 to 3 hold the colour, 4 the depth, and the rest stay zero. The discard mapping
    // drops the old contents, so the whole block is written.
    std::array<float, 8> constants{};
    std::array<float, 4> rgba = clear_colour_of(colour);
    std::copy(rgba.begin(), rgba.end(), constants.begin());
    constants[4] = depth;
    std::memcpy(mapped.data, constants.data(), sizeof constants);
    c.unmap(*renderer.clear_constants, 0);

    // An image cannot be a shader input and a render target at once, so inputs are released before
    // the targets are bound.
    unbind_pixel_resources(renderer);
    c.set_render_targets(renderer.current_target_view, renderer.current_depth_view);
    const std::int32_t s = static_cast<std::int32_t>(renderer.scale);
    gpu::Viewport viewport;
    viewport.width = static_cast<float>(renderer.current_width * renderer.scale);
    viewport.height = static_cast<float>(renderer.current_height * renderer.scale);
    c.set_viewport(viewport);
    // The viewport spans the whole target and the scissor alone limits the clear: at scale 2, left
    // 10 and right 30 become 20 and 60.
    c.set_scissor({rectangle.left * s, rectangle.top * s, rectangle.right * s, rectangle.bottom * s});
    c.set_rasterizer_state(renderer.clear_rasterizer);
    c.set_blend_state(renderer.clear_blend_states[write_mask & 15], {1, 1, 1, 1}, sample_mask);
    c.set_depth_stencil_state(renderer.clear_depth_states[parts & 3], stencil & 0xFF);
    c.set_input_layout(nullptr);
    c.set_topology(gpu::Topology::triangle_list);
    c.set_shader(gpu::ShaderStage::vertex, renderer.clear_vertex);
    c.set_shader(gpu::ShaderStage::pixel, renderer.clear_pixel);
    std::shared_ptr<gpu::Buffer> buffers[] = {renderer.clear_constants};
    c.set_constant_buffers(gpu::ShaderStage::vertex, 0, buffers);
    c.set_constant_buffers(gpu::ShaderStage::pixel, 0, buffers);
    c.draw(3, 0);
}

void clear_target(Renderer& renderer, std::uint32_t colour, float depth)
{
    check_depth(depth);
    TargetRecord& target = current_record(renderer);
    *target.unresolved = true;
    renderer.context->clear_render_target(*renderer.current_target_view, clear_colour_of(colour));
    if (renderer.current_depth_view) {
        std::uint32_t parts = target.depth_format == 1 ? gpu::clear_flags::depth
                                                       : gpu::clear_flags::depth | gpu::clear_flags::stencil;
        renderer.context->clear_depth_stencil(*renderer.current_depth_view, parts, depth, 0);
    }
    if (!renderer.in_submission)
        renderer.main_image_ready = true;
}

void clear_with_constants(Renderer& renderer, std::uint32_t flags, std::uint32_t colour, float depth,
                          std::uint32_t stencil, const std::int32_t* rectangle, std::uint32_t count)
{
    // Bits 0 and 1 ask for depth and stencil, bits 4 to 7 for colour channels; any other bit, such
    // as 0x04, throws.
    if (flags & ~0xF3u)
        throw std::runtime_error("Invalid clear channel flags");
    TargetRecord& target = current_record(renderer);
    if (flags & 0xF0)
        *target.unresolved = true;
    // Parts the target lacks are dropped, so a depth-only request without a depth view ends as
    // zero flags and returns below. This also guarantees a view wherever it is dereferenced later.
    if (!renderer.current_depth_view)
        flags &= ~0x03u;
    else if (target.depth_format == 1)
        flags &= ~0x02u;
    check_depth(depth);
    if (count != 0 && count != 4)
        throw std::runtime_error("A clear rectangle requires four coordinates");
    const std::int32_t width = static_cast<std::int32_t>(renderer.current_width);
    const std::int32_t height = static_cast<std::int32_t>(renderer.current_height);
    std::int32_t left = 0, top = 0, right = width, bottom = height;
    if (count == 4) {
        left = std::clamp(rectangle[0], 0, width);
        top = std::clamp(rectangle[1], 0, height);
        right = std::clamp(rectangle[2], 0, width);
        bottom = std::clamp(rectangle[3], 0, height);
    }
    if (flags == 0 || left >= right || top >= bottom)
        return;

    const std::uint32_t colour_bits = flags & 0xF0;
    const bool whole = left == 0 && top == 0 && right == width && bottom == height;
    // The direct colour clear takes no channel mask. Over a full target, flags 0xF3 therefore
    // clear directly, while 0x73 is drawn with write mask 7 and parts 3.
    if (whole && (colour_bits == 0xF0 || colour_bits == 0)) {
        if (colour_bits == 0xF0)
            renderer.context->clear_render_target(*renderer.current_target_view, clear_colour_of(colour));
        std::uint32_t parts = ((flags & 1) ? gpu::clear_flags::depth : 0) | ((flags & 2) ? gpu::clear_flags::stencil : 0);
        if (parts)
            renderer.context->clear_depth_stencil(*renderer.current_depth_view, parts, depth,
                                                  static_cast<std::uint8_t>(stencil));
    } else {
        draw_clear(renderer, colour, depth, flags >> 4, flags & 3, stencil, {left, top, right, bottom});
    }
    if (!renderer.in_submission)
        renderer.main_image_ready = true;
}

} // namespace qorn
