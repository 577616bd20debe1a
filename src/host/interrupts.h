#pragma once
// What the process does when it is asked to stop (SIGTERM, SIGINT, SIGHUP) or writes past its
// file-size limit (SIGXFSZ), and the names it removes when a signal ends it part-way through a
// write: the temporary of a file in flight, the folders made for it, and the folder output of a
// command together with what the command wrote into it.
//
// The names are recorded in fixed places that the handler reads with atomic loads only: a
// folder or a temporary of a name of its own before it is made, a file under a name that
// another run may take once this run has made it, the stop signals held off in between
// (StopsHeld). The handler removes them with unlink(2) and rmdir(2) (a folder goes only while
// it is empty, so nothing that another program put there is lost) and then lets the signal
// take its default action. (File dialogs are open only while the window library is up, when a
// stop is a request to quit: the window layer ends them as the library stops.)
// A work folder of this run's (an install's staging folder) goes with everything in it, its
// marker file last: while it holds anything it carries the marker by which a later run knows
// it for a leftover. A step that must not stop half-way once begun (the finishing of an
// installation) holds the stops off until it is whole (StopsDeferred).
// With the window library up, each of the three is a request to stop instead, as the window
// library itself would take SIGTERM and SIGINT (it installs no handler of its own where one is
// already in place); a hangup of the terminal ends a run no differently. Only the first stop
// signal counts, on whichever thread it comes: it removes the names and ends the process by
// its own default action, and a later one, in any order and on any thread, waits for that end
// or, while the first one is held off, changes nothing.
#include <signal.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace qorn::host {

// How the stop signals are taken while the window library is up.
enum class WindowStop {
    // A quit event for the program's event loop (poll_event), which then ends as for a close.
    quit_event,
    // The command fails: what it wrote goes, the failure line that names the signal is
    // written to standard output and the process ends with exit code 1.
    failure,
};

// The line that a command's failure with this message prints (WindowStop::failure).
using FailureLine = std::string (*)(std::string_view message);

// Installed first in a program's main, before the window library starts. SIGXFSZ is ignored
// from then on, so a write past the limit fails (EFBIG) and the writer reports it.
void install_interrupt_handlers(WindowStop window_stop, FailureLine failure_line = nullptr);

// Counted around every start and stop of the window library's video part; stop_all when the
// library shuts down as a whole.
void note_window_library_started();
void note_window_library_stopped(bool stop_all = false);

// True once for each request to quit that came as a signal (WindowStop::quit_event).
bool take_quit_request();

// The message of a command that a signal stopped ("Stopped by SIGTERM").
std::string stopped_by_signal_message(int signal);

// Holds the stop signals off while it lives, so that a name is made and recorded as one step:
// a stop that comes meanwhile, on any thread, is noted and taken once the last hold has gone,
// when the name is in the record (or was never made), and never between the two. For short
// steps only. Holds may nest and live on several threads at once.
class StopsHeld {
public:
    StopsHeld();
    StopsHeld(const StopsHeld&) = delete;
    StopsHeld& operator=(const StopsHeld&) = delete;
    ~StopsHeld();

    // The stop signal that came meanwhile and ends the process as the last hold goes, or 0:
    // what the program has to say about the step it held off for must be said before then.
    int pending() const;
};

// The same hold, for a step that must come to its end once it has begun: a stop that comes
// meanwhile is taken when it goes, just as it would have been taken before (the program ends
// as stopped, by the same signal, once what it made is removed).
using StopsDeferred = StopsHeld;

// Ends the process at once with `exit_code`, after writing `line` to standard error and
// removing the names of every list as a stop signal does: for a failure that leaves nothing to
// unwind with, such as memory that cannot be had. Allocates nothing. A stop signal that came
// first ends the process as it asked instead (one that a hold keeps back included).
[[noreturn]] void end_at_once(std::string_view line, int exit_code);

// Removes the folder with everything in it, depth first and its marker (a file of that name
// in it) last, then the folder itself, so that the folder holds its marker for as long as it
// holds anything else; a link in it goes as a link, and a folder that is a link is left
// alone. Nothing there is no failure. False with errno set when something could not be
// removed; what could not go stays, and with it the marker. The stop handler removes a work
// folder of a list (MadeNames) in the same way.
bool remove_work_folder(const std::filesystem::path& folder, std::string_view marker);

// Names that this process made (or is about to make) for one piece of work and removes again
// when the work cannot be finished: by remove() on a failure, or by the handler when a signal
// ends the process first. Newest first, which is the order of removal: what lies in a folder
// goes before the folder.
class MadeNames {
public:
    MadeNames() = default;
    MadeNames(MadeNames&& other) noexcept;
    MadeNames& operator=(MadeNames&&) = delete;
    MadeNames(const MadeNames&) = delete;
    MadeNames& operator=(const MadeNames&) = delete;
    // Forgets the names: the work is done.
    ~MadeNames();

    void add_file(const std::filesystem::path& path);
    void add_folder(const std::filesystem::path& path);
    // A work folder, removed whole as remove_work_folder does, after the files of every list and
    // before the folders.
    void add_work_folder(const std::filesystem::path& folder, std::string_view marker);
    // Forgets the newest name (one that turned out to be taken by someone else).
    void drop_newest();
    // Forgets the newest name that is `path`, if any.
    void drop(const std::filesystem::path& path);
    // Takes the names of `later` (made after this list's own), which is left empty.
    void take(MadeNames& later);
    // Removes the names now, newest first, and forgets them. errno is kept.
    void remove();
    void forget();
    bool empty() const { return names_.empty(); }

private:
    void add(char kind, const std::filesystem::path& path);
    // Puts a copy of the names where the handler finds them.
    void show();

    // Each name is a kind ('f' a file, 'd' a folder, 'w' the marker of a work folder), its bytes
    // as an absolute path and a NUL.
    std::string names_;
    std::size_t slot_ = no_slot;
    char* shown_ = nullptr;
    static constexpr std::size_t no_slot = ~std::size_t{0};
};

} // namespace qorn::host
