// The swap chain on a real X11 window: a private Xvfb server (kept from resetting between
// the tests of one process), skipped without Xvfb. The back buffer's top row reaches the
// window's top row, frames wait on fences, buffers resize only when released, and a hidden
// window is occluded.
#include "host/gpu/device.h"
#include "shaders/offline_compiler.h"
#include "support/private_display.h"
#include "support/texture_readback.h"

#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>
#include <gtest/gtest.h>

#include <string>

namespace qorn::test {
namespace {

using namespace host::gpu;

// Gives each test a fresh window and device. The chain starts out empty, because the tests create
// it with different descriptions.
class SwapChainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip leaves window and device null, and TearDown still runs afterwards, which is why
        // it checks the window before destroying it.
        if (const std::string why = test::start_x_video(); !why.empty())
            GTEST_SKIP() << why;
        window = SDL_CreateWindow("qorn-swap-test", 64, 32, SDL_WINDOW_OPENGL);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        ASSERT_EQ(Device::create({}, device), result::ok);
    }
    void TearDown() override
    {
        // The chain goes before the device that made it, and both go before the window they
        // present to.
        chain.reset();
        device.reset();
        if (window)
            SDL_DestroyWindow(window);
        test::end_x_video();
    }
    std::shared_ptr<Shader> shader(ShaderStage stage, std::string_view hlsl)
    {
        auto entry = shaders::compile_hlsl_shader(hlsl, stage, stage == ShaderStage::pixel ? 4 : 3);
        std::shared_ptr<Shader> made;
        EXPECT_EQ(device->create_shader(stage, entry, made), result::ok);
        return made;
    }
    // Top half red, bottom half green.
    void draw_halves(Texture& back)
    {
        std::shared_ptr<RenderTargetView> view;
        // The deleter does nothing, so this pointer borrows the texture without owning it. The
        // caller's own reference must keep it alive for as long as the view is in use.
        ASSERT_EQ(device->create_render_target_view(std::shared_ptr<Texture>(&back, [](Texture*) {}), nullptr, view),
                  result::ok);
        Context& context = device->context();
        context.set_render_targets(view, nullptr);
        const float h = static_cast<float>(back.desc().height);
        context.set_viewport({0, 0, static_cast<float>(back.desc().width), h, 0, 1});
        context.set_shader(ShaderStage::vertex, shader(ShaderStage::vertex, R"(
float4 main(uint id : SV_VertexID) : SV_Position {
    float2 uv = float2((id << 1) & 2, id & 2);
    return float4(uv * float2(2, -2) + float2(-1, 1), 0, 1);
})"));
        // Pixel positions count from the top at half steps. With a height of 32, rows 0 to 15 have
        // y up to 15.5, below 16, and turn red.
        context.set_shader(ShaderStage::pixel, shader(ShaderStage::pixel, R"(
cbuffer Size : register(b0) { float4 size; };
float4 main(float4 p : SV_Position) : SV_Target { return p.y < size.y / 2 ? float4(1, 0, 0, 1) : float4(0, 1, 0, 1); })"));
        // Only the second element is read, but a constant buffer is laid out in registers of 16
        // bytes, so four floats are passed.
        const float size[4] = {0, h, 0, 0};
        BufferDesc cb;
        cb.byte_size = 16;
        cb.usage = Usage::immutable;
        cb.bind_flags = bind::constant_buffer;
        std::shared_ptr<Buffer> constants;
        ASSERT_EQ(device->create_buffer(cb, size, constants), result::ok);
        context.set_constant_buffers(ShaderStage::pixel, 0, std::span(&constants, 1));
        context.draw(3, 0);
        // Unbinds the view, so the context does not go on using the borrowed texture after the
        // caller has let go of it.
        context.clear_state();
    }

    SDL_Window* window = nullptr;
    std::unique_ptr<Device> device;
    std::unique_ptr<SwapChain> chain;
};

TEST_F(SwapChainTest, PresentShowsTheTopRowAtTheTopAndWaitsOnFrames)
{
    ASSERT_EQ(device->create_swap_chain(window, {}, chain), result::ok);
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(window, &w, &h);
    EXPECT_EQ(chain->desc().width, static_cast<std::uint32_t>(w));
    EXPECT_EQ(chain->desc().height, static_cast<std::uint32_t>(h));
    // With a latency of one, a new frame may start only when the one before it is finished, so the
    // waits in the loop have something to wait for.
    chain->set_maximum_frame_latency(1);
    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_EQ(chain->wait_for_frame(5000), result::ok) << frame;
        std::shared_ptr<Texture> back;
        ASSERT_EQ(chain->buffer(0, back), result::ok);
        draw_halves(*back);
        // The reference is dropped before presenting, so no frame holds on to a back buffer longer
        // than its own drawing.
        back.reset();
        ASSERT_EQ(chain->present(1, 0), result::ok) << frame;
    }
    // Waits for the last presented frame too, so its image is complete before the pixels are read.
    ASSERT_EQ(chain->wait_for_frame(5000), result::ok);

    // The window's own rows run bottom-up: its last row in memory is the top of the window.
    // This host's swap copies, so the window's back buffer still holds the shown image.
    auto bind_framebuffer = reinterpret_cast<void(APIENTRY*)(GLenum, GLuint)>(SDL_GL_GetProcAddress("glBindFramebuffer"));
    auto read_buffer = reinterpret_cast<void(APIENTRY*)(GLenum)>(SDL_GL_GetProcAddress("glReadBuffer"));
    auto read_pixels = reinterpret_cast<void(APIENTRY*)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*)>(
        SDL_GL_GetProcAddress("glReadPixels"));
    // Framebuffer 0 is the window's own. Without this binding the read could come from a
    // framebuffer that the device uses for its textures.
    bind_framebuffer(GL_READ_FRAMEBUFFER, 0);
    read_buffer(GL_BACK);
    std::uint8_t top[4] = {}, bottom[4] = {};
    // OpenGL counts rows from the bottom, so h - 1 is the top row and must be red, while row 0
    // must be green.
    read_pixels(w / 2, h - 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, top);
    read_pixels(w / 2, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, bottom);
    EXPECT_EQ(top[0], 255);
    EXPECT_EQ(top[1], 0);
    EXPECT_EQ(bottom[0], 0);
    EXPECT_EQ(bottom[1], 255);
}

