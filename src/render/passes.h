#pragma once
// The enhancement passes and presentation records that the renderer owns. Each pass is built
// in its own file; the renderer only holds them and calls the operations declared here.
#include "host/gpu/device.h"
#include "render/fxaa.h"

#include <cstdint>
#include <filesystem>
#include <memory>

namespace qorn {

struct Renderer;

// Movie frames enlarged by the internal resolution scale.
struct MovieUpscaler {};
struct MovieImage {
    std::shared_ptr<host::gpu::Texture> texture;
    std::shared_ptr<host::gpu::ShaderView> view;
    std::shared_ptr<host::gpu::RenderTargetView> target;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t bytes = 0;
};

std::unique_ptr<MovieUpscaler> create_movie_upscaler(host::gpu::Device& device, host::gpu::Context& context,
                                                     std::uint64_t& compiled_count);
MovieImage create_movie_target(MovieUpscaler& upscaler, std::uint32_t width, std::uint32_t height,
                               host::gpu::Format format);
void upscale_movie_frame(MovieUpscaler& upscaler, const std::uint8_t* frame, std::uint32_t row_pitch,
                         host::gpu::Format format, std::uint32_t width, std::uint32_t height, std::uint32_t factor,
                         MovieImage& destination);

// Interface art enlarged by the network (or its filtered fallback), and its disk cache.
struct HudUpscaler {};
struct InterfaceTexture {
    std::shared_ptr<host::gpu::ShaderView> own_view;
    std::shared_ptr<host::gpu::ShaderView> upscaled_view;
    std::uint32_t upscaled_width = 0;
    std::uint32_t upscaled_height = 0;
    std::uint64_t upscaled_bytes = 0;
    bool networked = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t content_key = 0;
};
struct RetainedUpscale {
    std::shared_ptr<host::gpu::ShaderView> view;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t bytes = 0;
    bool networked = false;
    std::uint64_t frame = 0;
};
struct PendingHudWrite {
    std::shared_ptr<host::gpu::Texture> staging;
    std::filesystem::path path;
};

void revert_interface_texture(Renderer& renderer, std::uint32_t index, InterfaceTexture& record);
void upscale_interface_texture(Renderer& renderer, std::uint32_t index, InterfaceTexture& record);
void cancel_hud_upscaling(HudUpscaler& upscaler, std::uint32_t index);
void clear_hud_upscaling(HudUpscaler& upscaler);
void destroy_hud_upscaler(HudUpscaler& upscaler);
// The HUD side of publishing a completed frame: runs the upscaler for at most `budget_ms`
// when it has jobs, binds and caches what finished, and writes the cache files that are due.
void upscale_hud_after_publish(Renderer& renderer, double budget_ms);
// (Re)creates the completed presentation image for the current main target.
void create_presentation_image(Renderer& renderer);

} // namespace qorn
