#include "host/interrupts.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <system_error>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "host/file_removal.h"

namespace qorn::host {
namespace {

constexpr int stop_signals[] = {SIGTERM, SIGINT, SIGHUP};

// Room for every list at once: a batch stages a file per shard before the first one moves.
constexpr std::size_t slot_count = 1024;
std::atomic<char*> slots[slot_count];

std::atomic<int> window_library_users{0};
std::atomic<bool> quit_requested{false};

// The stop of the process, in one word so that every thread agrees on it: the first stop
// signal taken (0 while none is), whether the process is ending (by it, or by a failure that
// ends it at once), and how many holds (StopsHeld) live. A stop taken during a hold waits for
// the last hold to go; any stop after the first one changes nothing, and one taken while the
// process ends waits there for the end.
constexpr std::uint32_t signal_bits = 0xFF;
constexpr std::uint32_t ending_bit = 0x100;
constexpr std::uint32_t one_hold = 0x200;
std::atomic<std::uint32_t> stop_state{0};

int first_stop(std::uint32_t state)
{
    return static_cast<int>(state & signal_bits);
}

bool is_ending(std::uint32_t state)
{
    return (state & ending_bit) != 0;
}

std::uint32_t holds(std::uint32_t state)
{
    return state / one_hold;
}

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

// A record of the kernel's folder listing (getdents64).
struct FolderEntry {
    std::uint64_t inode;
    std::int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[1];
};

int clear_folder(int folder, const char* keep, int depth);

// Whether the open folders lie on one mount: the removal of a work folder never empties
// another file system mounted in it (a bind mount of the same one included).
bool on_same_mount(int outer, int inner)
{
    struct statx a {}, b {};
    if (::statx(outer, "", AT_EMPTY_PATH, STATX_MNT_ID, &a) != 0 ||
        ::statx(inner, "", AT_EMPTY_PATH, STATX_MNT_ID, &b) != 0)
        return false;
    if ((a.stx_mask & b.stx_mask & STATX_MNT_ID) != 0)
        return a.stx_mnt_id == b.stx_mnt_id;
    return a.stx_dev_major == b.stx_dev_major && a.stx_dev_minor == b.stx_dev_minor;
}

bool is_dot_name(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// 0 once the entry is gone, or the reason why it is not.
int remove_entry(int folder, const char* name, unsigned char type, int depth)
{
    if (type == DT_UNKNOWN) {
        struct stat info {};
        if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? 0 : errno;
        type = S_ISDIR(info.st_mode) ? DT_DIR : DT_REG;
    }
    // What lies deeper stays, and with it the marker (work_folder_obstacle asks first).
    if (type == DT_DIR && depth < work_folder_depth) {
        const int inner = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inner >= 0) {
            if (on_same_mount(folder, inner))
                clear_folder(inner, nullptr, depth + 1);
            ::close(inner);
        }
    }
    if (::unlinkat(folder, name, type == DT_DIR ? AT_REMOVEDIR : 0) == 0 || errno == ENOENT)
        return 0;
    return errno;
}

// Removes everything that the open folder holds but the entry `keep` (when not null); 0 once
// nothing else is left, else the reason of a removal that failed. The listing is read again
// after every pass that removed something, since a listing read while it changes may skip
// entries.
int clear_folder(int folder, const char* keep, int depth)
{
    alignas(8) char listing[1024];
    for (;;) {
        bool removed = false;
        int failure = 0;
        if (::lseek(folder, 0, SEEK_SET) < 0)
            return errno;
        for (;;) {
            const long got = ::syscall(SYS_getdents64, folder, listing, sizeof listing);
            if (got < 0)
                return errno;
            if (got == 0)
                break;
            for (long at = 0; at < got;) {
                const auto* entry = reinterpret_cast<const FolderEntry*>(listing + at);
                at += entry->length;
                if (is_dot_name(entry->name) || (keep != nullptr && std::strcmp(entry->name, keep) == 0))
                    continue;
                const int outcome = remove_entry(folder, entry->name, entry->type, depth);
                if (outcome == 0)
                    removed = true;
                else if (failure == 0)
                    failure = outcome;
            }
        }
        if (!removed)
            return failure;
    }
}

int remove_marked_folder(const char* folder, const char* marker)
{
    const int open_folder = ::open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (open_folder < 0)
        return errno == ENOENT ? 0 : errno;
    int failure = clear_folder(open_folder, marker, 0);
    if (failure == 0 && ::unlinkat(open_folder, marker, 0) != 0 && errno != ENOENT)
        failure = errno;
    ::close(open_folder);
    if (failure == 0 && ::rmdir(folder) != 0 && errno != ENOENT)
        failure = errno;
    return failure;
}

// A work folder's record is the path of its marker.
void remove_recorded_work_folder(const char* marker)
{
    const char* last = nullptr;
    for (const char* at = marker; *at != '\0'; ++at)
        if (*at == '/')
            last = at;
    char folder[4096];
    if (last == nullptr || last == marker || static_cast<std::size_t>(last - marker) >= sizeof folder)
        return;
    std::memcpy(folder, marker, static_cast<std::size_t>(last - marker));
    folder[last - marker] = '\0';
    remove_marked_folder(folder, last + 1);
}

// Unlinks the files, removes the work folders or removes the folders of one list (a removed
// folder counts as progress). Only async-signal-safe calls: it serves the handler as well as
// the failure path.
bool remove_names_of_kind(const char* names, char kind)
{
    bool removed = false;
    while (*names != '\0') {
        const char* name = names + 1;
        if (*names == kind) {
            if (kind == 'f')
                ::unlink(name);
            else if (kind == 'w')
                remove_recorded_work_folder(name);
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

// Files first, then work folders, then folders for as long as one more goes: a folder of one
// list can hold the folder of another (a command's output within another's), and lists come
// in no order.
void remove_lists(char* const* lists, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        remove_names_of_kind(lists[i], 'f');
    for (std::size_t i = 0; i < count; ++i)
        remove_names_of_kind(lists[i], 'w');
    bool removed = true;
    while (removed) {
        removed = false;
        for (std::size_t i = 0; i < count; ++i)
            removed = remove_names_of_kind(lists[i], 'd') || removed;
    }
}

// Writes the bytes whole, as far as the descriptor takes them.
void write_whole(int descriptor, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(descriptor, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return;
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
}

void write_line(int signal)
{
    const std::size_t index = stop_signal_index(signal);
    write_whole(STDOUT_FILENO, std::string_view(failure_lines[index], failure_line_sizes[index]));
}

sigset_t stop_signal_set()
{
    sigset_t stops;
    sigemptyset(&stops);
    for (const int signal : stop_signals)
        sigaddset(&stops, signal);
    return stops;
}

// Another thread ends the process: this one stays here until it has.
[[noreturn]] void wait_for_the_end()
{
    for (;;)
        ::pause();
}

// Removes the names of every list. Taken out of their places first, so that no owner frees a
// list while it is read.
void remove_every_list()
{
    char* claimed[slot_count];
    std::size_t count = 0;
    for (std::atomic<char*>& slot : slots)
        if (char* names = slot.exchange(nullptr, std::memory_order_acq_rel))
            claimed[count++] = names;
    remove_lists(claimed, count);
}

// Ends the process as stopped by the signal, on a thread that holds the stop signals back and
// that has set the ending bit: the names go, and then the signal's default action ends the
// process, or with the window library up the failure line and exit code 1. Only this signal is
// let through: a later stop that waits on this thread would otherwise be taken first (the
// lowest number comes first) and never let this one come.
[[noreturn]] void end_as_stopped(int signal)
{
    remove_every_list();
    if (window_library_users.load(std::memory_order_acquire) > 0) {
        write_line(signal);
        ::_exit(1);
    }
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    ::raise(signal);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    // Ended by now, unless a tracer kept the signal back.
    ::raise(SIGKILL);
    wait_for_the_end();
}

void on_stop_signal(int signal)
{
    const int saved = errno;
    if (window_library_users.load(std::memory_order_acquire) > 0 && window_stop == WindowStop::quit_event) {
        quit_requested.store(true, std::memory_order_release);
        errno = saved;
        return;
    }
    // The handler's mask holds the stop signals back in its own thread only: one that another
    // thread takes meanwhile waits here for the end.
    std::uint32_t state = stop_state.load(std::memory_order_acquire);
    for (;;) {
        if (is_ending(state))
            wait_for_the_end();
        if (first_stop(state) != 0) {
            // The first stop is held and decides the end.
            errno = saved;
            return;
        }
        const std::uint32_t taken = state | static_cast<std::uint32_t>(signal) | (holds(state) == 0 ? ending_bit : 0);
        if (stop_state.compare_exchange_weak(state, taken, std::memory_order_acq_rel))
            break;
    }
    if (holds(state) != 0) {
        errno = saved;
        return;
    }
    end_as_stopped(signal);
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
    std::uint32_t state = stop_state.load(std::memory_order_acquire);
    for (;;) {
        // What would be made now would stay: the ending has taken the names already.
        if (is_ending(state))
            wait_for_the_end();
        if (stop_state.compare_exchange_weak(state, state + one_hold, std::memory_order_acq_rel))
            return;
    }
}

StopsHeld::~StopsHeld()
{
    const int saved = errno;
    // Held back here from before the hold goes: a stop taken on this thread once it has gone
    // and before the end begins would wait for an end that never comes.
    const sigset_t stops = stop_signal_set();
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &stops, &previous);
    std::uint32_t state = stop_state.load(std::memory_order_acquire);
    std::uint32_t left = 0;
    do {
        left = state - one_hold;
        if (holds(left) == 0 && first_stop(left) != 0)
            left |= ending_bit;
    } while (!stop_state.compare_exchange_weak(state, left, std::memory_order_acq_rel));
    if (is_ending(left))
        end_as_stopped(first_stop(left));
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = saved;
}

int StopsHeld::pending() const
{
    return first_stop(stop_state.load(std::memory_order_acquire));
}

void end_at_once(std::string_view line, int exit_code)
{
    const sigset_t stops = stop_signal_set();
    ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    std::uint32_t state = stop_state.load(std::memory_order_acquire);
    while (!is_ending(state) && !stop_state.compare_exchange_weak(state, state | ending_bit, std::memory_order_acq_rel)) {
    }
    if (is_ending(state))
        wait_for_the_end();
    // A stop that a hold keeps waiting came first, and ends the process as it asked.
    if (first_stop(state) != 0)
        end_as_stopped(first_stop(state));
    remove_every_list();
    write_whole(STDERR_FILENO, line);
    ::_exit(exit_code);
}

bool remove_work_folder(const std::filesystem::path& folder, std::string_view marker)
{
    const std::string name(marker);
    const int failure = remove_marked_folder(folder.c_str(), name.c_str());
    if (failure != 0)
        errno = failure;
    return failure == 0;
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

void MadeNames::add_work_folder(const std::filesystem::path& folder, std::string_view marker)
{
    add('w', folder / marker);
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
