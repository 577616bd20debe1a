#include "support/image_inputs.h"

#include "host/png.h"
#include "render/image.h"
#include "support/temp_directory.h"

namespace qorn::test {

std::string check_image_input(std::span<const std::uint8_t> bytes, const std::filesystem::path& file)
{
    write_file(file, bytes);
    RgbaImage image;
    try {
        image = decode_image_rgba(file);
    } catch (const ParserInputFault&) {
        throw;
    } catch (const std::exception& error) {
        std::string message = error.what();
        if (message == "Image decoder failed: 0x80004005" || message == "Image pixels failed: 0x80004005" ||
            message == "Image dimensions must be 1..4096")
            return message;
        throw ParserInputFault("unexpected refusal: " + message);
    }
    if (image.width < 1 || image.width > 4096 || image.height < 1 || image.height > 4096 ||
        image.pixels.size() != std::size_t{image.width} * image.height * 4)
        throw ParserInputFault("decoded image of an invalid size");
    return "";
}

std::vector<std::uint8_t> seed_png()
{
    constexpr std::uint32_t width = 7, height = 5;
    std::vector<std::uint8_t> pixels(width * height * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>(i * 37 + 11);
    std::string error;
    return host::encode_png_rgba(width, height, pixels, 1 << 20, error);
}

} // namespace qorn::test
