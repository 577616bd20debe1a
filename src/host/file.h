#pragma once
// Host files: an owned POSIX descriptor.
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
    // Closes the descriptor; returns false (with errno set) when the close reports an error.
    bool close();

private:
    int descriptor_ = -1;
};

// Opens for reading; others may read and write the file meanwhile. Returns a closed File
// with errno set on failure.
File open_for_reading(const std::filesystem::path& path);

// Reads exactly data.size() bytes at the offset; false on a host error or an early end.
bool read_at(const File& file, std::uint64_t offset, std::span<std::uint8_t> data);

} // namespace qorn::host
