#pragma once
// Runs the built qorn-tool as a child process and collects what it printed.
#include <filesystem>
#include <string>
#include <vector>

namespace qorn::test {

struct ToolOutcome {
    int exit_code = -1; // the exit status, or -1 when the process did not exit normally
    std::string out;    // standard output
    int pid = 0;
};

// `state_home` becomes the child's XDG_STATE_HOME, so its session log lands there.
ToolOutcome run_tool(const std::vector<std::string>& arguments, const std::filesystem::path& state_home);

// The session log that the process `pid` wrote below `state_home`, whole; empty when none.
std::string session_log_of(const std::filesystem::path& state_home, int pid);

} // namespace qorn::test
