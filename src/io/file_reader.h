#pragma once
// Bounded reading of host files that the system does not write itself: every read states
// its range and is refused when the range leaves the file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "host/file.h"

namespace qorn {

struct FileReader {
    host::File file;
    // Taken once when the reader is opened; later changes of the file are not followed.
    std::uint64_t size = 0;
};

// Fails with "Cannot open " and the path when the file cannot be opened, and with the host's
// file-system error for "file_size" when its size cannot be read.
FileReader open_file_reader(const std::filesystem::path& path);

// The same for a path that must name a regular file: "Cannot open " and the path for a
// device, a pipe or a directory.
FileReader open_regular_file_reader(const std::filesystem::path& path);
// Succeeds when [offset, offset + size) lies inside the file; else fails with
// "Read outside file: offset {}, size {}".
void check_file_range(const FileReader& reader, std::uint64_t offset, std::uint64_t size);

// Fills the whole span from the offset.
void read_exact(const FileReader& reader, std::uint64_t offset, std::span<std::uint8_t> destination);

std::vector<std::uint8_t> read_bytes(const FileReader& reader, std::uint64_t offset, std::uint64_t length);

} // namespace qorn