TEST_F(SwapChainTest, AnotherDeviceInBetweenDoesNotTakeTheWindowAway)
{
    ASSERT_EQ(device->create_swap_chain(window, {}, chain), result::ok);
    std::unique_ptr<Device> other;
    ASSERT_EQ(Device::create({}, other), result::ok);
    std::shared_ptr<Query> query;
    ASSERT_EQ(other->create_query(QueryKind::event, query), result::ok);
    // Gives the second device work of its own between creating the chain and drawing, so the first
    // device has to get back to its own context and window.
    other->context().end(*query);
    std::shared_ptr<Texture> back;
    ASSERT_EQ(chain->buffer(0, back), result::ok);
    draw_halves(*back);
    back.reset();
    ASSERT_EQ(chain->present(0, 0), result::ok);
    ASSERT_EQ(chain->wait_for_frame(5000), result::ok);
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(window, &w, &h);
    auto read_pixels = reinterpret_cast<void(APIENTRY*)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*)>(
        SDL_GL_GetProcAddress("glReadPixels"));
    auto read_buffer = reinterpret_cast<void(APIENTRY*)(GLenum)>(SDL_GL_GetProcAddress("glReadBuffer"));
    // Only the read buffer is chosen here, so the check relies on present leaving the window's
    // framebuffer bound for reading.
    read_buffer(GL_BACK);
    std::uint8_t top[4] = {};
    read_pixels(w / 2, h - 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, top);
    EXPECT_EQ(top[0], 255);
    EXPECT_EQ(top[1], 0);
    // The query is released before the device that created it.
    query.reset();
    other.reset();
}

