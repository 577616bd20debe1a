#include "overlay/settings_overlay.h"
#include "render/renderer.h"

namespace qorn {

OverlayRenderer overlay_renderer(Renderer& renderer)
{
    OverlayRenderer view;
    view.device = &renderer_device(renderer);
    // Asked each frame: the swap chain may be made or remade after the overlay.
    view.window_target = [&renderer]() -> std::shared_ptr<host::gpu::Texture> {
        std::shared_ptr<host::gpu::Texture> back;
        if (renderer.swap_chain == nullptr || host::gpu::failed(renderer.swap_chain->buffer(0, back)))
            return nullptr;
        return back;
    };
    view.supports_msaa = [&renderer](std::uint32_t samples) { return msaa_level_available(renderer, samples); };
    return view;
}

} // namespace qorn
