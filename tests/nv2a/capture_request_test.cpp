// The capture request of the runner's main loop over a kernel state with graphics: the files
// it writes at once, the requests it ignores or refuses, the window capture's failure, and the
// presentation's frame pacing.
#include "kernel_graphics.h"

#include "diagnostics/capture_request.h"
#include "settings/settings.h"

#include <nlohmann/json.hpp>

namespace qorn::test {
namespace {

// Fixture that fills a CaptureRequestState by hand, the way the main loop would, with callbacks
// that record status text in memory and return a fixed window state. Graphics are not started
// here, so each test calls start_graphics itself or leaves it out to see the refusal.
class CaptureRequestTest : public KernelGraphicsTest {
protected:
    void SetUp() override
    {
        KernelGraphicsTest::SetUp();
        default_settings(settings, folder.path());
        // The stored aspect is 0 while the request carries aspect_mode 2, so a saved value of 2
        // can only have come from the request.
        settings.aspect = 0;
        request.kernel = [this] { return kernel.state.get(); };
        request.settings = &settings;
        request.renderer = renderer.get();
        request.aspect_mode = 2;
        request.unlimited_render_distance = true;
        request.status = [this](const std::string& text) { status.push_back(text); };
        request.window_state = [] { return std::string("{\"format\":\"qorn-window-state-v1\"}\n"); };
    }
    Settings settings;
    CaptureRequestState request;
    std::vector<std::string> status;
};

TEST_F(CaptureRequestTest, ARequestWritesWhatIsKnownAtOnce)
{
    start_graphics();
    const auto directory = folder / "captures" / "frame-1-2";
    on_capture_frame_request(request, directory);
    ASSERT_EQ(status, std::vector<std::string>{"Capturing frame: " + directory.string()});
    EXPECT_TRUE(request.capture_requested);
    EXPECT_EQ(request.pending_window_image, directory / "window.png");
    for (const char* name : {"capture.json", "guest-memory.bin", "virtual-memory.bin", "game-state.json", "window.json"})
        EXPECT_TRUE(std::filesystem::exists(directory / name)) << name;
    // The settings in force: the run's aspect and render distance over the record's.
    Settings saved;
    // Defaults go in first because read_settings then fills the same object from the file. The
    // saved aspect and render distance are checked against the run's values, not the ones in the
    // settings record.
    default_settings(saved, folder.path());
    read_settings(saved, directory / "settings.cfg");
    EXPECT_EQ(saved.aspect, 2);
    EXPECT_TRUE(saved.unlimited_render_distance);

    // Pending: a second request is ignored entirely.
    on_capture_frame_request(request, folder / "captures" / "frame-3-4");
    EXPECT_EQ(status.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(folder / "captures" / "frame-3-4"));
}

TEST_F(CaptureRequestTest, RefusalsAreReportedAndClearTheWindowImage)
{
    // start_graphics has not run yet, so the request is refused and must leave neither a window
    // image path nor capture_requested behind.
    on_capture_frame_request(request, folder / "frame");
    EXPECT_EQ(status, std::vector<std::string>{"The game has not initialized graphics yet"});
    EXPECT_TRUE(request.pending_window_image.empty());
    EXPECT_FALSE(request.capture_requested);

    start_graphics();
    std::filesystem::create_directory(folder / "taken");
    // A path left from an earlier capture is planted, so the empty check below proves that a
    // refusal clears it and does not merely leave it unset.
    request.pending_window_image = "earlier/window.png";
    on_capture_frame_request(request, folder / "taken");
    EXPECT_EQ(status.back(), "Frame capture directory already exists");
    EXPECT_EQ(request.last_window_error, "Frame capture directory already exists");
    EXPECT_TRUE(request.pending_window_image.empty());
}

TEST_F(CaptureRequestTest, AWindowCaptureWithoutAShownFrameLeavesItsError)
{
    start_graphics();
    const auto directory = folder / "frame";
    on_capture_frame_request(request, directory);
    // Before the frame capture completes nothing happens.
    save_window_capture(request, false);
    EXPECT_FALSE(request.pending_window_image.empty());
    // The frame capture is marked finished by hand instead of running two flips.
    // save_window_capture waits for this state before it uses the pending path.
    kernel.state->gpu->capture.pending = false;
    kernel.state->gpu->capture.complete = true;
    save_window_capture(request, false);
    EXPECT_TRUE(request.pending_window_image.empty());
    EXPECT_EQ(status.back(), "Window capture failed: The game window has no drawable area");
    const std::vector<std::uint8_t> text = read_file(directory / "window-error.json");
    EXPECT_EQ(std::string(text.begin(), text.end()), "{\"error\":\"The game window has no drawable area\"}\n");
    EXPECT_FALSE(std::filesystem::exists(directory / "window.png"));
}

TEST(FramePacing, TheRemainderIsCarriedExactly)
{
    FramePacing pacing{60, 0, 0};
    // One second is 1,000,000,000 ns, and 60 goes into it 16,666,666 times with remainder 40. The
    // remainders add up to 40, 80 and 120, carrying one extra nanosecond on the second and third
    // frames, so three frames end at exactly 50,000,000 with nothing left over.
    for (int frame = 0; frame < 3; ++frame)
        advance_frame_pacing(pacing, 0);
    EXPECT_EQ(pacing.deadline, 50'000'000);
    EXPECT_EQ(pacing.remainder, 0u);
    // Late: the deadline restarts from now.
    advance_frame_pacing(pacing, 90'000'000);
    // One more period after 50,000,000 would still lie before now, so the period is added to now
    // instead, and the remainder holds just this frame's 40.
    EXPECT_EQ(pacing.deadline, 90'000'000 + 16'666'666);
    EXPECT_EQ(pacing.remainder, 40u);
    FramePacing unpaced;
    // A default-constructed pacing has no rate to divide by, so its deadline is simply the current
    // time.
    advance_frame_pacing(unpaced, 1234);
    EXPECT_EQ(unpaced.deadline, 1234);
}

} // namespace
} // namespace qorn::test