TEST_F(SwapChainTest, BuffersResizeOnlyWhenNoOneHoldsThem)
{
    ASSERT_EQ(device->create_swap_chain(window, {64, 32}, chain), result::ok);
    std::shared_ptr<Texture> held;
    ASSERT_EQ(chain->buffer(0, held), result::ok);
    // One outside reference to one buffer is enough to refuse the resize.
    EXPECT_EQ(chain->resize_buffers(32, 16), result::invalid_call);
    // Valid indices are 0 and 1.
    EXPECT_EQ(chain->buffer(2, held), result::invalid_argument) << "two buffers";
    held.reset();
    ASSERT_EQ(chain->resize_buffers(32, 16), result::ok);
    // Asks for the other buffer this time, to show that the resize reached both.
    ASSERT_EQ(chain->buffer(1, held), result::ok);
    EXPECT_EQ(held->desc().width, 32u);
    EXPECT_EQ(held->desc().height, 16u);
    held.reset();
    // The back buffer reads back like any texture, top row first.
    ASSERT_EQ(chain->buffer(0, held), result::ok);
    draw_halves(*held);
    const RgbaImage image = read_texture(*device, *held);
    EXPECT_EQ(std::vector<std::uint8_t>(image.pixels.begin(), image.pixels.begin() + 4),
              (std::vector<std::uint8_t>{255, 0, 0, 255}));
    // Row 15 is the last of 16. At 32 pixels of four bytes it starts at byte 15 * 32 * 4 = 1920.
    const std::size_t last_row = std::size_t{15} * image.width * 4;
    EXPECT_EQ(std::vector<std::uint8_t>(image.pixels.begin() + last_row, image.pixels.begin() + last_row + 4),
              (std::vector<std::uint8_t>{0, 255, 0, 255}));
    held.reset();
    Result busy = chain->present(0, present_flags::do_not_wait);
    // Whether the GPU is still busy depends on timing, so both answers are accepted, but no other.
    EXPECT_TRUE(busy == result::ok || busy == result::was_still_drawing);
    EXPECT_EQ(chain->present(0, present_flags::allow_tearing), result::invalid_call) << "not made for tearing";
}

TEST_F(SwapChainTest, TearingPresentsNeedAChainMadeForThem)
{
    SwapChainDesc d;
    // Asks for tearing only where the device supports it, so the test runs on either kind of
    // machine and the expectation below follows the same flag.
    d.allow_tearing = device->tearing_supported();
    ASSERT_EQ(device->create_swap_chain(window, d, chain), result::ok);
    EXPECT_EQ(chain->present(0, present_flags::allow_tearing), d.allow_tearing ? result::ok : result::invalid_call);
    // A sync interval of 1 contradicts tearing, so this is refused even on a chain that allows it.
    EXPECT_EQ(chain->present(1, present_flags::allow_tearing), result::invalid_call) << "only without sync";
}

TEST_F(SwapChainTest, AHiddenWindowIsOccluded)
{
    ASSERT_EQ(device->create_swap_chain(window, {}, chain), result::ok);
    SDL_HideWindow(window);
    // Hiding is a request to the window system. Waiting for it to take effect keeps present from
    // still finding the window visible.
    SDL_SyncWindow(window);
    EXPECT_EQ(chain->present(1, 0), result::occluded);
    // Occluded is a status and not an error, so a caller that tests only for failure carries on.
    EXPECT_FALSE(failed(result::occluded));
}

TEST_F(SwapChainTest, FramesWaitUntilPlantedFailuresAreSpentAndTheClientSizeIsInPixels)
{
    ASSERT_EQ(device->create_swap_chain(window, {}, chain), result::ok);
    std::uint32_t w = 0, h = 0;
    ASSERT_TRUE(chain->client_size(w, h));
    EXPECT_EQ(w, 64u);
    EXPECT_EQ(h, 32u);
    // Each wait uses up one planted result: the first two time out whatever limit they are given,
    // even wait_forever, and the third finds no frame pending and succeeds.
    chain->fail_frame_waits(2, result::wait_timeout);
    EXPECT_EQ(chain->wait_for_frame(wait_forever), result::wait_timeout);
    EXPECT_EQ(chain->wait_for_frame(0), result::wait_timeout);
    EXPECT_EQ(chain->wait_for_frame(0), result::ok);
    EXPECT_TRUE(window_takes_swap_chain(window));
}

TEST_F(SwapChainTest, OnlyOpenGlWindowsTakeASwapChain)
{
    // Created without the OpenGL flag, which is what makes the chain refuse it. Both this window
    // and a null one count as invalid arguments.
    SDL_Window* plain = SDL_CreateWindow("qorn-plain", 16, 16, SDL_WINDOW_HIDDEN);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(device->create_swap_chain(plain, {}, chain), result::invalid_argument);
    EXPECT_FALSE(window_takes_swap_chain(plain));
    EXPECT_EQ(device->create_swap_chain(nullptr, {}, chain), result::invalid_argument);
    SDL_DestroyWindow(plain);
}

} // namespace
} // namespace qorn::test
