#pragma once
// The built-in shader catalogue: the HLSL text of every shader id the renderer draws with,
// apart from the game's own vertex programs and the settings overlay's backend, assembled
// from the programs and pieces of src/shaders.
#include <cstdint>
#include <string>

namespace qorn::shaders {

// Throws for the ids that have no built-in text (5, 6, 23, 24 and above 45).
std::string builtin_shader_source(std::uint32_t kind);

// The multisample transfer and resampling family (ids 30 to 36).
std::string multisample_transfer_source(std::uint32_t kind);

} // namespace qorn::shaders
