#pragma once
// A CPU model of the fixed-function vertex shaders and of the frame around every NV2A-style
// vertex shader: attribute decoding, blended transform, texture-coordinate generation,
// texture matrices, fog distance, and the epilogue that makes the interpolants.
#include <array>
#include <cstdint>

namespace qorn::test {

using Vec4 = std::array<float, 4>;

// The vertex shaders' constant buffer at b1, member for member.
struct ProgramConstants {
    std::array<Vec4, 192> k{};
    Vec4 viewport{};
    Vec4 fog_params{};
    std::array<Vec4, 4> uv_scales{};
    std::array<std::array<std::uint32_t, 4>, 4> input_formats{};
    std::array<std::uint32_t, 4> fixed_flags{};
    std::array<std::array<std::uint32_t, 4>, 4> fixed_texgen{};
    std::array<std::uint32_t, 4> fixed_matrices{};
};
static_assert(sizeof(ProgramConstants) == 3328);

using VertexAttributes = std::array<Vec4, 16>;
using OutputRegisters = std::array<Vec4, 13>;

// What the pixel shaders receive: the clip-space position and the interpolants.
struct VertexOutput {
    Vec4 position{};
    Vec4 c{};
    Vec4 s{};
    std::array<Vec4, 4> t{};
    float fog = 0;
};

// One attribute as it arrives (a float4 per the layout's format) decoded by its NV2A format.
Vec4 decode_vertex_input(const Vec4& value, std::uint32_t format);

// The output registers of the fixed-function body for skin mode 0 to 6 from decoded inputs.
OutputRegisters fixed_function_registers(std::uint32_t skin_mode, const ProgramConstants& program,
                                         const VertexAttributes& v);

// The frame's epilogue.
VertexOutput vertex_epilogue(const ProgramConstants& program, const OutputRegisters& o);

// Decoding, body and epilogue together.
VertexOutput fixed_function_vertex(std::uint32_t skin_mode, const ProgramConstants& program,
                                   const VertexAttributes& attributes);

} // namespace qorn::test
