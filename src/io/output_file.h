#pragma once
// Copies of byte ranges of outside files (in practice files inside the user's disc image)
// into new host files, and the status test that every writer of a new file shares.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string_view>

#include "host/interrupts.h"

namespace qorn {

struct FileReader;

// Whether anything exists at the path, links followed. Absence (of the path or of one of its
// folders) is no error; any other failure of the status query fails with "Cannot tell whether
// PATH exists (REASON).", the host's reason in brackets.
bool path_exists(const std::filesystem::path& path);

// The same without following a link: a link to nothing is something at the path.
bool path_entry_exists(const std::filesystem::path& path);

// Creates the folder with its missing parents; one that exists is fine. A failure ("Cannot
// create the folder PATH (REASON).") removes the folders that the call made. A parent that
// goes meanwhile (the empty folder of another run that failed) is made again, a few times at
// most. An empty path names the current folder.
void create_folders(const std::filesystem::path& folder);

// Creates the folder itself after its missing parents (create_folders); false when it existed
// already.
bool create_new_folder(const std::filesystem::path& folder);

// The new folder of a command's output, left complete or not at all: the folder is created
// with its missing parents only when nothing is at its path yet, and when the guard is left
// by an exception it removes what the command published into it and then the folders that it
// made, innermost first and each only while it is empty, so that a command that fails half-way
// (a full disk, say) can simply be run again and another command's output beside it stays.
// A diagnostic check whose files are the evidence of its failure keeps them instead. A signal
// that ends the process (host/interrupts.h) removes them either way.
// The path's "." and ".." are resolved before anything is tested or made (resolve_dot_names,
// paths.h): by name ("fresh/." is "fresh", "x/y/.." is "x"), except a ".." after a link, which
// the system resolves from the link's target as it would for any other program.
class NewOutputFolder {
public:
    enum class OnFailure { remove, keep_written };

    // Fails with `existing` when something is at the path (a link to nothing too); a failure
    // to create is that of create_folders.
    NewOutputFolder(const std::filesystem::path& folder, std::string_view existing,
                    OnFailure on_failure = OnFailure::remove);
    NewOutputFolder(const NewOutputFolder&) = delete;
    NewOutputFolder& operator=(const NewOutputFolder&) = delete;
    ~NewOutputFolder();

    // The folder made, with "." and ".." resolved: the one to write into, since the path as
    // given may lead through names that were never made ("x/y/..").
    const std::filesystem::path& path() const { return path_; }

private:
    friend struct OutputFolders;

    std::filesystem::path path_;
    std::filesystem::path absolute_;
    OnFailure on_failure_;
    // The folders made and the files published into them, the newest first.
    host::MadeNames made_;
    // Exceptions already in flight when the guard was made (it may live in a handler).
    int failures_before_ = 0;
};

// For the writers of new files (publish.h): makes the missing folders of `folder` one by one,
// outermost first; the ones made join the new output folder that holds them or, outside of any,
// `made`. A failure removes them and fails as create_folders does.
void make_folders(const std::filesystem::path& folder, host::MadeNames& made);
// The folders that a piece of work makes on the way to its files (make_folders). When the work
// fails they go again, innermost first and each only while it is empty, and a stop signal
// removes them in the same way meanwhile; when it succeeds they stay.
class FoldersMade {
public:
    FoldersMade() : failures_before_(std::uncaught_exceptions()) {}
    FoldersMade(const FoldersMade&) = delete;
    FoldersMade& operator=(const FoldersMade&) = delete;
    ~FoldersMade()
    {
        if (std::uncaught_exceptions() > failures_before_)
            made_.remove();
    }

    void make(const std::filesystem::path& folder) { make_folders(folder, made_); }

private:
    host::MadeNames made_;
    int failures_before_;
};

// A file that has just taken its name inside a new output folder joins the folder's names;
// made and recorded as one step (host::StopsHeld), so that a stop never finds a name there
// that another writer took. The second call takes a name out again.
void record_output_file(const std::filesystem::path& file);
void forget_output_file(const std::filesystem::path& file);

// Copies [offset, offset + count) of `input` into the new file `path`, creating its missing
// folders. An existing path is refused ("Output already exists") and never touched. The
// bytes go to a temporary beside the path first, so a copy that fails half-way leaves
// nothing under the path's name, and the folders made for it go with it. A file that cannot
// be created fails with "Cannot create output file PATH (REASON).", a write that fails as
// fail_to_write does (publish.h). With
// `durable` the bytes reach storage before the temporary takes the name, so that a crash
// after a later rename of the file cannot leave it short. A failed write names `named` instead of
// the path when one is given: the file that the new one is to become.
void write_output_file(const FileReader& input, std::uint64_t offset, std::uint64_t count,
                       const std::filesystem::path& path, bool durable = false,
                       const std::filesystem::path& named = {});

} // namespace qorn
