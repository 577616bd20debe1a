#pragma once
// A program's window on the X display that $DISPLAY names (the test's own Xvfb server,
// private_display.h), with or without a window manager, as a player meets it: where it is, a
// click of the pointer and key presses through the server's test extension, and the pixels it
// shows. The X headers stay out of this one, whose names their macros would clash with.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qorn::test {

struct XWindowPlace {
    std::uint64_t window = 0;
    int x = 0; // of its top-left corner on the screen
    int y = 0;
    int width = 0;
    int height = 0;
};

class XScreen {
public:
    // Connects to $DISPLAY.
    XScreen();
    ~XScreen();
    XScreen(const XScreen&) = delete;
    XScreen& operator=(const XScreen&) = delete;

    // Connected, with the test extension.
    bool usable() const;
    // The shown top-level window of the process `pid` (by the process id that the window
    // library puts on it), also inside a window manager's frame, once there is one; nothing
    // when none came within `limit`.
    std::optional<XWindowPlace> window_of(int pid, std::chrono::seconds limit);
    // The number of a window on the display with this title; 0 when there is none.
    std::uint64_t window_titled(const char* title);
    // The names of the window's WM_CLASS, by which a desktop matches it with a launcher:
    // the instance's, then the class's; nothing when it has none.
    std::optional<std::pair<std::string, std::string>> window_class(std::uint64_t window);
    // The process that the window library named on the X window; 0 when it named none.
    int process_of(std::uint64_t window);
    // Asks the X window to close as a window manager does when its close button is pressed:
    // the WM_DELETE_WINDOW message of the ICCCM's WM_PROTOCOLS.
    void close(std::uint64_t window);
    // The pointer moves to the point of the window, rests there, and the left button goes
    // down and up again.
    void click(const XWindowPlace& window, int x, int y);
    // Gives the keyboard to the X window with this number; false when the window does not hold
    // it then (it has gone, or it is not shown).
    bool focus(std::uint64_t window);
    // A key by its X name ("a", "space"); a held key is released again with the connection.
    void press(const char* name, bool down);
    // A key by its X name pressed and released, with Shift held around it when `shift`.
    void tap(const char* name, bool shift = false);
    // The text (printable ASCII) typed key by key, with Shift where the keyboard needs it.
    void type(const std::string& text);
    // The rectangle's pixels as 0xRRGGBB, row after row; empty when they cannot be read.
    std::vector<std::uint32_t> pixels(const XWindowPlace& window, int x, int y, int width, int height);

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

// Whether a private X display with the test extension can be had (ensure_x_display, which sets
// $DISPLAY); `why` says why not.
bool x_screen_usable(std::string& why);

} // namespace qorn::test
