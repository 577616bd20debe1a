#pragma once
// Interface art drawn as inline quads: texture clamp rectangles that keep upscaled and
// filtered cells from sampling their neighbours, and edges moved onto the lines the
// registering hook gives so that neighbouring quads meet without a seam.
#include "nv2a/gpu.h"

#include <array>
#include <cstdint>

namespace qorn {

// The clamp rectangle (u min, v min, u max, v max) of one stage of a W x H texture, from the
// reference quad's inner bounds and the quads' combined outer bounds; each side that may
// reach into its gutter texel sets its snap axis in `snap_axes` (bit 0 x, bit 1 y).
std::array<float, 4> interface_clamp(const std::array<float, 4>& inner, const std::array<float, 4>& outer,
                                     std::uint32_t width, std::uint32_t height, bool gutter, std::uint32_t gutter_sides,
                                     std::uint32_t snap_selection, std::uint32_t stage, std::uint32_t& snap_axes);

// The step of an inline quad draw whose quads are all registered; leaves any other draw alone.
void apply_interface_quads(const Gpu& gpu, DrawRecord& record, std::uint32_t vertex_size);

} // namespace qorn
