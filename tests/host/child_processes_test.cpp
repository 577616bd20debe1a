// This process's children: signalling them by an argument they were started with (the
// children that have it, and neither the others nor the children of a child), and waiting for
// a program started apart from it.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "host/process.h"
#include "support/program_run.h"
#include "support/temp_directory.h"

extern char** environ;

namespace qorn::host {
namespace {

// A shell running `script` with the words after it as its arguments.
pid_t start_shell(const std::string& script, const std::vector<std::string>& words)
{
    std::vector<std::string> texts{"/bin/sh", "-c", script, "sh"};
    texts.insert(texts.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (const int error = posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv.data(), environ))
        throw std::system_error(error, std::generic_category(), "posix_spawn");
    return pid;
}

bool running(pid_t child)
{
    int status = 0;
    return waitpid(child, &status, WNOHANG) == 0;
}

TEST(ChildProcesses, OnlyTheChildrenStartedWithTheArgumentAreSignalled)
{
    test::TempDirectory folder;
    const std::string wait = "while :; do sleep 1; done";
    const pid_t marked = start_shell(wait, {"--marked"});
    const pid_t other = start_shell(wait, {"--other"});
    const std::filesystem::path inner_pid = folder / "inner.pid";
    const pid_t outer = start_shell("/bin/sh -c '" + wait + "' sh --marked & echo $! > '" + inner_pid.string() +
                                        ".new' && mv '" + inner_pid.string() + ".new' '" + inner_pid.string() +
                                        "'; wait",
                                    {});
    for (int i = 0; i < 3000 && !std::filesystem::exists(inner_pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int inner = 0;
    std::ifstream(inner_pid) >> inner;
    ASSERT_GT(inner, 0);

    EXPECT_EQ(signal_child_processes("--marked", SIGTERM), 1);
    int status = 0;
    ASSERT_EQ(waitpid(marked, &status, 0), marked);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_TRUE(running(other)) << "started without the argument";
    EXPECT_TRUE(running(outer));
    EXPECT_EQ(::kill(inner, 0), 0) << "a child's child";
    EXPECT_EQ(signal_child_processes("--absent", SIGTERM), 0);

    for (const pid_t pid : {static_cast<pid_t>(inner), other, outer})
        ::kill(pid, SIGKILL);
    waitpid(other, nullptr, 0);
    waitpid(outer, nullptr, 0);
}

// Whether it starts or not, the program leaves no child of this process behind once it has
// ended: neither a zombie of the program nor of the attempt.
TEST(ChildProcesses, AProgramStartedDetachedIsWaitedForWhetherItStartsOrNot)
{
    test::TempDirectory folder;
    const std::filesystem::path unexecutable = folder / "not-a-program";
    test::write_file(unexecutable, "#!/bin/sh\n");
    const struct {
        std::filesystem::path program;
        bool started;
        int error;
    } cases[] = {
        {"/bin/true", true, 0},
        {folder / "missing", false, ENOENT},
        {unexecutable, false, EACCES},
    };
    for (const auto& c : cases) {
        errno = 0;
        EXPECT_EQ(start_detached_program(c.program, {}), c.started) << c.program;
        if (!c.started) {
            EXPECT_EQ(errno, c.error) << c.program;
        }
        std::size_t left = test::child_processes(::getpid()).size();
        for (int i = 0; i < 600 && left != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            left = test::child_processes(::getpid()).size();
        }
        EXPECT_EQ(left, 0u) << c.program;
    }
}

} // namespace
} // namespace qorn::host
