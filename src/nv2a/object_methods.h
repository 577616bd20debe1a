#pragma once
// The 2D objects the game's library binds besides the 3D class: their registers, the methods
// each class accepts, and the image blit between resident colour images.
#include "nv2a/gpu.h"

#include <cstdint>

namespace qorn {

// A data word for the object bound to a subchannel that does not hold the 3D class, after the
// subchannel's own register file has taken it.
void object_method(Gpu& gpu, std::uint32_t subchannel, std::uint32_t method, std::uint32_t value);

} // namespace qorn
