/*
 * Turns a guest texture payload into a GPU resource and registers it in the texture table.
 * upload_texture checks the description, then walks the payload face by face and level by level,
 * collecting one initial-data record per subresource and unswizzling where the format needs it.
 * Only when the walk has consumed the payload exactly does it create a resource: an upscaled movie
 * image for eligible movie frames, otherwise an immutable 2D, cube or volume texture. Swizzling
 * rests on one set of bit masks, shared by the bulk copy and the single-texel lookup.
 */
#include "render/texture_upload.h"

#include "recording/performance_recorder.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace qorn {
namespace {

constexpr std::uint64_t payload_limit = 67108864;
constexpr std::uint64_t texture_memory_limit = 268435456;

struct FormatInfo {
    std::uint32_t code;
    bool swizzled;
    std::uint32_t texel_bytes; // payload bytes per texel, or per 4 x 4 block
    bool block;
    gpu::Format resource;
};

// The texel size is that of the payload, which for 0x1A is 2 bytes although its resource format
// holds 4; unswizzle makes up the difference. A further format with alpha also needs a case in
// has_transparency, whose default reports none.
constexpr FormatInfo formats[] = {
    {0x04, true, 2, false, gpu::Format::b4g4r4a4_unorm},  {0x05, true, 2, false, gpu::Format::b5g6r5_unorm},
    {0x06, true, 4, false, gpu::Format::b8g8r8a8_unorm},  {0x07, true, 4, false, gpu::Format::b8g8r8x8_unorm},
    {0x0C, false, 8, true, gpu::Format::bc1_unorm},       {0x0E, false, 16, true, gpu::Format::bc2_unorm},
    {0x0F, false, 16, true, gpu::Format::bc3_unorm},      {0x11, false, 2, false, gpu::Format::b5g6r5_unorm},
    {0x12, false, 4, false, gpu::Format::b8g8r8a8_unorm}, {0x1A, true, 2, false, gpu::Format::b8g8r8a8_unorm},
    {0x1E, false, 4, false, gpu::Format::b8g8r8x8_unorm},
};

const FormatInfo* find_format(std::uint32_t code)
{
    for (const FormatInfo& info : formats)
        if (info.code == code)
            return &info;
    return nullptr;
}

bool power_of_two(std::uint32_t value)
{
    return value != 0 && (value & (value - 1)) == 0;
}

std::uint16_t u16(const std::uint8_t* at)
{
    return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

// Whether the base level holds a texel whose alpha is not full.
bool has_transparency(std::uint32_t code, const std::uint8_t* level, std::uint64_t size)
{
    switch (code) {
    case 0x04:
        // The high nibble of the second byte is alpha, so 0xF0 is the smallest value with full
        // alpha; 0xEF has alpha 14 and counts as transparent.
        for (std::uint64_t at = 0; at + 2 <= size; at += 2)
            if (level[at + 1] < 0xF0)
                return true;
        return false;
    case 0x06:
    case 0x12:
        for (std::uint64_t at = 0; at + 4 <= size; at += 4)
            if (level[at + 3] != 255)
                return true;
        return false;
    case 0x1A:
        for (std::uint64_t at = 0; at + 2 <= size; at += 2)
            if (level[at + 1] != 255)
                return true;
        return false;
    case 0x0C:
        for (std::uint64_t at = 0; at + 8 <= size; at += 8) {
            // BC1 has transparent texels only in blocks whose first endpoint is not greater than
            // the second, and there only under index 3. With endpoints 0x1000 and 0x2000, indices
            // of 0xC0000000 put index 3 at texel 15 and the block counts; with the endpoints
            // swapped it is skipped.
            if (u16(level + at) > u16(level + at + 2))
                continue;
            std::uint32_t indices = level[at + 4] | (level[at + 5] << 8) | (level[at + 6] << 16) |
                                    (static_cast<std::uint32_t>(level[at + 7]) << 24);
            for (int texel = 0; texel < 16; ++texel)
                if (((indices >> (2 * texel)) & 3) == 3)
                    return true;
        }
        return false;
    case 0x0E:
        for (std::uint64_t at = 0; at + 16 <= size; at += 16)
            for (int i = 0; i < 8; ++i)
                if (level[at + i] != 255)
                    return true;
        return false;
    case 0x0F:
        for (std::uint64_t at = 0; at + 16 <= size; at += 16) {
            std::uint32_t a0 = level[at], a1 = level[at + 1];
            std::uint32_t palette[8] = {a0, a1};
            // Completes the BC3 alpha palette that the 3-bit indices select from. For endpoints
            // 255 and 0, entry 2 is (6 * 255 + 0) / 7 = 218. For 255 and 255 the second form
            // applies, where entries 0 to 5 and 7 are 255, so a texel is transparent only through
            // index 6.
            if (a0 > a1) {
                for (std::uint32_t n = 1; n <= 6; ++n)
                    palette[1 + n] = ((7 - n) * a0 + n * a1) / 7;
            } else {
                for (std::uint32_t n = 1; n <= 4; ++n)
                    palette[1 + n] = ((5 - n) * a0 + n * a1) / 5;
                palette[6] = 0;
                palette[7] = 255;
            }
            std::uint64_t bits = 0;
            for (int i = 0; i < 6; ++i)
                bits |= std::uint64_t{level[at + 2 + i]} << (8 * i);
            for (int texel = 0; texel < 16; ++texel)
                if (palette[(bits >> (3 * texel)) & 7] != 255)
                    return true;
        }
        return false;
    default:
        return false;
    }
}

struct SwizzleMasks {
    std::uint32_t x = 0, y = 0, z = 0;
};

// Deals address bits to x, y and z in turn, from the lowest up, skipping an axis once its size is
// used up. For 8 x 2 x 1, bit 0 goes to x, bit 1 to y, and bits 2 and 3 to x, giving x = 13, y = 2
// and z = 0. The masks never overlap, and an axis of size 1 gets an empty mask. Sizes must be
// powers of two for the masks to cover the level without gaps.
SwizzleMasks swizzle_masks(std::uint32_t width, std::uint32_t height, std::uint32_t depth)
{
    SwizzleMasks masks;
    std::uint32_t largest = std::max({width, height, depth});
    std::uint32_t next = 0;
    for (std::uint32_t b = 0; (1u << b) < largest; ++b) {
        if ((1u << b) < width)
            masks.x |= 1u << next++;
        if ((1u << b) < height)
            masks.y |= 1u << next++;
        if ((1u << b) < depth)
            masks.z |= 1u << next++;
    }
    return masks;
}

// A packed row-major copy of one swizzled level; luminance texels become BGRA on the way.
std::vector<std::uint8_t> unswizzle(const std::uint8_t* level, std::uint32_t width, std::uint32_t height,
                                    std::uint32_t depth, std::uint32_t texel_bytes, bool luminance)
{
    const std::uint32_t out_bytes = luminance ? 4 : texel_bytes;
    std::vector<std::uint8_t> out(std::size_t{width} * height * depth * out_bytes);
    SwizzleMasks masks = swizzle_masks(width, height, depth);
    std::uint8_t* to = out.data();
    std::uint32_t oz = 0;
    for (std::uint32_t z = 0; z < depth; ++z) {
        std::uint32_t oy = 0;
        for (std::uint32_t y = 0; y < height; ++y) {
            std::uint32_t ox = 0;
            for (std::uint32_t x = 0; x < width; ++x) {
                const std::uint8_t* from = level + std::size_t{ox | oy | oz} * texel_bytes;
                if (luminance) {
                    to[0] = to[1] = to[2] = from[0];
                    to[3] = from[1];
                } else {
                    std::memcpy(to, from, texel_bytes);
                }
                to += out_bytes;
                // Subtracting the mask and masking again steps to the next coordinate within its
                // scattered bits. With the mask 13, ox runs 0, 1, 4, 5, 8, 9, 12, 13 and returns
                // to 0. A mask of 0 keeps the offset at 0.
                ox = (ox - masks.x) & masks.x;
            }
            oy = (oy - masks.y) & masks.y;
        }
        oz = (oz - masks.z) & masks.z;
    }
    return out;
}

std::uint32_t floor_log2(std::uint32_t value)
{
    return 31 - static_cast<std::uint32_t>(std::countl_zero(value));
}

// Upscales one frame into a target scale times as wide and high, and registers that target as a 2D
// texture. Memory is checked against the enlarged size: a 640 x 480 frame at scale 2 takes 1280 x
// 960 x 4 = 4915200 bytes, whatever its payload size.
std::uint32_t upload_movie_frame(Renderer& renderer, const TextureUpload& upload, std::uint32_t row_pitch,
                                 const FormatInfo& info, bool reuse)
{
    const std::uint32_t s = renderer.scale;
    const std::uint32_t width = upload.width * s, height = upload.height * s;
    const std::uint64_t bytes = std::uint64_t{width} * height * 4;
    if (bytes > texture_memory_limit - std::min(texture_memory_limit, renderer.texture_bytes))
        throw std::runtime_error("Texture resources exceed 256 MiB");
    if (!renderer.movie_upscaler)
        renderer.movie_upscaler =
            create_movie_upscaler(*renderer.device, *renderer.context, renderer.status.shader_compilations);
    MovieImage image;
    // The spare is the last movie image released, so a film that releases each frame before
    // uploading the next keeps using one target. A spare of another size is given up once the new
    // target exists.
    if (renderer.spare_movie_engaged && renderer.spare_movie.width == width && renderer.spare_movie.height == height) {
        image = std::move(renderer.spare_movie);
        renderer.spare_movie = {};
        renderer.spare_movie_engaged = false;
    } else {
        image = create_movie_target(*renderer.movie_upscaler, width, height, gpu::Format::r8g8b8a8_unorm);
        renderer.spare_movie = {};
        renderer.spare_movie_engaged = false;
    }
    unbind_for_outside_work(renderer);
    try {
        upscale_movie_frame(*renderer.movie_upscaler, upload.payload, row_pitch, info.resource, upload.width,
                            upload.height, s, image);
    } catch (...) {
        select_render_target(renderer, renderer.current_target);
        throw;
    }
    select_render_target(renderer, renderer.current_target);
    ++renderer.status.movie_frames_upscaled;
    ++renderer.status.texture_uploads;
    renderer.status.texture_upload_bytes += upload.payload_size;
    image.width = width;
    image.height = height;
    image.bytes = bytes;
    std::uint32_t index = register_texture(renderer, image.view, 1, bytes, reuse, nullptr);
    renderer.movie_images[index] = std::move(image);
    return index;
}

} // namespace

std::uint32_t swizzled_index(std::uint32_t x, std::uint32_t y, std::uint32_t z, std::uint32_t width,
                             std::uint32_t height, std::uint32_t depth)
{
    SwizzleMasks masks = swizzle_masks(width, height, depth);
    // Moves the low bits of value, in order, to the set bits of mask; each turn takes the lowest
    // mask bit and clears it. In an 8 x 2 x 1 level, x = 5 becomes 9 under mask 13 and y = 1
    // becomes 2 under mask 2, so texel (5, 1, 0) is at index 11.
    auto deposit = [](std::uint32_t value, std::uint32_t mask) {
        std::uint32_t out = 0;
        for (std::uint32_t bit = 0; mask; mask &= mask - 1, ++bit)
            if (value & (1u << bit))
                out |= mask & (~mask + 1);
        return out;
    };
    return deposit(x, masks.x) | deposit(y, masks.y) | deposit(z, masks.z);
}

std::uint32_t upload_texture(Renderer& renderer, const TextureUpload& u, bool reuse)
{
    PerfScope scope(renderer.performance, 5);
    if (renderer.in_submission)
        throw std::runtime_error("Upload textures before frame submission");
    if (u.width < 1 || u.width > 4096 || u.height < 1 || u.height > 4096)
        throw std::runtime_error("Image dimensions must be 1..4096");
    // The longest mip chain ends at 1 x 1 x 1: a 256 x 64 texture allows floor_log2(256) + 1 = 9
    // levels.
    if (u.depth < 1 || u.depth > 2048 || (u.depth >= 2 && (u.width > 2048 || u.height > 2048)) ||
        u.payload_size > payload_limit || u.mip_count == 0 ||
        u.mip_count > floor_log2(std::max({u.width, u.height, u.depth})) + 1)
        throw std::runtime_error("Invalid texture size or mip count");
    const FormatInfo* info = find_format(u.format);
    if (!info)
        throw std::runtime_error(fmt::format("Unsupported NV097 texture format: 0x{:08X}", u.format));
    if (info->swizzled && (!power_of_two(u.width) || !power_of_two(u.height) || !power_of_two(u.depth)))
        throw std::runtime_error("Swizzled texture dimensions must be powers of two");
    if (info->block && (u.width % 4 != 0 || u.height % 4 != 0))
        throw std::runtime_error("BC top-level dimensions must be multiples of four");
    if (u.pitch != 0 && (info->swizzled || info->block || u.mip_count != 1))
        throw std::runtime_error("An explicit pitch requires a single linear mip");
    const bool luminance = u.format == 0x1A;
    // Luminance grows from 2 to 4 bytes per texel, so it takes twice its payload in GPU memory.
    const std::uint64_t resource_bytes = luminance ? u.payload_size * 2 : u.payload_size;
    // The inner minimum keeps the unsigned subtraction from wrapping when usage is already over
    // the limit; the room left is then 0.
    if (resource_bytes > texture_memory_limit - std::min(texture_memory_limit, renderer.texture_bytes))
        throw std::runtime_error("Texture resources exceed 256 MiB");
    if (u.cube && (u.width != u.height || u.depth != 1))
        throw std::runtime_error("Cubemap faces must be square and two-dimensional");

    const std::uint32_t faces = u.cube ? 6 : 1;
    // These buffers back the pointers in subresources and so must live until the texture is
    // created.
    std::vector<std::vector<std::uint8_t>> unswizzled;
    unswizzled.reserve(std::size_t{faces} * u.mip_count);
    std::vector<gpu::InitialData> subresources(std::size_t{faces} * u.mip_count);
    bool transparent = false;
    std::uint64_t offset = 0;
    std::uint32_t base_row_pitch = 0;
    for (std::uint32_t face = 0; face < faces; ++face) {
        for (std::uint32_t level = 0; level < u.mip_count; ++level) {
            const std::uint32_t w = std::max(u.width >> level, 1u);
            const std::uint32_t h = std::max(u.height >> level, 1u);
            const std::uint32_t d = std::max(u.depth >> level, 1u);
            std::uint64_t row_pitch = u.pitch != 0 ? static_cast<std::uint64_t>(u.pitch)
                                      : info->block ? std::uint64_t{(w + 3) / 4} * info->texel_bytes
                                                    : std::uint64_t{w} * info->texel_bytes;
            if (u.pitch != 0 && static_cast<std::uint64_t>(u.pitch) < std::uint64_t{w} * info->texel_bytes)
                throw std::runtime_error("Texture pitch is shorter than a row");
            const std::uint64_t rows = info->block ? (h + 3) / 4 : h;
            const std::uint64_t size = row_pitch * rows * d;
            // Padding after a cube face can push offset past the end, so that is tested first;
            // otherwise the subtraction would wrap and accept the level.
            if (offset > u.payload_size || u.payload_size - offset < size)
                throw std::runtime_error("Truncated texture mip payload");
            const std::uint8_t* data = u.payload + offset;
            if (face == 0 && level == 0) {
                base_row_pitch = static_cast<std::uint32_t>(row_pitch);
                if (!u.cube && u.depth == 1 && u.mip_count > 1)
                    transparent = has_transparency(u.format, data, size);
            }
            gpu::InitialData& sub = subresources[std::size_t{face} * u.mip_count + level];
            if (info->swizzled) {
                unswizzled.push_back(unswizzle(data, w, h, d, info->texel_bytes, luminance));
                const std::uint32_t out_bytes = luminance ? 4 : info->texel_bytes;
                sub.data = unswizzled.back().data();
                sub.row_pitch = w * out_bytes;
                sub.slice_pitch = sub.row_pitch * h;
            } else {
                sub.data = data;
                sub.row_pitch = static_cast<std::uint32_t>(row_pitch);
                sub.slice_pitch = static_cast<std::uint32_t>(row_pitch * rows);
            }
            offset += size;
            // Each cube face starts on a 128-byte boundary: an offset of 1360 moves on to 1408.
            // The last face is padded too, so the payload must include that tail.
            if (u.cube && level + 1 == u.mip_count)
                offset = (offset + 127) / 128 * 128;
        }
    }
    if (offset != u.payload_size)
        throw std::runtime_error("Texture payload has trailing bytes; specify its full mip count");

    // Both eligible formats are linear, so the raw payload and its base row pitch can go to the
    // upscaler untouched; at scale 1 the frame is an ordinary upload.
    const bool movie_road = u.movie && renderer.upscaled_movies && renderer.scale > 1 && u.depth == 1 && !u.cube &&
                            (u.format == 0x12 || u.format == 0x1E) && u.mip_count == 1;
    if (movie_road)
        return upload_movie_frame(renderer, u, base_row_pitch, *info, reuse);

    gpu::Device& device = *renderer.device;
    std::shared_ptr<gpu::Texture> texture;
    std::shared_ptr<gpu::ShaderView> view, base_view;
    gpu::TextureDesc desc;
    desc.width = u.width;
    desc.height = u.height;
    desc.mip_levels = u.mip_count;
    desc.format = info->resource;
    desc.usage = gpu::Usage::immutable;
    desc.bind_flags = gpu::bind::shader_resource;
    std::uint32_t kind;
    if (u.depth == 1) {
        desc.array_size = faces;
        desc.cube = u.cube != 0;
        check_result(device.create_texture(desc, subresources, texture), "Texture upload");
        check_result(device.create_shader_view(texture, nullptr, view), "Texture view");
        // This second view exposes mip 0 alone and becomes the alternative view in the table; it
        // stays null when no transparency was found.
        if (transparent) {
            gpu::ShaderViewDesc base;
            base.format = info->resource;
            base.dimension = gpu::ViewDimension::texture2d;
            base.first_mip = 0;
            base.mip_count = 1;
            check_result(device.create_shader_view(texture, &base, base_view), "Texture base view");
        }
        kind = u.cube ? 3 : 1;
    } else {
        desc.dimension = gpu::TextureDimension::texture3d;
        desc.depth = u.depth;
        check_result(device.create_texture(desc, subresources, texture), "Volume texture upload");
        check_result(device.create_shader_view(texture, nullptr, view), "Volume texture view");
        kind = 2;
    }
    ++renderer.status.texture_uploads;
    renderer.status.texture_upload_bytes += u.payload_size;
    return register_texture(renderer, std::move(view), kind, resource_bytes, reuse, std::move(base_view));
}

} // namespace qorn
