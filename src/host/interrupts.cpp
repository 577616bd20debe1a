#include "host/interrupts.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <new>
#include <system_error>
#include <utility>

#include <signal.h>
#include <unistd.h>

#include "host/dialog_processes.h"

namespace qorn::host {
namespace {

constexpr int stop_signals[] = {SIGTERM, SIGINT, SIGHUP};

// Room for every list at once: a batch stages a file per shard before the first one moves.
constexpr std::size_t slot_count = 1024;
std::atomic<char*> slots[slot_count];

std::atomic<int> window_library_users{0};
std::atomic<bool> quit_requested{false};
// Set by the first stop signal that removes the names; the process ends with that removal.
std::atomic<bool> stopping{false};
// Set before the handlers are installed, read by them.
WindowStop window_stop = WindowStop::quit_event;
constexpr std::size_t line_capacity = 128;
// The failure lines of the stop signals, in their order.
char failure_lines[std::size(stop_signals)][line_capacity];
std::size_t failure_line_sizes[std::size(stop_signals)];

std::size_t stop_signal_index(int signal)
{
    std::size_t index = 0;
    while (index + 1 < std::size(stop_signals) && stop_signals[index] != signal)
        ++index;
    return index;
}

// Unlinks the files or removes the folders of one list (a removed folder counts as progress).
// Only async-signal-safe calls: it serves the handler as well as the failure path.
bool remove_names_of_kind(const char* names, char kind)
{
    bool removed = false;
    while (*names != '\0') {
        const char* name = names + 1;
        if (*names == kind) {
            if (kind == 'f')
                ::unlink(name);
            else if (::rmdir(name) == 0)
                removed = true;
        }
        names = name;
        while (*names != '\0')
            ++names;
        ++names;
    }
    return removed;
}

// Files first, then folders for as long as one more goes: a folder of one list can hold the
// folder of another (a command's output within another's), and lists come in no order.
void remove_lists(char* const* lists, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        remove_names_of_kind(lists[i], 'f');
    bool removed = true;
    while (removed) {
        removed = false;
        for (std::size_t i = 0; i < count; ++i)
            removed = remove_names_of_kind(lists[i], 'd') || removed;
    }
}

void write_line(int signal)
{
    const std::size_t index = stop_signal_index(signal);
    const char* line = failure_lines[index];
    std::size_t left = failure_line_sizes[index];
    while (left != 0) {
        const ssize_t wrote = ::write(STDOUT_FILENO, line, left);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return;
        line += wrote;
        left -= static_cast<std::size_t>(wrote);
    }
}

void on_stop_signal(int signal)
{
    const int saved = errno;
    const bool window_stop_request = window_library_users.load(std::memory_order_acquire) > 0;
    if (window_stop_request && window_stop == WindowStop::quit_event) {
        quit_requested.store(true, std::memory_order_release);
        errno = saved;
        return;
    }
    // The handler's mask holds back the stop signals in its own thread only: one that another
    // thread takes meanwhile waits here for the first removal, which ends the process, instead of
    // ending it half-way through.
    if (stopping.exchange(true, std::memory_order_acq_rel))
        for (;;)
            ::pause();
    // Taken out of their places first, so that no owner frees a list while it is read.
    char* claimed[slot_count];
    std::size_t count = 0;
    for (std::atomic<char*>& slot : slots)
        if (char* names = slot.exchange(nullptr, std::memory_order_acq_rel))
            claimed[count++] = names;
    remove_lists(claimed, count);
    end_open_file_dialogs(false);
    if (window_stop_request) {
        write_line(signal);
        ::_exit(1);
    }
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    // Blocked while the handler runs: the default action ends the process when it returns.
    ::raise(signal);
    errno = saved;
}

const char* signal_name(int signal)
{
    switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

} // namespace

std::string stopped_by_signal_message(int signal)
{
    return std::string("Stopped by ") + signal_name(signal);
}

void install_interrupt_handlers(WindowStop stop, FailureLine failure_line)
{
    window_stop = stop;
    if (failure_line != nullptr)
        for (const int signal : stop_signals) {
            const std::string line = failure_line(stopped_by_signal_message(signal));
            const std::size_t index = stop_signal_index(signal);
            failure_line_sizes[index] = std::min(line.size(), line_capacity);
            std::memcpy(failure_lines[index], line.data(), failure_line_sizes[index]);
        }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);

    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : stop_signals)
        sigaddset(&action.sa_mask, signal);
    for (const int signal : stop_signals) {
        // A signal that the process was started with ignored (nohup, a background job) stays so.
        struct sigaction inherited {};
        if (::sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal, &action, nullptr);
    }
}

