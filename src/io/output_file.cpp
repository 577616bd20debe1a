#include "io/output_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "io/file_reader.h"
#include "io/paths.h"
#include "io/publish.h"

namespace qorn {
namespace {

constexpr std::uint64_t copy_chunk_size = 262144;

bool is_absence(const std::error_code& error)
{
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

// On this host a path is its bytes; they go into the message as they are.
[[noreturn]] void fail_to_tell(const std::filesystem::path& path, const std::error_code& error)
{
    throw std::runtime_error("Cannot tell whether " + path.native() + " exists (" + error.message() + ").");
}

[[noreturn]] void fail_to_create(const std::filesystem::path& folder, int error)
{
    throw std::runtime_error("Cannot create the folder " + folder.native() + " (" + std::strerror(error) + ").");
}

bool is_folder(const std::filesystem::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Makes the missing folders of `folder` one by one, outermost first, each recorded before it is
// made; true when the last one, the folder itself, was made by this call. The folders made join
// `made`, or with `hand_over` the new output folder that holds them where there is one. A
// failure removes them.
bool made_folders(const std::filesystem::path& folder, host::MadeNames& made, bool hand_over = true);

} // namespace

bool path_exists(const std::filesystem::path& path)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (status.type() == std::filesystem::file_type::not_found || (error && is_absence(error)))
        return false;
    if (error)
        fail_to_tell(path, error);
    return true;
}

bool path_entry_exists(const std::filesystem::path& path)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
    if (status.type() == std::filesystem::file_type::not_found || (error && is_absence(error)))
        return false;
    if (error)
        fail_to_tell(path, error);
    return true;
}

// The new output folders being written, each with the names that go with it on a failure.
struct OutputFolders {
    // The innermost folder that holds `path` (below it, not the folder itself); the lock held.
    static NewOutputFolder* holding(const std::filesystem::path& path)
    {
        if (guards.empty())
            return nullptr;
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(path, error);
        if (error)
            return nullptr;
        NewOutputFolder* innermost = nullptr;
        for (NewOutputFolder* guard : guards)
            if (lies_below(absolute, guard->absolute_) &&
                (innermost == nullptr || lies_below(guard->absolute_, innermost->absolute_)))
                innermost = guard;
        return innermost;
    }

    static void hand_over(host::MadeNames& made, const std::filesystem::path& where)
    {
        const std::lock_guard hold(lock);
        if (NewOutputFolder* guard = holding(where))
            guard->made_.take(made);
    }

    static void record(const std::filesystem::path& file, bool made)
    {
        const std::lock_guard hold(lock);
        if (NewOutputFolder* guard = holding(file)) {
            if (made)
                guard->made_.add_file(file);
            else
                guard->made_.drop(file);
        }
    }

    static std::mutex lock;
    static std::vector<NewOutputFolder*> guards;
};

std::mutex OutputFolders::lock;
std::vector<NewOutputFolder*> OutputFolders::guards;

namespace {

// The folders of `folder` that are missing, the folder itself first.
std::vector<std::filesystem::path> missing_folders(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path at = folder; !at.empty() && !path_entry_exists(at); at = at.parent_path()) {
        missing.push_back(at);
        if (at == at.parent_path())
            break;
    }
    return missing;
}

// How often the walk of missing folders starts again after a parent vanished.
constexpr int walks_at_most = 8;

bool made_folders(const std::filesystem::path& folder, host::MadeNames& made, bool hand_over)
{
    // "out/" names the folder "out", which is not a parent of itself.
    const std::filesystem::path named = folder.has_filename() ? folder : folder.parent_path();
    host::MadeNames made_here;
    bool made_last = false;
    for (int walk = 1;; ++walk) {
        const std::vector<std::filesystem::path> missing = missing_folders(named);
        made_last = false;
        bool vanished = false;
        for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
            made_here.add_folder(*at);
            made_last = ::mkdir(at->c_str(), 0777) == 0;
            if (made_last)
                continue;
            const int error = errno;
            made_here.drop_newest();
            // Another writer made it meanwhile: it is theirs.
            if (error == EEXIST && is_folder(*at))
                continue;
            // A parent that was there went meanwhile, as an empty folder that another run made
            // does when that run fails or is stopped: the walk starts again from what is there.
            vanished = error == ENOENT && walk < walks_at_most;
            if (vanished)
                break;
            made_here.remove();
            fail_to_create(*at, error);
        }
        if (!vanished)
            break;
    }
    if (hand_over)
        OutputFolders::hand_over(made_here, named);
    made.take(made_here);
    return made_last;
}

} // namespace

void make_folders(const std::filesystem::path& folder, host::MadeNames& made)
{
    made_folders(folder, made);
}

void record_output_file(const std::filesystem::path& file)
{
    OutputFolders::record(file, true);
}

void forget_output_file(const std::filesystem::path& file)
{
    OutputFolders::record(file, false);
}

void create_folders(const std::filesystem::path& folder)
{
    host::MadeNames made;
    made_folders(folder, made);
}

bool create_new_folder(const std::filesystem::path& folder)
{
    host::MadeNames made;
    return made_folders(folder, made);
}

NewOutputFolder::NewOutputFolder(const std::filesystem::path& folder, std::string_view existing,
                                 OnFailure on_failure)
    : path_(resolve_dot_names(folder)), on_failure_(on_failure)
{
    // A file or a link at the path is something there as much as a folder is.
    if (path_entry_exists(path_))
        throw std::runtime_error(std::string(existing));
    // Its own folders stay with the guard, also inside another command's new folder.
    if (!made_folders(path_, made_, false)) {
        made_.remove();
        throw std::runtime_error(std::string(existing));
    }
    std::error_code error;
    absolute_ = std::filesystem::absolute(path_, error);
    if (error)
        absolute_ = path_;
    const std::lock_guard hold(OutputFolders::lock);
    OutputFolders::guards.push_back(this);
    failures_before_ = std::uncaught_exceptions();
}

NewOutputFolder::~NewOutputFolder()
{
    const std::lock_guard hold(OutputFolders::lock);
    std::erase(OutputFolders::guards, this);
    if (std::uncaught_exceptions() > failures_before_) {
        if (on_failure_ == OnFailure::remove)
            made_.remove();
        return;
    }
    // Complete, but still part of the output of a command that may yet fail.
    if (NewOutputFolder* outer = OutputFolders::holding(path_))
        outer->made_.take(made_);
}

void write_output_file(const FileReader& input, std::uint64_t offset, std::uint64_t count,
                       const std::filesystem::path& path, bool durable, const std::filesystem::path& named)
{
    const std::filesystem::path& shown = named.empty() ? path : named;
    check_file_range(input, offset, count);
    if (path_exists(path))
        throw std::runtime_error("Output already exists");

    std::optional<StagedFile> staged = StagedFile::create(path);
    if (!staged)
        throw std::runtime_error("Cannot create output file " + path.native() + " (" + std::strerror(errno) + ").");
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(count, copy_chunk_size)));
    while (count != 0) {
        const auto take = static_cast<std::size_t>(std::min(count, copy_chunk_size));
        const std::span<std::uint8_t> chunk(buffer.data(), take);
        read_file_into(input, offset, chunk);
        if (!staged->write(chunk))
            fail_to_write(shown);
        offset += take;
        count -= take;
    }
    if ((durable && !host::sync(staged->file())) || !staged->close())
        fail_to_write(shown);
    // The name is taken only now, and only when nothing took it meanwhile.
    if (!staged->publish(false))
        throw std::runtime_error("Output already exists");
}

} // namespace qorn
