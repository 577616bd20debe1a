#include "tool_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "io/text.h"

extern char** environ;

namespace qorn::test {

namespace {

ToolOutcome run_program(const char* program, const std::vector<std::string>& arguments,
                        const std::filesystem::path& state_home)
{
    const std::filesystem::path out_path = state_home / "stdout.txt";
    std::vector<std::string> texts{program};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, "XDG_STATE_HOME=", 15) != 0)
            environment.emplace_back(*entry);
    environment.push_back("XDG_STATE_HOME=" + state_home.string());
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::system_error(error, std::generic_category(), "posix_spawn");

    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "waitpid");

    ToolOutcome outcome;
    outcome.pid = pid;
    outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream file(out_path, std::ios::binary);
    outcome.out.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    std::filesystem::remove(out_path);
    return outcome;
}

} // namespace

ToolOutcome run_tool(const std::vector<std::string>& arguments, const std::filesystem::path& state_home)
{
    return run_program(QORN_TOOL_PATH, arguments, state_home);
}

ToolOutcome run_fixture_tool(const std::vector<std::string>& arguments, const std::filesystem::path& state_home)
{
    return run_program(QORN_FIXTURE_TOOL_PATH, arguments, state_home);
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
        if (end == std::string_view::npos)
            break;
        if (progress)
            progress->emplace_back(out.substr(0, end));
        out.remove_prefix(end + 1);
    }
    if (out.empty() || out.back() != '\n' || out.find('\n') != out.size() - 1)
        throw std::runtime_error("not one result line: " + outcome.out);
    nlohmann::ordered_json report = nlohmann::ordered_json::parse(out);
    if (!report.is_object() || report.empty() || report.back().is_number() == false ||
        std::prev(report.end()).key() != "elapsed_ms")
        throw std::runtime_error("no elapsed time at the end: " + outcome.out);
    report.erase("elapsed_ms");
    return report;
}

std::string session_log_of(const std::filesystem::path& state_home, int pid)
{
    const std::filesystem::path folder = state_home / "qorn" / "logs";
    std::error_code error;
    const std::string suffix = "-" + std::to_string(pid) + ".log";
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            std::ifstream file(entry.path(), std::ios::binary);
            return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        }
    }
    return {};
}

} // namespace qorn::test
