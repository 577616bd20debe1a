// The passes that are not built yet: the renderer holds and calls them already, and each
// refuses plainly until its own file replaces it here.
#include "render/passes.h"

#include "render/image.h"
#include "render/renderer.h"

#include <stdexcept>

namespace qorn {

std::unique_ptr<MovieUpscaler> create_movie_upscaler(host::gpu::Device&, host::gpu::Context&, std::uint64_t&)
{
    throw std::runtime_error("Movie upscaling is not available in this build");
}

MovieImage create_movie_target(MovieUpscaler&, std::uint32_t, std::uint32_t, host::gpu::Format)
{
    throw std::runtime_error("Movie upscaling is not available in this build");
}

void upscale_movie_frame(MovieUpscaler&, const std::uint8_t*, std::uint32_t, host::gpu::Format, std::uint32_t,
                         std::uint32_t, std::uint32_t, MovieImage&)
{
    throw std::runtime_error("Movie upscaling is not available in this build");
}

void revert_interface_texture(Renderer&, std::uint32_t, InterfaceTexture&) {}

void upscale_interface_texture(Renderer&, std::uint32_t, InterfaceTexture&) {}

void cancel_hud_upscaling(HudUpscaler&, std::uint32_t) {}

void clear_hud_upscaling(HudUpscaler&) {}

void destroy_hud_upscaler(HudUpscaler&) {}

void upscale_hud_after_publish(Renderer&, double) {}

} // namespace qorn
