// Texture stages of a draw resolved to renderer textures: the stage's last texture, a colour
// image the game rendered and now samples, an earlier upload of the same guest texture, or a
// new upload of the checked guest payload.
#include "nv2a/capture.h"
#include "nv2a/gpu.h"
#include "render/texture_upload.h"
#include "runtime/memory.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

namespace qorn {
namespace {

// Largest accepted payload, 64 MiB, counted over all mip levels and cube faces together.
constexpr std::uint64_t payload_limit = 0x4000000;

// Linear formats take their size and pitch from registers of their own and need coordinates scaled
// by that size; the others have power-of-two sides held in the format word.
bool linear_texture_format(std::uint32_t colour_format)
{
    return colour_format == 0x11 || colour_format == 0x12 || colour_format == 0x1E;
}

// Bytes per texel, or per 4 x 4 block with `block` set; 0 for a linear format.
std::uint32_t texel_bytes(std::uint32_t colour_format, bool& block)
{
    block = false;
    switch (colour_format) {
    case 0x04:
    case 0x05:
    case 0x1A:
        return 2;
    case 0x06:
    case 0x07:
        return 4;
    case 0x0C:
        block = true;
        return 8;
    case 0x0E:
    case 0x0F:
        block = true;
        return 16;
    case 0x11:
    case 0x12:
    case 0x1E:
        // A linear row is measured by its pitch, so there is no texel size to give.
        return 0;
    default:
        throw std::runtime_error(fmt::format("Unsupported NV097 texture format 0x{:02X}", colour_format));
    }
}

// The first colour image the texture can sample instead of an upload.
ColourImages::iterator find_rendered_texture(Gpu& gpu, std::uint32_t address, std::uint32_t colour_format,
                                             std::uint32_t width, std::uint32_t height, std::uint32_t pitch)
{
    // The search only reads; the caller grows the image it gets back when the sizes differ.
    const bool linear = linear_texture_format(colour_format);
    return std::find_if(gpu.colour_images.begin(), gpu.colour_images.end(), [&](const auto& image) {
        const ColourImageKey& key = image.first;
        const ColourImage& value = image.second;
        if (key.colour_offset != address)
            return false;
        // A 16-bit image can stand for formats 0x05 and 0x11, any other image for the 32-bit
        // formats 0x06, 0x07, 0x12 and 0x1E.
        const bool sixteen_bit = (key.surface_format & 0xF) == 3;
        const bool format_matches = sixteen_bit ? colour_format == 0x05 || colour_format == 0x11
                                                : colour_format == 0x06 || colour_format == 0x07 ||
                                                      colour_format == 0x12 || colour_format == 0x1E;
        // Surface layout 1 must pair with a linear texture and any other layout with a non-linear
        // one, or the texels would be in a different order.
        if (!format_matches || (((key.surface_format >> 8) & 0xF) == 1) != linear)
            return false;
        // A linear texture may be larger than the image, as the caller can grow it, but not
        // smaller on either side. For a 640 by 480 image, 640 by 512 matches and 512 by 480 does
        // not. Non-linear textures need the exact size.
        const bool same = value.width == width && value.height == height;
        if (!same && !(linear && value.width <= width && value.height <= height))
            return false;
        return !linear || (key.pitch & 0xFFFF) == pitch;
    });
}

} // namespace

// Sums the bytes of each mip level, then allows for six faces. Format 0x0C at 8 by 8 with two
// levels takes 8 * 2 * 2 = 32 bytes and then 8, so 40 in all; as a cube, each face is padded to
// 128 and the total is 768.
std::uint64_t texture_payload_size(std::uint32_t colour_format, std::uint32_t width, std::uint32_t height,
                                   std::uint32_t depth, std::uint32_t mip_count, bool cube, std::uint32_t pitch)
{
    bool block = false;
    const std::uint32_t bytes = texel_bytes(colour_format, block);
    std::uint64_t total = 0;
    for (std::uint32_t level = 0; level < mip_count; ++level) {
        // Each side stops at 1, since the shift would otherwise reach zero on small levels and
        // drop them from the total.
        const std::uint64_t w = std::max(1u, width >> level), h = std::max(1u, height >> level),
                            d = std::max(1u, depth >> level);
        if (linear_texture_format(colour_format))
            total += std::uint64_t{pitch} * h * d;
        else if (block)
            total += bytes * d * ((h + 3) / 4) * ((w + 3) / 4);
        else
            total += bytes * w * h * d;
    }
    if (cube)
        total = (total + 127) / 128 * 128 * 6;
    return total;
}

// Resolves one stage in order of cost and returns the renderer texture. Each successful path
// leaves the stage entry matching the registers, and linear textures also write their scale into
// the view.
std::int32_t nv2a_decode_texture(Gpu& gpu, std::uint32_t stage, DrawView& view)
{
    const RegisterFile& r = gpu.registers[0];
    // Each stage has its own block of registers, 64 bytes after the one before.
    const std::uint32_t base = 64 * stage;
    const std::uint32_t format = r[(0x1B04 + base) / 4];
    const TextureKey key{r[(0x1B00 + base) / 4] & 0x0FFFFFFF, format, r[(0x1B1C + base) / 4],
                         r[(0x1B10 + base) / 4] >> 16, r[(0x1B20 + base) / 4]};
    StageTexture& cached = gpu.stage_textures[stage];
    // While a frame is captured this shortcut is not taken, so that uploaded textures reach the
    // capture step further down. An all-zero scale marks a texture that needs none, and the view
    // is then left alone.
    if (!gpu.capture.current_frame && cached.texture != 0 && cached.key == key) {
        if (cached.scale != std::array<float, 4>{})
            view.uv_scales[stage] = cached.scale;
        return static_cast<std::int32_t>(cached.texture);
    }

    const bool cube = (format & 4) != 0;
    // As an example, format word 0x08810629 gives colour format 0x06, one mip level, 256 by 256,
    // depth 1 and no cube.
    const std::uint32_t colour_format = (format >> 8) & 0xFF;
    const std::uint32_t mip_count = (format >> 16) & 0xF;
    const bool linear = linear_texture_format(colour_format);
    const std::uint32_t width = linear ? key.rectangle >> 16 : 1u << ((format >> 20) & 0xF);
    const std::uint32_t height = linear ? key.rectangle & 0xFFFF : 1u << ((format >> 24) & 0xF);
    const std::uint32_t depth = ((format >> 4) & 0xF) == 3 ? 1u << ((format >> 28) & 0xF) : 1;
    // Zero sides are refused here, so the divisions that make the scale below are never by zero.
    if (mip_count < 1 || width < 1 || width > 4096 || height < 1 || height > 4096 || depth > 2048)
        throw std::runtime_error("Invalid NV097 texture dimensions");
    const std::array<float, 4> linear_scale = {1.0f / static_cast<float>(width), 1.0f / static_cast<float>(height),
                                               1.0f / static_cast<float>(depth), 1.0f};

    // A colour image is a single flat level, so it can only stand for a texture with one mip
    // level, no cube faces and depth 1.
    if (mip_count == 1 && !cube && depth == 1 && !gpu.colour_images.empty()) {
        auto image = find_rendered_texture(gpu, key.address, colour_format, width, height, key.pitch);
        if (image != gpu.colour_images.end()) {
            if (image->second.width != width || image->second.height != height)
                grow_colour_image(gpu, image, width, height);
            const std::uint32_t target = image->second.target;
            // The entry is written after any growth, because grow_colour_image clears the entries
            // of all stages.
            StageTexture& entry = gpu.stage_textures[stage];
            entry = {key, {}, target};
            if (linear) {
                entry.scale = {1.0f / static_cast<float>(width), 1.0f / static_cast<float>(height), 1, 1};
                view.uv_scales[stage] = entry.scale;
            }
            return static_cast<std::int32_t>(target);
        }
    }

    const std::uint64_t size = texture_payload_size(colour_format, width, height, depth, mip_count, cube, key.pitch);
    if (size == 0 || size > payload_limit)
        throw std::runtime_error("NV097 texture payload exceeds its bound");
    // An earlier upload is found by its register values alone; a new one is made only when no
    // entry has the key.
    auto found = gpu.textures.find(key);
    if (found == gpu.textures.end()) {
        // Only linear textures can be movies, and an unset movie test counts as no.
        const bool movie = linear && gpu.movie_test && gpu.movie_test(key.address);
        TextureUpload upload;
        upload.width = width;
        upload.height = height;
        upload.format = colour_format;
        upload.payload = gpu.memory.access(key.address, size);
        upload.payload_size = size;
        upload.mip_count = mip_count;
        upload.pitch = linear ? static_cast<std::int32_t>(key.pitch) : 0;
        upload.cube = cube ? 1 : 0;
        upload.depth = depth;
        upload.movie = movie ? 1 : 0;
        const std::uint32_t texture = upload_texture(gpu.renderer, upload, !gpu.capture.pending);
        found = gpu.textures.emplace(key, TextureEntry{texture, static_cast<std::uint32_t>(size), movie, false}).first;
        ++gpu.statistics.texture_uploads;
        if (!movie && gpu.interface_addresses.count(key.address))
            mark_interface_texture(gpu, key, found->second);
    }
    const TextureEntry& entry = found->second;
    // The insertion succeeds once per texture, so a texture sampled by many draws is recorded only
    // the first time.
    if (gpu.capture.current_frame && gpu.capture.textures.insert(entry.texture).second) {
        CapturedTexture captured{entry.texture, key.address, width, height, depth, colour_format, mip_count,
                                 linear ? key.pitch : 0, cube, entry.size, entry.movie, entry.interface_art, {}};
        // If the guest range gives no pointer, the texture is still recorded, with an empty
        // payload.
        if (const std::uint8_t* payload = gpu.memory.try_access(key.address, entry.size))
            captured.payload = {payload, entry.size};
        capture_record_texture(gpu, captured);
    }
    StageTexture& stage_entry = gpu.stage_textures[stage];
    // The empty scale also clears one left by an earlier linear texture in this stage.
    stage_entry = {key, {}, entry.texture};
    if (linear) {
        stage_entry.scale = linear_scale;
        view.uv_scales[stage] = linear_scale;
    }
    return static_cast<std::int32_t>(entry.texture);
}

} // namespace qorn
