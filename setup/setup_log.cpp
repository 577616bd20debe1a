/*
 * Keeps the setup's event log and its messages on standard error; a failure goes to both, as raw
 * text in a JSON record and as terminal-safe text in the console.
 */
#include "setup_log.h"

#include <cstdio>
#include <string>

#include "host/process.h"
#include "io/text.h"
#include "recording/session_log.h"

namespace qorn::setup {

std::filesystem::path setup_log_folder()
{
    const std::filesystem::path state = host::user_state_directory();
    // An empty state folder is returned unchanged, since appending to it would give a relative
    // path under the current directory.
    return state.empty() ? state : state / "qorn-setup-logs";
}

void open_setup_log(const std::filesystem::path& folder)
{
    try {
        open_session_log_in(folder);
    } catch (...) {
    }
}

void log_install_error(std::string_view message)
{
    write_log_record("{\"type\":\"install_error\",\"message\":" + json_escape(message) + "}");
}

void tell_own_lines(std::string_view text)
{
    std::fputs((std::string(text) + "\n").c_str(), stderr);
    std::fflush(stderr);
}

void tell_outcome(std::string_view line)
{
    tell_own_lines(terminal_text(line));
}

void tell_failure(std::string_view message)
{
    log_install_error(message);
    tell_outcome(message);
}

} // namespace qorn::setup
