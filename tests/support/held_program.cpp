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
#include <map>
#include <set>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "support/program_run.h"

namespace qorn::test {
namespace {

[[noreturn]] void fail(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// Forks the child; with `traced` it stops itself before the program starts, for its tracer.
// With `own_group` it leads a process group of its own, by which its tracer waits for all of
// its threads.
pid_t start(const ChildProgram& child, bool traced, bool own_group = false)
{
    ExecLists prepared(child.program, child.arguments, child.variables);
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
        const rlimit space{child.address_space_limit, child.address_space_limit};
        if (child.address_space_limit != RLIM_INFINITY && ::setrlimit(RLIMIT_AS, &space) != 0)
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
        if (own_group && ::setpgid(0, 0) != 0)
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
    return call == HeldCall::folder_creation || call == HeldCall::name_removal || call == HeldCall::memory_release ||
           call == HeldCall::any_call || call == HeldCall::name_change || call == HeldCall::signal_wait ||
           call == HeldCall::signals_let_through;
}

// The name at `address` as an absolute path: a relative one is taken from the folder that the
// descriptor has open, or from the working folder.
std::string absolute_name(pid_t pid, std::uint64_t folder, std::uint64_t address)
{
    std::string name = text_in(pid, address);
    if (name.starts_with('/'))
        return name;
    std::error_code error;
    const std::filesystem::path base =
        static_cast<int>(folder) == AT_FDCWD
            ? std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd", error)
            : std::filesystem::path(opened_by(pid, folder));
    return (base / name).lexically_normal().string();
}

// The name that a call makes, moves or removes; nothing for any other call.
std::optional<std::string> changed_name(pid_t pid, const __ptrace_syscall_info& info)
{
    const std::uint64_t* args = info.entry.args;
    const auto here = static_cast<std::uint64_t>(AT_FDCWD);
    switch (info.entry.nr) {
#ifdef SYS_open
    case SYS_open:
        return (args[1] & O_CREAT) != 0 ? std::optional(absolute_name(pid, here, args[0])) : std::nullopt;
    case SYS_creat:
    case SYS_mkdir:
    case SYS_mknod:
    case SYS_rename:
    case SYS_unlink:
    case SYS_rmdir:
        return absolute_name(pid, here, args[0]);
    case SYS_link:
    case SYS_symlink:
        return absolute_name(pid, here, args[1]);
#endif
    case SYS_openat:
        return (args[2] & O_CREAT) != 0 ? std::optional(absolute_name(pid, args[0], args[1])) : std::nullopt;
    case SYS_mkdirat:
    case SYS_mknodat:
    case SYS_renameat:
    case SYS_renameat2:
    case SYS_unlinkat:
        return absolute_name(pid, args[0], args[1]);
    case SYS_symlinkat:
        return absolute_name(pid, args[1], args[2]);
    case SYS_linkat:
        return absolute_name(pid, args[2], args[3]);
    default:
        return std::nullopt;
    }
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
    case HeldCall::any_call:
        return std::string();
    case HeldCall::name_change:
        return changed_name(pid, info);
    case HeldCall::signal_wait:
#ifdef SYS_pause
        if (number == SYS_pause)
            path = std::string();
#endif
        // pause(2) where the system has no call of its own for it: a poll of nothing without end.
        if (number == SYS_rt_sigsuspend || (number == SYS_ppoll && args[1] == 0 && args[2] == 0))
            path = std::string();
        return path;
    case HeldCall::signals_let_through:
        if (number == SYS_rt_sigprocmask && (args[0] == SIG_UNBLOCK || args[0] == SIG_SETMASK) && args[1] != 0)
            path = std::string();
        return path;
    }
    const bool installing = call == HeldCall::installing_opened || call == HeldCall::installing_written;
    if (path && !path->ends_with(installing ? ".installing" : ".tmp"))
        path.reset();
    return path;
}

// Runs the traced threads that `waited` selects for waitpid (one thread, or minus the child's
// group for each of its threads), from the stop of `resume`, to the `count`-th call of the kind
// (one that names `path`, when given; for name_change, one whose name lies in the folder
// `path`). True when a thread is held there, which is then `held`, with the name of the call;
// false when the thread `ender` ended first, with its wait status in `ended`.
bool trace_to(pid_t resume, pid_t waited, pid_t ender, HeldCall call, int count, const std::string& path,
              std::string& held_name, pid_t& held, int& ended)
{
    const bool at_entry = held_at_entry(call);
    const bool within = call == HeldCall::name_change;
    int seen = 0;
    // For each thread, the call that it entered and that is one of the kind.
    std::map<pid_t, std::optional<std::string>> entered{{resume, std::nullopt}};
    pid_t thread = resume;
    int pending_signal = 0;
    for (;;) {
        void* const delivered = reinterpret_cast<void*>(static_cast<long>(pending_signal));
        if (thread != 0 && ::ptrace(PTRACE_SYSCALL, thread, nullptr, delivered) != 0 && errno != ESRCH)
            fail("PTRACE_SYSCALL");
        pending_signal = 0;
        int status = 0;
        thread = ::waitpid(waited, &status, __WALL);
        if (thread < 0) {
            if (errno == EINTR) {
                thread = 0;
                continue;
            }
            fail("waitpid");
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            entered.erase(thread);
            if (thread == ender) {
                ended = status;
                return false;
            }
            thread = 0;
            continue;
        }
        if (!WIFSTOPPED(status))
            continue;
        const bool known = entered.contains(thread);
        if (!known)
            entered[thread] = std::nullopt;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            // Events (the exec, a new thread) pass, and so does the stop that a new thread
            // starts with; a signal goes on to the child.
            if (status >> 16 == 0 && (known || WSTOPSIG(status) != SIGSTOP))
                pending_signal = WSTOPSIG(status);
            continue;
        }
        __ptrace_syscall_info info{};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, thread, reinterpret_cast<void*>(sizeof info), &info) <= 0)
            fail("PTRACE_GET_SYSCALL_INFO");
        std::optional<std::string>& named = entered[thread];
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
            named = call_named(thread, info, call);
            const bool wanted = path.empty() || (within ? named && (*named == path || named->starts_with(path + "/"))
                                                        : named && *named == path);
            if (!wanted)
                named.reset();
            if (named && at_entry && ++seen == count) {
                held_name = std::move(*named);
                held = thread;
                return true;
            }
        } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && named && !at_entry) {
            const bool done = !info.exit.is_error;
            held_name = std::move(*named);
            named.reset();
            if (done && ++seen == count) {
                held = thread;
                return true;
            }
        }
    }
}

