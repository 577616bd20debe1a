#include "support/private_display.h"

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace qorn::test {

PrivateDisplay::PrivateDisplay(const char* screen)
{
    if (const char* given = std::getenv("DISPLAY"); given && *given)
        return;
    const char* server = "/usr/bin/Xvfb";
    if (access(server, X_OK) != 0)
        return;
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        return;
    pid_ = fork();
    if (pid_ == 0) {
        close(pipe_ends[0]);
        std::string fd = std::to_string(pipe_ends[1]);
        execl(server, server, "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
              static_cast<char*>(nullptr));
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
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
}

PrivateDisplay::~PrivateDisplay()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

bool PrivateDisplay::usable() const
{
    const char* given = std::getenv("DISPLAY");
    return given && *given;
}

} // namespace qorn::test
