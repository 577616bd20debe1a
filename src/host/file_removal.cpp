#include "host/file_removal.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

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

constexpr const char* mounted_there = "another file system is mounted there";

// The mount that an entry itself lies on (a link's own): its mount's id where the kernel
// tells it, since a bind mount of the same file system is a mount of its own, else its device.
struct Mount {
    std::uint64_t id;
    std::uint32_t device_major;
    std::uint32_t device_minor;
    bool operator==(const Mount&) const = default;
};

std::optional<Mount> mount_of(const std::filesystem::path& path)
{
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, STATX_MNT_ID, &info) != 0)
        return std::nullopt;
    const std::uint64_t id = (info.stx_mask & STATX_MNT_ID) != 0 ? info.stx_mnt_id : 0;
    return Mount{id, info.stx_dev_major, info.stx_dev_minor};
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

std::optional<WorkFolderObstacle> work_folder_obstacle(const std::filesystem::path& folder)
{
    if (std::string reason = removal_obstacle(folder); !reason.empty())
        return WorkFolderObstacle{folder, std::move(reason)};
    const std::optional<Mount> top = mount_of(folder);
    if (!top)
        return errno == ENOENT ? std::nullopt : std::optional(WorkFolderObstacle{folder, std::strerror(errno)});
    const std::filesystem::path above = folder.has_parent_path() ? folder.parent_path() : ".";
    const std::optional<Mount> parent = mount_of(above);
    if (!parent)
        return WorkFolderObstacle{above, std::strerror(errno)};
    if (*parent != *top)
        return WorkFolderObstacle{folder, mounted_there};
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator walk(folder, error), end; !error && walk != end;
         walk.increment(error)) {
        const std::filesystem::path& entry = walk->path();
        if (std::string reason = removal_obstacle(entry); !reason.empty())
            return WorkFolderObstacle{entry, std::move(reason)};
        // The entries of the folders down to the removal's depth go, and an empty folder below.
        if (walk.depth() > work_folder_depth)
            return WorkFolderObstacle{entry, fmt::format("it lies more than {} levels deep", work_folder_depth + 1)};
        const std::optional<Mount> mount = mount_of(entry);
        if (!mount)
            return WorkFolderObstacle{entry, std::strerror(errno)};
        if (*mount != *top)
            return WorkFolderObstacle{entry, mounted_there};
    }
    if (error)
        return WorkFolderObstacle{folder, error.message()};
    return std::nullopt;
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
