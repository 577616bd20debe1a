/*
 * Gives each render test an 8 by 8 renderer on the offscreen video driver and turns images and
 * textures into 32-bit words that tests can compare. Frames and targets go through the capture
 * functions and one shared conversion, while a single mip level is copied to a staging texture and
 * mapped. All helpers work on the one renderer the fixture holds, which a test may replace midway.
 * After the test body, the debug messages of the renderer then held are reported as failures, so a
 * test can fail although its own checks passed.
 */
#include "renderer_fixture.h"

#include "support/private_display.h"

#include <SDL3/SDL.h>

#include <cstring>

namespace qorn::test {

void RendererTest::SetUp()
{
    // A fatal failure here leaves the renderer null and skips the test body, but TearDown still
    // runs, which is why problems() accepts a null renderer.
    ASSERT_TRUE(test::use_video_driver("offscreen"));
    make(8, 8);
}

void RendererTest::TearDown()
{
    // Must come before the reset, since the debug queue is reached through the renderer.
    for (const std::string& problem : problems())
        ADD_FAILURE() << "debug message: " << problem;
    renderer.reset();
}

void RendererTest::make(std::int32_t width, std::int32_t height, std::int32_t scale, const AdapterFacts* facts)
{
    // Released before its successor is created, so the two never coexist. Nothing reads its debug
    // messages first.
    renderer.reset();
    renderer = create_renderer(width, height, false, true, scale, facts);
}

std::vector<std::uint32_t> RendererTest::words_of(const RgbaImage& image)
{
    // Four bytes make one texel, so the byte count must be a multiple of four.
    std::vector<std::uint32_t> words(image.pixels.size() / 4);
    std::memcpy(words.data(), image.pixels.data(), image.pixels.size());
    return words;
}

std::vector<std::uint32_t> RendererTest::frame()
{
    RgbaImage image;
    return words_of(read_back_frame(*renderer, image));
}

std::vector<std::uint32_t> RendererTest::target(std::uint32_t index)
{
    RgbaImage image;
    return words_of(capture_target(*renderer, image, index));
}

std::vector<std::uint32_t> RendererTest::texels(host::gpu::Texture& texture, std::uint32_t mip)
{
    namespace gpu = host::gpu;
    // Starting from the source's description keeps its format, which the region copy below relies
    // on.
    gpu::TextureDesc desc = texture.desc();
    desc.width = texture.mip_width(mip);
    desc.height = texture.mip_height(mip);
    desc.mip_levels = 1;
    desc.usage = gpu::Usage::staging;
    desc.bind_flags = 0;
    desc.cpu_access_flags = gpu::cpu_access::read;
    desc.generate_mips = false;
    std::shared_ptr<gpu::Texture> staging;
    EXPECT_EQ(renderer->device->create_texture(desc, {}, staging), gpu::result::ok);
    renderer->context->copy_subresource_region(*staging, 0, 0, 0, 0, texture, mip, nullptr);
    gpu::MappedSubresource mapped;
    EXPECT_EQ(renderer->context->map(*staging, 0, gpu::MapKind::read, 0, mapped), gpu::result::ok);
    std::vector<std::uint32_t> words(std::size_t{desc.width} * desc.height);
    // Copied row by row because the mapped row pitch may be larger than width * 4.
    for (std::uint32_t y = 0; y < desc.height; ++y)
        std::memcpy(words.data() + std::size_t{y} * desc.width,
                    static_cast<const std::uint8_t*>(mapped.data) + std::size_t{y} * mapped.row_pitch, desc.width * 4);
    renderer->context->unmap(*staging, 0);
    return words;
}

::testing::AssertionResult RendererTest::all(const std::vector<std::uint32_t>& texels, std::uint32_t value)
{
    // Stops at the first mismatch. An empty vector passes, so sizes need a check of their own.
    for (std::size_t i = 0; i < texels.size(); ++i)
        if (texels[i] != value)
            return ::testing::AssertionFailure() << "texel " << i << " is 0x" << std::hex << texels[i] << ", not 0x" << value;
    return ::testing::AssertionSuccess();
}

std::vector<std::string> RendererTest::problems() const
{
    std::vector<std::string> found;
    if (!renderer || !renderer->debug_queue)
        return found;
    host::gpu::DebugQueue& queue = *renderer->debug_queue;
    for (std::size_t i = 0; i < queue.allowed_count(); ++i) {
        host::gpu::DebugMessage message;
        // Lower values are more severe, so this keeps warnings and anything worse.
        if (queue.message(i, message) == host::gpu::result::ok &&
            message.severity <= host::gpu::MessageSeverity::warning)
            found.push_back(message.description);
    }
    return found;
}

} // namespace qorn::test
