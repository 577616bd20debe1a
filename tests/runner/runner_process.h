#pragma once
// A runner program run as a child process, the way a player or a script starts it: installed
// into a private application folder (the knowledge file and the program in its "bin" folder),
// with its own home, state and cache folders, on SDL's offscreen driver, on a private X server
// or on no display at all.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_directory.h"

namespace qorn::test {

enum class Display { none, offscreen, x11 };

// Limits that hold on a machine several times slower than the developer's, where a run of a
// fixture game takes seconds: the runner's own limit (its --seconds) for a run that ends by
// its frames or steps or that the test ends itself, and the limit of a wait for a record or
// for the end, longer, so that a run that goes wrong still ends with its summary first.
inline constexpr const char* run_seconds_limit = "180";
inline constexpr std::chrono::seconds wait_limit{240};

class RunnerInstall {
public:
    // `program` is linked (or copied) into the application folder's "bin". The state folder
    // (XDG_STATE_HOME) gets the name `state_name`, which need not be UTF-8.
    explicit RunnerInstall(const std::filesystem::path& program, const std::string& state_name = "state");

    std::filesystem::path application() const { return folder_ / "app"; }
    std::filesystem::path program() const { return program_; }
    std::filesystem::path home() const { return folder_ / "home"; }
    std::filesystem::path state() const { return folder_ / state_name_; }
    std::filesystem::path scratch() const { return folder_ / "scratch"; }

private:
    TempDirectory folder_;
    std::string state_name_;
    std::filesystem::path program_;
};

struct RunnerOutcome {
    int exit_code = -1; // -1 when the process did not exit normally
    std::string out;
    std::string err;
    int pid = 0;
};

// A started runner; waited for (and killed first when it outlives its time) at the end. Its
// sound goes nowhere, or with `sound_file` to that file as the audio library's disk device
// writes it: the raw frames in the format the runner opened its playback device with.
class RunnerChild {
public:
    // With `standard_error` false the child starts without standard error, as from a desktop;
    // the outcome's `err` is then empty. `variables` are set in its environment besides the
    // install's, and a `working_folder` that is given is where it starts.
    RunnerChild(const RunnerInstall& install, const std::vector<std::string>& arguments, Display display,
                bool standard_error = true, const std::filesystem::path& sound_file = {},
                const std::vector<std::pair<std::string, std::string>>& variables = {},
                const std::filesystem::path& working_folder = {});
    RunnerChild(const RunnerChild&) = delete;
    RunnerChild& operator=(const RunnerChild&) = delete;
    ~RunnerChild();

    int pid() const { return pid_; }
    // The child's session log so far.
    std::string log() const;
    // Waits until the log holds `text` or the time is up; true when it does.
    bool wait_for_log(const std::string& text, std::chrono::seconds limit);
    void signal(int number);
    // Waits for the end; after `limit` the child is killed and the outcome says so.
    RunnerOutcome finish(std::chrono::seconds limit = wait_limit);

private:
    const RunnerInstall& install_;
    int pid_ = 0;
    bool finished_ = false;
    std::filesystem::path out_path_;
    std::filesystem::path err_path_;
};

RunnerOutcome run_runner(const RunnerInstall& install, const std::vector<std::string>& arguments,
                         Display display = Display::offscreen, bool standard_error = true, const std::filesystem::path& sound_file = {});

// The child's session log below the state folder, whole; empty when none was written.
std::string session_log_of(const std::filesystem::path& state, int pid);
// Its lines as JSON records.
std::vector<nlohmann::json> log_records(const std::string& log);
// The records of one type.
std::vector<nlohmann::json> records_of(const std::string& log, const std::string& type);

} // namespace qorn::test
