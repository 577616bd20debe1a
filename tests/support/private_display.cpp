#include "support/private_display.h"

#include <SDL3/SDL.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace qorn::test {
namespace {

// Nothing of the caller's desktop reaches a test program that can open windows, nor the
// programs that it starts: its X display and the cookies for it, its Wayland display (which
// the window library and a file picker would try first) and its choice of video driver go
// before any test runs, also for fixtures that set the driver with a plain hint. A test
// reaches a display only through ensure_x_display, whose server is the test program's own.
// The desktop's session bus, through which the window library would hold off its screen saver
// and reach its input methods and a picker its portal, is replaced by one that never answers
// (unset, the bus library would start a bus of its own on the private display).
const bool caller_desktop_dropped = [] {
    for (const char* name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", SDL_HINT_VIDEO_DRIVER})
        ::unsetenv(name);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null/no-session-bus", 1);
    return true;
}();

} // namespace

XvfbServer::XvfbServer(int width, int height, const std::vector<std::string>& arguments)
{
    const char* server = "/usr/bin/Xvfb";
    if (access(server, X_OK) != 0)
        return;
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        return;
    std::vector<std::string> texts{server, "-displayfd", std::to_string(pipe_ends[1]), "-screen", "0",
                                   std::to_string(width) + "x" + std::to_string(height) + "x24",
                                   "-nolisten", "tcp", "-noreset"};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        close(pipe_ends[0]);
        execv(server, argv.data());
        _exit(127);
    }
    close(pipe_ends[1]);
    std::string number;
    char c;
    while (pid_ > 0 && read(pipe_ends[0], &c, 1) == 1 && c != '\n')
        number.push_back(c);
    close(pipe_ends[0]);
    if (!number.empty())
        display_ = ":" + number;
}

XvfbServer::~XvfbServer()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

bool ensure_x_display(int width, int height)
{
    // Kept from resetting between the tests of one process; ended with it.
    static const XvfbServer server(width, height);
    static const bool named = !server.display().empty() && ::setenv("DISPLAY", server.display().c_str(), 1) == 0;
    return named;
}

bool use_video_driver(const char* name)
{
    // A SDL_VIDEO_DRIVER of the caller's environment outranks any hint; the test's process
    // drops it, so that this choice and every later one (plain hints too) is the test's own.
    ::unsetenv(SDL_HINT_VIDEO_DRIVER);
    SDL_UnsetEnvironmentVariable(SDL_GetEnvironment(), SDL_HINT_VIDEO_DRIVER);
    return SDL_SetHint(SDL_HINT_VIDEO_DRIVER, name);
}

std::string start_x_video(int width, int height)
{
    if (!ensure_x_display(width, height))
        return no_private_display;
    use_video_driver("x11");
    if (!SDL_InitSubSystem(SDL_INIT_VIDEO))
        return std::string("no X11 video: ") + SDL_GetError();
    return "";
}

void end_x_video()
{
    if (SDL_WasInit(SDL_INIT_VIDEO))
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

} // namespace qorn::test
