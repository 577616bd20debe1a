#pragma once
// Host files: an owned POSIX descriptor and the few file operations the system builds on.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

namespace qorn::host {

class File {
public:
    File() = default;
    explicit File(int descriptor) : descriptor_(descriptor) {}
    File(File&& other) noexcept : descriptor_(other.release()) {}
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    bool is_open() const { return descriptor_ >= 0; }
    int descriptor() const { return descriptor_; }
    int release();
    // Closes the descriptor; false (errno set) when the close reports an error.
    bool close();

private:
    int descriptor_ = -1;
};

// Opens a regular file for reading; others may read and write it meanwhile. A closed File
// with errno set on failure (EISDIR for a directory).
File open_for_reading(const std::filesystem::path& path);

// Opens a regular file for reading and nothing else: a device, a pipe or a directory is
// refused (errno EINVAL, or EISDIR for a directory) without waiting for a writer.
File open_regular_for_reading(const std::filesystem::path& path);
// The same for the entry at the path itself: a link is refused (errno ELOOP), never followed.
File open_regular_entry_for_reading(const std::filesystem::path& path);

// Opens a file that a user named (on a command line, in a settings file) for reading, as
// open_regular_for_reading does: the open never waits on a pipe and what it reached is
// checked on the open descriptor. Nothing at the path gives a closed File with errno ENOENT,
// for callers to which a new file is fine. A folder, a device or a pipe is refused with a
// runtime error naming the path ("... is a folder, not a file", "... is not a regular file"),
// and any other failure with "Cannot open ", the path and the host's reason.
File open_user_file(const std::filesystem::path& path);

// Tests put a hook in place that open_user_file calls once it has checked what it opened and
// before its caller uses the file: the moment at which another program could put something
// else at the path. nullptr removes it.
using UserFileChecked = void (*)(const std::filesystem::path& path);
void replace_user_file_checked(UserFileChecked hook);

// Another descriptor of the same open file, so that its reads reach the file that `file`
// reached, whatever the path names by now; a closed File with errno set on failure.
File duplicate(const File& file);

// The size of an open file; false with errno set on failure.
bool file_size(const File& file, std::uint64_t& size);

// Reads exactly data.size() bytes at the offset; false on a host error or an early end.
bool read_at(const File& file, std::uint64_t offset, std::span<std::uint8_t> data);

// Creates a new file that must not exist yet (with `mode` before the umask); a closed File
// with errno set on failure (EEXIST when the name is taken, a link there included).
File create_exclusive(const std::filesystem::path& path, unsigned mode = 0666);

// The same for a file that only grows: every write lands whole at the end of the file, also
// after another descriptor (another process, a crash handler) has written there.
File create_exclusive_for_appending(const std::filesystem::path& path);

// Makes the file readable and writable by its owner alone; false with errno set on failure.
bool restrict_to_owner(const File& file);

// Writes all bytes from the current position; false with errno set on failure.
bool write_all(const File& file, std::span<const std::uint8_t> data);

// Forces the file's data to storage; false with errno set on failure.
bool sync(const File& file);

// Tests put a file sync of their own in place to see which writers force their data and how
// they take a failure; nullptr puts the host's back.
using FileSync = bool (*)(const File& file);
void replace_file_sync(FileSync sync);

// Forces a folder's entries (a rename into it) to storage; false with errno set on failure.
bool sync_directory(const std::filesystem::path& folder);

// Tests put a folder sync of their own in place to see how callers take its failure; nullptr
// puts the host's back.
using DirectorySync = bool (*)(const std::filesystem::path& folder);
void replace_directory_sync(DirectorySync sync);

// Moves `from` onto `to`. Without `replace` the move fails (EEXIST) when `to` exists; the
// check and the move are one step, so no other writer can slip in between.
bool move_file(const std::filesystem::path& from, const std::filesystem::path& to, bool replace);

} // namespace qorn::host
