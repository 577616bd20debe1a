/*
 * Copies the finished main image into an image of its own, draws that copy into the window's swap
 * chain buffer and presents it. Control passes through flags on the Renderer: publishing sets
 * published, a successful wait sets frame_waited, a display sets displayed, and a present clears
 * displayed and, once the frame is accepted, frame_waited. Publishing also feeds the smoothed
 * timings from which the HUD upscaler gets its time budget. Work on the window replaces the bound
 * render target, so publishing and presenting end by selecting the renderer's current target
 * again.
 */
#include "render/presentation.h"

#include "host/window.h"
#include "recording/performance_recorder.h"
#include "render/fullscreen_pass.h"
#include "render/fxaa.h"
#include "render/readback.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace qorn {
namespace {

// Recorded in renderer.swap_chain_flags when the window is attached; the chain itself learns of
// tearing through its description.
constexpr std::uint32_t waitable_swap_chain_flag = 0x40;
constexpr std::uint32_t tearing_swap_chain_flag = 0x800;

void draw_overlay(Renderer& renderer, const WindowOverlay& overlay)
{
    if (!overlay)
        return;
    renderer.context->begin_host_drawing();
    overlay(renderer);
    // The overlay may bind state of its own, so the record of what is bound no longer holds. An
    // empty overlay returns earlier and keeps the record.
    renderer.bound_valid = false;
}

// Signalled: the frame may be drawn. A wait that may give up answers false; one that must
// not (block) fails instead, as does a wait the host could not make.
bool wait_for_window_frame(Renderer& renderer, std::uint32_t timeout_ms, bool give_up_quietly)
{
    gpu::Result waited = renderer.swap_chain->wait_for_frame(timeout_ms);
    if (waited == gpu::result::ok) {
        // Remembered until a present is accepted, so that a second attempt at the same frame does
        // not wait again.
        renderer.frame_waited = true;
        return true;
    }
    if (waited == gpu::result::wait_timeout && give_up_quietly)
        return false;
    throw std::runtime_error("Window frame availability wait failed");
}

} // namespace

// The height is limited either by the window's width or by its height, and the width follows from
// it. For 1920 by 1080 at 4:3, min(1440, 1080) gives 1080, so the image is 1440 wide with bars of
// 240 left and right. For 1000 by 1000 at 16:9 the height is 562.5 and y is 218.75: edges may fall
// between pixels. The aspect must be above zero.
gpu::Viewport letterbox_viewport(std::uint32_t window_width, std::uint32_t window_height, float aspect)
{
    const double w = window_width, h = window_height, a = aspect;
    const double height = std::min(w / a, h);
    gpu::Viewport viewport;
    viewport.x = static_cast<float>((w - a * height) / 2);
    viewport.y = static_cast<float>((h - height) / 2);
    viewport.width = static_cast<float>(a * height);
    viewport.height = static_cast<float>(height);
    return viewport;
}

bool usable_window_size(std::uint32_t width, std::uint32_t height)
{
    // Tested before the upper limit, so 0 by 20000 counts as minimised instead of raising an
    // error. 16384 itself is still accepted.
    if (width == 0 || height == 0)
        return false;
    if (width > 16384 || height > 16384)
        throw std::runtime_error("Window dimensions exceed the Direct3D 11 limit");
    return true;
}

double smoothed_frame_interval(double smoothed_ms, double elapsed_ms)
{
    // The clamp bounds what one odd frame can do: after a pause of 5000 ms a smoothed 16 ms
    // becomes 0.9 * 16 + 0.1 * 100 = 24.4 ms, not 514.4.
    return 0.9 * smoothed_ms + 0.1 * std::clamp(elapsed_ms, 1.0, 100.0);
}

double hud_upscaling_budget(double frame_interval_ms, double gpu_ms)
{
    const double f = frame_interval_ms;
    // For a 16 ms frame with 4 ms of GPU work the spare part gives 0.75 * 12 = 9 ms. With 15 ms of
    // GPU work it gives 0.75, so the floor of 0.12 * 16 = 1.92 ms wins. The floor also covers GPU
    // times longer than the frame, where the spare part is negative.
    return std::max(std::min(0.75 * f, 0.75 * (f - gpu_ms)), std::min(std::max(0.12 * f, 0.25), 2.0));
}

