/*
 * Opens host files as FileReaders and reads byte ranges from them. The three open functions differ
 * in which host call yields the file; reader_of then records its path and size. That recorded size
 * is the bound for later reads: read_file_range and read_file_into both go through
 * check_file_range before touching the file, and the former allocates the memory that the latter
 * fills.
 */
#include "io/file_reader.h"

#include <cerrno>
#include <cstring>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "io/failure_text.h"
#include "io/text.h"

namespace qorn {

namespace {

FileReader reader_of(host::File file, const std::filesystem::path& path)
{
    FileReader reader;
    reader.file = std::move(file);
    reader.path = path;
    if (!reader.file.is_open())
        throw std::runtime_error("Cannot open " + path_to_utf8(path));
    // The operation name matters: failure_text recognises "file_size" and says "Cannot read the
    // size of" the path, with the reason taken from errno.
    if (!host::file_size(reader.file, reader.size))
        throw std::filesystem::filesystem_error("file_size", path,
                                                std::error_code(errno, std::generic_category()));
    return reader;
}

} // namespace

FileReader open_input_file(const std::filesystem::path& path)
{
    return reader_of(host::open_for_reading(path), path);
}

FileReader open_regular_file_reader(const std::filesystem::path& path)
{
    return reader_of(host::open_user_file(path), path);
}

FileReader open_regular_entry_reader(const std::filesystem::path& path)
{
    host::File file = host::open_regular_entry_for_reading(path);
    // Tested here, ahead of reader_of, because its message for a file that is not open leaves out
    // the reason in errno.
    if (!file.is_open())
        throw std::runtime_error(fmt::format("Cannot open {} ({}).", path_to_readable_utf8(path), std::strerror(errno)));
    return reader_of(std::move(file), path);
}

void check_file_range(const FileReader& reader, std::uint64_t offset, std::uint64_t size)
{
    // Written without offset + size, which could wrap around; the first test keeps the subtraction
    // from going below zero. In a file of 100 bytes, offset 90 with size 20 fails as 20 > 10,
    // while offset 100 with size 0 passes.
    if (offset > reader.size || size > reader.size - offset)
        throw std::runtime_error(fmt::format("Read outside file: offset {}, size {}", offset, size));
}

void fail_file_too_short(const FileReader& reader, std::string_view kind, std::string_view part)
{
    throw std::runtime_error(fmt::format("{} is too short for {}: it holds {} bytes, and {}",
                                         path_to_readable_utf8(reader.path), kind, reader.size, part));
}

void read_file_into(const FileReader& reader, std::uint64_t offset, std::span<std::uint8_t> destination)
{
    check_file_range(reader, offset, destination.size());
    // Comes after the range check, so even an empty read is refused when its offset lies beyond
    // the end.
    if (destination.empty())
        return;
    if (destination.size() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        throw std::runtime_error("Read is too large");
    if (!host::read_at(reader.file, offset, destination))
        throw std::runtime_error("File read failed");
}

std::vector<std::uint8_t> read_file_range(const FileReader& reader, std::uint64_t offset, std::uint64_t length)
{
    // The range is checked before anything is allocated for it.
    check_file_range(reader, offset, length);
    // The message is built only if the allocation fails; a length of zero gives an empty vector.
    std::vector<std::uint8_t> bytes =
        allocate_for<std::uint8_t>(length, [&] { return "read " + path_to_readable_utf8(reader.path); });
    read_file_into(reader, offset, bytes);
    return bytes;
}

} // namespace qorn
