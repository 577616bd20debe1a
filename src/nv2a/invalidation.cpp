// Guest memory that the game is about to overwrite, or frees: every texture and colour image
// made from it is dropped, so that its next use rebuilds it from guest memory.
#include "diagnostics/frame_capture.h"
#include "nv2a/capture.h"
#include "nv2a/gpu.h"
#include "render/target_growth.h"

#include <stdexcept>

namespace qorn {
namespace {

constexpr std::uint64_t physical_span = 0x10000000;

struct GuestRange {
    std::uint64_t start = 0, end = 0;
};

bool overlaps(const GuestRange& a, std::uint64_t start, std::uint64_t size)
{
    return size != 0 && start < a.end && a.start < start + size;
}

bool image_overlaps(const GuestRange& range, const ColourImageKey& key, const ColourImage& value)
{
    const bool swizzled = ((key.surface_format >> 8) & 0xF) == 2;
    const std::uint64_t colour_pixel = (key.surface_format & 0xF) == 3 ? 2 : 4;
    const std::uint64_t colour_bytes = swizzled ? std::uint64_t{value.width} * colour_pixel * value.height
                                                : std::uint64_t{value.height} * (key.pitch & 0xFFFF);
    // The image blit's own images have no depth pitch, so no depth memory.
    const std::uint64_t depth_pitch =
        swizzled ? std::uint64_t{value.width} * (((key.surface_format >> 4) & 0xF) == 1 ? 2 : 4) : key.pitch >> 16;
    return overlaps(range, key.colour_offset, colour_bytes) ||
           overlaps(range, key.depth_offset, std::uint64_t{value.height} * depth_pitch);
}

} // namespace

void invalidate_guest_range(Gpu& gpu, std::uint32_t address, std::uint32_t length)
{
    if (length == 0)
        return;
    address &= 0x0FFFFFFF;
    const GuestRange range{address, std::uint64_t{address} + length};
    if (range.end > physical_span)
        throw std::runtime_error("Graphics invalidation wraps guest physical memory");
    gpu.interface_addresses.erase(gpu.interface_addresses.lower_bound(address),
                                  gpu.interface_addresses.lower_bound(static_cast<std::uint32_t>(range.end)));

    // Draws already made may still read the memory (a pending array range reads its vertices
    // when it is queued): they go to the renderer before the game changes or frees it.
    flush_pending_draw(gpu);
    flush_draw_queue(gpu);
    gpu.stage_textures = {};
    for (auto it = gpu.textures.begin(); it != gpu.textures.end();) {
        if (!overlaps(range, it->first.address, it->second.size)) {
            ++it;
            continue;
        }
        if (gpu.capture.current_frame)
            capture_record_release(gpu, it->second.texture);
        release_texture(gpu.renderer, it->second.texture);
        it = gpu.textures.erase(it);
        ++gpu.statistics.texture_evictions;
    }
    gpu.cached_image = gpu.colour_images.end();
    for (auto it = gpu.colour_images.begin(); it != gpu.colour_images.end();) {
        if (!image_overlaps(range, it->first, it->second)) {
            ++it;
            continue;
        }
        const std::uint32_t target = it->second.target;
        if (gpu.capture.current_frame) {
            // Its last image goes into the capture first; a failure ends the capture, not the
            // eviction.
            try {
                write_surface_record(gpu, it->first, it->second);
            } catch (const std::exception& failure) {
                capture_frame_error(gpu, failure.what());
            }
            if (gpu.capture.current_frame)
                capture_record_release(gpu, target);
        }
        if (target == gpu.bound_target)
            gpu.bound_target = 0;
        release_auxiliary_target(gpu.renderer, target);
        it = gpu.colour_images.erase(it);
        ++gpu.statistics.target_evictions;
    }
}

} // namespace qorn
