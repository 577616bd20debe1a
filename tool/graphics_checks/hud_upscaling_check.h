#pragma once
// The "check-hud-upscaling" command: the interface-art upscaler on the graphics card against
// its processor reference for four built-in textures at x2, x3 and x4, the user's own
// textures at x4, timings of square textures and of a batch of small glyphs, the choice of
// path and the seams between tiles, and a whole renderer through the life of one piece of
// interface art.
#include "graphics_checks/check_report.h"

#include "host/gpu/device.h"
#include "render/image.h"
#include "render/shaders.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace qorn::graphics_checks {

// Writes one comparison image per x4 result and "report.json" into the new directory, and
// returns the report "qorn-hud-upscaling-v1". Fails with "Use a fresh HUD upscaling diagnostic
// directory" before reading any texture when the directory exists, and before it too when
// two images would have one name (a user texture's stem that another user texture or a
// built-in one has). A build without an embedded model runs synthetic weights, and its
// report's "model_sha256" says so with synthetic_model instead of a digest: such a pass says
// nothing about the real network.
std::string check_hud_upscaling(const std::filesystem::path& output_directory,
                                std::span<const std::filesystem::path> textures, bool warp, bool debug_layer);

inline constexpr const char* synthetic_model = "synthetic";

struct HudCheckTexture {
    std::string name;
    std::uint32_t width = 0, height = 0;
    std::vector<float> pixels; // R, G, B, A with straight alpha, multiples of 1/255
};

// The yellow disc with a dark outline on transparent green, 20 x 12 texels.
HudCheckTexture outlined_texture();

struct HudCheckResult {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels; // R, G, B, A
    bool network = false;
};

// The x4 picture of a result: the texture enlarged by repeating texels beside (or else above)
// the GPU result, both composited over the gap colour; a pair that fits no image of 4096
// pixels a side leaves the result alone. A result wider or taller than 4096 pixels fails with
// "Image dimensions must be 1..4096".
RgbaImage comparison_image(const HudCheckTexture& texture, const HudCheckResult& result);

// The device and immediate context every upscaler of the check is built on, and the weights.
struct HudCheckScene {
    host::gpu::Device& device;
    host::gpu::Context& context;
    std::span<const std::uint8_t> weights;
};

// One request on an upscaler of its own, served synchronously and read back; `ms` gets the
// time of the service and the read-back. "HUD upscaler did not finish its request" unless
// exactly one job finishes.
HudCheckResult upscale_check_texture(const HudCheckScene& scene, const HudCheckTexture& texture, std::uint32_t factor,
                                     std::uint32_t tile_size, double* ms = nullptr);

// What the two 48-pixel-wide frames of the sample-bounds cases show, row by row from the top,
// up to and with the first row whose rightmost pixel in the bounded frame is not white: some
// row's rightmost pixel in the unbounded frame has green below 240 (the next cell bled in),
// every row's rightmost pixel in the bounded frame is white, and pixels 3 to 44 of every row
// are equal in both. Frames of another width, or of two heights, show none of it; a frame
// whose pixels do not fill its width and height fails with the error of require_pixels
// (check_draws.h) instead of being read.
struct SampleBoundsFrames {
    bool bled = false, white = false, interior = false;
};
SampleBoundsFrames examine_sample_bounds(const RgbaImage& unbounded, const RgbaImage& bounded);

// The cases that go through whole renderers, appended to `cases`; each renderer's debug
// messages are appended to `messages` before it is destroyed.
void run_hud_renderer_cases(const HudCheckScene& scene, const ShaderBankData& bank, bool warp, bool debug_layer,
                            CheckCases& cases, std::vector<std::string>& messages);

} // namespace qorn::graphics_checks
