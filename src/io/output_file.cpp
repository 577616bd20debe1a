#include "io/output_file.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "io/file_reader.h"
#include "io/publish.h"

namespace qorn {
namespace {

constexpr std::uint64_t copy_chunk_size = 262144;

bool is_absence(const std::error_code& error)
{
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

// Whether ".." after `path` names the folder that `path` lies in, as it does after a missing
// name (which the guard is to make) and after a folder. After a link it names the folder above
// the link's target, which only the system can find.
bool leads_back(const std::filesystem::path& path)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
    if (error && !is_absence(error))
        throw std::filesystem::filesystem_error("exists", path, error);
    return error || status.type() == std::filesystem::file_type::not_found ||
           status.type() == std::filesystem::file_type::directory;
}

// The folder by its names alone, "." and ".." resolved, so that what the guard tests is what it
// makes: "fresh/." is the folder "fresh", and "x/y/.." is "x" with no "x/y" made on the way.
std::filesystem::path new_folder_path(const std::filesystem::path& folder)
{
    std::filesystem::path named;
    for (const std::filesystem::path& part : folder) {
        if (part.empty() || part == ".")
            continue;
        const bool up = part == "..";
        if (up && named.has_root_directory() && !named.has_relative_path())
            continue; // the root is its own parent
        if (up && named.has_relative_path() && named.filename() != ".." && leads_back(named))
            named = named.parent_path();
        else
            named /= part;
    }
    return named.empty() ? std::filesystem::path(".") : named;
}

} // namespace

bool path_exists(const std::filesystem::path& path)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (status.type() == std::filesystem::file_type::not_found || (error && is_absence(error)))
        return false;
    if (error)
        throw std::filesystem::filesystem_error("exists", path, error);
    return true;
}

bool path_entry_exists(const std::filesystem::path& path)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
    if (status.type() == std::filesystem::file_type::not_found || (error && is_absence(error)))
        return false;
    if (error)
        throw std::filesystem::filesystem_error("exists", path, error);
    return true;
}

void create_folders(const std::filesystem::path& folder)
{
    if (folder.empty())
        return;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        throw std::filesystem::filesystem_error("create_directories", folder, error);
}

bool create_new_folder(const std::filesystem::path& folder)
{
    // "out/" names the folder "out", which is not a parent of itself.
    const std::filesystem::path named = folder.has_filename() ? folder : folder.parent_path();
    create_folders(named.parent_path());
    std::error_code error;
    const bool created = std::filesystem::create_directory(named, error);
    if (error)
        throw std::filesystem::filesystem_error("create_directory", folder, error);
    return created;
}

NewOutputFolder::NewOutputFolder(const std::filesystem::path& folder, std::string_view existing,
                                 OnFailure on_failure)
    : path_(new_folder_path(folder))
{
    const std::filesystem::path& named = path_;
    // A file or a link at the path is something there as much as a folder is.
    if (path_entry_exists(named))
        throw std::runtime_error(std::string(existing));
    // The outermost missing folder on the way is what the guard makes, and what it removes.
    std::filesystem::path outermost = named;
    for (std::filesystem::path above = named.parent_path(); !above.empty() && !path_entry_exists(above);
         above = above.parent_path()) {
        outermost = above;
        if (above == above.parent_path())
            break;
    }
    bool created = false;
    try {
        created = create_new_folder(named);
    } catch (...) {
        // Parents made before the folder itself failed are not left behind either.
        if (outermost != named) {
            std::error_code ignored;
            std::filesystem::remove_all(outermost, ignored);
        }
        throw;
    }
    if (!created)
        throw std::runtime_error(std::string(existing));
    if (on_failure == OnFailure::remove)
        created_ = outermost;
    failures_before_ = std::uncaught_exceptions();
}

NewOutputFolder::~NewOutputFolder()
{
    if (created_.empty() || std::uncaught_exceptions() <= failures_before_)
        return;
    std::error_code ignored;
    std::filesystem::remove_all(created_, ignored);
}

void write_output_file(const FileReader& input, std::uint64_t offset, std::uint64_t count,
                       const std::filesystem::path& path, bool durable)
{
    check_file_range(input, offset, count);
    if (path_exists(path))
        throw std::runtime_error("Output already exists");
    create_folders(path.parent_path());

    std::optional<StagedFile> staged = StagedFile::create(path);
    if (!staged)
        throw std::runtime_error("Cannot create output file");
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(count, copy_chunk_size)));
    while (count != 0) {
        const auto take = static_cast<std::size_t>(std::min(count, copy_chunk_size));
        const std::span<std::uint8_t> chunk(buffer.data(), take);
        read_file_into(input, offset, chunk);
        if (!staged->write(chunk))
            throw std::runtime_error("Output write failed");
        offset += take;
        count -= take;
    }
    if (durable && !host::sync(staged->file()))
        throw std::runtime_error("Output write failed");
    if (!staged->close())
        throw std::runtime_error("Output close failed");
    // The name is taken only now, and only when nothing took it meanwhile.
    if (!staged->publish(false))
        throw std::runtime_error("Output already exists");
}

} // namespace qorn
