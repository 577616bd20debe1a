/*
 * Moves RgbaImage pixels to and from PNG files through libpng's simplified API, turning each
 * reported failure into a std::runtime_error with libpng's message.
 */
#include "support/png_file.h"

#include <png.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace qorn::test {

void write_png(const std::filesystem::path& path, const RgbaImage& image)
{
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = PNG_FORMAT_RGBA;
    // The stride of 0 means tightly packed rows, so pixels must hold width * height * 4 bytes.
    if (!png_image_write_to_file(&png, path.c_str(), 0, image.pixels.data(), 0, nullptr))
        throw std::runtime_error(std::string("PNG write failed: ") + png.message);
}

RgbaImage read_png(const std::filesystem::path& path)
{
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str()))
        throw std::runtime_error(std::string("PNG read failed: ") + png.message);
    // Set after the header is read and before sizing: PNG_IMAGE_SIZE then counts four bytes a
    // pixel, so 2 x 3 gives 24.
    png.format = PNG_FORMAT_RGBA;
    RgbaImage image;
    image.width = png.width;
    image.height = png.height;
    image.pixels.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
        png_image_free(&png);
        throw std::runtime_error(std::string("PNG read failed: ") + png.message);
    }
    return image;
}

} // namespace qorn::test
