#pragma once
// A built program of the project run as a child process that the test holds at one of its
// system calls, so that a real signal reaches it at a known step of a write: the child is
// traced (ptrace) until it returns from the call, stays stopped there, and is then let go
// untraced with the signal pending. Also a child with a file-size or address-space limit of its
// own.
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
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
    std::vector<int> ignored_signals{};
    // RLIMIT_AS of the child: its memory, mapped files and stacks stay below this many bytes.
    rlim_t address_space_limit = RLIM_INFINITY;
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
// ".installing") or from a write into one; or the return from any move of a name (named by
// its old one); or, before the call does anything, the creation of a folder, the removal of a
// name (a file or a folder) or the release of mapped memory, as the memory allocator gives a
// large block back; or the entry of the next call of any kind (the return from a signal
// handler is one, so that a signal sent with hold_again has been taken once it holds there);
// or, before the call does anything, any call that makes, moves or removes a name (an open that
// may create the file, the creation of a folder, node or link, a move, a removal: named by the
// name that it makes, moves or removes); or the entry of a call that does nothing but wait for a
// signal (pause, sigsuspend), where a thread waits for another one to end the process; or the
// entry of a change of the signal mask that may let blocked signals through (one that unblocks
// or sets them), as where a hold of the stop signals ends.
enum class HeldCall {
    temporary_created,
    temporary_moved,
    name_moved,
    installing_opened,
    installing_written,
    folder_creation,
    name_removal,
    memory_release,
    any_call,
    name_change,
    signal_wait,
    signals_let_through,
};

// The threads of the child that the tracer follows: the first alone, while the others run on
// untraced, or every one from its start (for a program that does its work on a thread of its
// own, as a window's job).
enum class TracedThreads { first, all };

class HeldChild {
public:
    // Runs the child until its `count`-th call of the kind (one that names `path`, when given;
    // for name_change, one whose name lies in the folder `path`), or until it ends first. Only
    // the child's first thread is held; the others run on.
    HeldChild(const ChildProgram& child, HeldCall call, int count = 1, const std::string& path = {});
    // Starts the child held before its program runs, its threads traced as `threads` says;
    // hold_again then runs it to a call. With every thread traced, the thread that makes the
    // call is held while the others run on traced, and a release lets every thread go on
    // untraced (a leak checker at the child's end traces it itself). All calls on the child
    // must come from the thread that made the object.
    HeldChild(const ChildProgram& child, TracedThreads threads);
    HeldChild(const HeldChild&) = delete;
    HeldChild& operator=(const HeldChild&) = delete;
    // A child still running is killed.
    ~HeldChild();

    bool held() const { return held_; }
    pid_t pid() const { return pid_; }
    // The path that the held call named (the temporary, the work file, the folder or the name
    // removed).
    const std::string& named() const { return named_; }
    // Sends `signal` (when not 0) to the held thread and holds the child again at its next
    // `count`-th call of the kind (as the constructor selects it); false when it ended first.
    bool hold_again(HeldCall call, int count = 1, int signal = 0, const std::string& path = {});
    // With every thread traced: sends `signal` (when not 0) to the child's thread `thread` and lets
    // it go on, while the thread held now stays where it is until the release, and holds the child
    // again at the next `count`-th call of the kind that a thread makes meanwhile; false when the
    // child ended first. So one thread can be held at a step while another takes a signal.
    bool hold_thread(pid_t thread, HeldCall call, int count = 1, int signal = 0, const std::string& path = {});
    // The child's threads other than its first, as it has them now.
    std::vector<pid_t> other_threads() const;
    // Sends `signal` to the held thread and lets the child go on untraced: the signal arrives
    // as the call returns (SIGKILL ends it where it is).
    void release(int signal);
    // Waits for the end; the wait status.
    int wait();
    // The same, but a child that has not ended within `limit` (one that hangs) is killed then.
    int wait(std::chrono::seconds limit);

private:
    void run_to(HeldCall call, int count, const std::string& path);
    void let_go_of_the_other_threads();

    pid_t pid_ = -1;
    TracedThreads threads_ = TracedThreads::first;
    // The thread that the tracer holds at a call or at the start.
    pid_t held_thread_ = -1;
    // Threads held before it (hold_thread), which stay where they are until the release.
    std::vector<pid_t> kept_;
    bool held_ = false;
    bool ended_ = false;
    int status_ = 0;
    std::string named_;
};

// The next thread that a running child of this process starts, held at its calls as HeldChild
// holds a child's first thread, while the child's other threads run on: the program's work on a
// thread of its own is held where it is, and what its other threads show meanwhile can be seen.
class HeldThread {
public:
    // From now on the child is watched for the thread it starts next.
    explicit HeldThread(pid_t pid);
    HeldThread(const HeldThread&) = delete;
    HeldThread& operator=(const HeldThread&) = delete;
    // Lets the thread go, and stops watching the child.
    ~HeldThread();

    // Runs the thread, once the child has started it, until its `count`-th call of the kind
    // (one that names `path`, when given), and holds it there; false when it ended first.
    bool hold(HeldCall call, int count = 1, const std::string& path = {});
    // Lets the held thread go on untraced.
    void release();
    const std::string& named() const { return named_; }

private:
    void wait_for_thread();

    pid_t pid_;
    pid_t tid_ = 0;
    bool leader_traced_ = false;
    bool held_ = false;
    bool ended_ = false;
    std::string named_;
};

// Whether the process has a signal pending for none of its threads in particular (one sent to
// the process as a whole that no thread has taken yet).
bool process_signal_pending(pid_t pid, int signal);

} // namespace qorn::test
