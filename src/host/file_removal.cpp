#include "host/file_removal.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qorn::host {
namespace {

bool query(const std::filesystem::path& path, int flags, struct statx& info)
{
    return ::statx(AT_FDCWD, path.c_str(), flags | AT_STATX_SYNC_AS_STAT, STATX_MODE | STATX_UID, &info) == 0;
}

// A file system that does not keep an attribute never reports it set.
bool marked(const struct statx& info, std::uint64_t attribute)
{
    return (info.stx_attributes_mask & attribute) != 0 && (info.stx_attributes & attribute) != 0;
}

} // namespace

std::string removal_obstacle(const std::filesystem::path& path)
{
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    struct statx entry {}, parent {};
    if (!query(path, AT_SYMLINK_NOFOLLOW, entry))
        return errno == ENOENT || errno == ENOTDIR ? std::string() : std::strerror(errno);
    if (!query(folder, 0, parent))
        return std::strerror(errno);
    // The checks of the kernel's removal, in its order.
    if (marked(parent, STATX_ATTR_IMMUTABLE))
        return "its folder is marked immutable";
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        if (errno == EROFS)
            return "its folder is on a read-only file system";
        if (errno == EACCES)
            return "its folder does not let this user remove files";
        return std::strerror(errno);
    }
    if (marked(parent, STATX_ATTR_APPEND))
        return "its folder is marked append-only";
    // The superuser may remove anything from a sticky folder.
    const uid_t user = ::geteuid();
    if ((parent.stx_mode & S_ISVTX) != 0 && user != 0 && entry.stx_uid != user && parent.stx_uid != user)
        return "its folder lets only the file's owner remove it";
    if (marked(entry, STATX_ATTR_IMMUTABLE))
        return "it is marked immutable";
    if (marked(entry, STATX_ATTR_APPEND))
        return "it is marked append-only";
    return {};
}

std::string folder_write_obstacle(const std::filesystem::path& folder)
{
    struct statx info {};
    if (!query(folder, 0, info))
        return std::strerror(errno);
    if (marked(info, STATX_ATTR_IMMUTABLE))
        return "it is marked immutable";
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return std::strerror(errno);
    // New names may come, but none may go: neither a published file's temporary nor a file
    // that a move replaces.
    if (marked(info, STATX_ATTR_APPEND))
        return "it is marked append-only";
    return {};
}

} // namespace qorn::host
