#pragma once
// Movie frames enlarged by the internal resolution scale when they are uploaded: a
// half-resolution colour plane of the frame, an edge-adaptive enlargement that rebuilds the
// colour of frames stored with half-resolution colour, and a light sharpening. One upload and
// three full-screen triangles per frame; the images are reused while the sizes stay.
#include "host/gpu/device.h"

#include <cstdint>
#include <memory>

namespace qorn {

// One image drawn into and sampled.
struct MovieImage {
    std::shared_ptr<host::gpu::Texture> texture;
    std::shared_ptr<host::gpu::ShaderView> view;
    std::shared_ptr<host::gpu::RenderTargetView> target;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t bytes = 0;
};

// The parameters of all three passes (constant buffer b0).
struct MovieParameters {
    float ratio[2];
    std::int32_t last[2];
    float sharpness;
    float padding[3];
};
static_assert(sizeof(MovieParameters) == 32);

inline constexpr float movie_sharpness = 0.70710677f;

struct MovieUpscaler {
    host::gpu::Device* device = nullptr;
    host::gpu::Context* context = nullptr;
    MovieImage intermediate;
    MovieImage colour_plane;
    std::shared_ptr<host::gpu::Texture> source;
    std::shared_ptr<host::gpu::ShaderView> source_view;
    std::uint32_t source_width = 0;
    std::uint32_t source_height = 0;
    std::uint32_t written_factor = 0; // 0: the parameters must be written
    host::gpu::Format source_format = host::gpu::Format::unknown;
    std::shared_ptr<host::gpu::Shader> vertex;
    std::shared_ptr<host::gpu::Shader> colour_plane_program;
    std::shared_ptr<host::gpu::Shader> upscaling_program;
    std::shared_ptr<host::gpu::Shader> sharpening_program;
    std::shared_ptr<host::gpu::Buffer> parameters;
    std::shared_ptr<host::gpu::RasterizerState> rasterizer;
    std::shared_ptr<host::gpu::DepthStencilState> depth_state;
};

std::unique_ptr<MovieUpscaler> create_movie_upscaler(host::gpu::Device& device, host::gpu::Context& context,
                                                     std::uint64_t& compiled_count);
MovieImage create_movie_target(MovieUpscaler& upscaler, std::uint32_t width, std::uint32_t height,
                               host::gpu::Format format);
// The destination must be width x factor by height x factor. The caller unbinds the pixel
// stage's views and its render targets before and rebinds its own target after, also when
// this fails.
void upscale_movie_frame(MovieUpscaler& upscaler, const std::uint8_t* frame, std::uint32_t row_pitch,
                         host::gpu::Format format, std::uint32_t width, std::uint32_t height, std::uint32_t factor,
                         MovieImage& destination);
// The upscaler's own images: the intermediate and colour-plane images and the source.
std::uint64_t movie_upscaler_bytes(const MovieUpscaler& upscaler);

} // namespace qorn
