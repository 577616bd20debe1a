#pragma once
// The frame around every vertex shader written in the NV2A register model: the NV2A
// arithmetic, the `Program` constant buffer at b1, the decoding of the sixteen attributes
// from their NV2A formats, and the epilogue that turns the output registers into the
// interpolants the pixel shaders read.
#include <string>
#include <string_view>

namespace qorn::shaders {

// The NV2A arithmetic functions (nv_mul, nv_slt, nv_rcc, nv_log, nv_lit and their helpers),
// which open the frame and the transform-launch form alike.
std::string_view vertex_arithmetic_text();

// A complete vertex shader with entry point `main` around a body that declares and fills
// `float4 o[13]` from `v[16]` and the members of `Program`.
std::string wrap_vertex_program(std::string_view body);

} // namespace qorn::shaders
