#pragma once
// The fixed-function vertex shaders: one generic transform per NV097 skin mode, reading its
// matrices, planes and switches from `Program` at draw time.
#include <cstdint>
#include <string>

namespace qorn::shaders {

inline constexpr std::uint32_t fixed_function_first_kind = 16;
inline constexpr std::uint32_t skin_mode_count = 7;

// The whole vertex shader for skin mode 0 to 6; a higher mode fails with "Reserved NV097
// skin mode".
std::string fixed_function_vertex_source(std::uint32_t skin_mode);

} // namespace qorn::shaders
