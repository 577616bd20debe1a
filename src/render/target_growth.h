#pragma once
// Auxiliary targets that follow the guest surfaces they stand for: a target grows (with every
// target sharing its colour image) when the game uses its surface at a larger size, keeping
// what was drawn in the top-left corner, and is released when the game abandons the surface.
#include "render/renderer.h"

namespace qorn {

// The main target (index 0) is neither grown nor released; both are refused during a frame.
void release_auxiliary_target(Renderer& renderer, std::uint32_t index);
void grow_auxiliary_target(Renderer& renderer, std::uint32_t index, std::uint32_t width, std::uint32_t height);

} // namespace qorn
