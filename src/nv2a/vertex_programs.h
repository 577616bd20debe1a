#pragma once
// NV2A vertex programs become renderer programs: the compiled shader bank's code for the
// program's normalised key, made into a vertex shader with its sixteen-input layout (a draw's
// program) or a compute shader with the transform-launch buffers (a launch), once per key.
#include "render/renderer.h"

#include <cstdint>

namespace qorn {

inline constexpr std::uint32_t draw_program_kind = 0;
inline constexpr std::uint32_t launch_program_kind = 1;

// The 1-based index of the program's record in the renderer's program cache; only the low
// eight bits of the kind count.
std::uint32_t prepare_vertex_program(Renderer& renderer, const VertexProgram& program, std::uint32_t kind);

} // namespace qorn