// The chain, shaders and states are made in locals and moved into the renderer together, so a
// throw before the moves leaves it unattached. The main target must exist already, since the
// presentation image takes its description from there.
void create_window_swapchain(Renderer& renderer, SDL_Window* window)
{
    if (!window || renderer.window || host::window_identifier(window) == 0)
        throw std::runtime_error("Attach one valid SDL window to the renderer");
    if (!gpu::window_takes_swap_chain(window))
        throw std::runtime_error("SDL did not provide an OpenGL window");
    gpu::Device& device = *renderer.device;
    const bool tearing = device.tearing_supported();
    gpu::SwapChainDesc desc;
    desc.width = renderer.current_width;
    desc.height = renderer.current_height;
    desc.allow_tearing = tearing;
    std::unique_ptr<gpu::SwapChain> chain;
    check_result(device.create_swap_chain(window, desc, chain), "Window swapchain");
    chain->set_maximum_frame_latency(1);

    auto vertex =
        create_bank_shader(renderer, ShaderKind::fullscreen_vertex, gpu::ShaderStage::vertex, "Display vertex shader");
    auto pixel = create_bank_shader(renderer, ShaderKind::image_pixel, gpu::ShaderStage::pixel, "Display pixel shader");
    std::shared_ptr<gpu::SamplerState> display_sampler;
    check_result(device.create_sampler_state(clamped_sampler(gpu::Filter::min_mag_mip_linear), display_sampler),
                 "Display sampler");
    gpu::RasterizerDesc raster;
    raster.cull = gpu::CullMode::none;
    std::shared_ptr<gpu::RasterizerState> rasterizer;
    check_result(device.create_rasterizer_state(raster, rasterizer), "Display rasterizer");
    gpu::DepthStencilDesc depth;
    depth.depth_enable = false;
    depth.depth_write = false;
    depth.depth_func = gpu::Comparison::always;
    depth.stencil_read_mask = depth.stencil_write_mask = 0;
    std::shared_ptr<gpu::DepthStencilState> depth_state;
    check_result(device.create_depth_stencil_state(depth, depth_state), "Display depth state");

    renderer.display_vertex = std::move(vertex);
    renderer.display_pixel = std::move(pixel);
    renderer.display_sampler = std::move(display_sampler);
    renderer.display_rasterizer = std::move(rasterizer);
    renderer.display_depth_state = std::move(depth_state);
    renderer.tearing_supported = tearing;
    renderer.swap_chain_flags = waitable_swap_chain_flag | (tearing ? tearing_swap_chain_flag : 0);
    renderer.window = window;
    renderer.swap_chain = std::move(chain);
    // The presentation image can still fail after the window has been recorded. Undoing window and
    // chain lets a later call pass the check for an attached window; the display states left
    // behind are replaced by that call.
    try {
        create_presentation_image(renderer);
    } catch (...) {
        renderer.swap_chain.reset();
        renderer.window = nullptr;
        throw;
    }
}

void create_presentation_image(Renderer& renderer)
{
    // The old image goes first, so it is not counted against the budget below. If a later step
    // throws, the renderer is left with no image and published false, a state that
    // publish_main_image accepts.
    renderer.presentation_view.reset();
    renderer.presentation_image.reset();
    renderer.presentation_bytes = 0;
    renderer.published = false;
    // Starting from the resolved main image keeps size and format equal, which the whole-resource
    // copy in publish_main_image needs.
    gpu::TextureDesc desc = renderer.targets.at(main_target).resolved->desc();
    desc.bind_flags = gpu::bind::shader_resource;
    // Widened before multiplying, so the product is formed in 64 bits. At four bytes a pixel, 2560
    // by 1440 takes 14,745,600 bytes.
    const std::uint64_t bytes = std::uint64_t{desc.width} * desc.height * 4;
    if (bytes + fxaa_image_bytes(renderer.fxaa.get()) + renderer.target_bytes > renderer.memory_budget)
        throw std::runtime_error("Presentation image exceeds the graphics memory budget");
    std::shared_ptr<gpu::Texture> image;
    std::shared_ptr<gpu::ShaderView> view;
    check_result(renderer.device->create_texture(desc, {}, image), "Completed presentation image");
    check_result(renderer.device->create_shader_view(image, nullptr, view), "Completed presentation view");
    renderer.presentation_image = std::move(image);
    renderer.presentation_view = std::move(view);
    renderer.presentation_bytes = bytes;
}

