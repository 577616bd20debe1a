#pragma once
// What every object of one GPU device shares: the GL context it was made in, the debug
// queue, the creation fault plan and the serial numbers that identify objects. Only files of
// the GPU layer include this header.
#include "host/gpu/debug.h"
#include "host/gpu/gl.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qorn::host::gpu {

class DeviceCore {
public:
    DeviceCore(GlContextHandle context, bool debug);
    ~DeviceCore();
    DeviceCore(const DeviceCore&) = delete;
    DeviceCore& operator=(const DeviceCore&) = delete;

    const GlFunctions& gl() const { return context_->gl(); }
    const GlContextHandle& context() const { return context_; }
    std::uint64_t next_serial() { return ++serial_; }
    DebugQueue* debug_queue() { return debug_ ? &queue_ : nullptr; }
    // Stores a message of the layer's own checks; only a debug device keeps messages.
    void report(MessageSeverity severity, std::string description);
    CreationFaults& faults() { return faults_; }

private:
    GlContextHandle context_;
    bool debug_ = false;
    DebugQueue queue_;
    CreationFaults faults_;
    std::uint64_t serial_ = 0;
};

} // namespace qorn::host::gpu

namespace qorn::host::gpu {

class Texture;
class Buffer;
struct Box;

// A region of one subresource of a texture, in texels.
struct TextureRegion {
    std::uint32_t mip = 0, layer = 0;
    std::uint32_t x = 0, y = 0, z = 0;
    std::uint32_t width = 0, height = 0, depth = 1;
};

// The region a box (or the whole subresource, for a null box) selects; false when the box
// leaves the subresource or is empty.
bool texture_region(const Texture& texture, std::uint32_t subresource, const Box* box, TextureRegion& out);
// Writes client data (rows of row_pitch bytes, slices of depth_pitch bytes, in the
// original byte layout) into a host texture.
void upload_texture_region(const Texture& texture, const TextureRegion& region, const void* data,
                           std::uint32_t row_pitch, std::uint32_t depth_pitch);
// The texel layout of depth-stencil data differs between the host (depth in the high bits)
// and the original (depth in the low 24 bits, stencil in the high byte).
void depth_stencil_to_host(std::uint32_t* texels, std::size_t count);
void depth_stencil_from_host(std::uint32_t* texels, std::size_t count);
// The host target a texture is stored under.
std::uint32_t texture_target(const Texture& texture);

} // namespace qorn::host::gpu
