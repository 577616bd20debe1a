#pragma once
// Copies of GPU images back into CPU memory for checks, dumps, captures and screenshots. They
// wait for the GPU and never run on the presentation path.
#include "render/image.h"
#include "render/renderer.h"

#include <vector>

namespace qorn {

// A CPU-readable copy of a texture's first subresource, mapped for reading while it lives.
// Failures are thrown through `check`, which gives them the caller's message form.
class StagingCopy {
public:
    StagingCopy(gpu::Device& device, gpu::Context& context, gpu::Texture& source, const char* storage_label,
                const char* map_label, void (*check)(gpu::Result, const char*) = check_result);
    ~StagingCopy();
    StagingCopy(const StagingCopy&) = delete;
    StagingCopy& operator=(const StagingCopy&) = delete;
    const std::uint8_t* row(std::uint32_t y) const;
    // The whole copy as packed rows of 4-byte texels.
    RgbaImage& read_rgba(RgbaImage& image) const;

private:
    gpu::Context& context_;
    std::shared_ptr<gpu::Texture> staging_;
    gpu::MappedSubresource mapped_;
};

// Resolves a multisampled target's colour into its resolved texture when it is marked
// unresolved (counting one target copy), then binds the current target again.
void resolve_target_image(Renderer& renderer, TargetRecord& target);

RgbaImage& read_back_frame(Renderer& renderer, RgbaImage& image);
RgbaImage& capture_target(Renderer& renderer, RgbaImage& image, std::uint32_t index);
// Raw depth texels, rows top to bottom: 4 bytes (depth in the low 24 bits, stencil in the
// high byte) or 2 bytes per texel; empty for a target without depth.
std::vector<std::uint8_t>& capture_depth(Renderer& renderer, std::vector<std::uint8_t>& bytes, std::uint32_t index);
RgbaImage& read_window_image(Renderer& renderer, RgbaImage& image);

// 565 texel widened to 8 bits per channel, alpha 255; returned as R, G, B, A bytes.
std::array<std::uint8_t, 4> expand_565(std::uint16_t texel);

} // namespace qorn
