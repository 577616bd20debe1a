#pragma once
// The enhancement passes and presentation records that the renderer owns. Each pass is built
// in its own file; the renderer only holds them and calls the operations declared there.
#include "host/gpu/device.h"
#include "render/fxaa.h"
#include "render/hud/cache.h"
#include "render/hud/upscaler.h"
#include "render/movie_upscaler.h"

namespace qorn {

struct Renderer;

// (Re)creates the completed presentation image for the current main target.
void create_presentation_image(Renderer& renderer);

} // namespace qorn
