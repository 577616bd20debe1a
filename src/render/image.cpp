/*
 * Converts between RGBA images in memory and PNG files, turning failures into exceptions. Encoding
 * checks the size and the pixel count before it publishes anything; both decoders share one path
 * and differ in the test applied to the header's size.
 */
#include "render/image.h"

#include "host/png.h"
#include "io/failure_text.h"
#include "io/publish.h"
#include "io/text.h"

#include <fmt/format.h>

#include <stdexcept>

namespace qorn {
namespace {

constexpr std::size_t encoded_limit = 134217728;
// The largest image there is: 4096 x 4096 texels of four bytes.
constexpr std::uint64_t decoded_limit = std::uint64_t{4096} * 4096 * 4;

bool side_valid(std::uint32_t side)
{
    return side >= 1 && side <= 4096;
}

bool size_valid(std::uint32_t width, std::uint32_t height)
{
    return side_valid(width) && side_valid(height);
}

} // namespace

void encode_png(const RgbaImage& image, const std::filesystem::path& path, bool replace)
{
    if (!size_valid(image.width, image.height))
        throw std::runtime_error("Image dimensions must be 1..4096");
    // Widened before multiplying, so the product is computed in std::size_t.
    if (image.pixels.size() != std::size_t{image.width} * image.height * 4)
        throw std::runtime_error("Invalid RGBA image size");
    std::string error;
    std::vector<std::uint8_t> bytes = host::encode_png_rgba(image.width, image.height, image.pixels, encoded_limit, error);
    // An empty result signals failure, and the error text tells an exceeded limit from other
    // causes.
    if (bytes.empty()) {
        if (error == "limit")
            throw std::runtime_error("Encoded PNG exceeds limit");
        throw std::runtime_error("PNG pixels failed: " + error);
    }
    publish_output_file(path, bytes, replace);
}

RgbaImage decode_image_rgba(const std::filesystem::path& path)
{
    return decode_image_rgba(path, size_valid);
}

RgbaImage decode_image_rgba(const std::filesystem::path& path, bool (*accept)(std::uint32_t, std::uint32_t))
{
    host::DecodedImage decoded;
    std::string error;
    if (!host::decode_png_rgba(path, accept, decoded_limit, decoded, error)) {
        // Handled first, because this message needs the size that the decoder had already read
        // from the header.
        if (decoded.out_of_memory)
            fail_for_memory("decode " + path_to_readable_utf8(path),
                            std::uint64_t{decoded.width} * decoded.height * 4);
        throw std::runtime_error(fmt::format("{} failed: {}: {}", decoded.header_read ? "Image pixels" : "Image decoder",
                                             path.string(), error));
    }
    // Still needed after a successful decode, since a caller's accept may allow other sizes. It
    // also reports files that size_valid refused, which come back with their size but no pixels.
    if (!size_valid(decoded.width, decoded.height))
        throw std::runtime_error(fmt::format("Image dimensions must be 1..4096: {} is {} x {} texels",
                                             path_to_readable_utf8(path), decoded.width, decoded.height));
    return RgbaImage{decoded.width, decoded.height, std::move(decoded.pixels)};
}

} // namespace qorn
