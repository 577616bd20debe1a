/*
 * Puts a parameter block before the pass that uses it to make each movie pixel shader. Enlargement
 * and the colour plane share one block, while sharpening has its own, so the caller must bind
 * constants to suit the kind.
 */
#include "shaders/movie_upscaling_source.h"

#include "shaders/hlsl_texts.h" // written by the build from src/shaders

#include <stdexcept>

namespace qorn::shaders {

std::string movie_upscaling_source(std::uint32_t kind)
{
    switch (kind) {
    case movie_upscale_kind:
        return std::string(hlsl::movie::parameters) + std::string(hlsl::movie::upscale);
    case movie_sharpen_kind:
        return std::string(hlsl::movie::sharpening_parameters) + std::string(hlsl::movie::sharpen);
    case movie_colour_plane_kind:
        return std::string(hlsl::movie::parameters) + std::string(hlsl::movie::colour_plane);
    default:
        break;
    }
    throw std::runtime_error("Shader source requires a vertex program or the pinned GUI backend");
}

} // namespace qorn::shaders
