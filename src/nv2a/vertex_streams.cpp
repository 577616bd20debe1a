/*
 * Describes a draw's vertex data in its record, from one of two sources. For arrays, attributes
 * that interleave within one stride are merged into shared streams that point into guest memory.
 * For inline vertices, the bytes collected in the Gpu move into the record as a single packed
 * stream. Both paths skip attributes whose component count is zero and record each remaining one
 * as a stream, an offset and a format.
 */
#include "nv2a/vertex_streams.h"

#include "runtime/memory.h"

#include <algorithm>
#include <stdexcept>

namespace qorn {
namespace {

constexpr std::uint64_t stream_byte_limit = 0x800000;

// Inline attributes start on 4-byte boundaries, so a 6-byte attribute takes 8.
std::uint32_t rounded_size(std::uint32_t format)
{
    return (vertex_attribute_size(format) + 3) & ~3u;
}

} // namespace

// The high digit is the component count and the low digit the type: 0x32 is three 4-byte values,
// 12 bytes. The formats tested first do not follow this rule.
std::uint32_t vertex_attribute_size(std::uint32_t format)
{
    if (format == 0x16 || format == 0x40)
        return 4;
    if (format == 0x72)
        return 12;
    if (format < 0x10 || format > 0x4F)
        throw std::runtime_error("Invalid NV097 vertex attribute size");
    const std::uint32_t size = format >> 4;
    switch (format & 0xF) {
    case 1:
    case 5:
        return 2 * size;
    case 2:
        return 4 * size;
    case 4:
        return size;
    default:
        throw std::runtime_error("Unsupported NV097 vertex attribute format");
    }
}

// The count must be at least 1. With 0, count - 1 wraps to 0xFFFFFFFF and the byte limit refuses
// any stream.
void gather_array_streams(const Gpu& gpu, DrawRecord& record, VertexElements& elements,
                          std::array<std::uint64_t, 16>& addresses, std::uint32_t first, std::uint32_t count)
{
    const RegisterFile& r = gpu.registers[0];
    std::array<std::uint32_t, 16> bases{}, strides{}, extents{};
    std::uint32_t streams = 0;
    for (std::uint32_t i = 0; i < 16; ++i) {
        const std::uint32_t format = r[(0x1760 + 4 * i) / 4];
        if (((format >> 4) & 0xF) == 0)
            continue;
        const std::uint32_t size = vertex_attribute_size(format & 0xFF);
        const std::uint32_t stride = format >> 8;
        // The stride field must lie between 1 and 0x800 and hold the whole attribute.
        if (format < 0x100 || format > 0x800FF || stride < size)
            throw std::runtime_error("Invalid NV097 vertex stream stride");
        const std::uint32_t address = r[(0x1720 + 4 * i) / 4] & 0x0FFFFFFF;
        std::uint32_t j = 0;
        // An attribute joins a stream if it fits inside one stride from that stream's base. With
        // stride 16, 12 bytes at 0x1000 and 4 bytes at 0x100C share a stream; an address below the
        // base does not join.
        while (j < streams && !(strides[j] == stride && bases[j] <= address && address - bases[j] + size <= stride))
            ++j;
        if (j == streams) {
            bases[j] = address;
            strides[j] = stride;
            ++streams;
        }
        elements[i] = {j, address - bases[j], format & 0xFF};
        extents[j] = std::max(extents[j], address - bases[j] + size);
    }
    record.stream_count = streams;
    for (std::uint32_t j = 0; j < streams; ++j) {
        const std::uint64_t start = bases[j] + std::uint64_t{first} * strides[j];
        // The last vertex counts only the bytes its attributes reach: stride 16, extent 12 and
        // three vertices need 44 bytes, not 48.
        const std::uint64_t bytes = std::uint64_t{strides[j]} * (count - 1) + extents[j];
        if (start > 0xFFFFFFFF || bytes > stream_byte_limit)
            throw std::runtime_error("NV097 vertex stream exceeds its bound");
        const std::uint8_t* data = gpu.memory.access(static_cast<std::uint32_t>(start), bytes);
        record.streams[j] = {data, bytes, strides[j]};
        addresses[j] = start;
    }
}

std::uint32_t take_inline_vertices(Gpu& gpu, DrawRecord& record, VertexElements& elements, std::uint32_t count)
{
    const RegisterFile& r = gpu.registers[0];
    std::uint32_t size = 0;
    for (std::uint32_t i = 0; i < 16; ++i) {
        const std::uint32_t format = r[(0x1760 + 4 * i) / 4];
        if (((format >> 4) & 0xF) == 0)
            continue;
        elements[i] = {0, size, format & 0xFF};
        size += rounded_size(format & 0xFF);
    }
    // The size must match exactly, so missing or surplus bytes are refused before the record is
    // changed.
    if (size == 0 || gpu.inline_vertex_bytes.size() != std::uint64_t{count} * size)
        throw std::runtime_error("NV097 inline vertex payload differs from its layout");
    // The swap moves the bytes without copying, and the stream pointer is taken afterwards so that
    // it refers to the record's own storage.
    record.inline_bytes.swap(gpu.inline_vertex_bytes);
    record.streams[0] = {record.inline_bytes.data(), record.inline_bytes.size(), size};
    record.stream_count = 1;
    return size;
}

} // namespace qorn
