#include "runner/entry.h"

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include "diagnostics/session_log.h"
#include "host/arithmetic_fault.h"
#include "host/message_box.h"
#include "io/text.h"

namespace qorn {
namespace {

// Without standard error nobody would read the error line; the player gets an error box.
bool standard_error_missing()
{
    return ::fcntl(STDERR_FILENO, F_GETFD) == -1;
}

void report_error(int argc, const std::exception& error)
{
    const std::string message = error.what();
    write_log_record("{\"type\":\"error\",\"message\":" + json_escape(message) + "}");
    std::fputs((message + "\n").c_str(), stderr);
    std::fflush(stderr);
    if (argc == 1 && standard_error_missing()) {
        std::string text = message;
        if (!session_log_path().empty())
            text += "\n\nDetails saved: " + path_to_utf8(session_log_path());
        host::show_error_box("Tumblewick", text);
    }
}

} // namespace

int runner_main(int argc, char** argv, const RunFunction& run)
{
    open_session_log();
    try {
        for (int i = 0; i < argc; ++i)
            to_utf16(std::string_view(argv[i]));
        host::install_arithmetic_fault_report();
        bool restart = false;
        for (;;) {
            const int code = run(argc, argv, restart);
            if (code != restart_exit_code)
                return code;
            restart = true;
        }
    } catch (const std::exception& error) {
        report_error(argc, error);
        return 1;
    }
}

} // namespace qorn
