#pragma once
// A program of a benchmark run as a child process, with what it cost: wall time, processor
// time and peak resident memory, as the kernel accounts them for the child alone.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace qorn::bench {

struct ChildRun {
    int exit_code = -1; // -1 when the child did not exit normally
    double wall_seconds = 0;
    double processor_seconds = 0; // user and system time
    double peak_megabytes = 0;    // largest resident set
};

// Runs arguments[0] (searched on PATH when it has no slash) in this process's environment,
// with standard output and standard error going to `output`, and waits for it.
inline ChildRun run_child(const std::vector<std::string>& arguments, const std::filesystem::path& output)
{
    std::vector<std::string> words = arguments;
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    const int error = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::system_error(error, std::generic_category(), "cannot start " + arguments[0]);
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child)
        throw std::system_error(errno, std::generic_category(), "cannot wait for " + arguments[0]);
    ChildRun run;
    run.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + 1e-6 * time.tv_usec; };
    run.processor_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    run.peak_megabytes = static_cast<double>(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
    if (WIFEXITED(status))
        run.exit_code = WEXITSTATUS(status);
    return run;
}

} // namespace qorn::bench
