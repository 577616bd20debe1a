#pragma once
// Two operations on the renderer that only the tool's checks need: the problems its debug
// queue holds, and the interface-art upscaling it would otherwise spread over later frames,
// finished at once.
#include "render/renderer.h"

#include <string>
#include <vector>

namespace qorn::graphics_checks {

// The descriptions of every stored message of severity corruption, error or warning, in the
// queue's order; the queue keeps them. Without a debug queue: none. A failing read raises
// "Debug message size failed: 0x{:08X}" or "Debug message failed: 0x{:08X}".
std::vector<std::string> debug_messages(const Renderer& renderer);

// Runs every queued upscaling job to its end, binds the results and writes the cache files
// they are due, waiting for the GPU. Between frames only: "Finish HUD upscaling between
// frames" otherwise.
void finish_hud_upscaling(Renderer& renderer);

} // namespace qorn::graphics_checks
