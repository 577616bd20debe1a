/*
 * Takes one command from its arguments to an exit status. Arguments are converted, a command is
 * selected and run, its JSON gets the elapsed time appended, and the status follows from the
 * command's own status and the result text. Help and refused commands leave early, without a timed
 * result. Standard exceptions inside the try block end as an error record for the session log and
 * an error line on standard output.
 */
#include "cli/tool.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <sstream>
#include <string>

#include "checks/check_failure.h"
#include "cli/command.h"
#include "cli/commands.h"
#include "cli/usage.h"
#include "io/failure_text.h"
#include "io/text.h"
#include "recording/session_log.h"

namespace qorn {
namespace cli {
namespace {

void write_out(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// Every argument must be UTF-8, so that the names written into reports and logs are text;
// file operands become host paths of the same bytes.
CommandLine command_line_of(int argc, char** argv, std::span<const CompiledFunction> functions)
{
    CommandLine line;
    line.functions = functions;
    for (int index = 0; index < argc; ++index) {
        // Texts and paths stay parallel: an index names the same argument in both.
        line.texts.emplace_back(argv[index]);
        line.paths.push_back(utf8_to_path(line.texts.back()));
    }
    return line;
}

int report_failure(const std::exception& failure, int status)
{
    const std::string message = failure_text(failure);
    write_log_record("{\"type\":\"error\",\"message\":" + json_escape(message) + "}");
    write_out(failure_line(message));
    return status;
}

} // namespace

std::string failure_line(std::string_view message)
{
    return "{\"error\":" + json_escape(message) + "}\n";
}

int exit_status_of(std::string_view result, int status)
{
    // Only a status of 0 is raised to 3; a nonzero one is kept. The match is literal, so commands
    // must write this field without a space after the colon.
    if (status == 0 && result.find("\"passed\":false") != std::string_view::npos)
        return 3;
    return status;
}

int failure_status_of(const std::exception& failure)
{
    // The pointer form of the cast yields null for other exceptions, where the reference form
    // would throw.
    if (dynamic_cast<const checks::CheckFailure*>(&failure) != nullptr)
        return checks::failed_check_status;
    return 1;
}

std::string with_elapsed_time(std::string_view result, double elapsed_ms)
{
    std::ostringstream text;
    // Drops the last character, which must be the closing brace: {"a":1} with 2.5 becomes
    // {"a":1,"elapsed_ms":2.5}.
    text << result.substr(0, result.empty() ? 0 : result.size() - 1) << ",\"elapsed_ms\":" << elapsed_ms
         << "}\n";
    return text.str();
}

int run_tool(int argc, char** argv, const TargetKnowledge& knowledge, std::span<const CompiledFunction> functions)
{
    // Opened ahead of the try block, so it precedes any record that report_failure writes.
    open_session_log();
    try {
        const CommandLine line = command_line_of(argc, argv, functions);
        // The argument count is tested first, so that index 1 exists when it is read.
        if (argc == 1 || (argc == 2 && line.text(1) == "--help")) {
            write_out(usage_text());
            return 0;
        }
        const auto start = std::chrono::steady_clock::now();
        const Command* command = select_command(line);
        if (!command)
            throw std::runtime_error("Unknown command or incorrect arguments; use --help");
        const CommandResult result = command->run(line, knowledge);
        if (result.refused)
            return result.status;
        const auto elapsed = std::chrono::steady_clock::now() - start;
        const double elapsed_ms =
            static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) / 1e6;
        write_out(with_elapsed_time(result.text, elapsed_ms));
        return exit_status_of(result.text, result.status);
    } catch (const std::exception& failure) {
        return report_failure(failure, failure_status_of(failure));
    }
}

} // namespace cli
} // namespace qorn
