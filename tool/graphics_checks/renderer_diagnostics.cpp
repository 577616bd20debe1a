/*
 * Collects the problems held in the renderer's debug queue and forces outstanding HUD upscaling to
 * completion, so a check sees a settled state.
 */
#include "graphics_checks/renderer_diagnostics.h"

#include "render/hud/cache.h"
#include "render/hud/upscaler.h"

#include <stdexcept>

namespace qorn::graphics_checks {

std::vector<std::string> debug_messages(const Renderer& renderer)
{
    std::vector<std::string> messages;
    const gpu::DebugQueue* queue = renderer.debug_queue;
    if (!queue)
        return messages;
    for (std::size_t i = 0; i < queue->allowed_count(); ++i) {
        std::size_t size = 0;
        check_result(queue->message_size(i, size), "Debug message size");
        gpu::DebugMessage message;
        check_result(queue->message(i, message), "Debug message");
        // Lower values are more severe, so this keeps warnings and everything worse.
        if (message.severity <= gpu::MessageSeverity::warning)
            messages.push_back(std::move(message.description));
    }
    return messages;
}

void finish_hud_upscaling(Renderer& renderer)
{
    if (renderer.in_submission)
        throw std::runtime_error("Finish HUD upscaling between frames");
    if (renderer.hud_upscaler) {
        unbind_pixel_resources(renderer);
        std::vector<HudResult> results = run_hud_upscaling(*renderer.hud_upscaler, true, 0);
        apply_hud_results(renderer, results);
    }
    // Runs after the results are applied, so writes they queue are flushed too, and also without
    // an upscaler, as writes may still be pending.
    if (!renderer.pending_hud_writes.empty())
        flush_hud_writes(renderer, true);
}

} // namespace qorn::graphics_checks
