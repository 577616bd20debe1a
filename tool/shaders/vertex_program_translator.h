#pragma once
// The game's NV2A vertex programs as HLSL, translated ahead of time: each instruction slot
// becomes one braced block on arrays named after the vertex unit's register files, with the
// unit's own arithmetic taken from the vertex frame (vertex_frame.h).
#include "shaders/offline_compiler.h"

#include <string>

namespace qorn::shaders {

// The whole HLSL source of the program, from its start slot through its first final slot:
// a vertex shader in the vertex frame, or with `launch` a one-thread compute shader whose
// transform constants are the read-write buffer at u0 and whose sixteen inputs are read
// from the buffer at t0. Refusals are runtime errors naming the slot (an absolute index)
// and the field at fault; nothing is kept between calls. Its signature is that of
// OfflineShaderSources::translate.
std::string translate_vertex_program(const OfflineProgram& program, bool launch);

} // namespace qorn::shaders
