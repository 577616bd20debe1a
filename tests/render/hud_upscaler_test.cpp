// The interface-art upscaler on the GPU: its refusals, the network run synchronously over
// small art with seeded synthetic weights against the CPU model of the whole enlargement, and
// the filtered road that serves when the build carries no weights.
#include "render/hud/cache_file.h"
#include "render/hud/upscaler.h"
#include "renderer_fixture.h"
#include "support/hud_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace qorn::test {
namespace {

namespace gpu = host::gpu;

class HudUpscalerTest : public RendererTest {
protected:
    // An empty span of weights is valid and gives an upscaler that only filters. The counter has
    // to come back as 0, so creation may not report any compiled shader.
    std::unique_ptr<HudUpscaler> create(std::uint32_t tile_size, std::span<const std::uint8_t> weights)
    {
        std::uint64_t compiled = 0;
        auto upscaler = create_hud_upscaler(*renderer->device, *renderer->context, compiled, tile_size, weights);
        EXPECT_EQ(compiled, 0u);
        return upscaler;
    }

    // Uploads the image as tightly packed 8-bit rows, width x 4 bytes apart. The texture is
    // immutable, so its texels must be supplied at creation.
    std::shared_ptr<gpu::ShaderView> art(const FloatImage& image)
    {
        std::vector<std::uint32_t> words;
        for (const Vec4& texel : image.texels)
            words.push_back(rgba8_of(texel));
        gpu::TextureDesc desc;
        desc.width = image.width;
        desc.height = image.height;
        desc.format = gpu::Format::r8g8b8a8_unorm;
        desc.usage = gpu::Usage::immutable;
        desc.bind_flags = gpu::bind::shader_resource;
        gpu::InitialData data{words.data(), image.width * 4, 0};
        std::shared_ptr<gpu::Texture> texture;
        EXPECT_EQ(renderer->device->create_texture(desc, std::span(&data, 1), texture), gpu::result::ok);
        std::shared_ptr<gpu::ShaderView> view;
        EXPECT_EQ(renderer->device->create_shader_view(texture, nullptr, view), gpu::result::ok);
        return view;
    }

