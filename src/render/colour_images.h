#pragma once
// Colour pixels moved into render targets outside the draw path, between frames: rectangles
// of guest memory written into a target (scaled to the internal resolution on the GPU), and
// rectangles copied between the colour images of two targets.
#include "render/renderer.h"

#include <span>

namespace qorn {

// Rows of `pitch` bytes; each pixel 4 bytes (colour format 0: B, G, R, A in memory) or 2 bytes
// (colour format 1: R5G6B5, little-endian). Coordinates in guest pixels. Index 0, the main
// target, is accepted.
void draw_guest_color_image(Renderer& renderer, std::uint32_t index, std::uint32_t x, std::uint32_t y,
                            std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> payload,
                            std::uint32_t pitch);
void copy_image(Renderer& renderer, std::uint32_t destination, std::uint32_t source, std::uint32_t source_x,
                std::uint32_t source_y, std::uint32_t destination_x, std::uint32_t destination_y, std::uint32_t width,
                std::uint32_t height);

} // namespace qorn
