#pragma once
// PNG encoding into memory and decoding into RGBA texels, on libpng.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace qorn::host {

// Rows of width x 4 bytes (R, G, B, A), top to bottom. Empty on failure, with the reason in
// `error`; a result above `limit` bytes stops the encoder and fails.
std::vector<std::uint8_t> encode_png_rgba(std::uint32_t width, std::uint32_t height,
                                          std::span<const std::uint8_t> pixels, std::size_t limit, std::string& error);

struct DecodedImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
    bool header_read = false; // a failure after this point lies in the texels
    bool out_of_memory = false; // the texels, width x height x 4 bytes, could not be given memory
};

// Header first: `accept` sees the size before any texel is read and may refuse it (the
// image is then returned with its size and no pixels). An image of more than `limit` decoded
// bytes (width x height x 4) is refused before anything is inflated. False with `error` (the
// system's or the library's own words) when the file cannot be opened, is not a readable PNG
// or is over the limit. A path that names no regular file (a folder, a pipe, a device) is
// refused with the runtime error of open_user_file, before anything could wait on it.
bool decode_png_rgba(const std::filesystem::path& path, bool (*accept)(std::uint32_t, std::uint32_t),
                     std::uint64_t limit, DecodedImage& out, std::string& error);
// The same for a PNG file held in memory.
bool decode_png_rgba(std::span<const std::uint8_t> bytes, bool (*accept)(std::uint32_t, std::uint32_t),
                     std::uint64_t limit, DecodedImage& out, std::string& error);

} // namespace qorn::host
