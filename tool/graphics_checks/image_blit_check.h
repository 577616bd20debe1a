#pragma once
// The "check-image-blit" command: a guest surface that the image-blit engine writes must stay
// one image whether the game reaches it as a blit destination, as a texture of later draws
// or as the 3D colour target, for a 32-bit and a 16-bit surface in turn.
#include <cstdint>
#include <filesystem>
#include <string>

namespace qorn::graphics_checks {

// Writes "argb8.png", "rgb565.png" and "report.json" into the new directory and returns the
// report "qorn-image-blit-check-v1". Fails with "Image-blit checks require a fresh output
// directory" before anything else when the directory exists.
std::string check_image_blit(const std::filesystem::path& output_directory, bool warp, bool debug_layer,
                             std::uint32_t antialiasing, std::uint32_t scale);

} // namespace qorn::graphics_checks
