#pragma once
// The texels of an RGBA8 texture of the GPU layer, read back through a staging copy, rows top
// to bottom.
#include "host/gpu/device.h"
#include "render/image.h"

namespace qorn::test {

RgbaImage read_texture(host::gpu::Device& device, host::gpu::Texture& texture);

} // namespace qorn::test
