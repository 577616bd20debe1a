/*
 * Forks a child that logs into a private folder, and collects its error output, exit status and
 * log lines. The parent reads the pipe to its end, then waits, then reads the log, so the log is
 * complete by then.
 */
#include "support/logging_child.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "recording/session_log.h"
#include "support/temp_directory.h"

namespace qorn::test {

ChildRun run_child(const std::function<void()>& body,
                   const std::function<void(const std::filesystem::path& state)>& before_log)
{
    TempDirectory folder;
    int error_pipe[2];
    if (pipe(error_pipe) != 0)
        throw std::runtime_error("pipe");
    const pid_t child = fork();
    if (child == 0) {
        rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        dup2(error_pipe[1], STDERR_FILENO);
        close(error_pipe[0]);
        // Set before the log is opened, so that it lands in this folder.
        setenv("XDG_STATE_HOME", folder.path().c_str(), 1);
        if (before_log)
            before_log(folder.path());
        open_session_log();
        body();
        // Skips destructors, so the child does not run that of folder, which the parent still
        // needs.
        _exit(0);
    }
    // While the parent held this end open, read would never report the end.
    close(error_pipe[1]);
    ChildRun run;
    char chunk[512];
    // Emptied before waitpid: a child blocked on a full pipe would never exit.
    for (ssize_t got; (got = read(error_pipe[0], chunk, sizeof chunk)) > 0;)
        run.stderr_text.append(chunk, static_cast<std::size_t>(got));
    close(error_pipe[0]);
    waitpid(child, &run.status, 0);
    for (const auto& entry : std::filesystem::directory_iterator(folder / "qorn" / "logs")) {
        std::vector<std::uint8_t> bytes = read_file(entry.path());
        std::string line;
        for (std::uint8_t byte : bytes) {
            if (byte == '\n') {
                run.lines.push_back(line);
                line.clear();
            } else {
                line.push_back(static_cast<char>(byte));
            }
        }
        EXPECT_EQ(line, "") << "the log ends with a whole line";
    }
    return run;
}

} // namespace qorn::test
