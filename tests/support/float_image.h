#pragma once
// A 2D image of four floats per texel, rows top first, for the CPU models of the image passes;
// reads outside it clamp to the edge, as the passes' texel loads do.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace qorn::test {

using Vec4 = std::array<float, 4>;

struct FloatImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<Vec4> texels;

    FloatImage() = default;
    FloatImage(std::uint32_t w, std::uint32_t h) : width(w), height(h), texels(std::size_t{w} * h) {}

    Vec4& at(std::uint32_t x, std::uint32_t y) { return texels[std::size_t{y} * width + x]; }
    const Vec4& at(std::uint32_t x, std::uint32_t y) const { return texels[std::size_t{y} * width + x]; }
    const Vec4& clamped(std::int64_t x, std::int64_t y) const
    {
        return at(static_cast<std::uint32_t>(std::clamp<std::int64_t>(x, 0, width - 1)),
                  static_cast<std::uint32_t>(std::clamp<std::int64_t>(y, 0, height - 1)));
    }
};

// RGBA8 words (0xAABBGGRR) as an image on the 0 to 1 scale, and back with rounding.
inline FloatImage image_from_rgba8(std::uint32_t width, std::uint32_t height, const std::vector<std::uint32_t>& words)
{
    FloatImage image(width, height);
    for (std::size_t i = 0; i < image.texels.size(); ++i)
        for (int c = 0; c < 4; ++c)
            image.texels[i][c] = static_cast<float>((words[i] >> (8 * c)) & 0xFF) / 255.0f;
    return image;
}

inline std::uint32_t rgba8_of(const Vec4& texel)
{
    std::uint32_t word = 0;
    for (int c = 0; c < 4; ++c) {
        float v = std::clamp(texel[c], 0.0f, 1.0f) * 255.0f + 0.5f;
        word |= static_cast<std::uint32_t>(v) << (8 * c);
    }
    return word;
}

// Every channel of every texel within the tolerance; the first that is not, named.
inline ::testing::AssertionResult images_near(const FloatImage& got, const FloatImage& expected, float tolerance)
{
    if (got.width != expected.width || got.height != expected.height)
        return ::testing::AssertionFailure()
               << got.width << " x " << got.height << " against " << expected.width << " x " << expected.height;
    for (std::size_t i = 0; i < got.texels.size(); ++i)
        for (int c = 0; c < 4; ++c)
            if (!(std::fabs(got.texels[i][c] - expected.texels[i][c]) <= tolerance))
                return ::testing::AssertionFailure()
                       << "texel " << i % got.width << "," << i / got.width << " channel " << c << ": "
                       << got.texels[i][c] << " against " << expected.texels[i][c];
    return ::testing::AssertionSuccess();
}

} // namespace qorn::test
