#pragma once
// Drives the image decoder with one arbitrary file, for the seeded mutation test and the
// fuzzer: an input passes when it decodes to a whole image of a valid size, or is refused
// with one of the decoder's own messages. Anything else throws ParserInputFault.
#include "render/image.h"
#include "support/parser_inputs.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace qorn::test {

std::string check_image_input(std::span<const std::uint8_t> bytes, const std::filesystem::path& file);

// A small PNG with an alpha channel and a palette-free 8-bit layout.
std::vector<std::uint8_t> seed_png();

// A PNG whose header declares an 8-bit RGBA image of that size while its compressed data
// holds one row of zeros: whole for a height of 1, a few bytes that inflate into far too
// little for anything taller.
std::vector<std::uint8_t> png_declaring(std::uint32_t width, std::uint32_t height);

// An image whose bytes run through a pattern (byte i is i x 7 + i / 5), so that a pixel taken
// from the wrong place shows.
RgbaImage pattern_image(std::uint32_t width, std::uint32_t height);

} // namespace qorn::test
