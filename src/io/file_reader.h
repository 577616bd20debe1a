#pragma once
// Bounded reading of host files that the system does not write itself: every read states
// its range and is refused when the range leaves the file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/file.h"

namespace qorn {

struct FileReader {
    host::File file;
    // Taken once when the reader is opened; later changes of the file are not followed.
    std::uint64_t size = 0;
    // As it was opened, for the messages that name the file.
    std::filesystem::path path;
};

// Fails with "Cannot open " and the path when the file cannot be opened, and with the host's
// file-system error for "file_size" when its size cannot be read.
FileReader open_input_file(const std::filesystem::path& path);

// The same for a file that a user named, which must be a regular one (host::open_user_file):
// the open never waits on a pipe; a folder, a device or a pipe is refused with the path and
// what it is, and a missing file with "Cannot open " and the path.
FileReader open_regular_file_reader(const std::filesystem::path& path);
// The same for the regular file at the path itself, never a link's target: anything else fails
// with "Cannot open PATH (REASON).".
FileReader open_regular_entry_reader(const std::filesystem::path& path);
// Succeeds when [offset, offset + size) lies inside the file; else fails with
// "Read outside file: offset {}, size {}".
void check_file_range(const FileReader& reader, std::uint64_t offset, std::uint64_t size);

// A file that a user named and that ends before a part that its format puts at
// [offset, offset + size) is refused in one kind of sentence: "PATH is too short for KIND: it
// holds N bytes, and PART", `part` given the end of the range (formed only for the refusal).
[[noreturn]] void fail_file_too_short(const FileReader& reader, std::string_view kind, std::string_view part);
template <class Part>
void require_file_part(const FileReader& reader, std::uint64_t offset, std::uint64_t size, std::string_view kind,
                       Part&& part)
{
    if (offset > reader.size || size > reader.size - offset)
        fail_file_too_short(reader, kind, part(offset + size));
}

// Fills the whole span from the offset.
void read_file_into(const FileReader& reader, std::uint64_t offset, std::span<std::uint8_t> destination);

// The range checked, then read into new memory; memory that cannot be had is refused with
// "Not enough memory to read PATH: it needs N bytes".
std::vector<std::uint8_t> read_file_range(const FileReader& reader, std::uint64_t offset, std::uint64_t length);

} // namespace qorn
