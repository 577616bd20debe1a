#include "runner/entry.h"

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "host/arithmetic_fault.h"
#include "io/text.h"
#include "recording/session_log.h"

namespace qorn {
namespace {

// Runs inside the handler of the run's error, so nothing of it may throw: the process must
// still end with exit code 1 (not be terminated) whatever the report meets, a session log path
// that is not UTF-8 included.
void report_error(int argc, const std::exception& error, bool standard_error_missing,
                  const ErrorBox& show_error_box) noexcept
{
    try {
        const std::string message = error.what();
        write_log_record("{\"type\":\"error\",\"message\":" + json_escape(message) + "}");
        // Paths and values in the message came from outside: a terminal shows them, never acts on them.
        std::fputs((terminal_text(message) + "\n").c_str(), stderr);
        std::fflush(stderr);
        // Without standard error nobody would read the error line; the player gets an error box.
        if (argc == 1 && standard_error_missing) {
            std::string text = message;
            if (!session_log_path().empty())
                text += "\n\nDetails saved: " + path_to_readable_utf8(session_log_path());
            show_error_box("Tumblewick", text);
        }
    } catch (...) {
        // Out of memory while reporting, or a box that failed: the exit code still tells.
    }
}

} // namespace

int runner_main(int argc, char** argv, const RunFunction& run, bool standard_error_missing,
                const ErrorBox& show_error_box)
{
    open_session_log();
    try {
        for (int i = 0; i < argc; ++i)
            if (!is_valid_utf8(argv[i]))
                throw std::runtime_error(fmt::format("Argument {} is not valid UTF-8 text", i));
        host::install_arithmetic_fault_report();
        bool restart = false;
        for (;;) {
            const int code = run(argc, argv, restart);
            if (code != restart_exit_code)
                return code;
            restart = true;
        }
    } catch (const std::exception& error) {
        report_error(argc, error, standard_error_missing, show_error_box);
        return 1;
    }
}

} // namespace qorn
