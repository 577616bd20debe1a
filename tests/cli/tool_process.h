#pragma once
// Runs the built qorn-tool as a child process and collects what it printed.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/program_run.h"

namespace qorn::test {

using ToolOutcome = ProgramOutcome;

// `state_home` becomes the child's XDG_STATE_HOME, so its session log lands there.
ToolOutcome run_tool(const std::vector<std::string>& arguments, const std::filesystem::path& state_home);

// The same program built with the inspection fixture (support/inspection_fixture.h) as its
// supported release.
ToolOutcome run_fixture_tool(const std::vector<std::string>& arguments, const std::filesystem::path& state_home);

// The line the tool prints for a failure with this message.
std::string error_line(std::string_view message);

// The result line of a successful command, parsed with its keys in their order, after
// checking that it is one line that ends in the elapsed time and dropping that member.
// Progress lines before it are returned in `progress` when asked for.
nlohmann::ordered_json report_of(const ToolOutcome& outcome, std::vector<std::string>* progress = nullptr);

// The session log that the process `pid` wrote below `state_home`, whole; empty when none.
std::string session_log_of(const std::filesystem::path& state_home, int pid);

} // namespace qorn::test
