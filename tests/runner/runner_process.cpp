/*
 * Lays out a private application folder, starts a program from it as a child process and gathers
 * its exit code, output and session log. A RunnerChild keeps a reference to its RunnerInstall, so
 * the install must outlive it. The child starts in the constructor, can be watched through its log
 * while it runs, and is reaped by finish. Waiting for a log text can reap it too, so both paths
 * share `finished_`, which keeps a process id from being waited for or signalled after it was
 * given back to the system.
 */
#include "runner_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "support/private_display.h"
#include "support/program_run.h"

namespace qorn::test {
namespace {

// A file that cannot be opened reads as an empty string, because the stream iterator is then at
// its end from the start.
std::string read_text(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

} // namespace

RunnerInstall::RunnerInstall(const std::filesystem::path& program, const std::string& state_name)
    : state_name_(state_name)
{
    // The folders come first, since neither copying a file nor linking one creates missing parent
    // folders.
    std::filesystem::create_directories(application() / "bin");
    std::filesystem::create_directories(application() / "knowledge");
    std::filesystem::copy_file(QORN_KNOWLEDGE_FILE, application() / "knowledge" / "supported_target.json");
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(state());
    std::filesystem::create_directories(scratch());
    program_ = application() / "bin" / program.filename();
    std::error_code error;
    // A hard link cannot cross file systems. The error code overload reports that without
    // throwing, and the program is then copied instead.
    std::filesystem::create_hard_link(program, program_, error);
    if (error)
        std::filesystem::copy_file(program, program_);
}

RunnerChild::RunnerChild(const RunnerInstall& install, const std::vector<std::string>& arguments, Display display,
                         bool standard_error, const std::filesystem::path& sound_file,
                         const std::vector<std::pair<std::string, std::string>>& extra_variables,
                         const std::filesystem::path& working_folder)
    : install_(install)
{
    // The process id and a running number keep the output files of several children in one install
    // apart, for example "stdout-4321-1.txt" and "stdout-4321-2.txt".
    static int serial = 0;
    const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(++serial);
    out_path_ = install.scratch() / ("stdout-" + tag + ".txt");
    // An empty error path stands for a child without standard error; finish tests for the same
    // thing before it reads the file.
    if (standard_error)
        err_path_ = install.scratch() / ("stderr-" + tag + ".txt");

    std::vector<std::pair<std::string, std::string>> variables{
        {"HOME", install.home().string()},
        {"XDG_STATE_HOME", install.state().string()},
        {"XDG_CACHE_HOME", (install.home() / ".cache").string()},
        {"SDL_AUDIO_DRIVER", sound_file.empty() ? "dummy" : "disk"}};
    if (!sound_file.empty())
        variables.emplace_back("SDL_AUDIO_DISK_OUTPUT_FILE", sound_file.string());
    // Display::none matches neither branch, so no video driver or display is added for it.
    if (display == Display::offscreen) {
        variables.emplace_back("SDL_VIDEO_DRIVER", "offscreen");
    } else if (display == Display::x11) {
        // The display must be ensured before DISPLAY is read from this process's environment. A
        // failure throws before any child exists.
        if (!ensure_x_display(1920, 1080))
            throw std::runtime_error(no_private_display);
        variables.emplace_back("DISPLAY", std::getenv("DISPLAY"));
        variables.emplace_back("SDL_VIDEO_DRIVER", "x11");
    }
    variables.insert(variables.end(), extra_variables.begin(), extra_variables.end());
    // Nothing of the user's own desktop reaches the child.
    pid_ = start_program(install.program(), arguments, variables,
                         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEO_DRIVER"},
                         out_path_, err_path_, working_folder);
}

// A limit of zero still polls once, then kills a child that is running, so no process outlives its
// object.
RunnerChild::~RunnerChild()
{
    if (!finished_)
        finish(std::chrono::seconds(0));
}

std::string RunnerChild::log() const
{
    return session_log_of(install_.state(), pid_);
}

// The log is polled every 50 ms. If the child has ended, the log is read once more, because the
// text may have been written between the last look and the exit.
bool RunnerChild::wait_for_log(const std::string& text, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (log().find(text) != std::string::npos)
            return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            finished_ = true;
            return log().find(text) != std::string::npos;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Once a child is reaped, its id may belong to an unrelated process, hence the guard.
void RunnerChild::signal(int number)
{
    if (!finished_)
        ::kill(pid_, number);
}

RunnerOutcome RunnerChild::finish(std::chrono::seconds limit)
{
    RunnerOutcome outcome;
    outcome.pid = pid_;
    int status = 0;
    bool exited = finished_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The child is polled before the deadline is checked, so one that has already ended is reaped
    // normally even with a limit of zero.
    while (!exited) {
        const pid_t got = waitpid(pid_, &status, WNOHANG);
        if (got == pid_) {
            exited = true;
            // An exit with 3 gives 3; death by a signal gives -1.
            outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        // An interrupted wait is simply tried again; other errors would repeat forever and are
        // thrown.
        if (got < 0 && errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "waitpid");
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            // This wait blocks, but only briefly after SIGKILL, and it leaves no zombie behind.
            // The exit code keeps its initial -1.
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    finished_ = true;
    outcome.out = read_text(out_path_);
    if (!err_path_.empty())
        outcome.err = read_text(err_path_);
    return outcome;
}

RunnerOutcome run_runner(const RunnerInstall& install, const std::vector<std::string>& arguments, Display display,
                         bool standard_error, const std::filesystem::path& sound_file)
{
    RunnerChild child(install, arguments, display, standard_error, sound_file);
    return child.finish();
}

std::string session_log_of(const std::filesystem::path& state, int pid)
{
    const std::filesystem::path logs = state / "qorn" / "logs";
    std::error_code error;
    // With the error code, a log folder that does not exist yet gives an empty loop instead of an
    // exception, and so an empty log.
    for (const auto& entry : std::filesystem::directory_iterator(logs, error)) {
        const std::string name = entry.path().filename().string();
        // The hyphen belongs to the match: without it, process 23 would also find the log of
        // process 123.
        if (name.ends_with("-" + std::to_string(pid) + ".log"))
            return read_text(entry.path());
    }
    return "";
}

// Only lines closed by a line feed are parsed. A log read while the child is still writing may end
// in half a record, which is left out: two full lines and a fragment give two records. A full line
// that is not JSON throws.
std::vector<nlohmann::json> log_records(const std::string& log)
{
    std::vector<nlohmann::json> records;
    std::size_t at = 0;
    for (std::size_t end; (end = log.find('\n', at)) != std::string::npos; at = end + 1)
        records.push_back(nlohmann::json::parse(log.substr(at, end - at)));
    return records;
}

// Records keep their order in the log, and those without a type are passed over.
std::vector<nlohmann::json> records_of(const std::string& log, const std::string& type)
{
    std::vector<nlohmann::json> found;
    for (nlohmann::json& record : log_records(log))
        if (record.contains("type") && record["type"] == type)
            found.push_back(std::move(record));
    return found;
}

} // namespace qorn::test
