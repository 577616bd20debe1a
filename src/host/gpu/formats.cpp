/*
 * Answers how large a format's units are, whether it is block compressed or depth, and which host
 * enumerants store and transfer it. Unit sizes and host descriptions come from one constant table
 * indexed by the enumeration value, and compile-time checks keep the two in step. Row pitch and
 * row count combine the unit size with the block-compression test. The compression and depth tests
 * name their formats themselves, so a new format of either kind must be added there as well as to
 * the table. Nothing here changes at run time, so calls may come in any order.
 */
#include "host/gpu/formats.h"

#include "host/gpu/gl.h"

#include <array>

namespace qorn::host::gpu {
namespace {

struct FormatRow {
    // Read only by the compile-time order check; lookups go by position and never search for this
    // value.
    Format format;
    std::uint32_t unit_bytes;
    // Filled by position, so the initialisers must follow HostFormat's field order. Neighbouring
    // fields share an integer type, and swapping two of them would still compile.
    HostFormat host;
};

// A vertex element of B8G8R8A8 is read with the host's BGRA component order.
// B5G6R5 and B4G4R4A4 keep blue in the lowest bits; the host's packed 5_6_5 with RGB
// and 4_4_4_4_REV with BGRA order give the same bit positions, so texels upload unchanged.
constexpr std::array<FormatRow, 31> rows{{
    {Format::unknown, 0, {}},
    {Format::r8g8b8a8_unorm, 4, {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, false, 4, GL_UNSIGNED_BYTE, true, false}},
    {Format::b8g8r8a8_unorm, 4, {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, false, GL_BGRA, GL_UNSIGNED_BYTE, true, false}},
    {Format::b8g8r8x8_unorm, 4, {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, true, 0, 0, false, false}},
    {Format::b5g6r5_unorm, 2, {GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, false, 0, 0, false, false}},
    {Format::b4g4r4a4_unorm, 2, {GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, false, 0, 0, false, false}},
    {Format::bc1_unorm, 8, {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, false, 0, 0, false, false}},
    {Format::bc2_unorm, 16, {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, false, 0, 0, false, false}},
    {Format::bc3_unorm, 16, {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, false, 0, 0, false, false}},
    {Format::r8_unorm, 1, {GL_R8, GL_RED, GL_UNSIGNED_BYTE, false, 1, GL_UNSIGNED_BYTE, true, false}},
    {Format::r8g8_unorm, 2, {GL_RG8, GL_RG, GL_UNSIGNED_BYTE, false, 2, GL_UNSIGNED_BYTE, true, false}},
    {Format::r16_unorm, 2, {GL_R16, GL_RED, GL_UNSIGNED_SHORT, false, 1, GL_UNSIGNED_SHORT, true, false}},
    {Format::r16g16_unorm, 4, {GL_RG16, GL_RG, GL_UNSIGNED_SHORT, false, 2, GL_UNSIGNED_SHORT, true, false}},
    {Format::r16g16b16a16_unorm, 8, {GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, false, 4, GL_UNSIGNED_SHORT, true, false}},
    {Format::r16_snorm, 2, {GL_R16_SNORM, GL_RED, GL_SHORT, false, 1, GL_SHORT, true, false}},
    {Format::r16g16_snorm, 4, {GL_RG16_SNORM, GL_RG, GL_SHORT, false, 2, GL_SHORT, true, false}},
    {Format::r16g16b16a16_snorm, 8, {GL_RGBA16_SNORM, GL_RGBA, GL_SHORT, false, 4, GL_SHORT, true, false}},
    {Format::r16g16b16a16_float, 8, {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, false, 4, GL_HALF_FLOAT, false, false}},
    {Format::r32_float, 4, {GL_R32F, GL_RED, GL_FLOAT, false, 1, GL_FLOAT, false, false}},
    {Format::r32g32_float, 8, {GL_RG32F, GL_RG, GL_FLOAT, false, 2, GL_FLOAT, false, false}},
    {Format::r32g32b32_float, 12, {GL_RGB32F, GL_RGB, GL_FLOAT, false, 3, GL_FLOAT, false, false}},
    {Format::r32g32b32a32_float, 16, {GL_RGBA32F, GL_RGBA, GL_FLOAT, false, 4, GL_FLOAT, false, false}},
    {Format::r16_uint, 2, {GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT, false, 1, GL_UNSIGNED_SHORT, false, true}},
    {Format::r32_uint, 4, {GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, false, 1, GL_UNSIGNED_INT, false, true}},
    {Format::r32g32b32a32_uint, 16, {GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT, false, 4, GL_UNSIGNED_INT, false, true}},
    {Format::r24g8_typeless, 4, {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, false, 0, 0, false, false}},
    {Format::d24_unorm_s8_uint, 4, {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, false, 0, 0, false, false}},
    {Format::r24_unorm_x8_typeless, 4, {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, false, 0, 0, false, false}},
    {Format::x24_typeless_g8_uint, 4, {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, false, 0, 0, false, false}},
    {Format::r16_typeless, 2, {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, false, 0, 0, false, false}},
    {Format::d16_unorm, 2, {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, false, 0, 0, false, false}},
}};

// An initialiser left out of the table leaves a zeroed row at the end, whose format reads as
// unknown and fails this comparison at its index.
constexpr bool rows_follow_enumeration()
{
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (static_cast<std::size_t>(rows[i].format) != i)
            return false;
    return true;
}
static_assert(rows_follow_enumeration());
// The order check covers just the rows present. This one catches an enumerator added after the
// last row: d16_unorm has value 30, so 31 rows are needed. If another format becomes the last
// enumerator, name it here.
static_assert(rows.size() == static_cast<std::size_t>(Format::d16_unorm) + 1);

// Values outside the enumeration share the row of Format::unknown, with zero unit bytes and zero
// enumerants. The reference points into the constant table, so it and what host_format returns
// stay valid for the whole program.
const FormatRow& row(Format format)
{
    auto index = static_cast<std::size_t>(format);
    return index < rows.size() ? rows[index] : rows[0];
}

} // namespace

std::uint32_t format_unit_bytes(Format format) { return row(format).unit_bytes; }

bool format_is_block_compressed(Format format)
{
    return format == Format::bc1_unorm || format == Format::bc2_unorm || format == Format::bc3_unorm;
}

// Typeless and read-back formats count as depth because their rows use depth storage on the host.
// So r16_typeless is depth, while r16_unorm, with the same two bytes per texel, is a colour
// format.
bool format_is_depth(Format format)
{
    switch (format) {
    case Format::r24g8_typeless:
    case Format::d24_unorm_s8_uint:
    case Format::r24_unorm_x8_typeless:
    case Format::x24_typeless_g8_uint:
    case Format::r16_typeless:
    case Format::d16_unorm:
        return true;
    default:
        return false;
    }
}

std::uint32_t format_row_pitch(Format format, std::uint32_t width)
{
    // A partly covered block still takes a whole one: bc1 at width 5 gives (5 + 3) / 4 = 2 blocks
    // of 8 bytes, a pitch of 16.
    if (format_is_block_compressed(format))
        return ((width + 3) / 4) * format_unit_bytes(format);
    return width * format_unit_bytes(format);
}

// For block-compressed formats this counts rows of blocks, not texels: height 6 gives (6 + 3) / 4
// = 2. Multiplied by the row pitch it gives the bytes of one tightly packed slice.
std::uint32_t format_rows(Format format, std::uint32_t height)
{
    return format_is_block_compressed(format) ? (height + 3) / 4 : height;
}

const HostFormat& host_format(Format format) { return row(format).host; }

} // namespace qorn::host::gpu
