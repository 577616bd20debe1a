#pragma once
// A child process that opens its own session log in a private folder and runs a test's
// body: for tests of what the log receives, and of processes that crash on purpose (the
// child has core files off).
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

// The child ends with exit code 0 when `body` returns.
ChildRun run_child(const std::function<void()>& body);

} // namespace qorn::test
