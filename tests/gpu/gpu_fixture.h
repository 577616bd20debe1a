#pragma once
// A debug device on SDL's offscreen driver, shaders compiled by the offline compiler, and
// the readbacks the tests compare: the GPU layer is exercised only through its own interface.
#include "host/gpu/device.h"
#include "shaders/offline_compiler.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qorn::test {

namespace gpu = host::gpu;

class GpuTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::shared_ptr<gpu::Shader> shader(gpu::ShaderStage stage, std::string_view hlsl);
    std::shared_ptr<gpu::Texture> texture(const gpu::TextureDesc& desc, std::span<const gpu::InitialData> initial = {});
    std::shared_ptr<gpu::Buffer> buffer(const gpu::BufferDesc& desc, const void* initial = nullptr);
    std::shared_ptr<gpu::Buffer> constants(const void* data, std::uint32_t size);
    // A colour target of that size with its render-target view; viewport set to cover it.
    struct Target {
        std::shared_ptr<gpu::Texture> texture;
        std::shared_ptr<gpu::RenderTargetView> view;
    };
    Target target(std::uint32_t width, std::uint32_t height, gpu::Format format = gpu::Format::r8g8b8a8_unorm,
                  std::uint32_t samples = 1);
    void bind_target(const Target& t, std::shared_ptr<gpu::DepthStencilView> depth = nullptr);
    // Every texel of subresource 0, through a staging copy, as 32-bit words (or 16-bit ones
    // widened for 2-byte formats).
    std::vector<std::uint32_t> read(gpu::Texture& texture, std::uint32_t subresource = 0);
    std::vector<std::uint8_t> read_buffer(gpu::Buffer& buffer);
    // Every texel of a 2D texture of four floats, rows top first.
    std::vector<std::array<float, 4>> read_float4(gpu::Texture& texture);
    // A full-screen triangle from SV_VertexID with the given pixel shader.
    void draw_fullscreen(const std::shared_ptr<gpu::Shader>& pixel);
    // Stored warnings and errors; forgotten by a test that provoked them on purpose.
    std::vector<std::string> problems() const;
    void forget_problems();

    std::unique_ptr<gpu::Device> device;
    gpu::Context* context = nullptr;
    std::shared_ptr<gpu::Shader> fullscreen_vertex;
};

// 0xAABBGGRR of an RGBA8 texel read back.
constexpr std::uint32_t rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a)
{
    return r | (g << 8) | (b << 16) | (static_cast<std::uint32_t>(a) << 24);
}

} // namespace qorn::test
