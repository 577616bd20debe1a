/*
 * Enlarges a movie frame by a factor of two to four with three chained full-screen draws.
 * create_movie_upscaler makes what stays fixed (shaders, states and a still unwritten parameter
 * buffer); upscale_movie_frame then remakes the size-dependent images when needed, refreshes stale
 * parameters, uploads the frame and draws. The frame feeds the colour plane, the frame and colour
 * plane together feed the intermediate image, and that feeds the caller's destination. The sizes,
 * format and factor remembered in MovieUpscaler decide what is reused, so they must agree with
 * what the GPU objects hold.
 */
#include "render/movie_upscaler.h"

#include "render/renderer.h"

#include <cstring>
#include <stdexcept>

namespace qorn {
namespace {

constexpr auto check = check_pass_result;

// One full-screen triangle into the image, reading the views from t0 on.
void draw_pass(MovieUpscaler& upscaler, const MovieImage& target, const std::shared_ptr<gpu::Shader>& program,
               std::span<const std::shared_ptr<gpu::ShaderView>> inputs)
{
    gpu::Context& c = *upscaler.context;
    std::shared_ptr<gpu::ShaderView> none[2];
    // Direct3D 11 does not let an image be sampled and drawn into at once, so the old views go
    // before the new target is set. Two slots cover the longest input list, the frame with its
    // colour plane.
    c.set_shader_views(gpu::ShaderStage::pixel, 0, none);
    c.set_render_targets(target.target, nullptr);
    gpu::Viewport viewport;
    viewport.width = static_cast<float>(target.width);
    viewport.height = static_cast<float>(target.height);
    c.set_viewport(viewport);
    c.set_shader(gpu::ShaderStage::pixel, program);
    // Bound only after the target has changed, because an input can be the image the previous pass
    // drew into, which stays the render target until then.
    c.set_shader_views(gpu::ShaderStage::pixel, 0, inputs);
    c.draw(3, 0);
}

} // namespace

// The device and context are kept as plain pointers, so both must outlive the upscaler. No image
// is made here, since the frame size is not known until the first upload.
std::unique_ptr<MovieUpscaler> create_movie_upscaler(gpu::Device& device, gpu::Context& context,
                                                     std::uint64_t& compiled_count)
{
    using gpu::ShaderStage;
    auto upscaler = std::make_unique<MovieUpscaler>();
    upscaler->device = &device;
    upscaler->context = &context;
    upscaler->colour_plane_program = create_pass_shader(device, ShaderKind::movie_colour_plane, ShaderStage::pixel,
                                                        "Movie colour plane shader", compiled_count);
    upscaler->vertex = create_pass_shader(device, ShaderKind::fullscreen_vertex, ShaderStage::vertex,
                                          "Movie vertex shader", compiled_count);
    upscaler->upscaling_program = create_pass_shader(device, ShaderKind::movie_upscale, ShaderStage::pixel,
                                                     "Movie upscaling shader", compiled_count);
    upscaler->sharpening_program = create_pass_shader(device, ShaderKind::movie_sharpen, ShaderStage::pixel,
                                                      "Movie sharpening shader", compiled_count);

    gpu::BufferDesc parameters;
    parameters.byte_size = sizeof(MovieParameters);
    parameters.usage = gpu::Usage::dynamic;
    parameters.bind_flags = gpu::bind::constant_buffer;
    parameters.cpu_access_flags = gpu::cpu_access::write;
    // Created without contents. written_factor starts at 0, which no accepted factor equals, so
    // the first frame fills the buffer before any draw reads it.
    check(device.create_buffer(parameters, nullptr, upscaler->parameters), "Movie upscaling parameters");

    gpu::RasterizerDesc raster;
    // Without culling, the winding of the full-screen triangle does not matter.
    raster.cull = gpu::CullMode::none;
    check(device.create_rasterizer_state(raster, upscaler->rasterizer), "Movie upscaling rasterizer");

    gpu::DepthStencilDesc depth;
    depth.depth_enable = false;
    depth.depth_write = false;
    depth.depth_func = gpu::Comparison::always;
    depth.stencil_enable = false;
    check(device.create_depth_stencil_state(depth, upscaler->depth_state), "Movie upscaling depth state");
    return upscaler;
}

// The image gets both a shader view and a target view, so that one pass can draw it and the next
// can sample it.
MovieImage create_movie_target(MovieUpscaler& upscaler, std::uint32_t width, std::uint32_t height, gpu::Format format)
{
    MovieImage image;
    gpu::TextureDesc desc;
    desc.width = width;
    desc.height = height;
    desc.format = format;
    desc.bind_flags = gpu::bind::shader_resource | gpu::bind::render_target;
    check(upscaler.device->create_texture(desc, {}, image.texture), "Upscaled movie image");
    check(upscaler.device->create_shader_view(image.texture, nullptr, image.view), "Upscaled movie view");
    check(upscaler.device->create_render_target_view(image.texture, nullptr, image.target), "Upscaled movie target");
    image.width = width;
    image.height = height;
    // Eight bytes a pixel for four 16-bit floats, otherwise four. The width is widened first so
    // that the product is formed in 64 bits: 1280 x 960 in an 8-bit format gives 4,915,200.
    image.bytes = std::uint64_t{width} * height * (format == gpu::Format::r16g16b16a16_float ? 8 : 4);
    return image;
}

void upscale_movie_frame(MovieUpscaler& upscaler, const std::uint8_t* frame, std::uint32_t row_pitch,
                         gpu::Format format, std::uint32_t width, std::uint32_t height, std::uint32_t factor,
                         MovieImage& destination)
{
    // Checked before any state changes. A 640 x 480 frame with factor 2 needs a destination of
    // exactly 1280 x 960.
    if (width == 0 || height == 0 || factor < 2 || factor > 4 || destination.width != width * factor ||
        destination.height != height * factor)
        throw std::runtime_error("Invalid movie upscaling dimensions.");

    if (!upscaler.source || width != upscaler.source_width || height != upscaler.source_height ||
        format != upscaler.source_format) {
        upscaler.source_view.reset();
        upscaler.source.reset();
        // Zero matches no accepted frame size, so if a creation below fails, the next call comes
        // back into this branch instead of using a half-built set.
        upscaler.source_width = upscaler.source_height = 0;
        // The parameters hold the last column and row of the frame, so a new size makes them stale
        // even when the factor stays.
        upscaler.written_factor = 0;
        gpu::TextureDesc desc;
        desc.width = width;
        desc.height = height;
        desc.format = format;
        desc.bind_flags = gpu::bind::shader_resource;
        check(upscaler.device->create_texture(desc, {}, upscaler.source), "Movie source image");
        check(upscaler.device->create_shader_view(upscaler.source, nullptr, upscaler.source_view), "Movie source view");
        upscaler.colour_plane = {};
        // Halves are rounded up so that an odd last column or row still has a colour sample: a
        // width of 641 gives 321.
        upscaler.colour_plane =
            create_movie_target(upscaler, (width + 1) / 2, (height + 1) / 2, gpu::Format::r16g16b16a16_float);
        // Recorded only once every image above exists.
        upscaler.source_width = width;
        upscaler.source_height = height;
        upscaler.source_format = format;
    }
    // The intermediate follows the destination size, so a change of factor alone remakes it while
    // the source and colour plane stay.
    if (upscaler.intermediate.width != destination.width || upscaler.intermediate.height != destination.height) {
        upscaler.intermediate = {};
        upscaler.intermediate =
            create_movie_target(upscaler, destination.width, destination.height, gpu::Format::r8g8b8a8_unorm);
    }
    gpu::Context& c = *upscaler.context;
    if (factor != upscaler.written_factor) {
        gpu::MappedSubresource mapped;
        check(c.map(*upscaler.parameters, 0, gpu::MapKind::write_discard, 0, mapped), "Movie upscaling parameters");
        // The ratio is the step in source pixels for one destination pixel. For 640 x 480 and
        // factor 4 the block holds 0.25 twice, then 639 and 479.
        const float ratio = 1.0f / static_cast<float>(factor);
        MovieParameters parameters{{ratio, ratio},
                                   {static_cast<std::int32_t>(width) - 1, static_cast<std::int32_t>(height) - 1},
                                   movie_sharpness,
                                   {0, 0, 0}};
        std::memcpy(mapped.data, &parameters, sizeof parameters);
        c.unmap(*upscaler.parameters, 0);
        // Set after the write, so that a failed map does not mark this factor as written.
        upscaler.written_factor = factor;
    }
    c.update_subresource(*upscaler.source, 0, nullptr, frame, row_pitch, 0);

    // State common to the three passes is set once; draw_pass changes only the viewport, target,
    // pixel shader and views.
    c.set_rasterizer_state(upscaler.rasterizer);
    c.set_depth_stencil_state(upscaler.depth_state, 0);
    c.set_blend_state(nullptr, {1, 1, 1, 1}, 0xFFFFFFFF);
    c.set_input_layout(nullptr);
    c.set_topology(gpu::Topology::triangle_list);
    c.set_shader(gpu::ShaderStage::vertex, upscaler.vertex);
    std::shared_ptr<gpu::Buffer> buffers[] = {upscaler.parameters};
    c.set_constant_buffers(gpu::ShaderStage::pixel, 0, buffers);

    // The order matters: each later pass samples what an earlier one has just drawn.
    std::shared_ptr<gpu::ShaderView> frame_only[] = {upscaler.source_view};
    draw_pass(upscaler, upscaler.colour_plane, upscaler.colour_plane_program, frame_only);
    std::shared_ptr<gpu::ShaderView> frame_and_plane[] = {upscaler.source_view, upscaler.colour_plane.view};
    draw_pass(upscaler, upscaler.intermediate, upscaler.upscaling_program, frame_and_plane);
    std::shared_ptr<gpu::ShaderView> enlarged[] = {upscaler.intermediate.view};
    draw_pass(upscaler, destination, upscaler.sharpening_program, enlarged);

    // Leaves the destination unbound, so the caller can sample it straight away.
    std::shared_ptr<gpu::ShaderView> none[2];
    c.set_shader_views(gpu::ShaderStage::pixel, 0, none);
    c.set_render_targets(nullptr, nullptr);
}

std::uint64_t movie_upscaler_bytes(const MovieUpscaler& upscaler)
{
    // The source is counted at four bytes a pixel and the caller's destination is left out. For
    // 640 x 480 and factor 2 this is 4,915,200 + 614,400 + 1,228,800 = 6,758,400.
    return upscaler.intermediate.bytes + upscaler.colour_plane.bytes +
           std::uint64_t{upscaler.source_width} * upscaler.source_height * 4;
}

} // namespace qorn
