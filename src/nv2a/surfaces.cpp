// Surfaces: the colour image that stands for each surface description the game draws into,
// found again, shared, grown and filled from guest memory; and the pending draw-arrays range
// that the interpreter holds back to merge.
#include "nv2a/capture.h"
#include "nv2a/gpu.h"
#include "render/colour_images.h"
#include "render/target_growth.h"
#include "runtime/memory.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

namespace qorn {

// Two keys are compatible when they name the same guest pixels: equal colour offset, equal format
// bits from bit 8 up, equal low half of the pitch and the same pixel size. The depth offset and
// depth format are ignored. Formats 0x125 and 0x114 match, as neither low digit is 3, but 0x123
// and 0x125 do not.
bool compatible_colour_images(const ColourImageKey& a, const ColourImageKey& b)
{
    return a.colour_offset == b.colour_offset && (a.surface_format >> 8) == (b.surface_format >> 8) &&
           ((a.surface_format & 0xF) == 3) == ((b.surface_format & 0xF) == 3) && (a.pitch & 0xFFFF) == (b.pitch & 0xFFFF);
}

// An entry already stored under the key is overwritten, and the returned iterator points at the
// stored entry either way.
ColourImages::iterator insert_colour_image(ColourImages& images, const ColourImageKey& key, const ColourImage& value)
{
    return images.insert_or_assign(key, value).first;
}

void nv2a_set_surface(Gpu& gpu)
{
    // Registers are indexed by method offset divided by 4, as each holds 32 bits.
    const RegisterFile& r = gpu.registers[0];
    const std::uint32_t clip_h = r[0x200 / 4], clip_v = r[0x204 / 4], format = r[0x208 / 4], pitch = r[0x20C / 4];
    const std::uint32_t colour_offset = r[0x210 / 4], depth_offset = r[0x214 / 4];
    // The upper half of each clip register is an extent and the lower half an origin, so a zero
    // upper half means an empty surface.
    if ((clip_h >> 16) == 0 || (clip_v >> 16) == 0)
        throw std::runtime_error(fmt::format(
            "Unsupported NV097 surface clip H=0x{:08X}, V=0x{:08X}, format=0x{:08X}, pitch=0x{:08X}, offset=0x{:08X}",
            clip_h, clip_v, format, pitch, colour_offset));
    const std::uint32_t colour_format = format & 0xF, depth_format = (format >> 4) & 0xF, layout = (format >> 8) & 0xF;
    if ((colour_format != 3 && colour_format != 4 && colour_format != 5 && colour_format != 8) ||
        (depth_format != 1 && depth_format != 2))
        throw std::runtime_error(
            fmt::format("Unsupported NV097 surface format=0x{:08X}, pitch=0x{:08X}, color=0x{:08X}, depth=0x{:08X}",
                        format, pitch, colour_offset, depth_offset));
    if (layout != 1 && layout != 2)
        throw std::runtime_error("Unsupported NV097 surface layout");
    std::uint32_t width, height;
    if (layout == 2) {
        // Layout 2 stores each side as a power of two, so a field of 9 gives 512.
        width = 1u << ((format >> 16) & 0xF);
        height = 1u << ((format >> 24) & 0xF);
    } else {
        // The origin is added to the extent so that the image reaches from pixel 0 to the far edge
        // of the clip.
        width = (clip_h & 0xFFFF) + (clip_h >> 16);
        height = (clip_v & 0xFFFF) + (clip_v >> 16);
    }

    const ColourImageKey key{colour_offset, depth_offset, format, pitch};
    // The last image used is tried first, and it is compared with end() before its key is read.
    auto image = gpu.cached_image;
    if (image == gpu.colour_images.end() || image->first != key)
        image = gpu.colour_images.find(key);
    if (image == gpu.colour_images.end()) {
        std::uint32_t share = new_colour_image;
        // Compatible surfaces share one target, so both must end at the larger size. The first
        // match is enough, because growth writes the same size to every compatible entry.
        for (auto other = gpu.colour_images.begin(); other != gpu.colour_images.end(); ++other) {
            if (!compatible_colour_images(other->first, key))
                continue;
            width = std::max(width, other->second.width);
            height = std::max(height, other->second.height);
            grow_colour_image(gpu, other, width, height);
            share = other->second.target;
            break;
        }
        flush_draw_queue(gpu);
        const std::uint32_t target =
            create_auxiliary_target(gpu.renderer, width, height, colour_format == 3 ? 1 : 0,
                                    depth_format == 1 ? 1 : 0, share, !gpu.capture.pending);
        image = insert_colour_image(gpu.colour_images, key, {target, width, height});
        // Forgetting the stage textures makes nv2a_decode_texture search the colour images again,
        // where the new image may now match.
        gpu.stage_textures = {};
    } else if (image->second.width < width || image->second.height < height) {
        // Images never shrink and each side grows on its own: a 640 by 480 image asked for 512 by
        // 512 becomes 640 by 512.
        flush_draw_queue(gpu);
        grow_colour_image(gpu, image, std::max(width, image->second.width), std::max(height, image->second.height));
    }
    gpu.cached_image = image;
    if (image->second.target != gpu.bound_target) {
        // Queued draws must go out while their own target is still selected.
        flush_draw_queue(gpu);
        gpu.bound_target = image->second.target;
        select_render_target(gpu.renderer, gpu.bound_target);
    }
}

void grow_colour_image(Gpu& gpu, ColourImages::iterator image, std::uint32_t width, std::uint32_t height)
{
    const ColourImageKey key = image->first;
    // The old size is read before the loop below, which overwrites this image's entry too, since a
    // key is compatible with itself.
    const std::uint32_t old_width = image->second.width, old_height = image->second.height;
    flush_draw_queue(gpu);
    grow_auxiliary_target(gpu.renderer, image->second.target, width, height);
    gpu.stage_textures = {};
    for (auto& [other, value] : gpu.colour_images) {
        if (compatible_colour_images(other, key)) {
            value.width = width;
            value.height = height;
        }
    }
    // In layout 1 the new area is filled from guest memory as two strips that do not overlap.
    // Growing 640 by 480 to 800 by 600 loads 160 by 480 at (640, 0) and 800 by 120 at (0, 480). A
    // side that did not grow gives an empty strip, which is skipped.
    if (((key.surface_format >> 8) & 0xF) == 1) {
        load_colour_image_region(gpu, key, image->second, old_width, 0, width - old_width, old_height);
        load_colour_image_region(gpu, key, image->second, 0, old_height, width, height - old_height);
    }
}

void load_colour_image_region(Gpu& gpu, const ColourImageKey& key, const ColourImage& value, std::uint32_t x,
                              std::uint32_t y, std::uint32_t width, std::uint32_t height)
{
    if (width == 0 || height == 0)
        return;
    const std::uint32_t bytes_per_pixel = (key.surface_format & 0xF) == 3 ? 2 : 4;
    const std::uint32_t pitch = key.pitch & 0xFFFF;
    if (pitch < (std::uint64_t{x} + width) * bytes_per_pixel)
        throw std::runtime_error("Color image write exceeds its guest pitch");
    const std::uint64_t start = std::uint64_t{pitch} * y + key.colour_offset + std::uint64_t{x} * bytes_per_pixel;
    // The last row counts only its own pixels, so the range ends at the last pixel read. With 4
    // bytes per pixel and a pitch of 3200, a 160 by 480 strip spans 640 + 3200 * 479 = 1533440
    // bytes.
    const std::uint64_t length = std::uint64_t{width} * bytes_per_pixel + std::uint64_t{pitch} * (height - 1);
    if (start + length > 0x100000000ull)
        throw std::runtime_error("Color image write exceeds guest address space");
    const std::uint8_t* bytes = gpu.memory.access(static_cast<std::uint32_t>(start), length);
    const std::span<const std::uint8_t> payload(bytes, length);
    draw_guest_color_image(gpu.renderer, value.target, x, y, width, height, payload, pitch);
    if (gpu.capture.current_frame)
        capture_record_surface_write(gpu, value.target, x, y, width, height, pitch, payload);
}

void flush_pending_draw(Gpu& gpu)
{
    if (gpu.pending_count == 0)
        return;
    const std::uint32_t count = gpu.pending_count;
    // The count is cleared before drawing, so a flush reached from inside nv2a_draw returns at
    // once and cannot draw the range twice.
    gpu.pending_count = 0;
    const std::uint32_t command = gpu.command_address, callsite = gpu.callsite;
    // The draw runs under the command address and callsite saved with the range; the current ones
    // return on both the normal and the throwing path.
    gpu.command_address = gpu.pending_command;
    gpu.callsite = gpu.pending_callsite;
    try {
        nv2a_draw(gpu, gpu.pending_first, count, {}, false);
    } catch (...) {
        gpu.command_address = command;
        gpu.callsite = callsite;
        throw;
    }
    gpu.command_address = command;
    gpu.callsite = callsite;
}

void flush_for_readback(Gpu& gpu)
{
    // The held range comes first, so that anything it queues is covered by the queue flush.
    flush_pending_draw(gpu);
    flush_draw_queue(gpu);
    if (gpu.statistics.presented_frames != 0)
        select_render_target(gpu.renderer, main_target);
    else if (gpu.bound_target != 0)
        copy_auxiliary_to_main(gpu.renderer);
    // With no target bound, the next nv2a_set_surface selects its target again.
    gpu.bound_target = 0;
}

} // namespace qorn
