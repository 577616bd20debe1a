#pragma once
// A built program of the project run as a child process that the test holds at one of its
// system calls, so that a real signal reaches it at a known step of a write: the child is
// traced (ptrace) until it returns from the call, stays stopped there, and is then let go
// untraced with the signal pending. Also a child with a file-size limit of its own.
#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qorn::test {

struct ChildProgram {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    // Set in the child's environment, which is otherwise this process's.
    std::vector<std::pair<std::string, std::string>> variables;
    // Standard output and standard error go to these files; an empty `err` drops it.
    std::filesystem::path out;
    std::filesystem::path err;
    // RLIMIT_FSIZE of the child: no file of it may grow beyond this many bytes.
    rlim_t file_size_limit = RLIM_INFINITY;
    // Signals that the child starts with ignored, as under nohup.
    std::vector<int> ignored_signals;
};

// Starts the child untraced; its process id.
pid_t start_child(const ChildProgram& child);

// The exit code of a wait status, or -1 when the process did not exit normally; the signal
// that ended it, or 0.
int exit_code_of(int status);
int ending_signal_of(int status);

// The step at which the child is held: the return from the creation of a staged temporary
// (an exclusive open of a name that ends in ".tmp") or from the move of one onto its target;
// or the return from an open of an installation's work file (a name that ends in
// ".installing") or from a write into one.
enum class HeldCall { temporary_created, temporary_moved, installing_opened, installing_written };

class HeldChild {
public:
    // Runs the child until it returns from its `count`-th call of the kind, or ends first.
    HeldChild(const ChildProgram& child, HeldCall call, int count = 1);
    HeldChild(const HeldChild&) = delete;
    HeldChild& operator=(const HeldChild&) = delete;
    // A child still running is killed.
    ~HeldChild();

    bool held() const { return held_; }
    pid_t pid() const { return pid_; }
    // The path that the held call named (the temporary or the work file).
    const std::string& named() const { return named_; }
    // Sends `signal` to the held thread and lets the child go on untraced: the signal arrives
    // as the call returns (SIGKILL ends it where it is).
    void release(int signal);
    // Waits for the end; the wait status.
    int wait();

private:
    pid_t pid_ = -1;
    bool held_ = false;
    bool ended_ = false;
    int status_ = 0;
    std::string named_;
};

} // namespace qorn::test
