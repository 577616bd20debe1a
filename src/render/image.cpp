#include "render/image.h"

#include "host/png.h"
#include "io/publish.h"

#include <fmt/format.h>

#include <stdexcept>

namespace qorn {
namespace {

constexpr std::size_t encoded_limit = 134217728;
// The code the codec reports its own failures with in the "{} failed: 0x{:08X}" form.
constexpr std::uint32_t codec_failure = 0x80004005;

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
    if (image.pixels.size() != std::size_t{image.width} * image.height * 4)
        throw std::runtime_error("Invalid RGBA image size");
    std::string error;
    std::vector<std::uint8_t> bytes = host::encode_png_rgba(image.width, image.height, image.pixels, encoded_limit, error);
    if (bytes.empty()) {
        if (error == "limit")
            throw std::runtime_error("Encoded PNG exceeds limit");
        throw std::runtime_error(fmt::format("PNG pixels failed: 0x{:08X}", codec_failure));
    }
    publish_output_file(path, bytes, replace);
}

RgbaImage decode_image_rgba(const std::filesystem::path& path)
{
    host::DecodedImage decoded;
    std::string error;
    if (!host::decode_png_rgba(path, size_valid, decoded, error))
        throw std::runtime_error(
            fmt::format("{} failed: 0x{:08X}", decoded.header_read ? "Image pixels" : "Image decoder", codec_failure));
    if (!size_valid(decoded.width, decoded.height))
        throw std::runtime_error("Image dimensions must be 1..4096");
    return RgbaImage{decoded.width, decoded.height, std::move(decoded.pixels)};
}

} // namespace qorn
