#include "support/held_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "support/program_run.h"

namespace qorn::test {
namespace {

[[noreturn]] void fail(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

struct Prepared {
    std::vector<std::string> texts;
    std::vector<std::string> environment;
    std::vector<char*> argv;
    std::vector<char*> envp;
};

Prepared prepare(const ChildProgram& child)
{
    Prepared prepared;
    prepared.texts.push_back(child.program.string());
    prepared.texts.insert(prepared.texts.end(), child.arguments.begin(), child.arguments.end());
    prepared.environment = child_environment(child.variables);
    for (std::string& text : prepared.texts)
        prepared.argv.push_back(text.data());
    prepared.argv.push_back(nullptr);
    for (std::string& entry : prepared.environment)
        prepared.envp.push_back(entry.data());
    prepared.envp.push_back(nullptr);
    return prepared;
}

// Forks the child; with `traced` it stops itself before the program starts, for its tracer.
pid_t start(const ChildProgram& child, bool traced)
{
    Prepared prepared = prepare(child);
    const std::string out = child.out.string();
    const std::string err = child.err.empty() ? std::string("/dev/null") : child.err.string();
    const pid_t pid = ::fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0) {
        // Only async-signal-safe calls until the program starts.
        const rlimit limit{child.file_size_limit, child.file_size_limit};
        if (child.file_size_limit != RLIM_INFINITY && ::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(126);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        for (const int signal : child.ignored_signals)
            if (::sigaction(signal, &ignore, nullptr) != 0)
                ::_exit(126);
        const int output = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int errors = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (output < 0 || errors < 0 || ::dup2(output, 1) < 0 || ::dup2(errors, 2) < 0)
            ::_exit(126);
        if (traced && (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0 || ::raise(SIGSTOP) != 0))
            ::_exit(126);
        ::execve(prepared.argv[0], prepared.argv.data(), prepared.envp.data());
        ::_exit(127);
    }
    return pid;
}

// The text at `address` in the child's memory, up to its NUL.
std::string text_in(pid_t pid, std::uint64_t address)
{
    std::string text;
    char piece[256];
    while (text.size() < 4096) {
        iovec local{piece, sizeof piece};
        // Never across a page end, which may be the end of the mapping.
        const std::uint64_t to_page_end = 4096 - (address + text.size()) % 4096;
        iovec remote{reinterpret_cast<void*>(address + text.size()), std::min<std::size_t>(sizeof piece, to_page_end)};
        local.iov_len = remote.iov_len;
        const ssize_t read = ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
        if (read <= 0)
            break;
        const void* end = std::memchr(piece, '\0', static_cast<std::size_t>(read));
        if (end != nullptr) {
            text.append(piece, static_cast<std::size_t>(static_cast<const char*>(end) - piece));
            break;
        }
        text.append(piece, static_cast<std::size_t>(read));
    }
    return text;
}

// The name of what the child's descriptor has open.
std::string opened_by(pid_t pid, std::uint64_t descriptor)
{
    std::error_code error;
    const std::filesystem::path target =
        std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(descriptor), error);
    return error ? std::string() : target.string();
}

// Whether the child is held as it enters the call rather than as it returns.
bool held_at_entry(HeldCall call)
{
    return call == HeldCall::folder_creation || call == HeldCall::name_removal || call == HeldCall::memory_release;
}

// The path that a call of the kind names (empty for a release of memory), or nothing when
// the call is none of the kind.
std::optional<std::string> call_named(pid_t pid, const __ptrace_syscall_info& info, HeldCall call)
{
    const std::uint64_t* args = info.entry.args;
    const std::uint64_t number = info.entry.nr;
    std::optional<std::string> path;
    switch (call) {
    case HeldCall::temporary_created:
    case HeldCall::installing_opened: {
        // Any open of a work file; only the exclusive one of a temporary.
        const std::uint64_t wanted = call == HeldCall::temporary_created ? O_CREAT | O_EXCL : 0;
        if (number == SYS_openat && (args[2] & wanted) == wanted)
            path = text_in(pid, args[1]);
#ifdef SYS_open
        if (number == SYS_open && (args[1] & wanted) == wanted)
            path = text_in(pid, args[0]);
#endif
        break;
    }
    case HeldCall::temporary_moved:
    case HeldCall::name_moved:
#ifdef SYS_rename
        if (number == SYS_rename)
            path = text_in(pid, args[0]);
#endif
        if (number == SYS_renameat || number == SYS_renameat2)
            path = text_in(pid, args[1]);
        if (call == HeldCall::name_moved)
            return path;
        break;
    case HeldCall::installing_written:
        if (number == SYS_write || number == SYS_pwrite64)
            path = opened_by(pid, args[0]);
        break;
    case HeldCall::folder_creation:
#ifdef SYS_mkdir
        if (number == SYS_mkdir)
            path = text_in(pid, args[0]);
#endif
        if (number == SYS_mkdirat)
            path = text_in(pid, args[1]);
        return path;
    case HeldCall::name_removal:
#ifdef SYS_unlink
        if (number == SYS_unlink || number == SYS_rmdir)
            path = text_in(pid, args[0]);
#endif
        if (number == SYS_unlinkat)
            path = text_in(pid, args[1]);
        return path;
    case HeldCall::memory_release:
        if (number == SYS_munmap)
            path = std::string();
        return path;
    }
    const bool installing = call == HeldCall::installing_opened || call == HeldCall::installing_written;
    if (path && !path->ends_with(installing ? ".installing" : ".tmp"))
        path.reset();
    return path;
}

// Runs the traced thread `tid`, from a stop, to the `count`-th call of the kind (one that names
// `path`, when given); false when it ended first, with its wait status in `status`.
bool trace_to(pid_t tid, HeldCall call, int count, const std::string& path, std::string& named, int& status)
{
    const bool at_entry = held_at_entry(call);
    int seen = 0;
    std::optional<std::string> entered;
    int pending_signal = 0;
    for (;;) {
        if (::ptrace(PTRACE_SYSCALL, tid, nullptr, reinterpret_cast<void*>(static_cast<long>(pending_signal))) != 0)
            fail("PTRACE_SYSCALL");
        pending_signal = 0;
        if (::waitpid(tid, &status, __WALL) != tid)
            fail("waitpid");
        if (WIFEXITED(status) || WIFSIGNALED(status))
            return false;
        if (!WIFSTOPPED(status))
            continue;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            // The exec event and the stops of a seized thread pass; a signal goes on to the child.
            const int event = status >> 16;
            if (event == 0 && status >> 8 != (SIGTRAP | (PTRACE_EVENT_EXEC << 8)))
                pending_signal = WSTOPSIG(status);
            continue;
        }
        __ptrace_syscall_info info{};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, tid, reinterpret_cast<void*>(sizeof info), &info) <= 0)
            fail("PTRACE_GET_SYSCALL_INFO");
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
            entered = call_named(tid, info, call);
            if (entered && !path.empty() && *entered != path)
                entered.reset();
            if (entered && at_entry && ++seen == count) {
                named = std::move(*entered);
                return true;
            }
        } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && entered && !at_entry) {
            const bool done = !info.exit.is_error;
            named = std::move(*entered);
            entered.reset();
            if (done && ++seen == count)
                return true;
        }
    }
}

} // namespace

