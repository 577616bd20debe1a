#pragma once
// The draw step that turns the sixteen NV097 vertex attributes into vertex streams and
// elements: from guest memory for arrays and element lists, from the gathered inline words
// for inline draws.
#include "nv2a/gpu.h"

#include <array>
#include <cstdint>

namespace qorn {

using VertexElements = std::array<VertexElement, 16>;

// The record's streams point into guest memory from the first vertex on; `addresses` gets
// the guest address of each stream's first vertex.
void gather_array_streams(const Gpu& gpu, DrawRecord& record, VertexElements& elements,
                          std::array<std::uint64_t, 16>& addresses, std::uint32_t first, std::uint32_t count);
// The interpreter's inline words move into the record; returns the vertex size.
std::uint32_t take_inline_vertices(Gpu& gpu, DrawRecord& record, VertexElements& elements, std::uint32_t count);

} // namespace qorn
