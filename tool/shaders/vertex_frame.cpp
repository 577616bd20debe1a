/*
 * Assembles a vertex shader's HLSL by joining fixed text pieces, generated input lines and the
 * caller's body in a fixed order.
 */
#include "shaders/vertex_frame.h"

#include "shaders/hlsl_texts.h" // written by the build from src/shaders

#include <fmt/format.h>

namespace qorn::shaders {

std::string_view vertex_arithmetic_text() { return hlsl::vertex::nv2a_arithmetic; }

std::string wrap_vertex_program(std::string_view body)
{
    std::string text;
    text += hlsl::vertex::nv2a_arithmetic;
    text += hlsl::vertex::frame_inputs;
    for (int i = 0; i < 16; ++i)
        text += fmt::format("float4 v{}:TEXCOORD{};\n", i, i);
    text += hlsl::vertex::frame_interpolants;
    // The formats are packed four to a vector, so attribute 6 is decoded with input_formats[1][2].
    for (int i = 0; i < 16; ++i)
        text += fmt::format("v[{}]=vertex_input(input.v{},input_formats[{}][{}]);\n", i, i, i / 4, i % 4);
    text += body;
    text += hlsl::vertex::frame_epilogue;
    return text;
}

} // namespace qorn::shaders
