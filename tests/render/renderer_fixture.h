#pragma once
// A renderer on SDL's offscreen driver and the software rasterizer, with helpers that read
// whole targets back and compare them with expected texels.
#include "render/readback.h"
#include "render/renderer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qorn::test {

class RendererTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // A fresh renderer replacing the fixture's one.
    void make(std::int32_t width, std::int32_t height, std::int32_t scale = 1, const AdapterFacts* facts = nullptr);

    // The current target's image after the last frame; 0xAABBGGRR words.
    std::vector<std::uint32_t> frame();
    std::vector<std::uint32_t> target(std::uint32_t index);
    // The texels of one mip level of an RGBA8 texture, through a staging copy.
    std::vector<std::uint32_t> texels(host::gpu::Texture& texture, std::uint32_t mip = 0);
    // The image's texels as 0xAABBGGRR words.
    static std::vector<std::uint32_t> words_of(const RgbaImage& image);
    // Every word equals the value.
    static ::testing::AssertionResult all(const std::vector<std::uint32_t>& texels, std::uint32_t value);
    std::vector<std::string> problems() const;

    RendererHandle renderer;
};

constexpr std::uint32_t rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a)
{
    return r | (g << 8) | (b << 16) | (static_cast<std::uint32_t>(a) << 24);
}

// The message of the runtime error the call throws, or "no error".
template <class Call>
std::string error_of(Call call)
{
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

} // namespace qorn::test
