// The checks' view of the renderer's debug queue (only real problems count, and reading
// keeps them) and the upscaling of interface art finished in one call.
#include "graphics_checks/renderer_diagnostics.h"

#include "graphics_checks/check_weights.h"
#include "render/hud/cache.h"
#include "render/texture_upload.h"
#include "renderer_fixture.h"
#include "support/temp_directory.h"

#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>

namespace qorn::test {
namespace {

using graphics_checks::debug_messages;
using graphics_checks::finish_hud_upscaling;

// Provokes driver errors, queue messages and upscaling jobs on a live renderer and checks what the
// diagnostic helpers make of them. The first two tests read the debug queue, with and without the
// layer behind it. The last one follows an interface texture from upload and tagging, through a
// refusal inside a frame, to the bound result and its cache file. Messages are provoked on
// purpose, so TearDown empties the queue before the base fixture tears down.
class RendererDiagnostics : public RendererTest {
protected:
    void TearDown() override
    {
        // Both pointers are tested, since a renderer created without the debug layer has no queue.
        if (renderer && renderer->debug_queue)
            renderer->debug_queue->clear();
        RendererTest::TearDown();
    }
};

TEST_F(RendererDiagnostics, OnlyErrorsAndWarningsOfTheDriverAndTheLayerAreFindings)
{
    // An empty start shows that the findings below come from this test.
    EXPECT_TRUE(debug_messages(*renderer).empty());
    // A call the driver refuses, and a note of the driver's own kind, on the device's context.
    ASSERT_TRUE(SDL_GL_MakeCurrent(renderer->device->host_window(),
                                   static_cast<SDL_GLContext>(renderer->device->host_context())));
    auto enable = reinterpret_cast<void(APIENTRY*)(GLenum)>(SDL_GL_GetProcAddress("glEnable"));
    auto insert = reinterpret_cast<void(APIENTRY*)(GLenum, GLenum, GLuint, GLenum, GLsizei, const GLchar*)>(
        SDL_GL_GetProcAddress("glDebugMessageInsert"));
    enable(0xFFFF);
    // The length -1 marks a null-terminated text. Despite its high severity the message must not
    // be a finding, because it is a performance note from a third party.
    insert(GL_DEBUG_SOURCE_THIRD_PARTY, GL_DEBUG_TYPE_PERFORMANCE, 1, GL_DEBUG_SEVERITY_HIGH, -1, "a slow path");
    const std::vector<std::string> found = debug_messages(*renderer);
    ASSERT_EQ(found.size(), 1u);
    // The driver words its own message, so just the error name is looked for.
    EXPECT_NE(found[0].find("GL_INVALID_ENUM"), std::string::npos) << found[0];
    // Reading leaves the messages in the queue; a warning of the layer follows the error.
    renderer->debug_queue->add(host::gpu::MessageSeverity::warning, "a hazard");
    renderer->debug_queue->add(host::gpu::MessageSeverity::information, "a note");
    EXPECT_EQ(debug_messages(*renderer), (std::vector<std::string>{found[0], "a hazard"}));
    // A second read gives the same list, which it could not do if the first had drained the queue.
    EXPECT_EQ(debug_messages(*renderer), (std::vector<std::string>{found[0], "a hazard"}));
}

TEST_F(RendererDiagnostics, WithoutTheDebugLayerThereIsNothingToRead)
{
    RendererHandle plain = create_renderer(8, 8, true, false, 1);
    EXPECT_EQ(plain->debug_queue, nullptr);
    EXPECT_TRUE(debug_messages(*plain).empty());
}

TEST_F(RendererDiagnostics, FinishingUpscalingBindsEveryResultAndWritesItsCacheFile)
{
    const graphics_checks::CheckWeights weights = graphics_checks::check_upscaler_weights();
    renderer = create_renderer(8, 8, false, true, 2, nullptr, &weights.bank);
    finish_hud_upscaling(*renderer); // no upscaler yet: nothing to do
    TempDirectory cache;
    // Set before the texture is tagged, so the finished job has a folder to write to.
    load_hud_cache(*renderer, cache.path());
    apply_graphics_settings(*renderer, 2, 0, 0, false, false, true);
    std::vector<std::uint8_t> texels(16 * 16 * 4);
    // Every third texel is opaque. A row of 16 shifts the pattern by one, which gives diagonal
    // stripes with hard alpha edges.
    for (std::size_t at = 0; at < texels.size(); at += 4)
        texels[at + 3] = (at / 4) % 3 == 0 ? 255 : 0;
    TextureUpload upload;
    upload.width = upload.height = 16;
    upload.format = 0x12;
    // A plain pointer into texels, so the vector must stay alive and unchanged during the upload.
    upload.payload = texels.data();
    upload.payload_size = texels.size();
    const std::uint32_t texture = upload_texture(*renderer, upload, false);
    tag_interface_texture(*renderer, texture, 0x1234);
    RendererStatus status;
    ASSERT_EQ(renderer_info(*renderer, status).hud_jobs, 1u);

    begin_frame(*renderer, 0, 1.0f, true);
    EXPECT_EQ(error_of([&] { finish_hud_upscaling(*renderer); }), "Finish HUD upscaling between frames");
    end_frame(*renderer);
    // The refusal left the job queued, so the call after the frame can still finish it.
    EXPECT_EQ(renderer_info(*renderer, status).hud_jobs, 1u);
    finish_hud_upscaling(*renderer);
    renderer_info(*renderer, status);
    EXPECT_EQ(status.hud_jobs, 0u);
    // Either path will do, but the one job must be counted exactly once.
    EXPECT_EQ(status.hud_networked + status.hud_filtered, 1u);
    // The call also waits for the file writes, which is why the cache file can be checked right
    // away.
    EXPECT_TRUE(renderer->pending_hud_writes.empty());
    EXPECT_TRUE(std::filesystem::exists(hud_cache_path(*renderer, 0x1234, 2)));
}

} // namespace
} // namespace qorn::test
