/*
 * Shows rendered frames in an SDL window through OpenGL. Callers draw into a single texture,
 * back_buffer_, which read_framebuffer_ keeps attached so that present can blit it to the window,
 * swap, and leave a fence in frame_fences_. That queue runs oldest first and paces the caller:
 * wait_for_frame, which present also calls once too many fences have gathered, waits on its front
 * until fewer than latency_ are left. make_buffer must have succeeded before present has a picture
 * to show.
 */
#include "host/gpu/core.h"
#include "host/gpu/device.h"

#include <fmt/format.h>

#include <algorithm>

namespace qorn::host::gpu {

SwapChain::SwapChain(std::shared_ptr<DeviceCore> core, Context& context, SDL_Window* window, const SwapChainDesc& desc)
    : core_(std::move(core)), context_(context), window_(window), desc_(desc)
{
    core_->gl().glCreateFramebuffers(1, &read_framebuffer_);
}

SwapChain::~SwapChain()
{
    const GlFunctions& g = core_->gl();
    for (void* fence : frame_fences_)
        g.glDeleteSync(static_cast<GLsync>(fence));
    g.glDeleteFramebuffers(1, &read_framebuffer_);
    back_buffer_.reset();
    // Drawing goes back to the device's own hidden window, which outlives every swap chain.
    core_->context()->make_current_on(nullptr);
}

// The texture moves into back_buffer_ only once its storage exists, so a failure leaves
// back_buffer_ as it was: null when called from resize_buffers.
Result SwapChain::make_buffer()
{
    TextureDesc d;
    d.width = desc_.width;
    d.height = desc_.height;
    d.format = desc_.format;
    d.bind_flags = bind::render_target | bind::shader_resource;
    auto texture = std::make_shared<Texture>(core_, d);
    const GlFunctions& g = core_->gl();
    texture->target_ = GL_TEXTURE_2D;
    texture->mapped_.assign(1, false);
    texture->map_kinds_.assign(1, 0);
    g.glCreateTextures(GL_TEXTURE_2D, 1, &texture->name_);
    g.glTextureStorage2D(texture->name_, 1, host_format(d.format).internal, static_cast<GLsizei>(d.width),
                         static_cast<GLsizei>(d.height));
    if (GLenum error = g.glGetError(); error != GL_NO_ERROR)
        return error == GL_OUT_OF_MEMORY ? result::out_of_memory : result::invalid_argument;
    g.glNamedFramebufferTexture(read_framebuffer_, GL_COLOR_ATTACHMENT0, texture->name_, 0);
    g.glNamedFramebufferReadBuffer(read_framebuffer_, GL_COLOR_ATTACHMENT0);
    back_buffer_ = std::move(texture);
    return result::ok;
}

// A minimized window counts as success with size 0 × 0, while a failed query gives false, also
// with zeros.
bool SwapChain::client_size(std::uint32_t& width, std::uint32_t& height) const
{
    width = height = 0;
    int w = 0, h = 0;
    if (!SDL_GetWindowSizeInPixels(window_, &w, &h) || w < 0 || h < 0)
        return false;
    if (SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED)
        return true;
    width = static_cast<std::uint32_t>(w);
    height = static_cast<std::uint32_t>(h);
    return true;
}

Result SwapChain::buffer(std::uint32_t index, std::shared_ptr<Texture>& out)
{
    out.reset();
    if (index >= desc_.buffer_count)
        return result::invalid_argument;
    // Every buffer index names the buffer that the next present shows.
    out = back_buffer_;
    return result::ok;
}

Result SwapChain::resize_buffers(std::uint32_t width, std::uint32_t height)
{
    // Any owner besides back_buffer_, such as a pointer handed out by buffer(), would go on
    // drawing into a texture that is no longer shown.
    if (back_buffer_.use_count() > 1) {
        core_->report(MessageSeverity::error, "Swap chain buffers cannot be resized while a back buffer is still held");
        return result::invalid_call;
    }
    core_->context()->make_current();
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(window_, &w, &h);
    // Zero means the window's present size in pixels, raised to at least 1 because a texture
    // cannot have an empty side: 0 × 720 with a window 1280 wide gives 1280 × 720.
    desc_.width = width ? width : static_cast<std::uint32_t>(std::max(w, 1));
    desc_.height = height ? height : static_cast<std::uint32_t>(std::max(h, 1));
    if (desc_.width > 16384 || desc_.height > 16384)
        return result::invalid_argument;
    back_buffer_.reset();
    return make_buffer();
}

Result SwapChain::present(std::uint32_t sync_interval, std::uint32_t flags)
{
    core_->context()->make_current();
    const GlFunctions& g = core_->gl();
    if (sync_interval > 4 || ((flags & present_flags::allow_tearing) && (sync_interval != 0 || !desc_.allow_tearing)))
        return result::invalid_call;
    SDL_WindowFlags window = SDL_GetWindowFlags(window_);
    if (window & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED | SDL_WINDOW_OCCLUDED))
        return result::occluded;
    // With latency_ 2, presents go through freely until 3 fences are queued; the next one then
    // waits for the two oldest, since wait_for_frame drains to below latency_, and leaves 1 before
    // adding its own.
    if (frame_fences_.size() >= latency_ + 1) {
        // A timeout of 0 only polls, so do_not_wait callers return with nothing drawn and may
        // present again.
        GLenum status = g.glClientWaitSync(static_cast<GLsync>(frame_fences_.front()), GL_SYNC_FLUSH_COMMANDS_BIT, 0);
        if (status == GL_TIMEOUT_EXPIRED && (flags & present_flags::do_not_wait))
            return result::was_still_drawing;
        if (Result waited = wait_for_frame(wait_forever); failed(waited))
            return waited;
    }
    if (sync_interval == 0) {
        // Adaptive swapping is the host's nearest form of a tearing present.
        if (!((flags & present_flags::allow_tearing) && SDL_GL_SetSwapInterval(-1)))
            SDL_GL_SetSwapInterval(0);
    } else {
        SDL_GL_SetSwapInterval(1);
    }
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(window_, &w, &h);
    // A scissor rectangle left by earlier drawing would clip the blit.
    g.glDisable(GL_SCISSOR_TEST);
    g.glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // The window's rows run bottom-up; the back buffer's top row goes to the window's top.
    g.glBlitNamedFramebuffer(read_framebuffer_, 0, 0, 0, static_cast<GLint>(desc_.width), static_cast<GLint>(desc_.height),
                             0, h, w, 0, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    if (!SDL_GL_SwapWindow(window_)) {
        core_->report(MessageSeverity::error, fmt::format("Window swap failed: {}", SDL_GetError()));
        return result::device_removed;
    }
    // Placed after the swap, so it signals once the GPU has finished all of this frame's commands.
    frame_fences_.push_back(g.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0));
    return result::ok;
}

