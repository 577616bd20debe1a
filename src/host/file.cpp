/*
 * Owns POSIX descriptors and builds opening, positioned reading, writing, syncing and moving of
 * files on them. Failures travel as a closed File or false with the reason in errno;
 * open_user_file alone turns them into exceptions. The opens for reading look at the type through
 * fstat on the descriptor they already hold, so the check and later reads concern the same file
 * whatever happens to the path. Three process-wide atomics hold the hook and the sync
 * replacements, which are read again at each use.
 */
#include "host/file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace qorn::host {

File& File::operator=(File&& other) noexcept
{
    // Without this test a self-move would close the descriptor and then take over -1.
    if (this != &other) {
        close();
        descriptor_ = other.release();
    }
    return *this;
}

File::~File()
{
    close();
}

int File::release()
{
    int descriptor = descriptor_;
    descriptor_ = -1;
    return descriptor;
}

bool File::close()
{
    if (descriptor_ < 0)
        return true;
    // The member becomes -1 before the system call, so a later close or the destructor cannot
    // close the same number again, even when this close reports an error.
    int descriptor = release();
    // After EINTR the descriptor is gone on Linux; retrying could close someone else's.
    return ::close(descriptor) == 0 || errno == EINTR;
}

File open_for_reading(const std::filesystem::path& path)
{
    File file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!file.is_open())
        return file;
    struct stat info {};
    if (::fstat(file.descriptor(), &info) != 0)
        return File();
    if (S_ISDIR(info.st_mode)) {
        file.close();
        // Set after the close, which may itself change errno.
        errno = EISDIR;
    }
    return file;
}

namespace {

File open_regular_with(const std::filesystem::path& path, int flags)
{
    // Without O_NONBLOCK the open of a pipe would wait for its writer.
    File file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | flags));
    if (!file.is_open())
        return file;
    struct stat info {};
    if (::fstat(file.descriptor(), &info) != 0)
        return File();
    if (!S_ISREG(info.st_mode)) {
        file.close();
        // open_user_file picks its messages by these two codes, so a change here changes what the
        // user reads.
        errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        return file;
    }
    // O_NONBLOCK served only the open. Clearing that one bit in the flags read back keeps the
    // others and gives callers an ordinary blocking descriptor.
    const int status = ::fcntl(file.descriptor(), F_GETFL);
    if (status < 0 || ::fcntl(file.descriptor(), F_SETFL, status & ~O_NONBLOCK) != 0)
        return File();
    return file;
}

} // namespace

File open_regular_for_reading(const std::filesystem::path& path)
{
    return open_regular_with(path, 0);
}

File open_regular_entry_for_reading(const std::filesystem::path& path)
{
    // O_NOFOLLOW concerns the last part of the path only; links among its parent folders are still
    // followed.
    return open_regular_with(path, O_NOFOLLOW);
}

namespace {

std::atomic<UserFileChecked> user_file_checked{nullptr};

} // namespace

void replace_user_file_checked(UserFileChecked hook)
{
    user_file_checked.store(hook);
}

File open_user_file(const std::filesystem::path& path)
{
    File file = open_regular_for_reading(path);
    if (file.is_open()) {
        if (const UserFileChecked hook = user_file_checked.load())
            hook(path);
        return file;
    }
    // A missing parent folder or a link whose target is gone ends here too, since both give
    // ENOENT.
    if (errno == ENOENT)
        return file;
    // On this host a path is its bytes; they go into the message as they are.
    const std::string& name = path.native();
    if (errno == EISDIR)
        throw std::runtime_error(name + " is a folder, not a file");
    if (errno == EINVAL)
        throw std::runtime_error(name + " is not a regular file");
    throw std::runtime_error("Cannot open " + name + ": " + std::strerror(errno));
}

File duplicate(const File& file)
{
    // Both descriptors share one file position and one set of status flags. read_at leaves that
    // position alone, while write_all moves it for both.
    return File(::fcntl(file.descriptor(), F_DUPFD_CLOEXEC, 0));
}

bool restrict_to_owner(const File& file)
{
    return ::fchmod(file.descriptor(), S_IRUSR | S_IWUSR) == 0;
}

bool file_size(const File& file, std::uint64_t& size)
{
    struct stat info {};
    if (::fstat(file.descriptor(), &info) != 0)
        return false;
    size = static_cast<std::uint64_t>(info.st_size);
    return true;
}

bool read_at(const File& file, std::uint64_t offset, std::span<std::uint8_t> data)
{
    // A short read is continued: for 10 bytes at offset 100 of a 104-byte file, the first pread
    // gives 4, the next asks for 6 at 104 and gets 0, so the result is false with 4 bytes already
    // stored.
    std::size_t done = 0;
    while (done < data.size()) {
        if (offset + done > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
            errno = EINVAL;
            return false;
        }
        ssize_t got = ::pread(file.descriptor(), data.data() + done, data.size() - done,
                              static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == 0) {
            // No host error happened, so errno 0 lets a caller tell an early end from a failed
            // read.
            errno = 0;
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

File create_exclusive(const std::filesystem::path& path, unsigned mode)
{
    return File(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, static_cast<mode_t>(mode)));
}

File create_exclusive_for_appending(const std::filesystem::path& path)
{
    return File(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
}

bool write_all(const File& file, std::span<const std::uint8_t> data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t wrote = ::write(file.descriptor(), data.data() + done, data.size() - done);
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // The host may take fewer bytes than offered; the next round starts at the first one not
        // yet written.
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

namespace {

std::atomic<FileSync> file_sync_replacement{nullptr};
std::atomic<DirectorySync> directory_sync_replacement{nullptr};

} // namespace

void replace_file_sync(FileSync sync)
{
    file_sync_replacement.store(sync);
}

bool sync(const File& file)
{
    if (const FileSync replacement = file_sync_replacement.load())
        return replacement(file);
    return ::fsync(file.descriptor()) == 0;
}

void replace_directory_sync(DirectorySync sync)
{
    directory_sync_replacement.store(sync);
}

bool sync_directory(const std::filesystem::path& folder)
{
    if (const DirectorySync replacement = directory_sync_replacement.load())
        return replacement(folder);
    // An empty folder is what parent_path gives for a bare name such as "a.bin", and it means the
    // current directory.
    File directory(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return directory.is_open() && ::fsync(directory.descriptor()) == 0;
}

bool move_file(const std::filesystem::path& from, const std::filesystem::path& to, bool replace)
{
    if (replace)
        return ::rename(from.c_str(), to.c_str()) == 0;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // Only these two codes say that the exclusive rename is unsupported. Others, EEXIST among
    // them, are the real answer and must not reach the fallback.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without an exclusive rename: a hard link fails just as atomically when
    // the name is taken.
    if (::link(from.c_str(), to.c_str()) != 0)
        return false;
    ::unlink(from.c_str());
    return true;
}

} // namespace qorn::host
