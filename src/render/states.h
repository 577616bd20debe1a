#pragma once
// NV097 register values turned into GPU state objects: blend factors, rasterizer states from
// a raster key and sampler states from a texture stage's sampler key.
#include "render/renderer.h"

namespace qorn {

gpu::BlendFactor translate_blend_factor(std::uint32_t factor);
gpu::RasterizerDesc rasterizer_description(std::uint32_t samples, const RasterKey& key);
std::shared_ptr<gpu::RasterizerState> create_rasterizer_state(gpu::Device& device, std::uint32_t samples,
                                                              const RasterKey& key);
gpu::SamplerDesc sampler_description(std::uint32_t anisotropy, const SamplerKey& key);
std::shared_ptr<gpu::SamplerState> create_sampler_state(Renderer& renderer, const SamplerKey& key);
// Every cached rasterizer and sampler state made again for the current sample count and
// anisotropy, each under its old index.
void rebuild_cached_states(Renderer& renderer);

} // namespace qorn
