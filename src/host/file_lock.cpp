#include "host/file_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qorn::host {
namespace {

bool same_object(const struct stat& left, const struct stat& right)
{
    return left.st_dev == right.st_dev && left.st_ino == right.st_ino;
}

bool lock_descriptor(int descriptor, int operation)
{
    while (::flock(descriptor, operation) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

} // namespace

std::optional<LockedFile> LockedFile::take(const std::filesystem::path& path, unsigned mode)
{
    // Taken and recorded as one step: a stop then finds the name in the record once it is
    // this holder's, and never before, when it may still be another's.
    const StopsHeld held;
    // A holder that releases unlinks the file while others may have it open; whoever locked
    // such an unlinked file tries again with the file that the name now holds.
    for (int attempt = 0; attempt < 8; ++attempt) {
        File file(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode));
        if (!file.is_open())
            return std::nullopt;
        if (!lock_descriptor(file.descriptor(), LOCK_EX | LOCK_NB))
            return std::nullopt;
        struct stat held_file {}, named {};
        if (::fstat(file.descriptor(), &held_file) != 0)
            return std::nullopt;
        if (::lstat(path.c_str(), &named) != 0) {
            if (errno != ENOENT)
                return std::nullopt;
        } else if (same_object(held_file, named)) {
            MadeNames made;
            made.add_file(path);
            return LockedFile(std::move(file), path, std::move(made));
        }
    }
    errno = EWOULDBLOCK;
    return std::nullopt;
}

void LockedFile::release_name()
{
    made_.forget();
    path_.clear();
}

LockedFile::~LockedFile()
{
    if (!file_.is_open())
        return;
    // Removed while still locked, so that nobody can lock this file after it is gone.
    const int saved = errno;
    {
        const StopsHeld held;
        struct stat held_file {}, named {};
        if (!path_.empty() && ::fstat(file_.descriptor(), &held_file) == 0 && ::lstat(path_.c_str(), &named) == 0 &&
            same_object(held_file, named))
            ::unlink(path_.c_str());
        made_.forget();
    }
    file_.close();
    errno = saved;
}

bool query_file_in_use(const std::filesystem::path& path, bool& in_use)
{
    in_use = false;
    File file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file.is_open())
        return false;
    struct stat info {};
    if (::fstat(file.descriptor(), &info) != 0)
        return false;
    if (!S_ISREG(info.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (lock_descriptor(file.descriptor(), LOCK_EX | LOCK_NB))
        return true;
    if (errno != EWOULDBLOCK)
        return false;
    in_use = true;
    return true;
}

SharedFileLock::SharedFileLock(const std::filesystem::path& path)
{
    hold(File(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)));
}

SharedFileLock::SharedFileLock(const File& file)
{
    if (file.is_open())
        hold(duplicate(file));
}

void SharedFileLock::hold(File file)
{
    // The setup only ever tests for a moment, so waiting for its lock is brief.
    if (file.is_open() && lock_descriptor(file.descriptor(), LOCK_SH))
        file_ = std::move(file);
}

} // namespace qorn::host
