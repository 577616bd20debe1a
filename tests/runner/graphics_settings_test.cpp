// The graphics-settings step on a renderer of the offscreen driver: only changes are applied
// and logged, an aspect change reaches the renderer without a game, and a level the device
// refuses is taken back in the settings and their file.
#include "runner/graphics_settings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <SDL3/SDL.h>

#include "overlay/settings_overlay.h"
#include "render/renderer.h"
#include "support/session_log_capture.h"
#include "support/temp_directory.h"
#include "support/private_display.h"

namespace qorn::test {
namespace {

// Drives log_graphics_settings through a GraphicsSettingsState that points at the fixture's own
// settings, renderer and overlay. A test edits settings, makes the call, and then looks for the
// outcome in the log, the renderer, the state's applied values, the overlay or the saved file.
// SetUp records the default aspect and render distance as already applied, so a first call without
// edits has nothing to do. The video driver has to be chosen before the renderer is created.
class GraphicsSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(log.usable());
        ASSERT_TRUE(test::use_video_driver("offscreen"));
        renderer = create_renderer(640, 480, false, false, 1);
        default_settings(settings, folder.path());
        state.settings = &settings;
        state.renderer = renderer.get();
        state.overlay = &overlay;
        state.settings_path = folder / "settings.cfg";
        state.applied_aspect = settings.aspect;
        state.applied_render_distance = settings.unlimited_render_distance;
    }
    // Releases the renderer while the settings, overlay and log members are still alive.
    void TearDown() override { renderer.reset(); }

    std::vector<nlohmann::json> events() const
    {
        std::vector<nlohmann::json> found;
        const std::string text = log.text();
        std::size_t at = 0;
        // Takes complete lines only: for "{}\n{}\n" at goes 0, 3, 6, and the search from 6 finds
        // nothing. Text after the last newline is left out.
        for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
            nlohmann::json record = nlohmann::json::parse(text.substr(at, end - at));
            // A record without a type compares as null here and is passed over.
            if (record["type"] == "graphics_settings")
                found.push_back(record);
        }
        return found;
    }

    SessionLogCapture log;
    TempDirectory folder;
    RendererHandle renderer;
    Settings settings;
    SettingsOverlay overlay;
    GraphicsSettingsState state;
};

TEST_F(GraphicsSettings, OnlyAChangeIsAppliedAndLogged)
{
    log_graphics_settings(state);
    EXPECT_TRUE(events().empty()) << "the renderer already runs with the defaults";
    settings.resolution = 2;
    settings.anisotropy = 4;
    log_graphics_settings(state);
    // The second call sees the same values as the first, so the log must still hold one event.
    log_graphics_settings(state);
    const std::vector<nlohmann::json> logged = events();
    ASSERT_EQ(logged.size(), 1u);
    // The JSON library keeps object keys sorted, so the whole record can be compared as one
    // string.
    EXPECT_EQ(logged[0].dump(),
              "{\"anisotropy\":4,\"antialiasing\":0,\"aspect_mode\":1,\"playing\":false,\"resolution_scale\":2,"
              "\"type\":\"graphics_settings\",\"unlimited_render_distance\":false,\"upscaled_hud\":false,"
              "\"upscaled_movies\":false}");
    RendererStatus status;
    renderer_info(*renderer, status);
    EXPECT_EQ(status.scale, 2u);
    EXPECT_EQ(status.anisotropy, 4u);
}

TEST_F(GraphicsSettings, AnAspectChangeWithoutAGameReachesTheRenderer)
{
    settings.aspect = 2;
    log_graphics_settings(state);
    EXPECT_FLOAT_EQ(renderer->display_aspect, 7.0f / 3.0f);
    EXPECT_EQ(state.applied_aspect, 2);
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0]["aspect_mode"], 2);
    EXPECT_EQ(events()[0]["playing"], false);
}

TEST_F(GraphicsSettings, ARefusedLevelFallsBackToWhatIsInForce)
{
    settings.antialiasing = 4; // 2x multisampling, which the software rasterizer does not offer
    // An acceptable change from 1 to 0, made in the same call as the refused level, to show that
    // both are taken back together.
    settings.aspect = 0;
    log_graphics_settings(state);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(settings.antialiasing, 0);
    EXPECT_EQ(settings.aspect, 1) << "nothing of the refused change is kept";
    ASSERT_EQ(overlay.activity.size(), 1u);
    EXPECT_EQ(overlay.activity.back(),
              "Could not apply graphics settings: This MSAA level is unavailable on your graphics device.");
    EXPECT_EQ(overlay.page, 6);
    EXPECT_TRUE(overlay.open);
    Settings saved;
    default_settings(saved, folder.path());
    // Preset to a value that is neither the default nor the refused one, so the 0 below can only
    // have come from the file.
    saved.antialiasing = 5;
    read_settings(saved, folder / "settings.cfg");
    EXPECT_EQ(saved.antialiasing, 0);
}

} // namespace
} // namespace qorn::test
