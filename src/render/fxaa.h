#pragma once
// Anti-aliasing of the completed main image in one full-screen pass: the renderer owns at most
// one pass, made for the scaled main-target size and one quality (1 low, 2 medium, 3 high),
// and replaces it when either changes.
#include "host/gpu/device.h"

#include <cstdint>
#include <memory>

namespace qorn {

struct RgbaImage;

struct FxaaPass {
    host::gpu::Device* device = nullptr;
    host::gpu::Context* context = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t published = 0; // 0 until the pass has run once
    std::shared_ptr<host::gpu::Texture> image;
    std::shared_ptr<host::gpu::ShaderView> image_view;
    std::shared_ptr<host::gpu::RenderTargetView> target_view;
    std::shared_ptr<host::gpu::Shader> vertex;
    std::shared_ptr<host::gpu::Shader> pixel;
    std::shared_ptr<host::gpu::SamplerState> sampler;
    std::shared_ptr<host::gpu::Buffer> parameters;
    std::shared_ptr<host::gpu::RasterizerState> rasterizer;
    std::shared_ptr<host::gpu::DepthStencilState> depth_state;
};

// Adds the compiled flags of the bank's two shaders to `compiled_count`.
std::unique_ptr<FxaaPass> create_fxaa(host::gpu::Device& device, host::gpu::Context& context, std::uint32_t width,
                                      std::uint32_t height, std::uint32_t quality, std::uint64_t& compiled_count);
// Draws the pass from the source image into the pass's own image.
void apply_fxaa(FxaaPass& pass, const std::shared_ptr<host::gpu::ShaderView>& source);
// The pass's image as last drawn; refused before the first `apply_fxaa`.
RgbaImage& read_fxaa_image(FxaaPass& pass, RgbaImage& image);

// Bytes of the pass's image that count against the graphics memory budget; 0 without a pass.
std::uint64_t fxaa_image_bytes(const FxaaPass* pass);

} // namespace qorn
