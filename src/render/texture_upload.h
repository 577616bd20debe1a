#pragma once
// Guest textures become immutable GPU textures: swizzled formats are unswizzled, the one
// luminance format widened to BGRA, block-compressed and linear payloads passed through,
// every size checked against the payload.
#include "render/renderer.h"

namespace qorn {

struct TextureUpload {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t format = 0; // NV097 texture format code
    const std::uint8_t* payload = nullptr;
    std::uint64_t payload_size = 0;
    std::uint32_t mip_count = 1;
    std::int32_t pitch = 0; // row pitch of a linear single-level payload; 0 = packed rows
    std::uint8_t cube = 0;
    std::uint32_t depth = 1;
    std::uint8_t movie = 0;
};

// The texture index it was registered under.
std::uint32_t upload_texture(Renderer& renderer, const TextureUpload& upload, bool reuse);

// Texel index of (x, y, z) in a swizzled level of that size.
std::uint32_t swizzled_index(std::uint32_t x, std::uint32_t y, std::uint32_t z, std::uint32_t width,
                             std::uint32_t height, std::uint32_t depth);

} // namespace qorn
