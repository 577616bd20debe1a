#pragma once
// Pixel, vertex and index formats of the GPU layer, in the names the renderer's formats
// carry (channel order from the lowest address, "typeless" formats for depth textures that
// are read back through other views).
#include <cstdint>

namespace qorn::host::gpu {

enum class Format : std::uint8_t {
    unknown,
    r8g8b8a8_unorm,
    b8g8r8a8_unorm,
    b8g8r8x8_unorm,
    b5g6r5_unorm,
    b4g4r4a4_unorm,
    bc1_unorm,
    bc2_unorm,
    bc3_unorm,
    r8_unorm,
    r8g8_unorm,
    r16_unorm,
    r16g16_unorm,
    r16g16b16a16_unorm,
    r16_snorm,
    r16g16_snorm,
    r16g16b16a16_snorm,
    r16g16b16a16_float,
    r32_float,
    r32g32_float,
    r32g32b32_float,
    r32g32b32a32_float,
    r16_uint,
    r32_uint,
    r32g32b32a32_uint,
    r24g8_typeless,
    d24_unorm_s8_uint,
    r24_unorm_x8_typeless,
    x24_typeless_g8_uint,
    r16_typeless,
    d16_unorm,
};

// Bytes of one texel, or of one 4 x 4 block for the block-compressed formats.
std::uint32_t format_unit_bytes(Format format);
bool format_is_block_compressed(Format format);
bool format_is_depth(Format format);
// Row pitch and rows of a tightly packed image of that size.
std::uint32_t format_row_pitch(Format format, std::uint32_t width);
std::uint32_t format_rows(Format format, std::uint32_t height);

// How the host keeps and transfers a format. Fields are host enumerants.
struct HostFormat {
    std::uint32_t internal = 0; // storage format; 0 when the format cannot be stored
    std::uint32_t transfer_format = 0;
    std::uint32_t transfer_type = 0;
    bool opaque_alpha = false;  // alpha reads as one
    // Vertex input: component count (or the host's BGRA order), component type, normalised,
    // integer; a count of 0 means the format cannot feed a vertex input.
    std::uint32_t components = 0;
    std::uint32_t component_type = 0;
    bool normalized = false;
    bool integer = false;
};
const HostFormat& host_format(Format format);

} // namespace qorn::host::gpu
