#include "io/publish.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "host/file.h"
#include "io/file_reader.h"

namespace qorn {
namespace {

bool holds_exactly(const std::filesystem::path& target, std::span<const std::uint8_t> bytes)
{
    std::error_code error;
    bool exists = std::filesystem::exists(target, error);
    if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory)
        throw std::filesystem::filesystem_error("exists", target, error);
    if (!exists)
        return false;
    FileReader reader = open_file_reader(target);
    if (reader.size != bytes.size())
        return false;
    std::array<std::uint8_t, 8192> chunk;
    for (std::uint64_t done = 0; done < reader.size;) {
        auto take = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), reader.size - done));
        read_exact(reader, done, std::span(chunk.data(), take));
        if (std::memcmp(chunk.data(), bytes.data() + done, take) != 0)
            return false;
        done += take;
    }
    return true;
}

// The temporary file carries the target's name with a random tag and ".tmp" appended, so
// that a leftover of an earlier crash never blocks a publish and two writers of the same
// target never share one.
host::File create_temporary(const std::filesystem::path& target, std::filesystem::path& temporary)
{
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        temporary = target;
        temporary += fmt::format(".{:08x}{:08x}.tmp", random(), random());
        host::File file = host::create_exclusive(temporary);
        if (file.is_open())
            return file;
        if (errno != EEXIST)
            break;
    }
    throw std::runtime_error("Cannot create temporary output file");
}

} // namespace

bool output_path_exists(const std::filesystem::path& path)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
    if (status.type() == std::filesystem::file_type::not_found)
        return false;
    if (error)
        throw std::filesystem::filesystem_error("exists", path, error);
    return true;
}

void publish_output_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                         bool replace, bool durable, bool owner_only)
{
    if (replace && holds_exactly(target, bytes))
        return;

    std::filesystem::path folder = target.parent_path();
    if (!folder.empty()) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error)
            throw std::filesystem::filesystem_error("create_directories", folder, error);
    }

    std::filesystem::path temporary;
    host::File file = create_temporary(target, temporary);
    auto abandon = [&](const char* message) {
        file.close();
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw std::runtime_error(message);
    };
    if ((owner_only && !host::restrict_to_owner(file)) ||
        !host::write_all(file, bytes) || (durable && !host::sync(file)) || !file.close())
        abandon("Output write failed");
    if (!host::move_file(temporary, target, replace))
        abandon("Cannot publish output; destination may already exist");
    if (durable && !host::sync_directory(folder))
        throw std::runtime_error("Output write failed");
}

} // namespace qorn
