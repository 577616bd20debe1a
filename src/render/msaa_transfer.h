#pragma once
// Moving images between targets of other sample counts or scales with full-screen draws:
// per-sample rectangle copies, same-size transfers of colour, depth and stencil, and the
// resampling of a whole target when the scale or the sample count changes. Stencil travels
// one bit per pass, each pass setting its bit where the source has it.
#include "host/gpu/device.h"

#include <array>
#include <cstdint>
#include <memory>

namespace qorn {

namespace gpu = host::gpu;

struct MsaaTransfer {
    gpu::Context* context = nullptr;
    std::shared_ptr<gpu::Shader> vertex;
    std::shared_ptr<gpu::Shader> colour_depth;
    std::shared_ptr<gpu::Shader> stencil;
    std::shared_ptr<gpu::Shader> colour_offset;
    std::array<std::shared_ptr<gpu::Shader>, 4> resampling; // colour/depth, stencil, then their multisample forms
    std::shared_ptr<gpu::Buffer> parameters;
    std::shared_ptr<gpu::DepthStencilState> colour_only_state;
    std::shared_ptr<gpu::RasterizerState> rasterizer;
    std::shared_ptr<gpu::DepthStencilState> depth_state;
    std::array<std::shared_ptr<gpu::DepthStencilState>, 8> stencil_bit_states;
    std::array<std::shared_ptr<gpu::Buffer>, 8> stencil_masks;
};

std::unique_ptr<MsaaTransfer> create_msaa_transfer(gpu::Device& device, gpu::Context& context,
                                                   std::uint64_t& compiled_count);
// Corners and size in target pixels.
void copy_multisample_rect(MsaaTransfer& set, const std::shared_ptr<gpu::ShaderView>& source,
                           const std::shared_ptr<gpu::RenderTargetView>& destination, std::uint32_t source_x,
                           std::uint32_t source_y, std::uint32_t destination_x, std::uint32_t destination_y,
                           std::uint32_t width, std::uint32_t height);
void transfer_multisample_image(MsaaTransfer& set, const std::shared_ptr<gpu::ShaderView>& colour,
                                const std::shared_ptr<gpu::ShaderView>& depth,
                                const std::shared_ptr<gpu::ShaderView>& stencil,
                                const std::shared_ptr<gpu::RenderTargetView>& destination,
                                const std::shared_ptr<gpu::DepthStencilView>& destination_depth, std::uint32_t width,
                                std::uint32_t height);
void resample_surface(MsaaTransfer& set, const std::shared_ptr<gpu::ShaderView>& colour,
                      const std::shared_ptr<gpu::ShaderView>& depth, const std::shared_ptr<gpu::ShaderView>& stencil,
                      const std::shared_ptr<gpu::RenderTargetView>& destination,
                      const std::shared_ptr<gpu::DepthStencilView>& destination_depth, std::uint32_t width,
                      std::uint32_t height, std::uint32_t source_scale, std::uint32_t destination_scale,
                      std::uint32_t source_samples, std::uint32_t destination_samples);

} // namespace qorn
