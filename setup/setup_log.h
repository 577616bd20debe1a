#pragma once
// The setup's event log: the process's log of JSON lines (the runner's kind of log, with its
// crash record) in a folder of the setup's own among the user's state, so that a failed or
// cancelled installation can be looked into afterwards.
#include <filesystem>
#include <string_view>

namespace qorn::setup {

// "qorn-setup-logs" in the user's state folder; empty when there is none.
std::filesystem::path setup_log_folder();

// Never fails: without a folder or a file the setup runs without a log.
void open_setup_log(const std::filesystem::path& folder);

// An "install_error" record with the message.
void log_install_error(std::string_view message);

// A line on standard error, where a script or a terminal reads how a run ended. Whatever
// outside text it quotes is shown as terminal_text shows it, so that it stays one line and
// leaves the terminal as it was.
void tell_outcome(std::string_view line);

// The setup's own lines on standard error as they are, with any outside text in them already
// made safe for the terminal.
void tell_own_lines(std::string_view text);

// A run's failure: its "install_error" record and its message on standard error.
void tell_failure(std::string_view message);

} // namespace qorn::setup
