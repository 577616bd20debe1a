// The window loop's pacing: when vertical sync paces it alone, the target rate, the exact
// deadlines of a rate and the restart after a change or a late frame, and vertical sync whose
// presents do not wait for the display, watched afresh after a pause or on a new rate.
#include "runner/frame_pacer.h"

#include <gtest/gtest.h>

#include <vector>

#include "settings/settings.h"

namespace qorn::test {
namespace {

Settings settings_with(bool vsync, std::int32_t refresh_rate)
{
    Settings settings;
    settings.vsync = vsync;
    settings.refresh_rate = refresh_rate;
    return settings;
}

TEST(FramePacer, TargetRateAndVerticalSync)
{
    const host::WindowState visible;
    host::WindowState minimised;
    minimised.minimized = true;
    host::WindowState occluded;
    occluded.occluded = true;
    struct Case {
        bool vsync;
        std::int32_t refresh;
        float display;
        std::uint32_t target;
        bool paced_by_display;
    } cases[] = {
        {false, 144, 59.94f, 144, false},
        {true, 144, 59.94f, 60, true},
        {true, 0, 59.94f, 60, true},
        {true, 30, 59.94f, 30, false},
        {true, 144, 29.9f, 144, false},
        {true, 0, 0.0f, 0, false},
        {true, 60, 60.4f, 60, true},
    };
    for (const Case& c : cases) {
        const Settings settings = settings_with(c.vsync, c.refresh);
        EXPECT_EQ(target_refresh_rate(settings, c.display), c.target) << c.refresh << " at " << c.display;
        EXPECT_EQ(display_paces(settings, c.display, visible), c.paced_by_display) << c.refresh << " at " << c.display;
        EXPECT_FALSE(display_paces(settings, c.display, minimised));
        EXPECT_FALSE(display_paces(settings, c.display, occluded));
    }
}

struct FakeClock {
    std::int64_t now = 1'000'000;
    std::vector<std::int64_t> sleeps;
    PacerClock clock()
    {
        return {[this] { return now; }, [this](std::int64_t ns) {
                    sleeps.push_back(ns);
                    now += ns;
                }};
    }
};

TEST(FramePacer, SixtyFramesTakeExactlyOneSecond)
{
    FakeClock fake;
    FramePacer pacer;
    const Settings settings = settings_with(false, 60);
    pace_window_frame(pacer, settings, 60.0f, {}, fake.clock());
    EXPECT_TRUE(fake.sleeps.empty()) << "the first frame starts at once";
    const std::int64_t start = fake.now;
    for (int frame = 0; frame < 60; ++frame)
        pace_window_frame(pacer, settings, 60.0f, {}, fake.clock());
    EXPECT_EQ(fake.now - start, 1'000'000'000);
    EXPECT_EQ(fake.sleeps[0], 16'666'666);
    EXPECT_EQ(fake.sleeps[1], 16'666'667) << "the remainder adds a nanosecond on two frames of three";
}

TEST(FramePacer, ChangesAndLateFramesRestartFromNow)
{
    FakeClock fake;
    FramePacer pacer;
    pace_window_frame(pacer, settings_with(false, 60), 60.0f, {}, fake.clock());
    pace_window_frame(pacer, settings_with(false, 30), 60.0f, {}, fake.clock());
    EXPECT_TRUE(fake.sleeps.empty()) << "a new rate starts without waiting";
    fake.now += 500'000'000;
    pace_window_frame(pacer, settings_with(false, 30), 60.0f, {}, fake.clock());
    EXPECT_TRUE(fake.sleeps.empty());
    EXPECT_EQ(pacer.pacing.deadline, fake.now + 33'333'333) << "a late loop gets no burst of unpaced frames";
    pace_window_frame(pacer, settings_with(true, 144), 60.0f, {}, fake.clock());
    EXPECT_FALSE(pacer.active) << "vertical sync paces a visible window";
}

// Turns of the menu's loop against the clock, each paced and then presented: the times of the
// presents. A present into a display that waits (`blank_period` not 0) returns at its next
// blank, except the first two, as into a swap chain's free buffers.
std::vector<std::int64_t> menu_turns(FramePacer& pacer, FakeClock& fake, const Settings& settings, float display_rate,
                                     const host::WindowState& window, std::int64_t blank_period, int turns)
{
    std::vector<std::int64_t> presents;
    for (int turn = 0; turn < turns; ++turn) {
        fake.now += 200'000; // the menu's own work
        pace_window_frame(pacer, settings, display_rate, window, fake.clock());
        if (blank_period != 0 && turn >= 2)
            fake.now = (fake.now / blank_period + 1) * blank_period;
        presents.push_back(fake.now);
    }
    return presents;
}

// The menu's loop turns against the clock: each turn paces, then presents. With vertical sync
// asked of a 60 Hz display whose presents come back at once (a driver or compositor that does
// not block), the loop is held to 60 frames a second once the quick frames have shown it; where
// the presents wait for the display's blanks (the first two at once, as into a swap chain's
// free buffers), the loop never sleeps, even on a display a little faster than its rounded rate.
TEST(FramePacer, VerticalSyncThatDoesNotWaitIsHeldToTheDisplayRate)
{
    const Settings settings = settings_with(true, 0);
    struct Case {
        const char* display;
        float reported_rate;
        std::int64_t blank_period; // 0: the present does not wait
    } cases[] = {
        {"presents that do not wait", 60.0f, 0},
        {"presents that wait at 60.4 Hz", 60.4f, 16'556'291},
        {"presents that wait at 59.94 Hz", 59.94f, 16'683'350},
    };
    for (const Case& c : cases) {
        FakeClock fake;
        FramePacer pacer;
        const std::vector<std::int64_t> presents =
            menu_turns(pacer, fake, settings, c.reported_rate, {}, c.blank_period, 600);
        if (c.blank_period == 0) {
            EXPECT_EQ(presents[599] - presents[539], 1'000'000'000) << c.display << ": 60 presents a second";
        } else {
            EXPECT_TRUE(fake.sleeps.empty()) << c.display << ": the display paces the loop alone";
            EXPECT_FALSE(pacer.active) << c.display;
        }
    }
}

// Presents seen not to wait hold the loop to the display's rate only while vertical sync is to
// pace it at that rate: after a frame that vertical sync does not pace, or on a display of
// another rate, it is watched afresh, and presents that wait pace the loop alone again.
TEST(FramePacer, VerticalSyncIsWatchedAfreshAfterAPauseOrOnANewRate)
{
    const Settings vsync = settings_with(true, 0);
    host::WindowState minimised;
    minimised.minimized = true;
    struct Case {
        const char* pause;
        Settings settings;
        host::WindowState window;
        float display_rate;
        std::int64_t blank_period;
    } cases[] = {
        {"vertical sync off", settings_with(false, 0), {}, 60.0f, 16'666'667},
        {"the window minimised", vsync, minimised, 60.0f, 16'666'667},
        {"a display of 144 Hz", vsync, {}, 144.0f, 6'944'444},
    };
    for (const Case& c : cases) {
        FakeClock fake;
        FramePacer pacer;
        menu_turns(pacer, fake, vsync, 60.0f, {}, 0, 60);
        ASSERT_TRUE(pacer.active) << c.pause << ": the presents were seen not to wait";
        menu_turns(pacer, fake, c.settings, c.display_rate, c.window, 0, 1);
        fake.sleeps.clear();
        menu_turns(pacer, fake, vsync, c.display_rate, {}, c.blank_period, 120);
        EXPECT_TRUE(fake.sleeps.empty()) << c.pause << ": the display paces the loop alone";
        EXPECT_FALSE(pacer.active) << c.pause;
    }
}

} // namespace
} // namespace qorn::test
