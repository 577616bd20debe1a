#pragma once
// PNG files of RGBA8 pixels (rows top to bottom) for tests: screenshots they write and images
// they hand to the code under test.
#include <cstdint>
#include <filesystem>
#include <vector>

namespace qorn::test {

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

void write_png(const std::filesystem::path& path, const RgbaImage& image);
// Throws with the library's message when the file is no readable PNG.
RgbaImage read_png(const std::filesystem::path& path);

} // namespace qorn::test
