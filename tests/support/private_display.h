#pragma once
// An X display for tests of real windows: the one given in $DISPLAY, else an Xvfb server of
// the test program's own, started on first use and ended with the process. Tests skip when
// neither exists.
#include <string>

namespace qorn::test {

// True when $DISPLAY names a display once this returns. The first call fixes the private
// server's screen size (width x height x 24).
bool ensure_x_display(int width = 320, int height = 240);

// Makes the window library use that video driver whatever SDL_VIDEO_DRIVER the caller's
// environment names (the variable is removed from the process), so that a test draws where
// it means to; false when the hint is refused.
bool use_video_driver(const char* name);

// The window library's X11 video on that display, for one test: "" when it runs, else why
// not, for the test to skip with. end_x_video stops what a successful start began.
std::string start_x_video(int width = 320, int height = 240);
void end_x_video();

} // namespace qorn::test
