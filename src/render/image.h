#pragma once
// The one image type of every producer and consumer of pixels, and its PNG form.
#include <cstdint>
#include <filesystem>
#include <vector>

namespace qorn {

// Rows top to bottom without padding, bytes R, G, B, A; both sides 1 to 4096.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// Publishes the encoded image whole (".tmp", then moved onto the path, replacing an existing
// file only when `replace` is set).
void encode_png(const RgbaImage& image, const std::filesystem::path& path, bool replace);
// A file of a side outside 1 to 4096 fails with "Image dimensions must be 1..4096: PATH is
// W x H texels"; texels that cannot be given memory with "Not enough memory to decode PATH:
// it needs N bytes".
RgbaImage decode_image_rgba(const std::filesystem::path& path);
// The same with the header read first: an image whose size `accept` refuses comes back with
// that size and no pixels, none of its texels read. Sides outside 1 to 4096 stay refused.
RgbaImage decode_image_rgba(const std::filesystem::path& path,
                            bool (*accept)(std::uint32_t width, std::uint32_t height));

} // namespace qorn
