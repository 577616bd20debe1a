/*
 * Carries out file operations on paths of name components below a host root, adding Win32-style
 * sharing, deferred deletion and error codes to POSIX calls. Paths are walked one directory
 * descriptor at a time, ignoring ASCII case, and a symbolic link below the root is never followed.
 * open_storage_file walks to the parent, opens the entry and registers it through
 * StorageOpener::attach in a process-wide table keyed by device and inode. The StorageOpen it
 * fills withdraws that registration on release, and the last release of a file may delete it. The
 * free functions that take a File work on its descriptor and do not consult the table.
 */
#include "host/storage_tree.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <utility>

#include "host/file_error_codes.h"

namespace qorn::host {

// One record for each host file that has registered opens. Identity, parent, name and directory
// are set once by the first open; the counters and delete_pending change under nodes_mutex.
struct StorageOpen::Node {
    dev_t device = 0;
    ino_t inode = 0;
    // The directory that holds the entry and its name there; no parent for the root.
    File parent;
    std::string name;
    bool directory = false;
    // While this is set, attach refuses new opens; the entry itself goes when the last open is
    // released.
    bool delete_pending = false;
    std::uint32_t opens = 0;
    std::uint32_t readers = 0;
    std::uint32_t writers = 0;
    std::uint32_t deleters = 0;
    // The deny counters hold how many opens did not grant the matching share right.
    std::uint32_t deny_read = 0;
    std::uint32_t deny_write = 0;
    std::uint32_t deny_delete = 0;
};

namespace {

constexpr std::uint32_t access_read = 0x1 | 0x20;
constexpr std::uint32_t access_write = 0x2 | 0x4;
constexpr std::uint32_t access_delete = 0x10000;
constexpr std::uint32_t share_read = 0x1;
constexpr std::uint32_t share_write = 0x2;
constexpr std::uint32_t share_delete = 0x4;
// An open that asks for none of these bits skips the sharing check and denies nothing to others.
constexpr std::uint32_t data_access = access_read | access_write | access_delete;

// Share and delete state lives as long as some open of the file does. Sharing is a property
// of the host file, not of one kernel state, so the table serves every open in the process.
std::mutex nodes_mutex;
// Weak pointers let the StorageOpen objects own the nodes, while the table merely finds them.
std::map<std::pair<dev_t, ino_t>, std::weak_ptr<StorageOpen::Node>> nodes;

// Folds ASCII letters alone, whatever the locale; bytes of other characters have to match exactly.
char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool names_match(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
}

// Opening "." through this gives a second description of the same directory with its own read
// position, so a listing does not move the caller's.
File open_directory_at(int directory, const char* name)
{
    return File(::openat(directory, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The host's name for `given` in the directory: the exact name when it exists, else the
// lowest of the names that match it without regard to ASCII case.
std::optional<std::string> find_name(int directory, const std::string& given)
{
    struct stat info {};
    if (::fstatat(directory, given.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        return given;
    // For errors other than a missing entry the name goes back unchanged, so that the caller's own
    // fstatat meets the error.
    if (errno != ENOENT)
        return given;
    File listing = open_directory_at(directory, ".");
    if (!listing.is_open())
        return std::nullopt;
    DIR* stream = ::fdopendir(listing.descriptor());
    if (stream == nullptr)
        return std::nullopt;
    // The stream now owns the descriptor and closedir closes it, so File must not close it again.
    listing.release();
    std::optional<std::string> best;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        // Taking the lowest name in byte order makes the choice independent of the listing order:
        // with "save" and "Save" on disk, "SAVE" finds "Save".
        if (names_match(name, given) && (!best || name < *best))
            best = std::string(name);
    }
    ::closedir(stream);
    return best;
}

// When error is 0, parent is open. The stat data is filled only when exists is true, and the name
// stays empty for an empty path, which stands for the root.
struct Walk {
    std::uint32_t error = 0;
    File parent;
    std::string name;
    bool exists = false;
    struct stat info {};
};

// Opens the directory that holds the last component, one directory at a time.
Walk walk_to_parent(const std::filesystem::path& root, const StoragePath& path)
{
    Walk walk;
    // All names are checked before the disk is touched, so a bad last name gives
    // error_invalid_name even when an earlier directory is missing.
    for (const std::string& name : path) {
        if (!is_storage_name(name)) {
            walk.error = error_invalid_name;
            return walk;
        }
    }
    // The root itself may be reached through a link, as O_NOFOLLOW is left out here; the
    // components below it may not.
    walk.parent = File(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!walk.parent.is_open()) {
        walk.error = file_error_code(errno);
        return walk;
    }
    // Stops before the last component: for A, B, c.bin it enters A and B. Writing the test as i +
    // 1 keeps an empty path from wrapping size() - 1.
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        const std::optional<std::string> name = find_name(walk.parent.descriptor(), path[i]);
        struct stat info {};
        if (!name || ::fstatat(walk.parent.descriptor(), name->c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            walk.error = error_path_not_found;
            return walk;
        }
        if (S_ISLNK(info.st_mode)) {
            walk.error = error_access_denied;
            return walk;
        }
        // The entry can change after the fstatat above; open_directory_at does not follow a link
        // that has taken its place.
        File next = open_directory_at(walk.parent.descriptor(), name->c_str());
        if (!next.is_open()) {
            walk.error = errno == ENOENT ? error_path_not_found : file_error_code(errno);
            return walk;
        }
        walk.parent = std::move(next);
    }
    if (path.empty())
        return walk;
    // When nothing matches, the caller's spelling stays, and a file or directory created later
    // gets that name.
    walk.name = find_name(walk.parent.descriptor(), path.back()).value_or(path.back());
    // A missing last component is no error here: exists stays false, and the caller decides
    // whether it may be created.
    if (::fstatat(walk.parent.descriptor(), walk.name.c_str(), &walk.info, AT_SYMLINK_NOFOLLOW) == 0)
        walk.exists = true;
    else if (errno != ENOENT)
        walk.error = file_error_code(errno);
    return walk;
}

// A link yields the reparse attribute alone. For other entries the owner's write bit decides on
// read-only: a file of mode 0444 gives archive plus read-only.
std::uint32_t attributes_of(const struct stat& info)
{
    if (S_ISLNK(info.st_mode))
        return attribute_reparse_point;
    std::uint32_t attributes = S_ISDIR(info.st_mode) ? attribute_directory : attribute_archive;
    if ((info.st_mode & S_IWUSR) == 0)
        attributes |= attribute_read_only;
    return attributes;
}

// Counts 100-nanosecond units from 1601, the constant being the distance to 1970. One second and
// 500 ns after 1970 gives the constant plus 10000005.
std::uint64_t file_time(std::int64_t seconds, std::int64_t nanoseconds)
{
    return static_cast<std::uint64_t>(seconds * 10'000'000 + nanoseconds / 100)
        + 116'444'736'000'000'000ULL;
}

timespec host_time(std::uint64_t time)
{
    // A zero time means "leave as it is", which futimens understands through UTIME_OMIT.
    if (time == 0)
        return {0, UTIME_OMIT};
    const std::int64_t since_1970 = static_cast<std::int64_t>(time - 116'444'736'000'000'000ULL);
    std::int64_t seconds = since_1970 / 10'000'000;
    std::int64_t rest = since_1970 % 10'000'000;
    // Division rounds toward zero, but tv_nsec must not be negative. One unit before 1970 gives 0
    // seconds and rest -1, which becomes -1 seconds and 999999900 ns.
    if (rest < 0) {
        rest += 10'000'000;
        --seconds;
    }
    return {static_cast<time_t>(seconds), static_cast<long>(rest * 100)};
}

// False means either that an entry was found, with error 0, or that the directory could not be
// listed, with error set.
bool directory_is_empty(const File& directory, std::uint32_t& error)
{
    File listing = open_directory_at(directory.descriptor(), ".");
    DIR* stream = listing.is_open() ? ::fdopendir(listing.descriptor()) : nullptr;
    if (stream == nullptr) {
        error = file_error_code(errno);
        return false;
    }
    listing.release();
    bool empty = true;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            empty = false;
            break;
        }
    }
    ::closedir(stream);
    error = 0;
    return empty;
}

} // namespace

// Opens and registers one open of a file with the share table.
struct StorageOpener {
    // Checks and registers an open in one step under the lock, so two competing opens cannot both
    // pass. The file must already be open, and `open` must hold no node, since its old counts
    // would not be withdrawn. On an error `open` is left unchanged.
    static std::uint32_t attach(StorageOpen& open, const File& file, File parent, std::string name,
                                const StorageOpenRequest& request, bool directory)
    {
        struct stat info {};
        if (::fstat(file.descriptor(), &info) != 0)
            return file_error_code(errno);
        std::lock_guard lock(nodes_mutex);
        // The key comes from the descriptor, so different spellings and hard links of one file
        // meet in the same node.
        const auto key = std::make_pair(info.st_dev, info.st_ino);
        std::shared_ptr<StorageOpen::Node> node = nodes[key].lock();
        const bool shares = (request.access & data_access) != 0;
        if (node) {
            // This applies even to opens without data access, which skip the sharing check below.
            if (node->delete_pending)
                return error_access_denied;
        }
        // Sharing is checked both ways: the new access against what earlier opens deny, and the
        // new share mask against what they already do. If a reader shares reading alone, a writer
        // fails on deny_write, and a second reader that shares nothing fails on readers.
        if (node && shares) {
            const std::uint32_t a = request.access;
            const std::uint32_t s = request.share;
            if (((a & access_read) && node->deny_read) || ((a & access_write) && node->deny_write)
                || ((a & access_delete) && node->deny_delete)
                || (!(s & share_read) && node->readers) || (!(s & share_write) && node->writers)
                || (!(s & share_delete) && node->deleters))
                return error_sharing_violation;
        }
        // The parent and name of the first open are kept for the deletion; those of later opens
        // are dropped.
        if (!node) {
            node = std::make_shared<StorageOpen::Node>();
            node->device = info.st_dev;
            node->inode = info.st_ino;
            node->parent = std::move(parent);
            node->name = std::move(name);
            node->directory = directory;
            nodes[key] = node;
        }
        ++node->opens;
        // An open without data access is recorded as sharing everything. release() subtracts by
        // this stored mask, so it must be the one counted here.
        const std::uint32_t share = shares ? request.share : share_read | share_write | share_delete;
        node->readers += (request.access & access_read) != 0;
        node->writers += (request.access & access_write) != 0;
        node->deleters += (request.access & access_delete) != 0;
        node->deny_read += (share & share_read) == 0;
        node->deny_write += (share & share_write) == 0;
        node->deny_delete += (share & share_delete) == 0;
        open.node_ = std::move(node);
        open.access_ = request.access;
        open.share_ = share;
        // Takes effect when this open is released, so other opens are still admitted until then.
        open.delete_on_close_ = request.delete_on_close;
        return 0;
    }
};

bool is_storage_name(std::string_view name)
{
    // A slash would lead into another directory, ".." out of the root, and a NUL would cut the
    // name short in the system calls. The explicit length 2 makes the NUL part of the searched
    // set.
    return !name.empty() && name != "." && name != ".."
        && name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// Reports no error: components that were found take the host's spelling, the rest keep the
// caller's. With just "Data" on disk, data/x/y becomes Data/x/y with existing 1.
ResolvedStoragePath resolve_storage_path(const std::filesystem::path& root, const StoragePath& path)
{
    ResolvedStoragePath resolved;
    resolved.components = path;
    File directory(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (std::size_t i = 0; i < path.size() && directory.is_open(); ++i) {
        if (!is_storage_name(path[i]))
            break;
        const std::optional<std::string> name = find_name(directory.descriptor(), path[i]);
        struct stat info {};
        if (!name || ::fstatat(directory.descriptor(), name->c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            break;
        resolved.components[i] = *name;
        resolved.existing = i + 1;
        // A link counts as existing and its index is recorded, but the walk does not enter it.
        if (S_ISLNK(info.st_mode)) {
            resolved.link = i;
            break;
        }
        if (!S_ISDIR(info.st_mode))
            break;
        // If the directory cannot be opened, the loop condition ends the walk and the component
        // still counts as existing.
        directory = open_directory_at(directory.descriptor(), name->c_str());
    }
    return resolved;
}

std::uint32_t storage_attributes(const std::filesystem::path& root, const StoragePath& path,
                                 std::uint32_t& attributes)
{
    Walk walk = walk_to_parent(root, path);
    if (walk.error != 0)
        return walk.error;
    // For the root the walk fills no stat data, so it is read from the directory's own descriptor.
    if (path.empty()) {
        struct stat info {};
        if (::fstat(walk.parent.descriptor(), &info) != 0)
            return file_error_code(errno);
        attributes = attributes_of(info);
        return 0;
    }
    if (!walk.exists)
        return error_file_not_found;
    // A link is described here as a reparse point, although open_storage_file refuses to open it.
    attributes = attributes_of(walk.info);
    return 0;
}

std::uint32_t create_storage_directory(const std::filesystem::path& root, const StoragePath& path)
{
    if (path.empty())
        return error_file_exists;
    Walk walk = walk_to_parent(root, path);
    if (walk.error != 0)
        return walk.error;
    if (walk.exists)
        return error_file_exists;
    // If another process creates the name after the walk, mkdirat fails and its error is returned.
    // The process's umask narrows the mode.
    if (::mkdirat(walk.parent.descriptor(), walk.name.c_str(), 0777) != 0)
        return file_error_code(errno);
    return 0;
}

// The counts in the node stay as they are, because the registration changes hands. The source is
// left without a node, so its destructor withdraws nothing.
StorageOpen::StorageOpen(StorageOpen&& other) noexcept
    : node_(std::move(other.node_)), access_(other.access_), share_(other.share_),
      delete_on_close_(other.delete_on_close_)
{
}

StorageOpen& StorageOpen::operator=(StorageOpen&& other) noexcept
{
    if (this != &other) {
        // The registration held so far is withdrawn first, which can delete its file if it was the
        // last open.
        release();
        node_ = std::move(other.node_);
        access_ = other.access_;
        share_ = other.share_;
        delete_on_close_ = other.delete_on_close_;
    }
    return *this;
}

StorageOpen::~StorageOpen() { release(); }

// Reverses the counting of attach with the stored access and share masks, so neither may change in
// between. A second call does nothing.
void StorageOpen::release()
{
    if (!node_)
        return;
    std::lock_guard lock(nodes_mutex);
    Node& node = *node_;
    --node.opens;
    node.readers -= (access_ & access_read) != 0;
    node.writers -= (access_ & access_write) != 0;
    node.deleters -= (access_ & access_delete) != 0;
    node.deny_read -= (share_ & share_read) == 0;
    node.deny_write -= (share_ & share_write) == 0;
    node.deny_delete -= (share_ & share_delete) == 0;
    // One such open marks the file for everybody: new opens are refused from now on, and the entry
    // goes once the remaining opens are released.
    if (delete_on_close_)
        node.delete_pending = true;
    if (node.opens == 0) {
        // The root is registered without a parent and is therefore not removed.
        if (node.delete_pending && node.parent.is_open()) {
            struct stat info {};
            // Only the entry that was opened goes, even if its name has been reused since.
            if (::fstatat(node.parent.descriptor(), node.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0
                && info.st_dev == node.device && info.st_ino == node.inode)
                ::unlinkat(node.parent.descriptor(), node.name.c_str(),
                           node.directory ? AT_REMOVEDIR : 0);
        }
        // Erased under the same lock as the last count, so attach cannot find a node without
        // opens.
        nodes.erase(std::make_pair(node.device, node.inode));
    }
    node_.reset();
}

bool StorageOpen::delete_pending() const
{
    if (!node_)
        return false;
    std::lock_guard lock(nodes_mutex);
    return node_->delete_pending;
}

std::uint32_t StorageOpen::set_delete_pending(const File& file, bool pending)
{
    // Clearing the mark needs neither check below; setting it is refused for the root and for a
    // directory that still has entries.
    if (!node_)
        return error_invalid_handle;
    if (pending && !node_->parent.is_open())
        return error_access_denied;
    // Emptiness is judged now, while the removal comes at the last release; unlinkat leaves a
    // directory in place if it has gained entries since.
    if (pending && node_->directory) {
        std::uint32_t error = 0;
        if (!directory_is_empty(file, error))
            return error != 0 ? error : error_directory_not_empty;
    }
    std::lock_guard lock(nodes_mutex);
    // Passing false also takes back a mark left by an earlier delete-on-close open.
    node_->delete_pending = pending;
    return 0;
}

// On success both the descriptor and the registration are held; on any error the result carries
// neither.
OpenedStorageFile open_storage_file(const std::filesystem::path& root, const StoragePath& path,
                                    const StorageOpenRequest& request)
{
    OpenedStorageFile opened;
    Walk walk = walk_to_parent(root, path);
    if (walk.error != 0) {
        opened.error = walk.error;
        return opened;
    }
    // The root is opened whatever the disposition, and registered without a parent or name.
    if (path.empty()) {
        opened.existed = true;
        opened.directory = true;
        opened.file = open_directory_at(walk.parent.descriptor(), ".");
        if (!opened.file.is_open()) {
            opened.error = file_error_code(errno);
            return opened;
        }
        opened.error = StorageOpener::attach(opened.sharing, opened.file, File(), {}, request, true);
        if (opened.error != 0)
            opened.file.close();
        return opened;
    }
    opened.existed = walk.exists;
    if (walk.exists && S_ISLNK(walk.info.st_mode)) {
        opened.error = error_access_denied;
        return opened;
    }
    const StorageDisposition disposition = request.disposition;
    int flags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
    if (walk.exists && S_ISDIR(walk.info.st_mode)) {
        // Apart from create_new, every disposition simply opens an existing directory, and the
        // requested access does not affect the flags.
        if (disposition == StorageDisposition::create_new) {
            opened.error = error_file_exists;
            return opened;
        }
        opened.directory = true;
        flags |= O_RDONLY | O_DIRECTORY;
    } else {
        // O_TRUNC is not used, since it would empty the file before attach has checked sharing;
        // ftruncate does it afterwards.
        const bool truncates = disposition == StorageDisposition::create_always
            || disposition == StorageDisposition::truncate_existing;
        // ftruncate needs a writable descriptor, even if the caller asked for less. With access 0,
        // create_always opens O_WRONLY and open_always opens O_RDONLY.
        const bool writes = (request.access & access_write) != 0 || truncates;
        const bool reads = (request.access & access_read) != 0 || !writes;
        flags |= writes ? (reads ? O_RDWR : O_WRONLY) : O_RDONLY;
        switch (disposition) {
        case StorageDisposition::create_new:
            // O_EXCL lets the kernel refuse an existing file, including one created since the
            // walk.
            flags |= O_CREAT | O_EXCL;
            break;
        case StorageDisposition::create_always:
        case StorageDisposition::open_always:
            flags |= O_CREAT;
            break;
        // Without O_CREAT a missing file makes openat fail.
        default:
            break;
        }
        if (request.write_through)
            flags |= O_DSYNC;
    }
    opened.file = File(::openat(walk.parent.descriptor(), walk.name.c_str(), flags, 0666));
    if (!opened.file.is_open()) {
        opened.error = file_error_code(errno);
        return opened;
    }
    const std::string name = walk.name;
    opened.error = StorageOpener::attach(opened.sharing, opened.file, std::move(walk.parent), name,
                                         request, opened.directory);
    if (opened.error == 0 && walk.exists && !opened.directory
        && (disposition == StorageDisposition::create_always
            || disposition == StorageDisposition::truncate_existing)
        && ::ftruncate(opened.file.descriptor(), 0) != 0)
        opened.error = file_error_code(errno);
    // A failed truncation comes after a successful attach, so the registration has to be
    // withdrawn; assigning an empty StorageOpen does that.
    if (opened.error != 0) {
        opened.sharing = StorageOpen();
        opened.file.close();
    }
    return opened;
}

std::uint32_t query_storage_file(const File& file, StorageFileInformation& information)
{
    // statx is used because plain stat has no creation time.
    struct statx info {};
    if (::statx(file.descriptor(), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
        return file_error_code(errno);
    const bool directory = S_ISDIR(info.stx_mode);
    information.directory = directory;
    information.end_of_file = directory ? 0 : info.stx_size;
    // Blocks are counted in units of 512 bytes whatever the file system's block size, so 8 blocks
    // are 4096 bytes.
    information.allocation_size = directory ? 0 : info.stx_blocks * 512;
    information.links = info.stx_nlink;
    information.index = info.stx_ino;
    // File systems that keep no creation time leave the mask bit clear; the last write time stands
    // in.
    const statx_timestamp created = (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime;
    information.creation_time = file_time(created.tv_sec, created.tv_nsec);
    information.last_access_time = file_time(info.stx_atime.tv_sec, info.stx_atime.tv_nsec);
    information.last_write_time = file_time(info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec);
    struct stat plain {};
    plain.st_mode = info.stx_mode;
    information.attributes = attributes_of(plain);
    return 0;
}

std::uint32_t storage_write_through(const File& file, bool& write_through)
{
    const int flags = ::fcntl(file.descriptor(), F_GETFL);
    if (flags < 0)
        return file_error_code(errno);
    // On Linux O_SYNC includes the O_DSYNC bits, so a fully synchronous descriptor also counts as
    // write-through.
    write_through = (flags & O_DSYNC) == O_DSYNC;
    return 0;
}

std::uint32_t probe_full_access(const std::filesystem::path& file)
{
    // Neither creates nor truncates. A directory fails because it cannot be opened for writing,
    // and O_NONBLOCK avoids waiting on a device.
    File opened(::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!opened.is_open())
        return file_error_code(errno);
    return opened.close() ? 0 : file_error_code(errno);
}

std::uint32_t storage_file_size(const File& file, std::uint64_t& size)
{
    struct stat info {};
    if (::fstat(file.descriptor(), &info) != 0)
        return file_error_code(errno);
    size = S_ISDIR(info.st_mode) ? 0 : static_cast<std::uint64_t>(info.st_size);
    return 0;
}

std::uint32_t set_storage_basic_information(const File& file, std::uint64_t last_access_time,
                                            std::uint64_t last_write_time, std::uint32_t attributes)
{
    // A zero time or zero attributes leaves that part unchanged. The times are set first and stay
    // set if the mode change then fails.
    if (last_access_time != 0 || last_write_time != 0) {
        const timespec times[2] = {host_time(last_access_time), host_time(last_write_time)};
        if (::futimens(file.descriptor(), times) != 0)
            return file_error_code(errno);
    }
    if (attributes != 0) {
        struct stat info {};
        if (::fstat(file.descriptor(), &info) != 0)
            return file_error_code(errno);
        mode_t mode = info.st_mode & 07777;
        // Read-only clears the write bit for everyone, but lifting it restores the owner's alone:
        // 0664 becomes 0444 and then 0644.
        mode = (attributes & attribute_read_only) ? mode & ~mode_t{0222} : mode | S_IWUSR;
        if (::fchmod(file.descriptor(), mode) != 0)
            return file_error_code(errno);
    }
    return 0;
}

std::uint32_t set_storage_end_of_file(const File& file, std::uint64_t size)
{
    // off_t is signed, so a larger size would turn negative.
    if (size > static_cast<std::uint64_t>(INT64_MAX))
        return error_invalid_parameter;
    if (::ftruncate(file.descriptor(), static_cast<off_t>(size)) != 0)
        return file_error_code(errno);
    return 0;
}

std::uint32_t set_storage_allocation_size(const File& file, std::uint64_t size)
{
    struct stat info {};
    if (::fstat(file.descriptor(), &info) != 0)
        return file_error_code(errno);
    const auto current = static_cast<std::uint64_t>(info.st_size);
    // An allocation below the current size also moves the end of the file and so cuts its data.
    if (size < current)
        return set_storage_end_of_file(file, size);
    if (size > static_cast<std::uint64_t>(INT64_MAX))
        return error_invalid_parameter;
    // Cutting the file at its own end gives back what was reserved beyond it; the new
    // reservation is then made from nothing. Neither is a change of the file's data, so its
    // times are put back.
    if (::ftruncate(file.descriptor(), static_cast<off_t>(current)) != 0)
        return file_error_code(errno);
    // FALLOC_FL_KEEP_SIZE leaves the end of the file alone: 100 bytes with an allocation of 4096
    // still read as 100. File systems without reservations are accepted, and an equal size
    // reserves nothing.
    if (size > current && ::fallocate(file.descriptor(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0
        && errno != EOPNOTSUPP)
        return file_error_code(errno);
    const timespec times[2] = {info.st_atim, info.st_mtim};
    if (::futimens(file.descriptor(), times) != 0)
        return file_error_code(errno);
    return 0;
}

std::uint32_t flush_storage_file(const File& file)
{
    // EINVAL means that the descriptor does not support syncing, which counts as done.
    if (::fsync(file.descriptor()) != 0 && errno != EINVAL)
        return file_error_code(errno);
    return 0;
}

std::uint32_t read_storage_file(const File& file, std::uint64_t offset, std::span<std::uint8_t> data,
                                std::uint32_t& bytes)
{
    bytes = 0;
    while (bytes < data.size()) {
        const ssize_t got = ::pread(file.descriptor(), data.data() + bytes, data.size() - bytes,
                                    static_cast<off_t>(offset + bytes));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return file_error_code(errno);
        }
        // The end of the file is a success with a smaller count: reading 20 bytes at offset 90 of
        // a 100-byte file gives 10. After an error, bytes still tells how much arrived.
        if (got == 0)
            break;
        bytes += static_cast<std::uint32_t>(got);
    }
    return 0;
}

std::uint32_t write_storage_file(const File& file, std::uint64_t offset,
                                 std::span<const std::uint8_t> data, std::uint32_t& bytes)
{
    bytes = 0;
    while (bytes < data.size()) {
        const ssize_t wrote = ::pwrite(file.descriptor(), data.data() + bytes, data.size() - bytes,
                                       static_cast<off_t>(offset + bytes));
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            return file_error_code(errno);
        }
        // Without this exit, a write that makes no progress would repeat forever.
        if (wrote == 0)
            return error_disk_full;
        bytes += static_cast<std::uint32_t>(wrote);
    }
    return 0;
}

std::uint32_t list_storage_directory(const File& directory, std::size_t limit,
                                     std::vector<StorageListEntry>& entries)
{
    entries.clear();
    File listing = open_directory_at(directory.descriptor(), ".");
    DIR* stream = listing.is_open() ? ::fdopendir(listing.descriptor()) : nullptr;
    if (stream == nullptr)
        return file_error_code(errno);
    listing.release();
    std::uint32_t error = 0;
    for (;;) {
        // readdir returns null both at the end and on failure; clearing errno first tells them
        // apart.
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (entry == nullptr) {
            if (errno != 0)
                error = file_error_code(errno);
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat info {};
        // A failure for one entry ends the listing with an error, and the rows gathered so far
        // stay in the result.
        if (::fstatat(::dirfd(stream), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            error = file_error_code(errno);
            break;
        }
        StorageListEntry item;
        item.name = std::string(name);
        item.link = S_ISLNK(info.st_mode);
        item.directory = S_ISDIR(info.st_mode);
        item.size = item.directory ? 0 : static_cast<std::uint64_t>(info.st_size);
        item.attributes = attributes_of(info);
        entries.push_back(std::move(item));
        // Stops one past the limit, so the caller can see that there was more: with a limit of 2
        // and 5 files, 3 rows come back without an error.
        if (entries.size() > limit)
            break;
    }
    ::closedir(stream);
    return error;
}

std::uint32_t storage_free_space(const std::filesystem::path& root, std::uint64_t& available,
                                 std::uint64_t& total)
{
    struct statvfs info {};
    if (::statvfs(root.c_str(), &info) != 0)
        return file_error_code(errno);
    // f_bavail leaves out the blocks reserved for privileged users, while the total includes them.
    // Both count units of f_frsize: 1000 units of 4096 are 4096000 bytes.
    available = std::uint64_t{info.f_bavail} * info.f_frsize;
    total = std::uint64_t{info.f_blocks} * info.f_frsize;
    return 0;
}

} // namespace qorn::host
