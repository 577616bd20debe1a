/*
 * Runs the built tools as separate programs and takes their output apart for the tests. Both run
 * functions share one helper and differ only in the program they start. The state home given to a
 * run is also where session_log_of later looks for that process's log, so a test must pass the
 * same folder to both.
 */
#include "tool_process.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "io/text.h"
#include "support/program_run.h"

namespace qorn::test {

namespace {

ToolOutcome run_with_state_home(const char* program, const std::vector<std::string>& arguments,
                                const std::filesystem::path& state_home)
{
    return run_program(program, arguments, {{"XDG_STATE_HOME", state_home.string()}}, state_home);
}

} // namespace

ToolOutcome run_tool(const std::vector<std::string>& arguments, const std::filesystem::path& state_home)
{
    return run_with_state_home(QORN_TOOL_PATH, arguments, state_home);
}

ToolOutcome run_fixture_tool(const std::vector<std::string>& arguments, const std::filesystem::path& state_home)
{
    return run_with_state_home(QORN_FIXTURE_TOOL_PATH, arguments, state_home);
}

std::string error_line(std::string_view message)
{
    return "{\"error\":" + json_escape(message) + "}\n";
}

nlohmann::ordered_json report_of(const ToolOutcome& outcome, std::vector<std::string>* progress)
{
    std::string_view out = outcome.out;
    while (out.starts_with("QORN_PROGRESS ")) {
        const std::size_t end = out.find('\n');
        // An unfinished progress line stays in the text and is then refused by the check for one
        // result line.
        if (end == std::string_view::npos)
            break;
        if (progress)
            progress->emplace_back(out.substr(0, end));
        out.remove_prefix(end + 1);
    }
    // The first line feed must also be the last character, so a second line or trailing text is
    // refused. The empty case is tested first because back() needs a character.
    if (out.empty() || out.back() != '\n' || out.find('\n') != out.size() - 1)
        throw std::runtime_error("not one result line: " + outcome.out);
    nlohmann::ordered_json report = nlohmann::ordered_json::parse(out);
    // Members keep their order of appearance, so the last one can be checked by position. The
    // object and empty tests must come first, as the later ones need a last member.
    if (!report.is_object() || report.empty() || report.back().is_number() == false ||
        std::prev(report.end()).key() != "elapsed_ms")
        throw std::runtime_error("no elapsed time at the end: " + outcome.out);
    // Removed because it varies between runs: {"passed":true,"elapsed_ms":12.5} is returned as
    // {"passed":true}.
    report.erase("elapsed_ms");
    return report;
}

std::string session_log_of(const std::filesystem::path& state_home, int pid)
{
    const std::filesystem::path folder = state_home / "qorn" / "logs";
    std::error_code error;
    // The leading dash keeps id 12 from matching a name that ends in -112.log.
    const std::string suffix = "-" + std::to_string(pid) + ".log";
    // With the error code, a missing folder gives an empty iteration and not an exception, so the
    // result is an empty string.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        // The length test comes first, since the subtraction would wrap for a shorter name.
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            std::ifstream file(entry.path(), std::ios::binary);
            return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        }
    }
    return {};
}

} // namespace qorn::test