void note_window_library_started()
{
    window_library_users.fetch_add(1, std::memory_order_acq_rel);
}

void note_window_library_stopped(bool stop_all)
{
    if (stop_all) {
        window_library_users.store(0, std::memory_order_release);
        return;
    }
    int users = window_library_users.load(std::memory_order_acquire);
    while (users > 0 && !window_library_users.compare_exchange_weak(users, users - 1, std::memory_order_acq_rel)) {
    }
}

bool take_quit_request()
{
    return quit_requested.exchange(false, std::memory_order_acq_rel);
}

StopsHeld::StopsHeld()
{
    sigset_t stops;
    sigemptyset(&stops);
    for (const int signal : stop_signals)
        sigaddset(&stops, signal);
    ::pthread_sigmask(SIG_BLOCK, &stops, &previous_);
}

StopsHeld::~StopsHeld()
{
    const int saved = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    errno = saved;
}

MadeNames::MadeNames(MadeNames&& other) noexcept
    : names_(std::move(other.names_)), slot_(std::exchange(other.slot_, no_slot)),
      shown_(std::exchange(other.shown_, nullptr))
{
    other.names_.clear();
}

MadeNames::~MadeNames()
{
    forget();
}

void MadeNames::add(char kind, const std::filesystem::path& path)
{
    // Absolute, so that the name still holds when the working folder changes.
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    const std::string& name = error ? path.native() : absolute.native();
    std::string entry(1, kind);
    entry += name;
    entry += '\0';
    names_.insert(0, entry);
    show();
}

void MadeNames::add_file(const std::filesystem::path& path)
{
    add('f', path);
}

void MadeNames::add_folder(const std::filesystem::path& path)
{
    add('d', path);
}

void MadeNames::drop_newest()
{
    if (names_.empty())
        return;
    names_.erase(0, names_.find('\0') + 1);
    show();
}

void MadeNames::drop(const std::filesystem::path& path)
{
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    const std::string& name = error ? path.native() : absolute.native();
    for (std::size_t at = 0; at < names_.size();) {
        const std::size_t end = names_.find('\0', at);
        if (names_.compare(at + 1, end - at - 1, name) == 0) {
            names_.erase(at, end + 1 - at);
            show();
            return;
        }
        at = end + 1;
    }
}

void MadeNames::take(MadeNames& later)
{
    names_.insert(0, later.names_);
    // Shown here before they leave the other list's place, so that a signal between the two
    // finds them in one place or both, never in neither.
    show();
    later.forget();
}

void MadeNames::remove()
{
    const int saved = errno;
    char* list = names_.data();
    remove_lists(&list, 1);
    forget();
    errno = saved;
}

void MadeNames::forget()
{
    names_.clear();
    show();
}

void MadeNames::show()
{
    char* copy = nullptr;
    if (!names_.empty()) {
        copy = new (std::nothrow) char[names_.size() + 1];
        if (copy != nullptr) {
            std::memcpy(copy, names_.data(), names_.size());
            copy[names_.size()] = '\0';
        }
    }
    if (slot_ == no_slot) {
        for (std::size_t index = 0; copy != nullptr && index < slot_count; ++index) {
            char* expected = nullptr;
            if (slots[index].compare_exchange_strong(expected, copy, std::memory_order_acq_rel)) {
                slot_ = index;
                shown_ = copy;
                return;
            }
        }
        // With every place taken, a signal leaves these names; a failure still removes them.
        delete[] copy;
        return;
    }
    char* expected = shown_;
    if (slots[slot_].compare_exchange_strong(expected, copy, std::memory_order_acq_rel))
        delete[] shown_;
    // Otherwise the handler has the list and the process is ending.
    shown_ = copy;
    if (copy == nullptr)
        slot_ = no_slot;
}

} // namespace qorn::host
