/*
 * Assembles each interface-upscaler compute program by appending its own text to the shared job
 * buffer text. Unknown kinds leave the switch and throw.
 */
#include "shaders/hud_upscaler_source.h"

#include "shaders/hlsl_texts.h" // written by the build from src/shaders

#include <stdexcept>

namespace qorn::shaders {

std::string_view hud_job_text() { return hlsl::hud::job; }

std::string hud_upscaler_source(std::uint32_t kind)
{
    std::string text(hlsl::hud::job);
    switch (kind) {
    case hud_statistics_kind:
        return text.append(hlsl::hud::statistics);
    case hud_spread_kind:
        return text.append(hlsl::hud::spread);
    case hud_first_layer_kind:
        // The shared layer text goes between the job text and the layer's own code, because HLSL
        // needs names declared before they are used.
        return text.append(hlsl::hud::layer).append(hlsl::hud::first_layer);
    case hud_body_layer_kind:
        return text.append(hlsl::hud::layer).append(hlsl::hud::body_layer);
    case hud_output_kind:
        return text.append(hlsl::hud::output);
    case hud_catmull_rom_kind:
        return text.append(hlsl::hud::catmull_rom);
    default:
        break;
    }
    throw std::runtime_error("Shader source requires a vertex program or the pinned GUI backend");
}

} // namespace qorn::shaders