// The threads that the process has now, in order.
std::vector<pid_t> threads_of(pid_t pid)
{
    std::vector<pid_t> threads;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error))
        threads.push_back(static_cast<pid_t>(std::stol(task.path().filename().string())));
    std::sort(threads.begin(), threads.end());
    return threads;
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
    : HeldChild(child, TracedThreads::first)
{
    run_to(call, count, path);
}

HeldChild::HeldChild(const ChildProgram& child, TracedThreads threads)
    : pid_(start(child, true, threads == TracedThreads::all)), threads_(threads), held_thread_(pid_)
{
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_ || !WIFSTOPPED(status))
        fail("waitpid");
    long options = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
    if (threads == TracedThreads::all)
        options |= PTRACE_O_TRACECLONE;
    if (::ptrace(PTRACE_SETOPTIONS, pid_, nullptr, reinterpret_cast<void*>(options)) != 0)
        fail("PTRACE_SETOPTIONS");
    held_ = true;
}

void HeldChild::run_to(HeldCall call, int count, const std::string& path)
{
    held_ = trace_to(held_thread_, threads_ == TracedThreads::all ? -pid_ : pid_, pid_, call, count, path, named_,
                     held_thread_, status_);
    ended_ = !held_;
}

bool HeldChild::hold_again(HeldCall call, int count, int signal, const std::string& path)
{
    if (!held_)
        throw std::logic_error("the child is not held");
    if (signal != 0 && ::syscall(SYS_tgkill, pid_, held_thread_, signal) != 0)
        fail("tgkill");
    run_to(call, count, path);
    return held_;
}

bool HeldChild::hold_thread(pid_t thread, HeldCall call, int count, int signal, const std::string& path)
{
    if (!held_)
        throw std::logic_error("the child is not held");
    if (threads_ != TracedThreads::all)
        throw std::logic_error("only a child whose threads are all traced has threads to hold");
    if (signal != 0 && ::syscall(SYS_tgkill, pid_, thread, signal) != 0)
        fail("tgkill");
    // A thread that is held is let go here; any other runs already, or its stop is still to be
    // told (and a resume now would drop the signal that stops it).
    pid_t resume = 0;
    if (const auto kept = std::find(kept_.begin(), kept_.end(), thread); kept != kept_.end()) {
        kept_.erase(kept);
        resume = thread;
    }
    if (thread == held_thread_)
        resume = thread;
    else
        kept_.push_back(held_thread_);
    held_ = trace_to(resume, -pid_, pid_, call, count, path, named_, held_thread_, status_);
    ended_ = !held_;
    return held_;
}

std::vector<pid_t> HeldChild::other_threads() const
{
    std::vector<pid_t> threads = threads_of(pid_);
    std::erase(threads, pid_);
    return threads;
}

