#pragma once
// An X display for tests of real windows: an Xvfb server of the test program's own, started on
// first use and ended with the process, whatever display the caller's environment names. A
// test run from a terminal on a desktop leaves that desktop alone: no window of a test shows
// on it and no synthetic key or click reaches it. Tests skip where Xvfb is missing.
#include <string>
#include <vector>

namespace qorn::test {

// True when $DISPLAY names the private server once this returns. The first call fixes its
// screen size (width x height x 24).
bool ensure_x_display(int width = 320, int height = 240);

// Why ensure_x_display returned false, for a test to skip with.
inline constexpr const char* no_private_display = "no X server of the test's own (Xvfb is missing or did not start)";

// Makes the window library use that video driver whatever SDL_VIDEO_DRIVER the caller's
// environment names (the variable is removed from the process), so that a test draws where
// it means to; false when the hint is refused.
bool use_video_driver(const char* name);

// The window library's X11 video on that display, for one test: "" when it runs, else why
// not, for the test to skip with. end_x_video stops what a successful start began.
std::string start_x_video(int width = 320, int height = 240);
void end_x_video();

// An Xvfb server started by this process, listening on a local socket only and kept from
// resetting when its last client goes; ended with the object. `arguments` go to the server
// after those.
class XvfbServer {
public:
    XvfbServer(int width, int height, const std::vector<std::string>& arguments = {});
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // ":N", or "" when the server did not start.
    const std::string& display() const { return display_; }
    int pid() const { return pid_; }

private:
    int pid_ = -1;
    std::string display_;
};

} // namespace qorn::test
