/*
 * Brings colour, depth and window images from the GPU into CPU memory. StagingCopy does the common
 * part: it clones a texture into a staging one, maps it and hands out rows. Multisampled images
 * are first reduced to one sample, colour by resolve_target_image and depth by a transfer into a
 * temporary target. read_back_frame works on the currently selected target, so capture_target
 * selects another one around it and restores the selection. Image rows are packed tightly in the
 * output, whatever pitch the mapping has.
 */
#include "render/readback.h"

#include "render/msaa_transfer.h"

#include <cstring>
#include <stdexcept>

namespace qorn {

// Creation, copy and map happen here, so a constructed object is always mapped as long as `check`
// throws on failure. If it throws, the destructor does not run and nothing is unmapped by mistake.
// The context is held by reference and must outlive the object.
StagingCopy::StagingCopy(gpu::Device& device, gpu::Context& context, gpu::Texture& source, const char* storage_label,
                         const char* map_label, void (*check)(gpu::Result, const char*))
    : context_(context)
{
    gpu::TextureDesc desc = source.desc();
    desc.usage = gpu::Usage::staging;
    // A staging texture may not be bound to the pipeline, be a cube or generate mips, so these
    // properties of the source are cleared. The sample count is kept from the source, and since
    // staging textures cannot be multisampled, callers pass single-sample images.
    desc.bind_flags = 0;
    desc.cpu_access_flags = gpu::cpu_access::read;
    desc.cube = false;
    desc.generate_mips = false;
    check(device.create_texture(desc, {}, staging_), storage_label);
    context_.copy_resource(*staging_, source);
    check(context_.map(*staging_, 0, gpu::MapKind::read, 0, mapped_), map_label);
}

StagingCopy::~StagingCopy()
{
    context_.unmap(*staging_, 0);
}

// Steps by the mapping's row pitch, which may be larger than the visible row because of padding.
// The pointer is valid only while this object lives.
const std::uint8_t* StagingCopy::row(std::uint32_t y) const
{
    return static_cast<const std::uint8_t*>(mapped_.data) + std::size_t{y} * mapped_.row_pitch;
}

RgbaImage& StagingCopy::read_rgba(RgbaImage& image) const
{
    const gpu::TextureDesc& desc = staging_->desc();
    image.width = desc.width;
    image.height = desc.height;
    image.pixels.assign(std::size_t{desc.width} * desc.height * 4, 0);
    for (std::uint32_t y = 0; y < desc.height; ++y)
        std::memcpy(image.pixels.data() + std::size_t{y} * desc.width * 4, row(y), std::size_t{desc.width} * 4);
    return image;
}

// Does nothing at one sample, and the test order means the `unresolved` cell is read only when
// multisampling is on. Clearing the cell marks the image as resolved for the other targets that
// share it, so they do not repeat the work.
void resolve_target_image(Renderer& renderer, TargetRecord& target)
{
    if (renderer.samples == 1 || !*target.unresolved)
        return;
    // The colour image may still be bound as the render target, so bindings are dropped before the
    // resolve and restored after it.
    unbind_for_outside_work(renderer);
    renderer.context->resolve_subresource(*target.resolved, 0, *target.colour, 0,
                                          target.colour_format == 1 ? gpu::Format::b5g6r5_unorm
                                                                    : gpu::Format::r8g8b8a8_unorm);
    *target.unresolved = false;
    ++renderer.status.target_copies;
    bind_current_target(renderer);
}

// Scales with rounding, so that 0 stays 0 and the highest value becomes 255. For texel 0x8410, red
// 16 gives (4080 + 15) / 31 = 132, green 32 gives (8160 + 31) / 63 = 130 and blue 16 gives 132.
std::array<std::uint8_t, 4> expand_565(std::uint16_t texel)
{
    std::uint32_t r = texel >> 11, g = (texel >> 5) & 0x3F, b = texel & 0x1F;
    return {static_cast<std::uint8_t>((r * 255 + 15) / 31), static_cast<std::uint8_t>((g * 255 + 31) / 63),
            static_cast<std::uint8_t>((b * 255 + 15) / 31), 255};
}

// Reads the selected target at guest size times scale. The main target goes through FXAA when that
// pass exists, and the filtered image is returned instead of the raw one.
RgbaImage& read_back_frame(Renderer& renderer, RgbaImage& image)
{
    if (!renderer.main_image_ready || renderer.in_submission)
        throw std::runtime_error("End a frame before reading back");
    TargetRecord& target = renderer.targets.at(renderer.current_target);
    resolve_target_image(renderer, target);
    if (renderer.current_target == main_target && renderer.fxaa) {
        unbind_pixel_resources(renderer);
        apply_fxaa(*renderer.fxaa, target.texture_view);
        read_fxaa_image(*renderer.fxaa, image);
        // The FXAA pass binds its own state, so the main target is selected again before
        // returning.
        select_render_target(renderer, main_target);
        return image;
    }
    const std::uint32_t width = renderer.scale * renderer.current_width;
    const std::uint32_t height = renderer.scale * renderer.current_height;
    image.width = width;
    image.height = height;
    image.pixels.assign(std::size_t{width} * height * 4, 0);
    {
        StagingCopy copy(*renderer.device, *renderer.context, *target.resolved, "Diagnostic readback target", "Frame readback");
        for (std::uint32_t y = 0; y < height; ++y) {
            std::uint8_t* out = image.pixels.data() + std::size_t{y} * width * 4;
            if (target.colour_format != 1) {
                std::memcpy(out, copy.row(y), std::size_t{width} * 4);
                continue;
            }
            for (std::uint32_t x = 0; x < width; ++x) {
                std::uint16_t texel;
                // Two-byte texels are copied out with memcpy, which avoids reading the mapped
                // bytes through a pointer of another type.
                std::memcpy(&texel, copy.row(y) + 2 * x, 2);
                std::array<std::uint8_t, 4> rgba = expand_565(texel);
                std::memcpy(out + 4 * x, rgba.data(), 4);
            }
        }
    }
    gpu_timing(renderer);
    return image;
}

// read_back_frame has no target argument, hence the temporary selection. Both the normal and the
// throwing path select the remembered target again, so a failed capture does not change where
// later draws go.
RgbaImage& capture_target(Renderer& renderer, RgbaImage& image, std::uint32_t index)
{
    if (renderer.in_submission)
        throw std::runtime_error("End submission before capturing a target");
    const std::uint32_t remembered = renderer.current_target;
    select_render_target(renderer, index);
    try {
        read_back_frame(renderer, image);
    } catch (...) {
        select_render_target(renderer, remembered);
        throw;
    }
    select_render_target(renderer, remembered);
    return image;
}

// The output is emptied before the depth test, so a target without depth gives an empty vector and
// not old contents. An unknown index throws from `at`.
std::vector<std::uint8_t>& capture_depth(Renderer& renderer, std::vector<std::uint8_t>& bytes, std::uint32_t index)
{
    if (renderer.in_submission)
        throw std::runtime_error("End submission before capturing depth");
    const TargetRecord& target = renderer.targets.at(index);
    bytes.clear();
    if (!target.depth)
        return bytes;
    std::shared_ptr<gpu::Texture> source = target.depth;
    TargetRecord single;
    // Depth cannot be resolved like colour, so the samples are drawn into a temporary
    // single-sample target with the same formats. It is cleared first, with the stencil part left
    // out for the 16-bit format, which has none.
    if (renderer.samples > 1) {
        create_target_storage(renderer, single, target.width, target.height, target.colour_format, target.depth_format,
                              nullptr, 1, 0);
        unbind_for_outside_work(renderer);
        std::uint32_t parts = target.depth_format == 1 ? gpu::clear_flags::depth
                                                       : gpu::clear_flags::depth | gpu::clear_flags::stencil;
        renderer.context->clear_depth_stencil(*single.depth_view, parts, 1.0f, 0);
        transfer_multisample_image(*renderer.msaa_transfer, target.multisample_view, target.depth_shader_view,
                                   target.stencil_shader_view, single.target_view, single.depth_view,
                                   renderer.scale * target.width, renderer.scale * target.height);
        source = single.depth;
        // The transfer drew into the temporary target; this puts the renderer's own target back.
        select_render_target(renderer, renderer.current_target);
    }
    const std::uint32_t texel = target.depth_format == 1 ? 2 : 4;
    const std::uint32_t width = renderer.scale * target.width;
    const std::uint32_t height = renderer.scale * target.height;
    // Size in scaled pixels: a 640 x 480 target at scale 2 with 24-bit depth takes 1280 * 960 * 4
    // = 4915200 bytes.
    bytes.resize(std::size_t{width} * height * texel);
    StagingCopy copy(*renderer.device, *renderer.context, *source, "Depth capture storage", "Depth capture");
    for (std::uint32_t y = 0; y < height; ++y)
        std::memcpy(bytes.data() + std::size_t{y} * width * texel, copy.row(y), std::size_t{width} * texel);
    return bytes;
}

RgbaImage& read_window_image(Renderer& renderer, RgbaImage& image)
{
    if (!renderer.displayed || !renderer.swap_chain)
        throw std::runtime_error("Display a frame before reading the window image");
    std::shared_ptr<gpu::Texture> back;
    check_result(renderer.swap_chain->buffer(0, back), "Window image");
    // The temporary copy lives until the end of this statement, so the mapping is released as soon
    // as the pixels are taken. The back buffer is read as 4-byte texels without channel
    // conversion.
    StagingCopy(*renderer.device, *renderer.context, *back, "Window readback storage", "Window readback").read_rgba(image);
    return image;
}

} // namespace qorn
