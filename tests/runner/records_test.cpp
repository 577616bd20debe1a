// The records that captures and recordings carry, parsed back: the window-state record of a
// window with no game behind it, and the benchmark window with its two motion samples.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <SDL3/SDL.h>

#include "render/renderer.h"
#include "runner/performance_recording.h"
#include "runner/window_state.h"
#include "settings/settings.h"
#include "support/temp_directory.h"
#include "support/private_display.h"

namespace qorn::test {
namespace {

// The settings ask for aspect mode 2, but with no game running the record must give mode 0 as the
// one in force and 2 only as the requested one. The source hash is then an empty string and the
// frame number 0, so both keys are still present.
TEST(WindowStateRecord, BeforeAGameItNamesNoSourceAndTheAspectInForce)
{
    // The driver has to be chosen before the video subsystem starts, because SDL settles on one
    // during that initialisation.
    ASSERT_TRUE(test::use_video_driver("offscreen"));
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
    host::Window* window = host::create_window("Tumblewick", 960, 720, true);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    {
        // The inner scope ends the life of the renderer handle before the window is destroyed and
        // SDL's video subsystem is shut down.
        RendererHandle renderer = create_renderer(640, 480, false, false, 1);
        TempDirectory folder;
        Settings settings;
        default_settings(settings, folder.path());
        settings.aspect = 2;
        WindowStateInput input;
        input.window = window;
        input.renderer = renderer.get();
        input.settings = &settings;
        input.audio_muted = true;

        const std::string text = capture_window_state(input);
        // This must stop the test when it fails, since the check of the second last character
        // below would otherwise index outside the text.
        ASSERT_GE(text.size(), 2u);
        EXPECT_EQ(text.back(), '\n');
        EXPECT_NE(text[text.size() - 2], '\n') << "exactly one line feed";
        const nlohmann::json record = nlohmann::json::parse(text);
        EXPECT_EQ(record["format"], "qorn-window-state-v1");
        EXPECT_EQ(record["phase"], "capture_request");
        EXPECT_EQ(record["source_sha256"], "");
        EXPECT_EQ(record["playing"], false);
        EXPECT_EQ(record["frame"], 0);
        EXPECT_EQ(record["widescreen"], false);
        EXPECT_EQ(record["aspect_mode"], 0) << "the mode in force, not the one asked for";
        EXPECT_EQ(record["requested_aspect_mode"], 2);
        // This is the window's size, not the 640 x 480 the renderer was created with.
        EXPECT_EQ(record["logical_size"], nlohmann::json::array({960, 720}));
        EXPECT_EQ(record["audio_muted"], true);
        EXPECT_EQ(record["inputs_automated"], false);
        EXPECT_EQ(record["video_driver"], "offscreen");
        EXPECT_EQ(record["refresh_rate"], 60);
        EXPECT_EQ(record["window_title"], "Tumblewick");
        EXPECT_EQ(record["resolution_scale"], 1);
        // The clock and the display decide these two values, so only their types can be checked.
        EXPECT_TRUE(record["utc_ms"].is_number_integer());
        EXPECT_TRUE(record["pixel_density"].is_number());
    }
    host::destroy_window(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// The window holds the frame count reached before it began, so the record's first frame is one
// higher: 99 becomes 100, while the last frame stays 700. Ticks are written unchanged, and 640 -
// 40 gives the 600 requested.
TEST(BenchmarkWindowRecord, CarriesBothSamplesAsObjectsAndCountsFramesFromTheStart)
{
    BenchmarkWindow window;
    window.requested_ticks = 600;
    window.complete = true;
    window.first_tick = 40;
    window.ticks = 640;
    window.first_frame = 99;
    window.frames = 700;
    window.mode_changes = 2;
    window.ball_state_changes = 5;
    // The samples are already JSON text and must go into the record unquoted. Written as strings,
    // they would not equal the objects expected below.
    window.start_sample = "{\"mode\":3,\"ball\":[1.5,null,0]}";
    const std::string text = format_benchmark_window(window, "{\"mode\":4}");
    ASSERT_EQ(text.back(), '\n');
    const nlohmann::json record = nlohmann::json::parse(text);
    // Comparing parsed values ignores key order and spacing, but a missing or additional key still
    // fails.
    EXPECT_EQ(record, nlohmann::json::parse(R"({"format":"qorn-benchmark-window-v1","complete":true,
        "requested_ticks":600,"first_tick":40,"last_tick":640,"first_frame":100,"last_frame":700,"mode_changes":2,
        "ball_state_changes":5,"start":{"mode":3,"ball":[1.5,null,0]},"end":{"mode":4}})"));
}

} // namespace
} // namespace qorn::test
