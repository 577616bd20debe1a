#pragma once
// Advisory locks of the file system, through which the programs of this system tell each
// other what they use: the runner and the tool hold a shared lock on their own files while
// they run, the setup holds the lock of the folder it works in, and an install holds the lock
// of each work file it writes. A lock belongs to an open file, so it ends with the process
// however the process ends and is never left behind.
#include <filesystem>
#include <optional>

#include "host/file.h"
#include "host/interrupts.h"

namespace qorn::host {

// A file that one holder at a time has locked, and whose name is the holder's while it holds
// it: the lock of a folder (a lock file in it), or a work file that carries its writer's lock,
// so that a later run can tell the work of a run that is gone from that of one that still
// runs. The file is removed again when the lock is released, and a stop signal removes it
// meanwhile (host/interrupts.h); one left behind by a process that died holds no lock and is
// taken over as it is.
class LockedFile {
public:
    // Nothing, with errno set (EWOULDBLOCK while another holder has it), when the lock cannot
    // be taken. A new file gets `mode` (before the umask).
    static std::optional<LockedFile> take(const std::filesystem::path& path, unsigned mode = 0600);

    LockedFile(LockedFile&& other) noexcept = default;
    LockedFile& operator=(LockedFile&&) = delete;
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;
    ~LockedFile();

    const File& file() const { return file_; }
    // The file has been moved onto another name: its old one is not this holder's any more.
    // The lock stays until the holder goes. Call it in the step that moves the file (StopsHeld).
    void release_name();

private:
    LockedFile(File file, std::filesystem::path path, MadeNames made)
        : file_(std::move(file)), path_(std::move(path)), made_(std::move(made))
    {
    }

    File file_;
    std::filesystem::path path_;
    MadeNames made_;
};

// The lock of a folder: a lock file in it.
using FolderLock = LockedFile;

// Whether another process holds a lock on the regular file at the path. False with errno set
// when the question cannot be asked (ENOENT when nothing is there, ELOOP for a link).
bool query_file_in_use(const std::filesystem::path& path, bool& in_use);

// A shared lock on a file for as long as the object lives, which marks the file as in use.
// Not held (and nothing else happens) when the file cannot be opened or locked.
class SharedFileLock {
public:
    SharedFileLock() = default;
    explicit SharedFileLock(const std::filesystem::path& path);
    // The lock of the file that `file` has open, whatever the path names by now: the file
    // that was checked and read is the one marked. The lock belongs to that open file, so it
    // ends once both this object and `file` are gone.
    explicit SharedFileLock(const File& file);

    bool held() const { return file_.is_open(); }

private:
    void hold(File file);

    File file_;
};

} // namespace qorn::host
