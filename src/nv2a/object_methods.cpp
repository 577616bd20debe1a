/*
 * Stores and acts on the data words of 2D objects. object_method finds the register file through
 * the handle bound to the subchannel, stores the word, and then lets the object's class decide
 * whether the method is accepted. Nearly all words are plain state; the size word of the blit
 * object starts a copy. That copy reads its points and operation from the blit's own registers,
 * and its format, pitches and offsets from a second object that the blit names by handle, so all
 * of these must be written before the size. The copy runs between host images, and the destination
 * image is created or grown when it does not cover the rectangle.
 */
#include "nv2a/object_methods.h"

#include "nv2a/capture.h"
#include "render/colour_images.h"
#include "runtime/memory.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

namespace qorn {
namespace {

constexpr std::uint32_t image_blit_class = 0x9F;
constexpr std::uint32_t surfaces_class = 0x62;
constexpr std::uint32_t pattern_class = 0x44;
constexpr std::uint32_t raster_operation_class = 0x43;

bool in(std::uint32_t method, std::uint32_t first, std::uint32_t last)
{
    return method >= first && method <= last;
}

// Methods at 0x300 and above that a class accepts; the pattern object checks its formats
// with errors of its own.
bool accepted(std::uint32_t object_class, std::uint32_t method, std::uint32_t value)
{
    switch (object_class) {
    case 0x12:
    case 0x72:
        return method == 0x300;
    case 0x19:
        return method == 0x300 || method == 0x304;
    case raster_operation_class:
        // The operation code is a single byte; a larger value is refused like an unknown method.
        return method == 0x300 && value < 256;
    case pattern_class:
        if (method == 0x300 && (value < 1 || value > 3))
            throw std::runtime_error("Invalid pattern color format");
        if (method == 0x304 && value != 1 && value != 2)
            throw std::runtime_error("Invalid pattern bitmap format");
        if (method == 0x308 && value > 2)
            throw std::runtime_error("Invalid pattern bitmap shape");
        if (method == 0x30C && value != 1 && value != 2)
            throw std::runtime_error("Invalid pattern type");
        return in(method, 0x300, 0x31C) || in(method, 0x400, 0x43C) || in(method, 0x500, 0x57C) ||
               in(method, 0x600, 0x67C) || in(method, 0x700, 0x7FC);
    case surfaces_class:
        // Format, pitches, source offset and destination offset. Their values are not checked here
        // but when a blit uses them.
        return in(method, 0x300, 0x30C);
    case image_blit_class:
        // Source point, destination point and size, each with x or width in the low half and y or
        // height in the high half.
        return method == 0x300 || method == 0x304 || method == 0x308;
    default:
        return false;
    }
}

// The first pitch-layout colour image at that offset and pitch whose format has that pixel
// size.
ColourImages::iterator find_linear_image(ColourImages& images, std::uint32_t offset, std::uint32_t pitch,
                                         bool sixteen_bit)
{
    return std::find_if(images.begin(), images.end(), [&](const auto& image) {
        const ColourImageKey& key = image.first;
        // Bits 8 to 11 of the format are the layout, 1 for pitch. Only the low half of the pitch
        // word is compared, so an image matches whatever its depth pitch is. Colour format 3 is
        // the one that counts as two bytes per pixel.
        return key.colour_offset == offset && ((key.surface_format >> 8) & 0xF) == 1 && (key.pitch & 0xFFFF) == pitch &&
               ((key.surface_format & 0xF) == 3) == sixteen_bit;
    });
}

void image_blit(Gpu& gpu, const RegisterFile& blit, std::uint32_t size)
{
    const std::uint32_t surfaces_handle = blit[0x19C / 4];
    auto surfaces_class_of = gpu.object_classes.find(surfaces_handle);
    // Looked up with find so that an unknown handle adds no entry. Once this passes, the
    // operator[] below finds an existing file, because create_nv2a_interpreter adds class and
    // registers together.
    if (surfaces_class_of == gpu.object_classes.end() || surfaces_class_of->second != surfaces_class)
        throw std::runtime_error("Image blit has no bound linear surface object");
    if (blit[0x2FC / 4] != 3)
        throw std::runtime_error("Image blit operation is not source copy");
    const RegisterFile& surfaces = gpu.object_registers[surfaces_handle];
    const std::uint32_t format = surfaces[0x300 / 4];
    std::uint32_t bytes_per_pixel = 0;
    if (format == 6 || format == 7 || format == 10)
        bytes_per_pixel = 4;
    else if (format == 4)
        bytes_per_pixel = 2;
    else
        throw std::runtime_error(fmt::format("Unsupported image-blit color format 0x{:X}", format));
    // A size word of 0x00F00140 means 320 x 240. An empty rectangle ends here, before its pitches
    // or images are looked at.
    const std::uint32_t width = size & 0xFFFF, height = size >> 16;
    if (width == 0 || height == 0)
        return;

    const std::uint32_t source_pitch = surfaces[0x304 / 4] & 0xFFFF;
    const std::uint32_t destination_pitch = surfaces[0x304 / 4] >> 16;
    const std::uint32_t source_x = blit[0x300 / 4] & 0xFFFF, source_y = blit[0x300 / 4] >> 16;
    const std::uint32_t destination_x = blit[0x304 / 4] & 0xFFFF, destination_y = blit[0x304 / 4] >> 16;
    // Each pitch must hold whole pixels and the rectangle must stay inside one row: a pitch of
    // 2560 at 4 bytes gives 640 pixels, so x 600 with width 41 is refused. The coordinates are
    // 16-bit halves, so these sums cannot wrap.
    if (source_pitch == 0 || destination_pitch == 0 || source_pitch % bytes_per_pixel != 0 ||
        destination_pitch % bytes_per_pixel != 0 || source_x + width > source_pitch / bytes_per_pixel ||
        destination_x + width > destination_pitch / bytes_per_pixel || source_y + height > 4096 ||
        destination_y + height > 4096)
        throw std::runtime_error("Image blit rectangle exceeds its linear surfaces");
    const std::uint32_t source_offset = surfaces[0x308 / 4] & 0x7FFFFFF;
    const std::uint32_t destination_offset = surfaces[0x30C / 4] & 0x7FFFFFF;
    // The span runs from the surface's start to the rectangle's last byte, not to the end of its
    // last row. With pitch 2560, 4 bytes per pixel and a 320 x 480 rectangle at the origin it is
    // 479 x 2560 + 1280 = 1227520 bytes.
    gpu.memory.access(source_offset,
                      std::uint64_t{source_y + height - 1} * source_pitch + bytes_per_pixel * (source_x + width));
    gpu.memory.access(destination_offset, std::uint64_t{destination_y + height - 1} * destination_pitch +
                                              bytes_per_pixel * (destination_x + width));

    const bool sixteen_bit = bytes_per_pixel == 2;
    // The source has to exist already and cover the rectangle; unlike the destination it is never
    // built here.
    auto source = find_linear_image(gpu.colour_images, source_offset, source_pitch, sixteen_bit);
    if (source == gpu.colour_images.end() || source->second.width < source_x + width ||
        source->second.height < source_y + height)
        throw std::runtime_error("Image blit source is not a resident native color image");
    auto destination = find_linear_image(gpu.colour_images, destination_offset, destination_pitch, sixteen_bit);
    // Queued draws may still render to the source or use the destination, so they go out before
    // the copy.
    flush_draw_queue(gpu);
    const std::uint32_t right = destination_x + width, bottom = destination_y + height;
    if (destination == gpu.colour_images.end()) {
        const std::uint32_t target = create_auxiliary_target(gpu.renderer, right, bottom, sixteen_bit ? 1 : 0, 2,
                                                             new_colour_image, !gpu.capture.pending);
        // A key that find_linear_image will match for the next blit to this surface: layout 1,
        // colour format 3 or 8, and the colour pitch in the low half. The zero high half means no
        // depth pitch.
        const ColourImageKey key{destination_offset, 0, sixteen_bit ? 0x103u : 0x108u, destination_pitch};
        destination = insert_colour_image(gpu.colour_images, key, {target, right, bottom});
        gpu.stage_textures = {};
        // The new image reaches from the surface's origin to the rectangle's far corner. Loading
        // all of it from guest memory gives the part outside the rectangle its contents.
        load_colour_image_region(gpu, key, destination->second, 0, 0, right, bottom);
    } else if (destination->second.width < right || destination->second.height < bottom) {
        // The larger value is taken for each side, so neither shrinks: a 640 x 480 image that
        // needs 320 x 600 becomes 640 x 600.
        grow_colour_image(gpu, destination, std::max(destination->second.width, right),
                          std::max(destination->second.height, bottom));
    }
    copy_image(gpu.renderer, destination->second.target, source->second.target, source_x, source_y, destination_x,
               destination_y, width, height);
    if (gpu.capture.current_frame)
        capture_record_blit(gpu, source->second.target, destination->second.target, source_x, source_y,
                            destination_x, destination_y, width, height);
    ++gpu.statistics.blits;
}

} // namespace

void object_method(Gpu& gpu, std::uint32_t subchannel, std::uint32_t method, std::uint32_t value)
{
    const std::uint32_t handle = gpu.subchannel_handles[subchannel];
    auto file = gpu.object_registers.find(handle);
    if (file == gpu.object_registers.end())
        throw std::out_of_range("invalid map<K, T> key");
    // Stored before any check, so a word that is refused below still stays in the register file.
    file->second[method / 4] = value;
    // Sends out the queued draws, as the same method does on the 3D class.
    if (method == 0x110)
        return flush_draw_queue(gpu);
    if (method == 0x104)
        throw std::runtime_error("Native 2D object notification is not bound");
    // Low methods are state only and are not checked by class. The blit's surface handle at 0x19C
    // and its operation at 0x2FC arrive this way.
    if (method < 0x300)
        return;
    const std::uint32_t object_class = gpu.subchannel_classes[subchannel];
    if (!accepted(object_class, method, value))
        throw std::runtime_error(fmt::format("Unimplemented graphics class 0x{:X}, handle 0x{:X}, method 0x{:X}, value 0x{:X}",
                                             object_class, handle, method, value));
    if (object_class == image_blit_class && method == 0x308)
        image_blit(gpu, file->second, value);
}

} // namespace qorn
