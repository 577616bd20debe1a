#include "support/private_display.h"

#include <SDL3/SDL.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace qorn::test {
namespace {

// Every test program that can open windows chooses its own driver: the caller's choice is
// dropped before any test runs, also for fixtures that set the driver with a plain hint.
const bool caller_driver_dropped = [] { return ::unsetenv(SDL_HINT_VIDEO_DRIVER) == 0; }();

// Kept from resetting between the tests of one process; ended through its process id.
class PrivateDisplay {
public:
    PrivateDisplay(int width, int height)
    {
        if (const char* given = std::getenv("DISPLAY"); given && *given)
            return;
        const char* server = "/usr/bin/Xvfb";
        if (access(server, X_OK) != 0)
            return;
        int pipe_ends[2];
        if (pipe(pipe_ends) != 0)
            return;
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        pid_ = fork();
        if (pid_ == 0) {
            close(pipe_ends[0]);
            std::string fd = std::to_string(pipe_ends[1]);
            execl(server, server, "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                  "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(pipe_ends[1]);
        std::string number;
        char c;
        while (read(pipe_ends[0], &c, 1) == 1 && c != '\n')
            number.push_back(c);
        close(pipe_ends[0]);
        if (number.empty())
            return;
        setenv("DISPLAY", (":" + number).c_str(), 1);
    }
    ~PrivateDisplay()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

private:
    pid_t pid_ = -1;
};

} // namespace

bool ensure_x_display(int width, int height)
{
    static PrivateDisplay display(width, height);
    const char* given = std::getenv("DISPLAY");
    return given && *given;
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
        return "no X display and no Xvfb";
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
