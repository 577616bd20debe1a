/*
 * Feeds the image decoder arbitrary bytes and sorts the outcome, and makes the images such tests
 * start from. The check goes through a real file because the decoder takes a path, and the path is
 * also part of the refusals it accepts. One PNG comes from the host's encoder; the other is put
 * together chunk by chunk, so that its header and its data can disagree.
 */
#include "support/image_inputs.h"

#include "host/png.h"
#include "render/image.h"
#include "support/temp_directory.h"

#include <zlib.h>

#include <cstring>
#include <string_view>

namespace qorn::test {

std::string check_image_input(std::span<const std::uint8_t> bytes, const std::filesystem::path& file)
{
    write_file(file, bytes);
    RgbaImage image;
    try {
        image = decode_image_rgba(file);
    } catch (const ParserInputFault&) {
        // Passes a fault on unchanged, so that the handler below cannot reword it as an unexpected
        // refusal.
        throw;
    } catch (const std::exception& error) {
        std::string message = error.what();
        // The codec's refusals name the file and give the codec's own reason.
        const std::string named = ": " + file.string() + ": ";
        // The size must exceed label and prefix together, so a refusal that ends right after the
        // file name, with no reason, does not count.
        for (const char* label : {"Image decoder failed", "Image pixels failed"})
            if (message.starts_with(label + named) && message.size() > std::strlen(label) + named.size())
                return message;
        if (message.starts_with("Image dimensions must be 1..4096: " + file.string() + " is "))
            return message;
        throw ParserInputFault("unexpected refusal: " + message);
    }
    // The ranges are tested first; the product is then at most 4096 x 4096 x 4 = 67108864, worked
    // out in size_t.
    if (image.width < 1 || image.width > 4096 || image.height < 1 || image.height > 4096 ||
        image.pixels.size() != std::size_t{image.width} * image.height * 4)
        throw ParserInputFault("decoded image of an invalid size");
    return "";
}

std::vector<std::uint8_t> seed_png()
{
    constexpr std::uint32_t width = 7, height = 5;
    std::vector<std::uint8_t> pixels(width * height * 4);
    // 37 is odd, so the low byte repeats only after 256 steps and the 140 bytes all differ: byte 0
    // is 11, byte 7 is 270 - 256 = 14.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>(i * 37 + 11);
    std::string error;
    return host::encode_png_rgba(width, height, pixels, 1 << 20, error);
}

namespace {

void put32(std::vector<std::uint8_t>& bytes, std::uint32_t value)
{
    // Highest byte first, as PNG stores its numbers: 7 becomes 00 00 00 07.
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

void put_chunk(std::vector<std::uint8_t>& file, std::string_view type, const std::vector<std::uint8_t>& data)
{
    // The length counts the data alone, while the checksum below covers type and data.
    put32(file, static_cast<std::uint32_t>(data.size()));
    std::vector<std::uint8_t> checked(type.begin(), type.end());
    checked.insert(checked.end(), data.begin(), data.end());
    file.insert(file.end(), checked.begin(), checked.end());
    put32(file, static_cast<std::uint32_t>(::crc32(0, checked.data(), static_cast<uInt>(checked.size()))));
}

} // namespace

std::vector<std::uint8_t> png_declaring(std::uint32_t width, std::uint32_t height)
{
    std::vector<std::uint8_t> file{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    put32(header, width);
    put32(header, height);
    header.insert(header.end(), {8, 6, 0, 0, 0});
    put_chunk(file, "IHDR", header);
    // A PNG row starts with a filter byte, here 0 for no filter, so a width of 3 gives 13 bytes.
    const std::vector<std::uint8_t> row(1 + std::size_t{width} * 4, 0);
    // The buffer starts at the worst case; compress then sets size to the length it used, and the
    // resize drops the rest.
    uLongf size = ::compressBound(static_cast<uLong>(row.size()));
    std::vector<std::uint8_t> compressed(size);
    ::compress(compressed.data(), &size, row.data(), static_cast<uLong>(row.size()));
    compressed.resize(size);
    put_chunk(file, "IDAT", compressed);
    put_chunk(file, "IEND", {});
    return file;
}

RgbaImage pattern_image(std::uint32_t width, std::uint32_t height)
{
    RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 5);
    return image;
}

} // namespace qorn::test