void publish_main_image(Renderer& renderer)
{
    if (!renderer.window || !renderer.main_image_ready || renderer.in_submission ||
        renderer.current_target != main_target)
        throw std::runtime_error("Publish a completed main image on an attached window");
    // The main image is about to be read and copied, so it must not stay bound from the drawing
    // before. The selection at the end of this function binds the target again.
    unbind_for_outside_work(renderer);
    TargetRecord& main = renderer.targets.at(main_target);
    resolve_target_image(renderer, main);
    gpu::Texture* source = main.resolved.get();
    if (renderer.fxaa) {
        apply_fxaa(*renderer.fxaa, main.texture_view);
        source = renderer.fxaa->image.get();
    }
    // After a failed re-creation there is no image to copy into; the frame stays unpublished.
    if (renderer.presentation_image) {
        renderer.context->copy_resource(*renderer.presentation_image, *source);
        renderer.published = true;
    }

    const std::uint64_t now = performance_counter_ns();
    // The first publish has no predecessor, so it only records its time and leaves the smoothed
    // interval as it was.
    if (renderer.last_publish_ns != 0)
        renderer.smoothed_frame_interval_ms = smoothed_frame_interval(
            renderer.smoothed_frame_interval_ms, static_cast<double>(now - renderer.last_publish_ns) / 1'000'000.0);
    renderer.last_publish_ns = now;
    // The first valid GPU time is taken whole, so the average does not climb slowly from zero.
    // Later ones count a fifth: 5 ms followed by 10 ms gives 6 ms.
    if (renderer.status.gpu_valid)
        renderer.smoothed_gpu_ms = renderer.smoothed_gpu_ms > 0
                                       ? 0.8 * renderer.smoothed_gpu_ms + 0.2 * renderer.status.gpu_milliseconds
                                       : renderer.status.gpu_milliseconds;
    upscale_hud_after_publish(renderer,
                              hud_upscaling_budget(renderer.smoothed_frame_interval_ms, renderer.smoothed_gpu_ms));
    select_render_target(renderer, renderer.current_target);
}

bool wait_window_frame(Renderer& renderer, std::uint32_t timeout_ms)
{
    if (!renderer.swap_chain)
        return false;
    // The wait for this frame has already succeeded and its frame has not been presented, so there
    // is nothing to wait for.
    if (renderer.frame_waited)
        return true;
    return wait_for_window_frame(renderer, timeout_ms, true);
}

namespace {

// The window buffer of this frame, bound and cleared to black once the window's frame may be
// drawn: made anew for a new client size. False when the window shows nothing now (minimised)
// or a wait that may give up did.
bool bind_window_buffer(Renderer& renderer, bool block)
{
    std::uint32_t width = 0, height = 0;
    if (!renderer.swap_chain->client_size(width, height))
        throw std::runtime_error("Cannot read window dimensions");
    // Checked before the wait, so a minimised window answers at once and does not use up its time.
    if (!usable_window_size(width, height))
        return false;
    if (!renderer.frame_waited && !wait_for_window_frame(renderer, block ? blocking_frame_wait_ms : 0, !block))
        return false;

    unbind_for_outside_work(renderer);
    if (!renderer.window_target_view || renderer.window_width != width || renderer.window_height != height) {
        // The view refers to the old buffer and must be let go before the chain can resize. If the
        // resize throws, the view stays empty, so the next call tries again even at an unchanged
        // size.
        renderer.window_target_view.reset();
        check_result(renderer.swap_chain->resize_buffers(width, height), "Window resize");
        std::shared_ptr<gpu::Texture> buffer;
        check_result(renderer.swap_chain->buffer(0, buffer), "Window buffer");
        check_result(renderer.device->create_render_target_view(buffer, nullptr, renderer.window_target_view),
                     "Window render target");
        renderer.window_width = width;
        renderer.window_height = height;
    }
    gpu::Context& c = *renderer.context;
    c.set_render_targets(renderer.window_target_view, nullptr);
    c.clear_render_target(*renderer.window_target_view, {0, 0, 0, 1});
    return true;
}

} // namespace

