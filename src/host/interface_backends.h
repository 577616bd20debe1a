#pragma once
// The interface library's platform backend on the program's window and its OpenGL renderer
// backend in the context of the GPU layer's device. The overlay draws into a texture of that
// device (the window's back buffer) with the layer's row order: row 0 at the top.
#include <cstdint>
#include <memory>
#include <span>

#include "host/events.h"
#include "host/gpu/device.h"
#include "host/window.h"

struct ImDrawData;

namespace qorn::host {

// False when either backend cannot start; nothing is left started then.
bool start_interface_backends(Window* window, gpu::Device& device);
void stop_interface_backends(gpu::Device& device);
void interface_backend_event(const Event& event);
void interface_backends_new_frame();
// Draws the frame's draw data into `target`; leaves no render target bound. False when the
// target cannot be drawn to.
bool render_interface(gpu::Device& device, const std::shared_ptr<gpu::Texture>& target, ImDrawData* data);

// An immutable RGBA8 texture (rows top to bottom) and the identifier the interface library
// draws it by.
struct InterfaceTexture {
    std::shared_ptr<gpu::Texture> texture;
    std::uint64_t id = 0;
};

bool create_interface_texture(gpu::Device& device, std::uint32_t width, std::uint32_t height,
                              std::span<const std::uint8_t> pixels, InterfaceTexture& out);

} // namespace qorn::host
