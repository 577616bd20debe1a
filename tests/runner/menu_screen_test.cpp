// The runner's window while no game runs, on SDL's offscreen driver with the real renderer, the
// real settings overlay and events through the window system's own queue: once settled it
// presents nothing more until something changes, and then one frame; the frame rate shown
// draws no frame of its own; F8 captures the next frame; the overlay's fade is drawn frame by
// frame; a held key keeps frames coming; a quick click acts and what it changes shows; an event
// ends the wait at once; a file picker's answer shows without an event; typed text shows, and
// the caret of the text field it went to goes on blinking without further input.
#include "runner/menu_screen.h"

#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "host/pacing.h"
#include "overlay/settings_layout.h"
#include "overlay/settings_overlay.h"
#include "render/image.h"
#include "render/presentation.h"
#include "render/readback.h"
#include "runner/frame_pacer.h"
#include "runner/startup_events.h"
#include "settings/settings.h"
#include "support/environment.h"
#include "support/private_display.h"
#include "support/temp_directory.h"

namespace qorn::test {
namespace {

constexpr int window_width = 1280;
constexpr int window_height = 720;
constexpr std::int64_t millisecond = 1'000'000;

class MenuScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(use_video_driver("offscreen"));
        ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
        window = host::create_window("qorn-menu-test", window_width, window_height, false);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        renderer = create_renderer(640, 480, false, false, 1);
        create_window_swapchain(*renderer, window);
        default_settings(settings, folder.path());
        init_settings_ui(overlay, window, overlay_renderer(*renderer), &settings, folder / "settings.cfg",
                         folder / "no-artwork.png", nullptr);
        screen.renderer = renderer.get();
        screen.overlay = &overlay;
        screen.settings = &settings;
        screen.window = window;
        screen.pacer = &pacer;
        screen.clock = steady_clock_ns;
        screen.sleep = [](std::int64_t nanoseconds) { host::delay_ns(static_cast<std::uint64_t>(nanoseconds)); };
        screen.idle_wait_ns = millisecond;
    }
    void TearDown() override
    {
        if (overlay.interface_started)
            destroy_settings_ui(overlay);
        renderer.reset();
        if (window != nullptr)
            host::destroy_window(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    // A pass, passes while the overlay changes by itself, and one more: the frames they
    // presented.
    std::uint64_t settle()
    {
        const std::uint64_t before = screen.presentations;
        menu_pass(screen);
        for (int i = 0; i < 3000 && (screen.redraw || screen.changed || settings_overlay_animating(overlay)); ++i)
            menu_pass(screen);
        menu_pass(screen);
        return screen.presentations - before;
    }
    // A key pressed and released, and the overlay settled.
    void press(SDL_Scancode scancode)
    {
        push(key(scancode, true));
        push(key(scancode, false));
        settle();
    }

    SDL_Event window_event(SDL_EventType type)
    {
        SDL_Event e{};
        e.type = type;
        e.window.windowID = SDL_GetWindowID(window);
        return e;
    }
    SDL_Event pointer_at(float x, float y)
    {
        SDL_Event e{};
        e.type = SDL_EVENT_MOUSE_MOTION;
        e.motion.windowID = SDL_GetWindowID(window);
        e.motion.x = x;
        e.motion.y = y;
        return e;
    }
    // Onto "Play game", the first of the buttons along the window's bottom.
    SDL_Event pointer_onto_play()
    {
        const Box2 box = settings_window_box({0, 0, window_width, window_height}, 1.0f);
        return pointer_at(box.x + 24 + 85, box.y + box.height - 20 - 17);
    }
    SDL_Event key(SDL_Scancode scancode, bool down)
    {
        SDL_Event e{};
        e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
        e.key.windowID = SDL_GetWindowID(window);
        e.key.scancode = scancode;
        e.key.key = SDL_GetKeyFromScancode(scancode, SDL_KMOD_NONE, false);
        e.key.down = down;
        return e;
    }
    void push(SDL_Event event) { ASSERT_TRUE(SDL_PushEvent(&event)) << SDL_GetError(); }

    TempDirectory folder;
    SDL_Window* window = nullptr;
    RendererHandle renderer;
    Settings settings;
    SettingsOverlay overlay;
    FramePacer pacer;
    MenuScreen screen;
};

TEST_F(MenuScreenTest, NothingIsPresentedUntilSomethingChangesAndThenOneFrame)
{
    EXPECT_GE(settle(), 1u) << "the first frame, and the overlay's fade";
    const std::uint64_t settled = screen.presentations;
    for (int i = 0; i < 50; ++i)
        EXPECT_FALSE(menu_pass(screen));
    EXPECT_EQ(screen.presentations, settled) << "no input, no new frame";

    struct Case {
        const char* what;
        std::function<void()> happen;
        std::uint64_t presentations;
    } cases[] = {
        {"the pointer over no control", [&] { push(pointer_at(4, 4)); }, 0},
        {"the pointer onto Play game", [&] { push(pointer_onto_play()); }, 1},
        {"the window uncovered", [&] { push(window_event(SDL_EVENT_WINDOW_EXPOSED)); }, 1},
        {"the window resized",
         [&] {
             ASSERT_TRUE(host::set_window_size(window, window_width - 100, window_height));
             ASSERT_TRUE(host::sync_window(window));
         },
         1},
    };
    for (const Case& c : cases) {
        c.happen();
        EXPECT_EQ(menu_pass(screen), c.presentations != 0) << c.what << ": shown at the next frame";
        EXPECT_EQ(settle(), c.presentations - (c.presentations != 0 ? 1 : 0)) << c.what;
    }
}

// With the frame rate shown, the counter is the interface's estimate of the pace of the
// frames built. The screen's clock moves by a step at each frame built: 60 a second while the
// page settles, the counter steady at 60.0; then unevenly, as on a busy machine, and the
// counter changes at each pass and shows digits it has not shown before. It is never the
// reason for a frame, and a frame drawn for a reason of its own still comes.
TEST_F(MenuScreenTest, TheFrameRateShownIsNoReasonForAFrame)
{
    settings.show_fps = true;
    std::int64_t now = 1'000 * millisecond;
    std::int64_t step = 16'666'667;
    screen.clock = [&now] { return now; };
    screen.sleep = [&now](std::int64_t nanoseconds) { now += nanoseconds; };
    screen.frame_built = [&now, &step] { now += step; };
    EXPECT_GE(settle(), 1u) << "the first frame, and the overlay's fade";
    const std::uint64_t settled = screen.presentations;
    const std::int64_t steps[] = {3, 40, 7, 95, 1, 22, 61, 15, 130};
    for (int i = 0; i < 200; ++i) {
        step = steps[i % std::size(steps)] * millisecond;
        menu_pass(screen);
    }
    EXPECT_EQ(screen.presentations, settled) << "no input, no new frame";

    push(pointer_onto_play());
    EXPECT_TRUE(menu_pass(screen)) << "the pointer onto Play game";
}

// F8 captures the window as the next frame shows it, the overlay drawn, though nothing in it
// changed.
TEST_F(MenuScreenTest, F8CapturesTheNextFrame)
{
    std::vector<RgbaImage> captures;
    screen.write_window_capture = [&] {
        RgbaImage image;
        captures.push_back(read_window_image(*renderer, image));
    };
    settle();
    const std::uint64_t before = screen.presentations;
    press(SDL_SCANCODE_F8);
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_EQ(captures[0].width, static_cast<std::uint32_t>(window_width));
    EXPECT_EQ(captures[0].height, static_cast<std::uint32_t>(window_height));
    EXPECT_EQ(screen.presentations, before + 1);
}

// After a game that stopped by itself the overlay opens again over its last image and fades
// in with no event: frame by frame, each frame a new picture. The screen's clock moves on only
// as the pacing sleeps (and by a microsecond at each reading), so that the fade goes at the
// window's rate however slowly a loaded machine draws its frames: at each frame the fade
// stands at the screen's time since the frame before it began, over its 0.12 s, so that it is
// whole at the first frame 0.12 s or more later by that clock, neither sooner nor never.
TEST_F(MenuScreenTest, TheOverlaysFadeIsDrawnFrameByFrame)
{
    std::int64_t now = 1'000 * millisecond;
    screen.clock = [&now] { return now += millisecond / 1'000; };
    screen.sleep = [&now](std::int64_t nanoseconds) { now += nanoseconds; };
    settle();
    // Long beside the passes' own time, as in the click's test.
    screen.idle_wait_ns = 120'000 * millisecond;
    overlay.open = true;
    overlay.fade = 0.0f;
    const std::int64_t begun = screen.last_built;
    const std::uint64_t before = screen.presentations;
    const auto start = std::chrono::steady_clock::now();
    for (int pass = 0;
         pass < 1000 && overlay.fade < 1.0f && std::chrono::steady_clock::now() - start < std::chrono::seconds(60);
         ++pass) {
        EXPECT_TRUE(menu_pass(screen)) << "a frame at each step of the fade, at " << overlay.fade;
        const double seconds = static_cast<double>(screen.last_built - begun) / 1e9;
        EXPECT_NEAR(overlay.fade, std::min(seconds / 0.12, 1.0), 1e-3) << "after " << seconds << " s";
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << "not the wait of two minutes";
    EXPECT_EQ(overlay.fade, 1.0f);
    EXPECT_GE(screen.presentations - before, 3u) << "over 0.12 s at the window's rate";
}

// A held key (a pad's held direction alike) repeats in the interface without new events, and
// keeps frames coming for as long as it is held.
TEST_F(MenuScreenTest, AHeldKeyKeepsTheOverlayChangingUntilItsRelease)
{
    settle();
    for (const bool down : {true, false}) {
        push(key(SDL_SCANCODE_DOWN, down));
        menu_pass(screen);
        menu_pass(screen);
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * input_settle_ms));
        EXPECT_EQ(settings_overlay_animating(overlay), down) << (down ? "held" : "released");
    }
}

// A quick click on "Restore defaults", its press and release taken at once: the interface
// takes one of them a frame, and the button acts at the end of its frame, after the fields
// above it were drawn; the frames for the release and for the restored fields follow without
// another event.
TEST_F(MenuScreenTest, WhatAClickChangesIsShownInTheFrameAfterIt)
{
    Settings defaults;
    default_settings(defaults, folder.path());
    store_settings_path(settings.executable, "/games/Other/default.xbe");
    settle();
    // The second of the bottom buttons: 170 points wide, 12 apart.
    const Box2 box = settings_window_box({0, 0, window_width, window_height}, 1.0f);
    const float x = box.x + 24 + 170 + 12 + 85, y = box.y + box.height - 20 - 17;
    push(pointer_at(x, y));
    settle();
    // Long beside the passes' own time, which a loaded machine draws slowly.
    screen.idle_wait_ns = 120'000 * millisecond;
    // Each frame takes longer to build than the interface settles after an event, as on a
    // machine busy with other work: what shows the click must not wait for that settling.
    screen.frame_built = [] { std::this_thread::sleep_for(std::chrono::milliseconds(input_settle_ms + 100)); };
    for (const bool down : {true, false}) {
        SDL_Event e{};
        e.type = down ? SDL_EVENT_MOUSE_BUTTON_DOWN : SDL_EVENT_MOUSE_BUTTON_UP;
        e.button.windowID = SDL_GetWindowID(window);
        e.button.button = SDL_BUTTON_LEFT;
        e.button.down = down;
        e.button.clicks = 1;
        e.button.x = x;
        e.button.y = y;
        push(e);
    }
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10 && std::strcmp(settings.executable, defaults.executable) != 0; ++i)
        menu_pass(screen);
    EXPECT_STREQ(settings.executable, defaults.executable) << "restored";
    const std::uint64_t clicked = screen.presentations;
    EXPECT_TRUE(menu_pass(screen)) << "the restored fields";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << "not the wait of two minutes";
    EXPECT_EQ(screen.presentations, clicked + 1);
}

// An event that comes while the loop sleeps in its wait ends the wait.
TEST_F(MenuScreenTest, AnEventEndsTheWaitAtOnce)
{
    settle();
    screen.idle_wait_ns = 60'000 * millisecond;
    std::thread sender([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        push(pointer_at(4, 4));
    });
    const auto start = std::chrono::steady_clock::now();
    menu_pass(screen);
    const auto waited = std::chrono::steady_clock::now() - start;
    sender.join();
    EXPECT_LT(waited, std::chrono::seconds(30)) << "not the minute of the wait";
}

// The picker answers on a thread of its own, with no event: a stand-in zenity where the
// desktop has no portal, answering as a player who picks an executable would.
TEST_F(MenuScreenTest, APickersAnswerIsShownWithoutAnEvent)
{
    const std::filesystem::path bin = folder / "bin";
    std::filesystem::create_directories(bin);
    write_file(bin / "zenity", "#!/bin/sh\n[ \"$1\" = --version ] && exit 0\nsleep 0.2\n"
                               "printf '%s\\n' '/games/Picked/default.xbe'\n");
    std::filesystem::permissions(bin / "zenity", std::filesystem::perms::owner_all);
    const ScopedVariable path("PATH", bin.string() + ":/usr/bin:/bin");
    const ScopedVariable bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder / "no-bus").string());
    settle();
    const std::uint64_t before = screen.presentations;
    ASSERT_TRUE(browse_for_game_file(overlay, settings.executable, false));
    const std::shared_ptr<host::FileDialogRequest> picker = overlay.file_picker;
    const auto start = std::chrono::steady_clock::now();
    while (picker->state() == host::FileDialogRequest::State::pending &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
        menu_pass(screen);
    if (picker->state() == host::FileDialogRequest::State::pending)
        GTEST_SKIP() << "a desktop portal answered and waits for a choice";
    // The answer is taken within the loop's longest wait, a hundred of the test's passes.
    for (int i = 0; i < 100 && overlay.file_picker; ++i)
        menu_pass(screen);
    EXPECT_EQ(overlay.file_picker, nullptr) << "the answer was taken";
    EXPECT_STREQ(settings.executable, "/games/Picked/default.xbe");
    settle();
    EXPECT_EQ(screen.presentations - before, 1u) << "the field with its new path";
}

