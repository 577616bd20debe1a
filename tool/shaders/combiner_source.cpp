/*
 * Joins HLSL pieces that the build supplies into whole combiner pixel shaders. The interpreter
 * kinds put a stage-count definition before the declarations and interpreter; the reduced kinds
 * follow the same declarations with a short entry point written here.
 */
#include "shaders/combiner_source.h"

#include "shaders/hlsl_texts.h" // written by the build from src/shaders

#include <fmt/format.h>

#include <stdexcept>

namespace qorn::shaders {
namespace {

const std::string& full_text()
{
    // Held in a static, so the view that combiner_shader_text returns stays valid after the call.
    static const std::string text =
        std::string(hlsl::combiner::declarations) + std::string(hlsl::combiner::interpreter);
    return text;
}

} // namespace

std::string_view combiner_shader_text() { return full_text(); }

std::string combiner_shader_source(std::uint32_t kind)
{
    if (kind < combiner_first_kind || kind > combiner_last_kind)
        throw std::out_of_range(fmt::format("Shader kind {} is not a combiner shader", kind));
    // Kind 9 gives "#define COMBINER_COUNT 2"; the definition has to come before the text that
    // uses it.
    return fmt::format("#define COMBINER_COUNT {}\n", kind - combiner_first_kind) + full_text();
}

std::string simple_combiner_source(std::uint32_t kind)
{
    std::string entry;
    switch (kind) {
    case 25:
        entry = "float4 main(P p):SV_Target {return finish((controls.x&255)?saturate(p.c):max(p.c,0));}";
        break;
    case 26:
    case 27:
    case 28: {
        const char* sample =
            kind == 26 ? "sample2d(tx0,sm0,bounded_samples.x?clamp(p.t0.xy/p.t0.w,sample_bounds[0].xy,sample_bounds[0].zw)"
                         ":p.t0.xy/p.t0.w,gaussian_scale.x)"
            : kind == 27 ? "cube0.Sample(sm0,p.t0.xyz)"
                         : "vol0.Sample(sm0,p.t0.xyz/p.t0.w)";
        // Doubled braces are fmt escapes for single ones. With stages[0].w set, a texel whose
        // alpha is exactly zero is discarded before the colour is multiplied.
        entry = fmt::format("float4 main(P p):SV_Target {{float4 t={};if(stages[0].w && t.a==0) discard;return "
                            "finish(saturate(max(p.c,0)*t));}}",
                            sample);
        break;
    }
    default:
        throw std::out_of_range(fmt::format("Shader kind {} is not a simple combiner shader", kind));
    }
    return std::string(hlsl::combiner::declarations) + entry;
}

} // namespace qorn::shaders