HeldChild::~HeldChild()
{
    if (ended_)
        return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    if (threads_ == TracedThreads::first) {
        ::waitpid(pid_, &status, 0);
        return;
    }
    // Every traced thread is reaped before the first one's end is told.
    for (;;) {
        const pid_t thread = ::waitpid(-pid_, &status, __WALL);
        if (thread < 0 && errno == EINTR)
            continue;
        if (thread < 0 || (thread == pid_ && (WIFEXITED(status) || WIFSIGNALED(status))))
            return;
    }
}

void HeldChild::release(int signal)
{
    if (!held_)
        throw std::logic_error("the child is not held");
    if (signal != 0 && ::syscall(SYS_tgkill, pid_, held_thread_, signal) != 0 && errno != ESRCH)
        fail("tgkill");
    held_ = false;
    // A child that another of its threads ended meanwhile is no longer there to let go.
    if (::ptrace(PTRACE_DETACH, held_thread_, nullptr, nullptr) != 0 && errno != ESRCH)
        fail("PTRACE_DETACH");
    for (const pid_t kept : kept_)
        if (::ptrace(PTRACE_DETACH, kept, nullptr, nullptr) != 0 && errno != ESRCH)
            fail("PTRACE_DETACH");
    if (threads_ == TracedThreads::all)
        let_go_of_the_other_threads();
    kept_.clear();
}

void HeldChild::let_go_of_the_other_threads()
{
    // Each is stopped by a SIGSTOP of the tracer's, which the tracer takes back as it lets the
    // thread go; one that a thread makes meanwhile is let go at its first stop.
    std::set<pid_t> stopping;
    std::set<pid_t> gone(kept_.begin(), kept_.end());
    gone.insert(held_thread_);
    for (const pid_t thread : threads_of(pid_))
        if (!gone.contains(thread) && ::syscall(SYS_tgkill, pid_, thread, SIGSTOP) == 0)
            stopping.insert(thread);
    while (!stopping.empty()) {
        int status = 0;
        const pid_t thread = ::waitpid(-pid_, &status, __WALL);
        if (thread < 0) {
            if (errno == EINTR)
                continue;
            fail("waitpid");
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            stopping.erase(thread);
            gone.insert(thread);
            if (thread == pid_) {
                ended_ = true;
                status_ = status;
                return;
            }
            continue;
        }
        if (!WIFSTOPPED(status) || gone.contains(thread))
            continue;
        const int event = status >> 16;
        if (event == 0 && WSTOPSIG(status) == SIGSTOP) {
            ::ptrace(PTRACE_DETACH, thread, nullptr, nullptr);
            stopping.erase(thread);
            gone.insert(thread);
            continue;
        }
        unsigned long made = 0;
        if (event == PTRACE_EVENT_CLONE && ::ptrace(PTRACE_GETEVENTMSG, thread, nullptr, &made) == 0 &&
            !gone.contains(static_cast<pid_t>(made)))
            stopping.insert(static_cast<pid_t>(made));
        // On to the SIGSTOP; a signal of the child's own goes on to it.
        const long deliver = event == 0 && WSTOPSIG(status) != (SIGTRAP | 0x80) ? WSTOPSIG(status) : 0;
        ::ptrace(PTRACE_SYSCALL, thread, nullptr, reinterpret_cast<void*>(deliver));
    }
}

int HeldChild::wait()
{
    if (ended_)
        return status_;
    if (held_)
        release(0);
    // Threads that ended while traced are the tracer's to reap before the first one's end is told.
    const pid_t which = threads_ == TracedThreads::all ? -pid_ : pid_;
    for (;;) {
        const pid_t thread = ::waitpid(which, &status_, __WALL);
        if (thread < 0 && errno == EINTR)
            continue;
        if (thread < 0)
            fail("waitpid");
        if (thread == pid_ && (WIFEXITED(status_) || WIFSIGNALED(status_)))
            break;
    }
    ended_ = true;
    return status_;
}

int HeldChild::wait(std::chrono::seconds limit)
{
    if (ended_)
        return status_;
    if (held_)
        release(0);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const pid_t ended = ::waitpid(pid_, &status_, WNOHANG);
        if (ended == pid_) {
            ended_ = true;
            return status_;
        }
        if (ended < 0 && errno != EINTR)
            fail("waitpid");
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            return wait();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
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
        // A child that ends is left for its parent's own wait, which takes its exit code.
        siginfo_t next{};
        while (::waitid(P_PID, static_cast<id_t>(pid_), &next, WEXITED | WSTOPPED | __WALL | WNOWAIT) != 0)
            if (errno != EINTR)
                fail("waitid");
        if (next.si_code == CLD_EXITED || next.si_code == CLD_KILLED || next.si_code == CLD_DUMPED) {
            leader_traced_ = false;
            throw std::logic_error("the child ended before it started a thread");
        }
        int status = 0;
        if (::waitpid(pid_, &status, __WALL) != pid_)
            fail("waitpid");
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
    held_ = trace_to(tid_, tid_, tid_, call, count, path, named_, tid_, status);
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
