#pragma once
// The save storage as host files: a directory tree below a root folder that every access
// stays inside. Paths are lists of single names relative to the root; each is looked up
// without regard to ASCII case (the guest's names fold case, the host's do not), and every
// open walks the tree one directory descriptor at a time without following a symbolic link,
// so that no link or rename can lead an open outside the root.
//
// Failures are reported as the codes of host/file_error_codes.h, 0 meaning success.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/file.h"

namespace qorn::host {

using StoragePath = std::vector<std::string>;

inline constexpr std::uint32_t attribute_read_only = 0x01;
inline constexpr std::uint32_t attribute_directory = 0x10;
inline constexpr std::uint32_t attribute_archive = 0x20;
inline constexpr std::uint32_t attribute_reparse_point = 0x400;

struct ResolvedStoragePath {
    // The names as the host stores them where an entry exists, as given from the first
    // missing one on.
    StoragePath components;
    // How many leading components exist.
    std::size_t existing = 0;
    // Index of the first existing component that is a symbolic link.
    std::optional<std::size_t> link;
};

// A component that is empty, "." or "..", or holds '/' or a zero byte names nothing here.
bool is_storage_name(std::string_view name);

// Follows existing components no further than a symbolic link or a non-directory.
ResolvedStoragePath resolve_storage_path(const std::filesystem::path& root, const StoragePath& path);

// The attributes of an entry (the reparse bit for a symbolic link); the file-not-found code
// when the last component is missing, path-not-found when a directory on the way is.
std::uint32_t storage_attributes(const std::filesystem::path& root, const StoragePath& path,
                                 std::uint32_t& attributes);

std::uint32_t create_storage_directory(const std::filesystem::path& root, const StoragePath& path);

// The in-process share and delete state of one open of a storage file. Other opens of the
// same host file are checked against it as the guest's kernel checks share access; a file
// marked for deletion goes when its last open closes. An open without data or delete access
// (attributes and synchronisation only) neither meets nor leaves sharing restrictions.
class StorageOpen {
public:
    StorageOpen() = default;
    StorageOpen(StorageOpen&& other) noexcept;
    StorageOpen& operator=(StorageOpen&& other) noexcept;
    StorageOpen(const StorageOpen&) = delete;
    StorageOpen& operator=(const StorageOpen&) = delete;
    ~StorageOpen();

    bool delete_pending() const;
    // Both are opens of one host file.
    bool same_file(const StorageOpen& other) const { return node_ != nullptr && node_ == other.node_; }
    // Marks or unmarks the file for deletion at its last close; a directory that holds
    // entries is refused with the directory-not-empty code.
    std::uint32_t set_delete_pending(const File& file, bool pending);

    struct Node;

private:
    friend struct StorageOpener;
    void release();

    std::shared_ptr<Node> node_;
    std::uint32_t access_ = 0;
    std::uint32_t share_ = 0;
    bool delete_on_close_ = false;
};

enum class StorageDisposition : std::uint32_t {
    create_new = 1,
    create_always = 2,
    open_existing = 3,
    open_always = 4,
    truncate_existing = 5,
};

// Whether the host lets this process open an existing file for reading and writing at once,
// as an open for full access asks: 0, or the host's error code.
std::uint32_t probe_full_access(const std::filesystem::path& file);

struct StorageOpenRequest {
    // Access bits of the guest's kernel: 0x1 read data, 0x2 write data, 0x4 append data,
    // 0x20 execute, 0x100 write attributes, 0x10000 delete.
    std::uint32_t access = 0;
    // 0x1 read, 0x2 write, 0x4 delete.
    std::uint32_t share = 0;
    StorageDisposition disposition = StorageDisposition::open_existing;
    bool delete_on_close = false;
    bool write_through = false;
};

struct OpenedStorageFile {
    std::uint32_t error = 0;
    File file;
    StorageOpen sharing;
    bool directory = false;
    // The entry existed before the open.
    bool existed = false;
};

// Opens a file or directory (directories only as existing ones).
OpenedStorageFile open_storage_file(const std::filesystem::path& root, const StoragePath& path,
                                    const StorageOpenRequest& request);

// Times are counts of 100 ns since 1601-01-01 UTC.
struct StorageFileInformation {
    std::uint64_t end_of_file = 0;
    std::uint64_t allocation_size = 0;
    std::uint32_t links = 0;
    bool directory = false;
    std::uint64_t index = 0;
    std::uint64_t creation_time = 0;
    std::uint64_t last_access_time = 0;
    std::uint64_t last_write_time = 0;
    std::uint32_t attributes = 0;
};

std::uint32_t query_storage_file(const File& file, StorageFileInformation& information);
// Whether writes through this open reach storage before they return.
std::uint32_t storage_write_through(const File& file, bool& write_through);
std::uint32_t storage_file_size(const File& file, std::uint64_t& size);
// A time of 0 stays as it is; the host keeps no settable creation time. Attributes other
// than 0 set or clear the read-only state.
std::uint32_t set_storage_basic_information(const File& file, std::uint64_t last_access_time,
                                            std::uint64_t last_write_time, std::uint32_t attributes);
std::uint32_t set_storage_end_of_file(const File& file, std::uint64_t size);
// Smaller than the file: the file is cut there; otherwise the space reserved beyond the end
// of file becomes exactly what `size` asks, where the host can reserve space, and the file's
// times stay as they were.
std::uint32_t set_storage_allocation_size(const File& file, std::uint64_t size);
std::uint32_t flush_storage_file(const File& file);

// Reads up to data.size() bytes at the offset; fewer only at the end of the file.
std::uint32_t read_storage_file(const File& file, std::uint64_t offset, std::span<std::uint8_t> data,
                                std::uint32_t& bytes);
std::uint32_t write_storage_file(const File& file, std::uint64_t offset,
                                 std::span<const std::uint8_t> data, std::uint32_t& bytes);

struct StorageListEntry {
    std::string name;
    bool link = false;
    bool directory = false;
    std::uint64_t size = 0;
    std::uint32_t attributes = 0;
};

// The entries of an open directory without "." and ".."; stops after `limit` + 1 entries,
// so that a caller sees that the bound was passed.
std::uint32_t list_storage_directory(const File& directory, std::size_t limit,
                                     std::vector<StorageListEntry>& entries);

std::uint32_t storage_free_space(const std::filesystem::path& root, std::uint64_t& available,
                                 std::uint64_t& total);

} // namespace qorn::host