pid_t start_child(const ChildProgram& child)
{
    return start(child, false);
}

int exit_code_of(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int ending_signal_of(int status)
{
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

HeldChild::HeldChild(const ChildProgram& child, HeldCall call, int count, const std::string& path)
    : pid_(start(child, true))
{
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_ || !WIFSTOPPED(status))
        fail("waitpid");
    if (::ptrace(PTRACE_SETOPTIONS, pid_, nullptr,
                 reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL)) != 0)
        fail("PTRACE_SETOPTIONS");
    run_to(call, count, path);
}

void HeldChild::run_to(HeldCall call, int count, const std::string& path)
{
    held_ = trace_to(pid_, call, count, path, named_, status_);
    ended_ = !held_;
}

bool HeldChild::hold_again(HeldCall call, int count, int signal, const std::string& path)
{
    if (!held_)
        throw std::logic_error("the child is not held");
    if (signal != 0 && ::syscall(SYS_tgkill, pid_, pid_, signal) != 0)
        fail("tgkill");
    run_to(call, count, path);
    return held_;
}

HeldChild::~HeldChild()
{
    if (ended_)
        return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

void HeldChild::release(int signal)
{
    if (!held_)
        throw std::logic_error("the child is not held");
    if (signal != 0 && ::syscall(SYS_tgkill, pid_, pid_, signal) != 0 && errno != ESRCH)
        fail("tgkill");
    // A child that another of its threads ended meanwhile is no longer there to let go.
    if (::ptrace(PTRACE_DETACH, pid_, nullptr, nullptr) != 0 && errno != ESRCH)
        fail("PTRACE_DETACH");
    held_ = false;
}

int HeldChild::wait()
{
    if (ended_)
        return status_;
    if (held_)
        release(0);
    while (::waitpid(pid_, &status_, 0) < 0)
        if (errno != EINTR)
            fail("waitpid");
    ended_ = true;
    return status_;
}

HeldThread::HeldThread(pid_t pid) : pid_(pid)
{
    if (::ptrace(PTRACE_SEIZE, pid_, nullptr,
                 reinterpret_cast<void*>(PTRACE_O_TRACECLONE | PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL)) != 0)
        fail("PTRACE_SEIZE");
    leader_traced_ = true;
}

HeldThread::~HeldThread()
{
    if (held_)
        ::ptrace(PTRACE_DETACH, tid_, nullptr, nullptr);
    if (leader_traced_) {
        // Stopped first: only a thread in a stop can be let go.
        int status = 0;
        if (::ptrace(PTRACE_INTERRUPT, pid_, nullptr, nullptr) == 0 && ::waitpid(pid_, &status, __WALL) == pid_ &&
            WIFSTOPPED(status))
            ::ptrace(PTRACE_DETACH, pid_, nullptr, nullptr);
    }
}

void HeldThread::wait_for_thread()
{
    while (leader_traced_) {
        int status = 0;
        if (::waitpid(pid_, &status, __WALL) != pid_)
            fail("waitpid");
        if (!WIFSTOPPED(status))
            throw std::logic_error("the child ended before it started a thread");
        const int event = status >> 16;
        if (event == PTRACE_EVENT_CLONE) {
            unsigned long thread = 0;
            if (::ptrace(PTRACE_GETEVENTMSG, pid_, nullptr, &thread) != 0)
                fail("PTRACE_GETEVENTMSG");
            tid_ = static_cast<pid_t>(thread);
            if (::ptrace(PTRACE_DETACH, pid_, nullptr, nullptr) != 0)
                fail("PTRACE_DETACH");
            leader_traced_ = false;
        } else if (::ptrace(PTRACE_CONT, pid_, nullptr,
                            reinterpret_cast<void*>(static_cast<long>(event == 0 ? WSTOPSIG(status) : 0))) != 0) {
            fail("PTRACE_CONT");
        }
    }
    // The new thread starts in a stop of its own.
    int status = 0;
    if (::waitpid(tid_, &status, __WALL) != tid_ || !WIFSTOPPED(status))
        fail("waitpid");
}

bool HeldThread::hold(HeldCall call, int count, const std::string& path)
{
    if (ended_)
        return false;
    if (tid_ == 0)
        wait_for_thread();
    int status = 0;
    held_ = trace_to(tid_, call, count, path, named_, status);
    ended_ = !held_;
    return held_;
}

void HeldThread::release()
{
    if (!held_)
        throw std::logic_error("the thread is not held");
    if (::ptrace(PTRACE_DETACH, tid_, nullptr, nullptr) != 0 && errno != ESRCH)
        fail("PTRACE_DETACH");
    held_ = false;
}

bool process_signal_pending(pid_t pid, int signal)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("ShdPnd:"))
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1) != 0;
    return false;
}

} // namespace qorn::test
