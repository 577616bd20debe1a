/*
 * Assembles little-endian integers byte by byte from a buffer, independent of the host's byte
 * order and alignment, and throws when a field would pass the buffer's end.
 */
#pragma once
// Little-endian fields of outside data, each read checked against the end of its buffer.
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

namespace qorn {

inline std::uint32_t read_le(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t width)
{
    // Testing the offset first keeps the subtraction from wrapping. A width of 4 at offset 2 of 5
    // bytes leaves 3 and throws.
    if (offset > bytes.size() || bytes.size() - offset < width) {
        throw std::runtime_error("Truncated binary field");
    }
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        // Bytes 34 12 give 0x1234. The width must not exceed 4, or the shift would pass 32 bits.
        value |= static_cast<std::uint32_t>(bytes[offset + i]) << (8 * i);
    }
    return value;
}

inline std::uint16_t read_binary_u16(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return static_cast<std::uint16_t>(read_le(bytes, offset, 2));
}

inline std::uint32_t read_binary_u32(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return read_le(bytes, offset, 4);
}

} // namespace qorn
