/*
 * Maps a built-in shader's number to its HLSL text. builtin_shader_source tests ranges of kinds in
 * order and hands each to the generator for that family, returns fixed texts for a few single
 * kinds, and throws for a number that no branch claims. multisample_transfer_source assembles four
 * related shaders from shared pieces, so a change to one piece can affect several kinds.
 */
#include "shaders/builtin_shaders.h"

#include "shaders/combiner_source.h"
#include "shaders/fixed_function_source.h"
#include "shaders/hlsl_texts.h" // written by the build from src/shaders
#include "shaders/hud_upscaler_source.h"
#include "shaders/movie_upscaling_source.h"

#include <fmt/format.h>

#include <stdexcept>

namespace qorn::shaders {

std::string multisample_transfer_source(std::uint32_t kind)
{
    switch (kind) {
    case 30:
        return std::string(hlsl::multisample::colour_depth);
    case 31:
        return std::string(hlsl::multisample::stencil);
    case 32:
        return std::string(hlsl::multisample::colour_offset);
    default:
        break;
    }
    // Kinds 33 and 34 read a single-sample source, 35 and 36 a multisample one; the even kinds of
    // these four transfer stencil, the odd ones colour and depth.
    bool multisample = kind == 35 || kind == 36;
    bool stencil = kind == 34 || kind == 36;
    std::string text(hlsl::multisample::resample_constants);
    if (kind == 33)
        text += "Texture2D<float4> colour:register(t0);Texture2D<float> depth:register(t1);\n";
    else if (kind == 35)
        text += "Texture2DMS<float4> colour:register(t0);Texture2DMS<float> depth:register(t1);\n";
    else if (kind == 34)
        text += "Texture2D<uint2> image:register(t2);\n";
    else
        text += "Texture2DMS<uint2> image:register(t2);\n";
    if (stencil)
        text += "void main(";
    else
        text += "struct Output {float4 colour:SV_Target;float depth:SV_Depth;};\nOutput main(";
    // Reading SV_SampleIndex makes the shader run once per destination sample. The scaled position
    // is truncated to a texel: with a ratio of 2, pixel centre 3.5 reads texel 7.
    text += "float4 position:SV_Position,uint sample:SV_SampleIndex){int2 p=int2(position.xy*ratio);";
    // The clamp repeats the last source sample when the destination has more: from 2 to 4 samples,
    // the reads are 0, 1, 1, 1. A single-sample texture takes mip level 0 instead.
    const std::string load = multisample ? "p,min(sample,source_samples-1)" : "int3(p,0)";
    if (stencil) {
        // No value is output; the discard alone decides which samples survive, by the bits that
        // bit_mask selects.
        text += "if((image.Load(" + load + ").y&bit_mask)==0) discard;";
    } else {
        text += "Output o;o.colour=colour.Load(" + load + ");o.depth=depth.Load(" + load + ");";
        // A single-sample destination gets the mean of all source samples, while depth keeps the
        // one sample loaded above, as depths are not averaged.
        if (kind == 35)
            text += "if(destination_samples==1){o.colour=0;for(uint i=0;i<source_samples;++i)"
                    "o.colour+=colour.Load(p,i)/source_samples;}";
        text += "return o;";
    }
    text += "}";
    return text;
}

std::string builtin_shader_source(std::uint32_t kind)
{
    if (kind >= 33 && kind <= 36)
        return multisample_transfer_source(kind);
    if (kind >= simple_colour_kind && kind <= simple_last_kind)
        return simple_combiner_source(kind);
    if (kind >= combiner_first_kind && kind <= combiner_last_kind)
        return combiner_shader_source(kind);
    // This generator takes a skin mode counted from 0, not the kind, hence the subtraction and the
    // exclusive upper bound.
    if (kind >= fixed_function_first_kind && kind < fixed_function_first_kind + skin_mode_count)
        return fixed_function_vertex_source(kind - fixed_function_first_kind);
    if (kind >= 30 && kind <= 32)
        return multisample_transfer_source(kind);
    if (kind >= movie_upscale_kind && kind <= movie_colour_plane_kind)
        return movie_upscaling_source(kind);
    if (kind >= hud_statistics_kind && kind <= hud_catmull_rom_kind)
        return hud_upscaler_source(kind);
    switch (kind) {
    case 0:
        return std::string(hlsl::transformed_vertex);
    case 1:
        return std::string(hlsl::clear_vertex);
    case 2:
        return std::string(hlsl::clear_pixel);
    case 3:
        return std::string(hlsl::fullscreen_vertex);
    case 4:
        return std::string(hlsl::image_pixel);
    case 29:
        return std::string(hlsl::fxaa);
    default:
        break;
    }
    throw std::runtime_error("Shader source requires a vertex program or the pinned GUI backend");
}

} // namespace qorn::shaders