    // The one result of a synchronous run over the art, and its mip 0.
    FloatImage upscale(HudUpscaler& upscaler, const FloatImage& image, std::uint32_t factor, bool networked)
    {
        hud_upscale_request(upscaler, 7, art(image), image.width, image.height, factor);
        std::vector<HudResult> results = run_hud_upscaling(upscaler, true, 0);
        EXPECT_TRUE(upscaler.schedule.jobs.empty());
        // Reports a wrong count and returns an empty image, since reading results[0] without a
        // result would be undefined.
        if (results.size() != 1) {
            ADD_FAILURE() << results.size() << " results";
            return {};
        }
        const HudResult& result = results[0];
        EXPECT_EQ(result.key, 7u);
        EXPECT_EQ(result.networked, networked);
        EXPECT_EQ(result.width, image.width * factor);
        EXPECT_EQ(result.height, image.height * factor);
        EXPECT_EQ(result.bytes, mip_chain_bytes(result.width, result.height));
        auto& texture = static_cast<gpu::Texture&>(*result.view->resource());
        EXPECT_GT(texture.desc().mip_levels, 1u);
        return image_from_rgba8(result.width, result.height, texels(texture));
    }
};

// Outlined art: flat areas of a few colours with hard edges, some of it see-through.
FloatImage outlined_art(std::uint32_t width, std::uint32_t height, bool transparency, std::uint32_t seed)
{
    // The generator is drawn once per texel whether or not transparency is asked for, so a seed
    // gives the same colours both ways. The distribution may differ between standard libraries,
    // which does no harm because the GPU and the model get the same image.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const Vec4 palette[] = {{0.1f, 0.1f, 0.1f, 1}, {0.9f, 0.8f, 0.2f, 1}, {0.2f, 0.5f, 0.9f, 1}, {0.7f, 0.2f, 0.3f, 1}};
    FloatImage image(width, height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            // Blocks are 3 texels wide and 2 high, and about one texel in ten moves to the next
            // colour. At (4, 2) the index is 1 + 3 = 4, so colour 0, or colour 1 when moved.
            Vec4 texel = palette[((x / 3) + (y / 2) * 3 + (unit(random) < 0.1f ? 1 : 0)) % 4];
            // Only alpha changes, so hidden texels keep a colour that could bleed into their
            // neighbours. (0, 0) meets both conditions and gets 0 because this one is tested
            // first; (5, 0) gets 0.5.
            if (transparency && (x + 2 * y) % 7 < 2)
                texel[3] = 0;
            else if (transparency && (x + y) % 5 == 0)
                texel[3] = 0.5f;
            image.at(x, y) = texel;
        }
    // As the art texture holds it.
    for (Vec4& texel : image.texels)
        for (float& v : texel)
            v = std::round(v * 255.0f) / 255.0f;
    // Rounding to 255 steps makes the model start from the values the GPU samples; an alpha of
    // 0.5, for example, has become 128/255.
    return image;
}

TEST_F(HudUpscalerTest, TileSizesWeightsAndRequestsAreCheckedFirst)
{
    // These lie just outside the accepted range; other tests create upscalers at its ends, 8 and
    // 64.
    for (std::uint32_t size : {7u, 65u})
        EXPECT_EQ(error_of([&] { create(size, {}); }), "Invalid HUD upscaler tile size");
    // Weights of another size are refused before anything is created: the creation set to fail
    // is never reached.
    for (std::size_t bytes : {hud_upscaler_weight_bytes - 1, hud_upscaler_weight_bytes + 4}) {
        // One size is a byte short and the other four bytes too long, so neither a minimum nor a
        // multiple-of-four check would be enough to refuse both.
        std::vector<std::uint8_t> weights(bytes);
        renderer->device->fail_nth_creation(1, gpu::result::out_of_memory);
        EXPECT_EQ(error_of([&] { create(8, weights); }), "The embedded HUD upscaler model has an unexpected size");
        // Disarms the failure, which the refusal left unused and which would otherwise hit a later
        // creation.
        renderer->device->fail_nth_creation(0, gpu::result::ok);
    }
    auto upscaler = create(8, {});
    // The null view is refused by the upscaler itself: the scheduler's own queue accepts one, as
    // its tests rely on.
    EXPECT_EQ(error_of([&] { hud_upscale_request(*upscaler, 1, nullptr, 8, 8, 2); }), "Invalid HUD upscaling request");
    EXPECT_TRUE(upscaler->schedule.jobs.empty());
}

TEST_F(HudUpscalerTest, AFailedCreationEndsTheRunAndLeavesTheJobToTryAgain)
{
    const std::vector<std::uint8_t> weights = synthetic_hud_weights(10);
    auto upscaler = create(8, weights);
    hud_upscale_request(*upscaler, 3, art(outlined_art(8, 8, false, 4)), 8, 8, 2);
    // Armed only after the upscaler and the art exist, so the first creation to fail is one made
    // by the run. 0x8007000E in the message is the platform's code for out of memory.
    renderer->device->fail_nth_creation(1, gpu::result::out_of_memory);
    EXPECT_EQ(error_of([&] { run_hud_upscaling(*upscaler, true, 0); }), "HUD classification failed (0x8007000E)");
    ASSERT_EQ(upscaler->schedule.jobs.size(), 1u);
    // Still queued rather than marked as classifying, so another run starts the job from the
    // beginning.
    EXPECT_EQ(upscaler->schedule.jobs.front().state, HudJobState::queued);
}

TEST_F(HudUpscalerTest, TheNetworkEnlargesOneOpaqueTileAsTheModelDoes)
{
    const std::vector<std::uint8_t> weights = synthetic_hud_weights(11);
    auto upscaler = create(8, weights);
    const FloatImage image = outlined_art(8, 8, false, 1);
    const FloatImage gpu = upscale(*upscaler, image, 4, true);
    // Allows three 8-bit steps per channel between the GPU and the model. The check against plain
    // filtering uses a wider 8 steps, so that rounding alone cannot pass for the network's
    // contribution.
    EXPECT_TRUE(images_near(gpu, hud_upscale_model(image, 4, 8, hud_weight_floats(weights)), 3.0f / 255.0f));
    // The network did something: the model's own residual is not negligible.
    EXPECT_FALSE(images_near(gpu, hud_catmull_rom_model(image, 4), 8.0f / 255.0f));
    EXPECT_GT(hud_upscaler_bytes(*upscaler), 0u) << "the feature arrays stay for the next batch";
    clear_hud_upscaling(*upscaler);
    // Clearing must release what the batch kept, down to the last byte counted.
    EXPECT_EQ(hud_upscaler_bytes(*upscaler), 0u);
}

TEST_F(HudUpscalerTest, TransparentArtIsSpreadAndItsAlphaEnlargedByASecondPassOverEveryTile)
{
    const std::vector<std::uint8_t> weights = synthetic_hud_weights(12);
    auto upscaler = create(8, weights);
    // A width of 10 with 8-texel tiles makes two, the second only 2 texels wide, so the comparison
    // also covers a seam and a partial tile.
    const FloatImage image = outlined_art(10, 8, true, 2);
    const FloatImage gpu = upscale(*upscaler, image, 3, true);
    EXPECT_TRUE(images_near(gpu, hud_upscale_model(image, 3, 8, hud_weight_floats(weights)), 3.0f / 255.0f));
}

TEST_F(HudUpscalerTest, WithoutWeightsEveryTextureIsFiltered)
{
    auto upscaler = create(64, {});
    const FloatImage image = outlined_art(12, 9, true, 3);
    // Both sides exceed 7, so size is not what sends this art to the filter; the missing weights
    // are. With no network involved the tolerance is tighter, one and a half 8-bit steps.
    EXPECT_TRUE(images_near(upscale(*upscaler, image, 2, false), hud_catmull_rom_model(image, 2), 1.5f / 255.0f));
}

} // namespace
} // namespace qorn::test