bool display_on_window(Renderer& renderer, bool published, bool block)
{
    // Having nothing published is an ordinary answer here, while the same call for the unpublished
    // main image raises an error when that image is not ready.
    if (published && (!renderer.published || renderer.in_submission))
        return false;
    if (!renderer.window || renderer.in_submission ||
        (!published && (!renderer.main_image_ready || renderer.current_target != main_target)))
        throw std::runtime_error("Display a completed image on its attached window");
    gpu::Context& c = *renderer.context;
    TargetRecord& main = renderer.targets.at(main_target);
    // The published copy was resolved and, with FXAA on, filtered when it was made; the live main
    // target still needs both.
    if (!published) {
        resolve_target_image(renderer, main);
        if (renderer.fxaa) {
            unbind_pixel_resources(renderer);
            apply_fxaa(*renderer.fxaa, main.texture_view);
        }
    }
    if (!bind_window_buffer(renderer, block))
        return false;
    c.set_viewport(letterbox_viewport(renderer.window_width, renderer.window_height, renderer.display_aspect));
    const std::shared_ptr<gpu::ShaderView>& image = published       ? renderer.presentation_view
                                                    : renderer.fxaa ? renderer.fxaa->image_view
                                                                    : main.texture_view;
    draw_fullscreen_image(c, {renderer.display_rasterizer, renderer.display_depth_state, renderer.display_vertex,
                              renderer.display_pixel, image, renderer.display_sampler});
    // The window buffer stays bound for the overlay.
    unbind_pixel_resources(renderer);
    renderer.displayed = true;
    return true;
}

gpu::Rect letterbox_pixels(std::uint32_t window_width, std::uint32_t window_height, float aspect)
{
    // The pixels whose centres the viewport covers, as a draw over it would.
    const gpu::Viewport v = letterbox_viewport(window_width, window_height, aspect);
    // Subtracting a half and rounding up finds the first pixel whose centre is at or past the
    // edge. With edges at 218.75 and 781.25 this gives 219 and 781, the second one exclusive, so
    // rows 219 to 780 are filled.
    const auto edge = [](double position) { return static_cast<std::int32_t>(std::ceil(position - 0.5)); };
    return {edge(v.x), edge(v.y), edge(double{v.x} + v.width), edge(double{v.y} + v.height)};
}

bool display_idle_screen(Renderer& renderer, bool block)
{
    if (!renderer.window || renderer.in_submission)
        throw std::runtime_error("Display a completed image on its attached window");
    if (!bind_window_buffer(renderer, block))
        return false;
    const gpu::Rect image = letterbox_pixels(renderer.window_width, renderer.window_height, renderer.display_aspect);
    // bind_window_buffer has cleared the whole buffer to black, so filling this rectangle leaves
    // the bars black.
    renderer.context->clear_render_target(*renderer.window_target_view, clear_colour_of(idle_screen_colour), &image);
    renderer.displayed = true;
    return true;
}

bool present_window(Renderer& renderer, bool vsync, bool block)
{
    if (!renderer.displayed)
        throw std::runtime_error("Display a frame before presenting");
    std::uint32_t flags = block ? 0 : gpu::present_flags::do_not_wait;
    // Tearing is valid only with a sync interval of 0, so the flag is left out under vsync.
    if (!vsync && renderer.tearing_supported)
        flags |= gpu::present_flags::allow_tearing;
    gpu::Result presented = renderer.swap_chain->present(vsync ? 1 : 0, flags);
    // Cleared before the result is looked at: after a dropped or failed present a frame must be
    // displayed again.
    renderer.displayed = false;
    select_render_target(renderer, renderer.current_target);
    // The frame was not accepted, so frame_waited stays set and the next attempt goes ahead
    // without another wait.
    if (!block && presented == gpu::result::was_still_drawing)
        return false;
    check_result(presented, "Window presentation");
    renderer.frame_waited = false;
    return presented != gpu::result::occluded;
}

bool present_step(Renderer& renderer, bool vsync, const WindowOverlay& overlay)
{
    // Waiting first sets frame_waited, so the non-blocking display finds its frame ready. If
    // nothing is published, the flag stays set for the next step.
    if (!wait_window_frame(renderer, present_step_wait_ms) || !display_on_window(renderer, true, false))
        return false;
    draw_overlay(renderer, overlay);
    // The answer is not used: a frame that was dropped or hidden still counts as displayed.
    present_window(renderer, vsync, false);
    return true;
}

void present_idle_screen(Renderer& renderer, const WindowOverlay& overlay)
{
    // Blocks for up to blocking_frame_wait_ms and then throws; a minimised window returns here
    // with nothing presented.
    if (!display_idle_screen(renderer, true))
        return;
    draw_overlay(renderer, overlay);
    present_window(renderer, false, true);
}

} // namespace qorn