// The keyboard reaches the executable's field; what is typed there shows and is saved, and
// the field's caret blinks on, a frame at each change, while nothing else happens.
TEST_F(MenuScreenTest, TypedTextShowsAndTheCaretBlinksOn)
{
    settle();
    // As a keyboard user would: past the list of pages to the page, into it (Space), and
    // Enter on its first control, the executable's field.
    for (const SDL_Scancode scancode : {SDL_SCANCODE_TAB, SDL_SCANCODE_TAB, SDL_SCANCODE_SPACE})
        press(scancode);
    push(key(SDL_SCANCODE_RETURN, true));
    push(key(SDL_SCANCODE_RETURN, false));
    for (int i = 0; i < 100 && !ImGui::GetIO().WantTextInput; ++i)
        menu_pass(screen);
    ASSERT_TRUE(ImGui::GetIO().WantTextInput) << "a text field takes the keyboard";
    const std::uint64_t before = screen.presentations;
    SDL_Event text{};
    text.type = SDL_EVENT_TEXT_INPUT;
    text.text.windowID = SDL_GetWindowID(window);
    text.text.text = "typed.xbe";
    push(text);
    EXPECT_TRUE(menu_pass(screen)) << "the typed text at the next frame";
    EXPECT_EQ(std::string_view(settings.executable).substr(std::strlen(settings.executable) - 9), "typed.xbe")
        << settings.executable;
    const std::vector<std::uint8_t> bytes = read_file(folder / "settings.cfg");
    const std::string saved(bytes.begin(), bytes.end());
    EXPECT_NE(saved.find("typed.xbe\n"), std::string::npos) << saved;

    // Only the caret changes from now on: it shows for 0.8 s of every 1.2 s.
    screen.idle_wait_ns = 10'000 * millisecond;
    const std::uint64_t typed = screen.presentations;
    const auto start = std::chrono::steady_clock::now();
    while (screen.presentations < typed + 3 && std::chrono::steady_clock::now() - start < std::chrono::seconds(15))
        menu_pass(screen);
    EXPECT_GE(screen.presentations, typed + 3) << "the caret blinked";
    EXPECT_GT(typed, before);
}

} // namespace
} // namespace qorn::test
