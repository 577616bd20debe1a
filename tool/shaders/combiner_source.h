#pragma once
// The register-combiner pixel shaders: one generic interpreter of the combiner words in
// `Factors`, built once for each general-stage count, and the reduced shaders for draws that
// need only the vertex colour or the vertex colour times one texture.
#include <cstdint>
#include <string>
#include <string_view>

namespace qorn::shaders {

inline constexpr std::uint32_t combiner_first_kind = 7;  // 7 + general-stage count, up to 15
inline constexpr std::uint32_t combiner_last_kind = 15;
inline constexpr std::uint32_t simple_colour_kind = 25;  // then texture, cube, volume: 26 to 28
inline constexpr std::uint32_t simple_last_kind = 28;

// The interpreter's text without its stage count; it begins with a newline.
std::string_view combiner_shader_text();

// Kinds 7 to 15: the stage-count definition followed by the interpreter.
std::string combiner_shader_source(std::uint32_t kind);

// Kinds 25 to 28: the interpreter's declarations and helpers, then the reduced entry point.
std::string simple_combiner_source(std::uint32_t kind);

} // namespace qorn::shaders
