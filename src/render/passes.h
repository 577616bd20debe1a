#pragma once
// The enhancement passes and presentation records that the renderer owns. Each pass is built
// in its own file; the renderer only holds them and calls the operations declared here.
#include "host/gpu/device.h"
#include "render/hud/cache.h"
#include "render/hud/upscaler.h"
#include "render/movie_upscaler.h"

#include <cstdint>
#include <filesystem>
#include <memory>

namespace qorn {

struct Renderer;

// Anti-aliasing of the main image after it is complete.
struct FxaaPass {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t quality = 0;
};
std::unique_ptr<FxaaPass> create_fxaa(host::gpu::Device& device, host::gpu::Context& context, std::uint32_t width,
                                      std::uint32_t height, std::uint32_t quality, std::uint64_t& compiled_count);

void apply_fxaa(FxaaPass& pass, const std::shared_ptr<host::gpu::ShaderView>& source);
struct RgbaImage;
RgbaImage& read_fxaa_image(FxaaPass& pass, RgbaImage& image);

// (Re)creates the completed presentation image for the current main target.
void create_presentation_image(Renderer& renderer);

} // namespace qorn
