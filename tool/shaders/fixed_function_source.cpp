/*
 * Generates the HLSL body of a fixed-function vertex shader and passes it to wrap_vertex_program.
 * The skin mode fixes how many matrices are blended when the text is built, while texture
 * generation, normalisation and texture matrices are chosen by constants at draw time. The body
 * first blends the eye position and normal, then computes q, and then handles the four texture
 * stages, which read both blended values.
 */
#include "shaders/fixed_function_source.h"

#include "shaders/hlsl_texts.h" // written by the build from src/shaders
#include "shaders/vertex_frame.h"

#include <fmt/format.h>

#include <stdexcept>

namespace qorn::shaders {
namespace {

constexpr char component_letters[] = "xyzw";

// The operand times the matrix held in four consecutive constant slots, one row per slot.
std::string matrix_product(std::string_view operand, std::uint32_t first_slot)
{
    return fmt::format("float4(dot({},k[{}]),dot({},k[{}]),dot({},k[{}]),dot({},k[{}]))", operand, first_slot, operand,
                       first_slot + 1, operand, first_slot + 2, operand, first_slot + 3);
}

// The weight of blend matrix i: the odd modes leave the last weight implicit, one minus the
// others.
std::string blend_weight(std::uint32_t skin_mode, std::uint32_t matrices, std::uint32_t i)
{
    if (skin_mode == 0)
        return "1.0";
    // Mode 3 blends three matrices, and its last weight is 1.0-v[1].x-v[1].y; mode 4 also blends
    // three but reads the last weight from v[1].z.
    if (skin_mode % 2 == 1 && i == matrices - 1) {
        std::string weight = "1.0";
        for (std::uint32_t j = 0; j < i; ++j)
            weight += fmt::format("-v[1].{}", component_letters[j]);
        return weight;
    }
    return fmt::format("v[1].{}", component_letters[i]);
}

void append_texture_stage(std::string& body, std::uint32_t s)
{
    body += fmt::format("float4 tex{}=v[{}];\n", s, 9 + s);
    for (std::uint32_t c = 0; c < 4; ++c) {
        const std::string mode = fmt::format("fixed_texgen[{}][{}]", s, c);
        const std::string coordinate = fmt::format("tex{}.{}", s, component_letters[c]);
        const char letter = component_letters[c];
        // Each stage owns eight constant slots: four generation planes, then the four rows of its
        // texture matrix. Stage 1 has its z plane in slot 74 and its matrix in 76 to 79.
        const std::uint32_t plane = 64 + 8 * s + c;
        // Mode 0x2400 takes the plane's product with the eye position and 0x2401 with the
        // untransformed vertex. When no mode matches, the coordinate keeps its vertex input.
        body += fmt::format("if({}==0x2400) {}=dot(eye,k[{}]);else if({}==0x2401) {}=dot(v[0],k[{}]);\n", mode,
                            coordinate, plane, mode, coordinate, plane);
        // q has no normal, reflection or sphere map; r has no sphere map.
        if (c == 3)
            continue;
        const std::string sphere = c < 2 ? " || " + mode + "==0x2402" : "";
        // This text continues the if chain written above, so nothing may be appended between the
        // two.
        body += fmt::format("else if({}==0x8511) {}=normal.{};else if({}==0x8512{} ) {{\n", mode, coordinate, letter,
                            mode, sphere);
        body += "float3 reflection=reflect(eye.xyz*rsqrt(max(dot(eye.xyz,eye.xyz),1e-30)),normal);\n";
        body += fmt::format("{}=reflection.{};\n", coordinate, letter);
        // Sphere mapping rescales the reflection component just stored: a reflection of (0,0,1)
        // gives 0/(2*2)+0.5, so 0.5. The lower limit avoids dividing by zero when the reflection
        // is (0,0,-1).
        if (c < 2)
            body += fmt::format("if({}==0x2402) {}={}/(2*max(length(reflection+float3(0,0,1)),1e-15))+0.5;\n", mode,
                                coordinate, coordinate);
        body += "}\n";
    }
    body += fmt::format("o[{}]=fixed_matrices[{}]?{}:tex{};\n", 9 + s, s,
                        matrix_product(fmt::format("tex{}", s), 68 + 8 * s), s);
}

} // namespace

std::string fixed_function_vertex_source(std::uint32_t skin_mode)
{
    if (skin_mode >= skin_mode_count)
        throw std::runtime_error("Reserved NV097 skin mode");
    // Modes 0 to 6 give 1, 2, 2, 3, 3, 4 and 4 matrices.
    const std::uint32_t matrices = (skin_mode + 3) / 2;
    std::string body = "float4 o[13]; [unroll] for(int i=0;i<13;++i) o[i]=float4(0,0,0,1);\n";
    body += "float4 eye=0;float3 normal=0;\n";
    for (std::uint32_t i = 0; i < matrices; ++i) {
        const std::string weight = blend_weight(skin_mode, matrices, i);
        // Each matrix pair takes eight slots, position rows first: matrix 1 has them in 16 to 19
        // and its normal rows in 20 to 23. The zero w keeps translation out of the normal.
        body += fmt::format("eye+={}*({});normal+=({}).xyz*({});\n", matrix_product("v[0]", 8 + 8 * i), weight,
                            matrix_product("float4(v[2].xyz,0)", 12 + 8 * i), weight);
    }
    body += "if(fixed_flags.x) normal*=rsqrt(max(dot(normal,normal),1e-30));\n";
    // Without skinning, the matrix in slots 0 to 3 is applied to the raw vertex; with skinning it
    // is applied to the blended eye position, so it must hold a different transform in each case.
    body += "float4 q=" + matrix_product(skin_mode == 0 ? "v[0]" : "eye", 0) + ";\n";
    body += hlsl::vertex::fixed_function_position;
    for (std::uint32_t s = 0; s < 4; ++s)
        append_texture_stage(body, s);
    body += hlsl::vertex::fixed_function_fog;
    return wrap_vertex_program(body);
}

} // namespace qorn::shaders
