#pragma once
// Advisory locks of the file system, through which the programs of this system tell each
// other what they use: the runner and the tool hold a shared lock on their own files while
// they run, and the setup holds the lock of the folder it works in. A lock belongs to an open
// file, so it ends with the process however the process ends and is never left behind.
#include <filesystem>
#include <optional>

#include "host/file.h"

namespace qorn::host {

// The lock of a folder: a lock file that only one holder at a time can lock. The file is
// removed again when the lock is released; one left behind by a process that died holds no
// lock and is taken over.
class FolderLock {
public:
    // Nothing, with errno set (EWOULDBLOCK while another holder has it), when the lock cannot
    // be taken.
    static std::optional<FolderLock> take(const std::filesystem::path& lock_file);

    FolderLock(FolderLock&& other) noexcept = default;
    FolderLock& operator=(FolderLock&&) = delete;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();

private:
    FolderLock(File file, std::filesystem::path path) : file_(std::move(file)), path_(std::move(path)) {}

    File file_;
    std::filesystem::path path_;
};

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
