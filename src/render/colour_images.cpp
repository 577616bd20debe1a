/*
 * Writes pixels from memory into a target by uploading them to a short-lived texture and drawing
 * that, and copies rectangles between targets by region copy or, when multisampled, by a draw.
 * Both operations throw during a submission and check their rectangles in unscaled pixels before
 * any GPU work. Each disturbs the pipeline bindings, so each ends by putting the renderer's
 * current target back.
 */
#include "render/colour_images.h"

#include "recording/performance_recorder.h"
#include "render/fullscreen_pass.h"
#include "render/msaa_transfer.h"

#include <stdexcept>
#include <vector>

namespace qorn {
namespace {

// The 64-bit parameters keep the sums from wrapping: x 0xFFFFFFFF with width 2 gives 4294967297
// and is refused, where 32 bits would give 1. A rectangle that ends exactly on the edge passes.
bool inside(std::uint64_t x, std::uint64_t y, std::uint64_t width, std::uint64_t height, const TargetRecord& target)
{
    return x + width <= target.width && y + height <= target.height;
}

// Creates the shaders and sampler on first use and keeps them in the renderer, so later calls find
// them present. Point sampling keeps enlarged pixels as solid blocks instead of blending
// neighbours.
void prepare_image_draw(Renderer& renderer)
{
    if (!renderer.display_vertex)
        renderer.display_vertex = create_bank_shader(renderer, ShaderKind::fullscreen_vertex, gpu::ShaderStage::vertex,
                                                     "Image vertex shader");
    if (!renderer.display_pixel)
        renderer.display_pixel =
            create_bank_shader(renderer, ShaderKind::image_pixel, gpu::ShaderStage::pixel, "Image pixel shader");
    if (!renderer.image_point_sampler)
        check_result(renderer.device->create_sampler_state(clamped_sampler(gpu::Filter::min_mag_mip_point),
                                                           renderer.image_point_sampler),
                     "Image point sampler");
}

} // namespace

void draw_guest_color_image(Renderer& renderer, std::uint32_t index, std::uint32_t x, std::uint32_t y,
                            std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> payload,
                            std::uint32_t pitch)
{
    auto found = renderer.targets.find(index);
    if (found == renderer.targets.end() || renderer.in_submission)
        throw std::runtime_error("Write an existing color image outside frame submission");
    TargetRecord& target = found->second;
    if (!inside(x, y, width, height, target))
        throw std::runtime_error("Image write exceeds its color surface");
    // Must come before the size check below, where height - 1 would wrap for a height of zero.
    if (width == 0 || height == 0)
        return;
    const std::uint32_t texel = target.colour_format == 1 ? 2 : 4;
    const std::uint64_t row_bytes = std::uint64_t{width} * texel;
    // The last row needs no padding after its pixels: width 3 at 4 bytes, pitch 16 and height 2
    // need 16 + 12 = 28 bytes.
    if (pitch < row_bytes || payload.size() < std::uint64_t{pitch} * (height - 1) + row_bytes)
        throw std::runtime_error("Truncated image write payload");

    PerfScope scope(renderer.performance, 5);
    // Rows are closed up to row_bytes each, dropping the pitch padding, because the texture below
    // is created with that row size.
    std::vector<std::uint8_t> packed(row_bytes * height);
    for (std::uint32_t row = 0; row < height; ++row)
        std::copy_n(payload.data() + std::size_t{row} * pitch, row_bytes, packed.data() + row * row_bytes);
    gpu::TextureDesc desc;
    desc.width = width;
    desc.height = height;
    desc.format = target.colour_format == 1 ? gpu::Format::b5g6r5_unorm : gpu::Format::b8g8r8a8_unorm;
    desc.usage = gpu::Usage::immutable;
    desc.bind_flags = gpu::bind::shader_resource;
    const gpu::InitialData initial{packed.data(), static_cast<std::uint32_t>(row_bytes), 0};
    std::shared_ptr<gpu::Texture> image;
    std::shared_ptr<gpu::ShaderView> view;
    check_result(renderer.device->create_texture(desc, std::span(&initial, 1), image), "Guest color image");
    check_result(renderer.device->create_shader_view(image, nullptr, view), "Guest color image view");
    prepare_image_draw(renderer);

    gpu::Context& c = *renderer.context;
    unbind_pixel_resources(renderer);
    c.set_render_targets(target.target_view, nullptr);
    const std::uint32_t s = renderer.scale;
    gpu::Viewport viewport;
    // The viewport does the enlarging: at scale 3, x 10 and width 20 cover target columns 30 up to
    // 90, so each source pixel fills a 3 by 3 block.
    viewport.x = static_cast<float>(s * x);
    viewport.y = static_cast<float>(s * y);
    viewport.width = static_cast<float>(s * width);
    viewport.height = static_cast<float>(s * height);
    c.set_viewport(viewport);
    c.set_scissor({static_cast<std::int32_t>(s * x), static_cast<std::int32_t>(s * y),
                   static_cast<std::int32_t>(s * (x + width)), static_cast<std::int32_t>(s * (y + height))});
    // Depth state 0 is the one draw_clear picks when neither depth nor stencil is to change; no
    // depth view is bound here either.
    draw_fullscreen_image(c, {renderer.clear_rasterizer, renderer.clear_depth_states[0], renderer.display_vertex,
                              renderer.display_pixel, view, renderer.image_point_sampler});

    *target.unresolved = true;
    ++renderer.status.texture_uploads;
    // Counts the packed bytes, not the payload's padding: 24 in the 28-byte example above.
    renderer.status.texture_upload_bytes += packed.size();
    // The draw above may have bound a target other than the current one, so the current one is
    // selected again.
    select_render_target(renderer, renderer.current_target);
}

void copy_image(Renderer& renderer, std::uint32_t destination, std::uint32_t source, std::uint32_t source_x,
                std::uint32_t source_y, std::uint32_t destination_x, std::uint32_t destination_y, std::uint32_t width,
                std::uint32_t height)
{
    auto to = renderer.targets.find(destination), from = renderer.targets.find(source);
    if (to == renderer.targets.end() || from == renderer.targets.end() || renderer.in_submission)
        throw std::runtime_error("Copy color images between ended native targets");
    TargetRecord& target = to->second;
    const TargetRecord& origin = from->second;
    // Formats must match because neither copy path is given a conversion to make. Both rectangles
    // are checked, since each may lie at a different place in a target of a different size.
    if (target.colour_format != origin.colour_format || !inside(source_x, source_y, width, height, origin) ||
        !inside(destination_x, destination_y, width, height, target))
        throw std::runtime_error("Image copy rectangle or format differs from its surfaces");
    // Compares the textures, not the indices, so two records that share one image also count as
    // the same.
    const bool same_image = target.colour == origin.colour;
    // An empty rectangle, or one copied onto itself, would change nothing, so it returns before
    // any binding is disturbed.
    if (width == 0 || height == 0 || (same_image && source_x == destination_x && source_y == destination_y))
        return;

    const std::uint32_t s = renderer.scale;
    gpu::Box box;
    box.left = s * source_x;
    box.top = s * source_y;
    // Right and bottom are exclusive: at scale 2, source_x 5 and width 10 give a box from 10 to
    // 30.
    box.right = s * (source_x + width);
    box.bottom = s * (source_y + height);
    ++renderer.status.target_copies;
    unbind_for_outside_work(renderer);
    gpu::Context& c = *renderer.context;
    gpu::Device& device = *renderer.device;

    if (renderer.samples == 1) {
        if (!same_image) {
            c.copy_subresource_region(*target.colour, 0, s * destination_x, s * destination_y, 0, *origin.colour, 0,
                                      &box);
        } else {
            // A copy within one image goes through a temporary, so that overlapping rectangles
            // read what was there before the copy.
            gpu::TextureDesc desc = origin.colour->desc();
            // The temporary holds just the copied box, so the box lands at its origin and the
            // second copy passes a null box to take all of it. It needs no bind flags because it
            // is only copied to and from.
            desc.width = box.right - box.left;
            desc.height = box.bottom - box.top;
            desc.bind_flags = 0;
            std::shared_ptr<gpu::Texture> temporary;
            check_result(device.create_texture(desc, {}, temporary), "Overlapping image copy");
            c.copy_subresource_region(*temporary, 0, 0, 0, 0, *origin.colour, 0, &box);
            c.copy_subresource_region(*target.colour, 0, s * destination_x, s * destination_y, 0, *temporary, 0,
                                      nullptr);
        }
        // Restores the bindings that unbind_for_outside_work released; the multisampled path does
        // the same at its end.
        bind_current_target(renderer);
        return;
    }

    // Multisampled images cannot be copied by region; a draw copies every sample instead.
    std::shared_ptr<gpu::ShaderView> view = origin.multisample_view;
    std::shared_ptr<gpu::Texture> temporary;
    if (same_image) {
        // The draw cannot read the image it writes. This temporary keeps the full size and sample
        // count, as a whole-resource copy requires, so the source coordinates below hold for it
        // unchanged.
        gpu::TextureDesc desc = origin.colour->desc();
        desc.bind_flags = gpu::bind::shader_resource;
        check_result(device.create_texture(desc, {}, temporary), "Overlapping multisample image copy");
        c.copy_resource(*temporary, *origin.colour);
        check_result(device.create_shader_view(temporary, nullptr, view), "Multisample copy source");
    }
    copy_multisample_rect(*renderer.msaa_transfer, view, target.target_view, s * source_x, s * source_y,
                          s * destination_x, s * destination_y, s * width, s * height);
    *target.unresolved = true;
    bind_current_target(renderer);
}

} // namespace qorn
