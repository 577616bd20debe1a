#pragma once
// The runner's window while no game runs: before the player has chosen a game, and after a
// game stopped by itself. The settings window lies over the idle screen (or the game's last
// image), and a frame is drawn and presented only when it would show something new: the
// overlay's frame is built after each event, while the overlay animates, after a frame that
// changed and after each of the event wait's longest sleeps, and drawn only when it differs
// from the one on the window, when the window was uncovered or when a window capture waits for
// it. What lies under the overlay changes only with what the overlay shows (the window's size,
// the graphics settings it applies).
#include <cstdint>
#include <functional>

#include "host/window.h"
#include "render/renderer.h"

namespace qorn {

struct FramePacer;
struct Settings;
struct SettingsOverlay;

// The longest sleep in the event wait: a request to stop that came as a signal, and a file
// picker's answer, are seen within it.
inline constexpr std::int64_t menu_idle_wait_ns = 100'000'000;

struct MenuScreen {
    Renderer* renderer = nullptr;
    SettingsOverlay* overlay = nullptr;
    Settings* settings = nullptr;
    host::Window* window = nullptr;
    FramePacer* pacer = nullptr;
    // The screen's time (nanoseconds), by which its frames are paced and which the overlay's
    // fade and blinking keep to.
    std::function<std::int64_t()> clock;
    std::function<void(std::int64_t nanoseconds)> sleep;
    // Shows the game's last published image under the overlay, the idle screen while none is.
    bool show_published = false;
    // After each frame the overlay built: the graphics settings it changed are applied.
    std::function<void()> frame_built;
    // Writes the window capture (F8 or the window's button) from the window buffer, which
    // holds the frame with the overlay.
    std::function<void()> write_window_capture;
    std::int64_t idle_wait_ns = menu_idle_wait_ns;

    // Frames presented on the window so far.
    std::uint64_t presentations = 0;
    bool window_capture_requested = false;
    // The window must be drawn at the next frame, changed or not: the first one, and after
    // the window was uncovered or could not show the last one.
    bool redraw = true;
    // The last frame built differed from the one before it: the next is built without the idle
    // wait, since the interface shows what an event changed in the frame after the one that
    // took the event, however long those frames took to build.
    bool changed = false;
    std::int64_t last_built = 0;
};

// One turn of the loop: waits for the window's events (or the overlay's next animated frame),
// hands them to the overlay, builds its frame and draws and presents it when needed. True
// when a frame was presented.
bool menu_pass(MenuScreen& screen);

} // namespace qorn
