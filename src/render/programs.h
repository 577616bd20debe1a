#pragma once
// The program and layout caches behind the 1-based indices every draw names: fixed-function
// transforms by key, vertex layouts by program and elements (with the streams that must be
// repacked because the host cannot read an attribute where it lies), and the one-off run of
// a transform launch.
#include "render/renderer.h"

namespace qorn {

struct VertexFormatInfo {
    gpu::Format format = gpu::Format::unknown;
    std::uint32_t attribute_bytes = 0;
    std::uint32_t bytes_read = 0;
};

VertexFormatInfo vertex_format_info(std::uint32_t format);
std::uint32_t prepare_fixed_transforms(Renderer& renderer, const FixedFunctionKey& key);
std::uint32_t set_vertex_layout(Renderer& renderer, std::uint32_t program,
                                const std::array<VertexElement, 16>& elements);
// The 192 constants (3072 bytes) are read and overwritten; the inputs are sixteen float4.
void launch_prepared_transform(Renderer& renderer, std::uint32_t program, float* constants, const float* inputs);
void release_program_objects(ProgramRecord& record);

} // namespace qorn
