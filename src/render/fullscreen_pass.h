#pragma once
// What the full-screen image passes share (guest colour image writes, the window display,
// FXAA): one triangle that the vertex shader makes from the vertex index, sampling one image,
// and the clamped sampler each reads it through.
#include "host/gpu/device.h"

#include <memory>

namespace qorn {

// Clamped in every direction, no anisotropy, comparison always, border 0, every level.
host::gpu::SamplerDesc clamped_sampler(host::gpu::Filter filter);

struct FullscreenImageDraw {
    std::shared_ptr<host::gpu::RasterizerState> rasterizer;
    std::shared_ptr<host::gpu::DepthStencilState> depth_state;
    std::shared_ptr<host::gpu::Shader> vertex;
    std::shared_ptr<host::gpu::Shader> pixel;
    std::shared_ptr<host::gpu::ShaderView> image;     // pixel-shader slot 0
    std::shared_ptr<host::gpu::SamplerState> sampler; // sampler slot 0
};

// Into the bound target and viewport, without blending or an input layout.
void draw_fullscreen_image(host::gpu::Context& context, const FullscreenImageDraw& draw);

} // namespace qorn
