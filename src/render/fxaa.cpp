/*
 * Smooths a source image into an image owned by the pass, using one full-screen draw. Creation
 * makes the GPU objects once for a fixed size and quality, and applying the pass then just binds
 * them and draws. Reading the result back is refused until a draw has set published. The pass
 * keeps plain pointers to the device and context, so both must outlive it.
 */
#include "render/fxaa.h"

#include "render/fullscreen_pass.h"
#include "render/image.h"
#include "render/readback.h"
#include "render/renderer.h"

#include <stdexcept>

namespace qorn {

std::unique_ptr<FxaaPass> create_fxaa(gpu::Device& device, gpu::Context& context, std::uint32_t width,
                                      std::uint32_t height, std::uint32_t quality, std::uint64_t& compiled_count)
{
    // Rejecting zero sizes here also keeps the reciprocals in the shader parameters finite.
    if (width == 0 || height == 0 || quality < 1 || quality > 3)
        throw std::runtime_error("Invalid antialiasing dimensions or quality.");
    // Built apart, so that a failure part-way releases everything made so far.
    auto pass = std::make_unique<FxaaPass>();
    pass->device = &device;
    pass->context = &context;
    pass->width = width;
    pass->height = height;
    ShaderBinary vertex = shader_binary(ShaderKind::fullscreen_vertex, nullptr);
    ShaderBinary pixel = shader_binary(ShaderKind::fxaa, nullptr);
    // Counted before the device calls, so the count stands even if a later creation step fails.
    compiled_count += (vertex.compiled ? 1 : 0) + (pixel.compiled ? 1 : 0);
    check_pass_result(device.create_shader(gpu::ShaderStage::vertex, vertex.bytecode.span(), pass->vertex),
                      "AA vertex shader");
    check_pass_result(device.create_shader(gpu::ShaderStage::pixel, pixel.bytecode.span(), pass->pixel), "FXAA shader");

    gpu::TextureDesc image;
    image.width = width;
    image.height = height;
    image.format = gpu::Format::r8g8b8a8_unorm;
    // The image is drawn into by apply_fxaa and can afterwards be sampled through image_view, so
    // it needs both bindings.
    image.bind_flags = gpu::bind::shader_resource | gpu::bind::render_target;
    check_pass_result(device.create_texture(image, {}, pass->image), "AA image");
    check_pass_result(device.create_shader_view(pass->image, nullptr, pass->image_view), "AA texture view");
    check_pass_result(device.create_render_target_view(pass->image, nullptr, pass->target_view), "AA target view");

    // For 1920 by 1080 at quality 3 this holds 1/1920, 1/1080, 3 and 0. The buffer is immutable,
    // so another size or quality needs a new pass.
    const float parameters[4] = {1.0f / static_cast<float>(width), 1.0f / static_cast<float>(height),
                                 static_cast<float>(quality), 0.0f};
    gpu::BufferDesc buffer;
    buffer.byte_size = sizeof parameters;
    buffer.usage = gpu::Usage::immutable;
    buffer.bind_flags = gpu::bind::constant_buffer;
    check_pass_result(device.create_buffer(buffer, parameters, pass->parameters), "AA parameters");

    check_pass_result(device.create_sampler_state(clamped_sampler(gpu::Filter::min_mag_mip_linear), pass->sampler),
                      "AA sampler");

    gpu::RasterizerDesc raster;
    raster.cull = gpu::CullMode::none;
    check_pass_result(device.create_rasterizer_state(raster, pass->rasterizer), "AA rasterizer");

    gpu::DepthStencilDesc depth;
    // The pass draws with no depth target bound, so depth testing and writing are both off.
    depth.depth_enable = false;
    depth.depth_write = false;
    depth.depth_func = gpu::Comparison::always;
    check_pass_result(device.create_depth_stencil_state(depth, pass->depth_state), "AA depth state");
    return pass;
}

// The source must not view the pass's own image, which is the render target during the draw.
void apply_fxaa(FxaaPass& pass, const std::shared_ptr<gpu::ShaderView>& source)
{
    gpu::Context& c = *pass.context;
    c.set_render_targets(pass.target_view, nullptr);
    gpu::Viewport viewport;
    viewport.width = static_cast<float>(pass.width);
    viewport.height = static_cast<float>(pass.height);
    c.set_viewport(viewport);
    c.set_constant_buffers(gpu::ShaderStage::pixel, 0, std::span(&pass.parameters, 1));
    draw_fullscreen_image(c, {pass.rasterizer, pass.depth_state, pass.vertex, pass.pixel, source, pass.sampler});
    // Unbinding the source and the target lets later work render into the one and sample the other
    // without a conflict between input and output.
    std::shared_ptr<gpu::ShaderView> none;
    c.set_shader_views(gpu::ShaderStage::pixel, 0, std::span(&none, 1));
    c.set_render_targets(nullptr, nullptr);
    pass.published = 1;
}

RgbaImage& read_fxaa_image(FxaaPass& pass, RgbaImage& image)
{
    if (pass.published == 0)
        throw std::runtime_error("Publish a frame before reading its antialiasing result.");
    StagingCopy copy(*pass.device, *pass.context, *pass.image, "AA diagnostic storage", "AA diagnostic read",
                     check_pass_result);
    copy.read_rgba(image);
    return image;
}

std::uint64_t fxaa_image_bytes(const FxaaPass* pass)
{
    // The width is widened first so that the product is computed in 64 bits; 1920 by 1080 gives
    // 8,294,400 bytes.
    return pass ? std::uint64_t{pass->width} * pass->height * 4 : 0;
}

} // namespace qorn
