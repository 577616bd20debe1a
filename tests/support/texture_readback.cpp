/*
 * Copies a GPU texture into a staging texture that can be mapped, then packs its rows into an
 * image of four bytes per texel. A failure is recorded in the running test and a zeroed image of
 * the texture's size is returned.
 */
#include "support/texture_readback.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qorn::test {

RgbaImage read_texture(host::gpu::Device& device, host::gpu::Texture& texture)
{
    using namespace host::gpu;
    // Starting from the source's own description keeps size and format equal, as the copy needs.
    TextureDesc desc = texture.desc();
    desc.usage = Usage::staging;
    desc.bind_flags = 0;
    desc.cpu_access_flags = cpu_access::read;
    std::shared_ptr<Texture> staging;
    RgbaImage image{desc.width, desc.height, std::vector<std::uint8_t>(std::size_t{desc.width} * desc.height * 4)};
    if (device.create_texture(desc, {}, staging) != result::ok) {
        ADD_FAILURE() << "no staging texture";
        return image;
    }
    device.context().copy_resource(*staging, texture);
    MappedSubresource mapped;
    if (device.context().map(*staging, 0, MapKind::read, 0, mapped) != result::ok) {
        ADD_FAILURE() << "the staging texture cannot be read";
        return image;
    }
    // Rows are copied one at a time because row_pitch may be larger than width * 4.
    for (std::uint32_t y = 0; y < desc.height; ++y)
        std::memcpy(&image.pixels[std::size_t{y} * desc.width * 4],
                    static_cast<const std::uint8_t*>(mapped.data) + std::size_t{y} * mapped.row_pitch, desc.width * 4);
    device.context().unmap(*staging, 0);
    return image;
}

} // namespace qorn::test