Result SwapChain::wait_for_frame(std::uint32_t timeout_ms)
{
    if (failing_waits_ > 0) {
        --failing_waits_;
        return failing_wait_code_;
    }
    core_->context()->make_current();
    const GlFunctions& g = core_->gl();
    // The empty check matters when latency_ is 0, where the size test alone would hold for an
    // empty queue and front() would have no fence.
    while (!frame_fences_.empty() && frame_fences_.size() >= latency_) {
        GLuint64 timeout = timeout_ms == wait_forever ? GL_TIMEOUT_IGNORED : static_cast<GLuint64>(timeout_ms) * 1'000'000ull;
        GLenum status = GL_TIMEOUT_EXPIRED;
        // Up to 100 steps of 100 ms give each fence about 10 seconds before the device counts as
        // lost.
        if (timeout == GL_TIMEOUT_IGNORED) {
            // A bounded wait in steps keeps a lost device from hanging the caller.
            for (int step = 0; step < 100 && status == GL_TIMEOUT_EXPIRED; ++step)
                status = g.glClientWaitSync(static_cast<GLsync>(frame_fences_.front()), GL_SYNC_FLUSH_COMMANDS_BIT,
                                            100'000'000ull);
            if (status == GL_TIMEOUT_EXPIRED)
                return result::device_removed;
        } else {
            status = g.glClientWaitSync(static_cast<GLsync>(frame_fences_.front()), GL_SYNC_FLUSH_COMMANDS_BIT, timeout);
        }
        // The fence stays queued, so a later call takes up the same frame again.
        if (status == GL_TIMEOUT_EXPIRED)
            return result::wait_timeout;
        if (status == GL_WAIT_FAILED)
            return result::failure;
        g.glDeleteSync(static_cast<GLsync>(frame_fences_.front()));
        frame_fences_.erase(frame_fences_.begin());
    }
    return result::ok;
}

// An OpenGL context can be made current only on a window created with the OpenGL flag.
bool window_takes_swap_chain(SDL_Window* window)
{
    return window && (SDL_GetWindowFlags(window) & SDL_WINDOW_OPENGL) != 0;
}

} // namespace qorn::host::gpu
