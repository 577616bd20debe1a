#pragma once
// A child process that opens its own session log in a private folder and runs a test's
// body: for tests of what the log receives, and of processes that crash on purpose (the
// child has core files off).
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qorn::test {

struct ChildRun {
    // As waitpid gives it.
    int status = 0;
    // The lines of the child's session log, without their line feeds.
    std::vector<std::string> lines;
    std::string stderr_text;
};

// The child ends with exit code 0 when `body` returns. `before_log` runs in the child before
// its log is opened, given the private state folder.
ChildRun run_child(const std::function<void()>& body,
                   const std::function<void(const std::filesystem::path& state)>& before_log = {});

} // namespace qorn::test
