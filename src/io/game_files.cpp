#include "io/game_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "host/file.h"
#include "io/digest.h"
#include "io/disc_image.h"
#include "io/file_reader.h"
#include "io/output_file.h"
#include "io/paths.h"
#include "io/publish.h"
#include "io/runner_outputs.h"
#include "io/text.h"
#include "knowledge/target_knowledge.h"

namespace qorn {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t settings_limit = 16384;
constexpr std::size_t disc_value_limit = 2047;
constexpr std::uint64_t image_copy_chunk = 1048576;
constexpr std::uint64_t free_space_margin = 16777216;

constexpr std::string_view executable_line = "executable=data/local/default.xbe";
constexpr std::string_view copied_disc_value = "data/local/game.iso";

[[noreturn]] void fail(const std::string& message)
{
    throw std::runtime_error(message);
}

void check_cancellation(const std::atomic<bool>* cancel)
{
    if (cancel != nullptr && cancel->load())
        fail("Installation cancelled. Your original game image and saves were kept.");
}

void report(const ProgressCallback& progress, std::uint32_t percent, std::string_view message)
{
    if (progress)
        progress(percent, message);
}

std::string source_digest(const TargetKnowledge& knowledge)
{
    return json_escape(knowledge.identity.file_sha256);
}

// `shown` is the file as the player knows it: the installation's, when `path` is the copy that a
// staging folder prepares.
std::vector<std::uint8_t> read_existing_settings(const fs::path& path, const fs::path& shown)
{
    if (!check_kept_settings(path, shown))
        return {};
    const FileReader reader = open_regular_entry_reader(path);
    if (reader.size > settings_limit)
        fail(fmt::format("Existing settings file exceeds 16 KiB. {} holds {} bytes: shorten it, or remove it, and "
                         "try again.",
                         path_to_readable_utf8(shown), reader.size));
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(reader.size));
    if (!host::read_at(reader.file, 0, bytes))
        fail("Cannot read existing settings.");
    return bytes;
}

bool same_file(const fs::path& left, const fs::path& right)
{
    if (!path_exists(left))
        return false;
    std::error_code error;
    const bool same = fs::equivalent(left, right, error);
    if (error)
        throw fs::filesystem_error("equivalent", left, right, error);
    return same;
}

[[noreturn]] void fail_to_save(const fs::path& target)
{
    fail(fmt::format("Cannot save {} ({}).", path_to_utf8(target), std::strerror(errno)));
}

// Copies [offset, offset + count) of the input to the work file's position through one buffer
// of 1 MiB; `after_piece`, when given, hears the bytes copied so far after each piece. A failure
// names the file that the work file is to become.
void copy_into(const FileReader& input, std::uint64_t offset, std::uint64_t count, const TemporaryInstallFile& file,
               const fs::path& installed, const std::function<void(std::uint64_t copied)>& after_piece = {})
{
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(count, image_copy_chunk)));
    for (std::uint64_t copied = 0; copied < count;) {
        const auto take = static_cast<std::size_t>(std::min(count - copied, image_copy_chunk));
        const std::span<std::uint8_t> piece(buffer.data(), take);
        read_file_into(input, offset + copied, piece);
        if (!host::write_all(file.file(), piece))
            fail_to_write(installed);
        copied += take;
        if (after_piece)
            after_piece(copied);
    }
}

// The work file's bytes reach storage before it is renamed over an installed file, so that a
// crash right after the rename cannot leave that short. The file stays open: it holds the lock.
void finish_writing(const TemporaryInstallFile& file, const fs::path& installed)
{
    if (!host::sync(file.file()))
        fail_to_write(installed);
}

void copy_image(const FileReader& image, const TemporaryInstallFile& copy, const fs::path& installed,
                const ProgressCallback& progress, const std::atomic<bool>* cancel)
{
    check_cancellation(cancel);
    std::uint32_t reported = 101;
    copy_into(image, 0, image.size, copy, installed, [&](std::uint64_t copied) {
        const auto percent = static_cast<std::uint32_t>(copied * 100 / image.size);
        if (percent != reported) {
            reported = percent;
            report(progress, percent, "Copying your game image");
        }
        check_cancellation(cancel);
    });
    finish_writing(copy, installed);
}

// The executable goes into its ".installing" file whole and is checked there.
void extract_executable(const DiscImage& image, const DiscEntry& executable, const TemporaryInstallFile& file,
                        const fs::path& installed, const TargetKnowledge& knowledge)
{
    const std::uint64_t offset = std::uint64_t{executable.start_sector} * disc_sector_size;
    check_file_range(image.reader, offset, executable.size);
    copy_into(image.reader, offset, executable.size, file, installed);
    finish_writing(file, installed);
    const FileReader reader = open_input_file(file.path());
    if (knowledge.identity.file_sha256.size() != 64 ||
        hash_file_prefix(&reader, 0, reader.size, false, {}) != knowledge.identity.file_sha256)
        fail("Extracted game executable failed verification.");
}

// The line around its first zero byte, as a message quotes it: at most 32 bytes on either side,
// "..." where the line goes on.
std::string quoted_around_zero(std::string_view line)
{
    constexpr std::size_t side = 32;
    const std::size_t zero = line.find('\0');
    const std::size_t from = zero > side ? zero - side : 0;
    const std::size_t to = std::min(line.size(), zero + side + 1);
    return (from > 0 ? "..." : "") + escaped_text(line.substr(from, to - from)) + (to < line.size() ? "..." : "");
}

} // namespace

namespace {

// The folder may be asked for before it is made: the space is that of the file system it will
// be made on, the one of its nearest folder that exists.
std::uintmax_t available_space(fs::path folder)
{
    while (!path_exists(folder) && folder.has_relative_path())
        folder = folder.parent_path();
    std::error_code error;
    const fs::space_info space = fs::space(folder, error);
    if (error)
        throw fs::filesystem_error("space", folder, error);
    return space.available;
}

} // namespace

void check_space_for_installation(const fs::path& folder, std::uint64_t installation_size)
{
    const std::uintmax_t available = available_space(folder);
    const unsigned __int128 needed = static_cast<unsigned __int128>(installation_size) + free_space_margin;
    if (available >= needed)
        return;
    // Rounded so that what is shown as needed is always more than what is shown as free.
    constexpr std::uint64_t mebibyte = 1048576;
    fail(fmt::format("There is not enough free space in {} for the installation: it needs {} MiB, and its file "
                     "system has {} MiB free. Choose another folder, or make room there, and try again.",
                     path_to_readable_utf8(folder), static_cast<std::uint64_t>((needed + mebibyte - 1) / mebibyte),
                     available / mebibyte));
}

void check_space_for_image_copy(fs::path folder, std::uint64_t image_size, std::uint64_t executable_size,
                                std::uint64_t also_needed)
{
    // Sizes of outside files: the sum must not wrap to a small number.
    const unsigned __int128 needed = static_cast<unsigned __int128>(image_size) + executable_size + also_needed +
                                     free_space_margin;
    if (available_space(std::move(folder)) < needed)
        fail("There is not enough free space to copy the game image. Choose another folder or keep the "
             "image in its current location.");
}

TemporaryInstallFile reserve_installing_path(const fs::path& path)
{
    const auto refuse = [&path] { fail("An unfinished installation file already exists: " + path_to_utf8(path)); };
    // A link, a folder or anything else there is no run's work file.
    if (path_entry_exists(path) && !fs::is_regular_file(fs::symlink_status(path)))
        refuse();
    std::optional<host::LockedFile> file = host::LockedFile::take(path, 0666);
    if (!file) {
        // Its lock is that of a run that is writing it: the file is live, not a leftover.
        if (errno == EWOULDBLOCK)
            fail(fmt::format("Another installation is writing {}. Let it finish, or stop it, and try again.",
                             path_to_utf8(path)));
        // Something other than a file took the name meanwhile.
        if (errno == ELOOP || errno == EISDIR)
            refuse();
        fail(fmt::format("Cannot create output file {} ({}).", path_to_utf8(path), std::strerror(errno)));
    }
    struct stat info {};
    if (::fstat(file->file().descriptor(), &info) != 0 || !S_ISREG(info.st_mode)) {
        file->release_name();
        refuse();
    }
    // What a run that is gone left there goes.
    if (::ftruncate(file->file().descriptor(), 0) != 0)
        fail(fmt::format("Cannot create output file {} ({}).", path_to_utf8(path), std::strerror(errno)));
    return TemporaryInstallFile(path, std::move(*file));
}

void TemporaryInstallFile::install_as(const fs::path& target)
{
    {
        // Moved and forgotten as one step: the work file's name, which another run may take
        // now, leaves this run's names before a stop could remove it.
        const host::StopsHeld held;
        if (!host::move_file(path_, target, true))
            fail_to_save(target);
        file_.release_name();
    }
    if (!host::sync_directory(target.parent_path()))
        fail_to_save(target);
}

void replace_installed_file(const fs::path& from, const fs::path& to)
{
    if (!host::move_file(from, to, true) || !host::sync_directory(to.parent_path()))
        fail_to_save(to);
}

bool check_kept_settings(const fs::path& path, const fs::path& shown)
{
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (status.type() == fs::file_type::not_found)
        return false;
    if (error)
        throw fs::filesystem_error("symlink_status", path, error);
    std::string_view kind;
    switch (status.type()) {
    case fs::file_type::regular: return true;
    case fs::file_type::directory: kind = "a folder"; break;
    case fs::file_type::symlink: kind = "a link"; break;
    case fs::file_type::fifo: kind = "a named pipe"; break;
    case fs::file_type::socket: kind = "a socket"; break;
    case fs::file_type::block:
    case fs::file_type::character: kind = "a device"; break;
    default: kind = "no regular file"; break;
    }
    // What a link leads to is not the installation's to read or to replace.
    fail(fmt::format("Existing settings file is not a regular file. {} is {}: {}, and try again.",
                     path_to_readable_utf8(shown), kind,
                     status.type() == fs::file_type::symlink ? "put the settings file itself in its place, or remove it"
                                                             : "rename it, or remove it"));
}

std::string merge_installed_settings(std::string_view disc_value, std::span<const std::uint8_t> existing,
                                     const fs::path& file)
{
    std::string text(executable_line);
    text += "\ndisc=";
    text += disc_value;
    text += '\n';
    const std::string_view bytes(reinterpret_cast<const char*>(existing.data()), existing.size());
    std::size_t number = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t end = std::min(bytes.find('\n', at), bytes.size());
        const std::string_view line = bytes.substr(at, end - at);
        at = end + 1;
        ++number;
        if (line.find('\0') != std::string_view::npos)
            fail(fmt::format("Settings contain an embedded zero byte. Line {} of {} reads \"{}\": remove the zero "
                             "byte, or the file, and try again.",
                             number, path_to_readable_utf8(file), quoted_around_zero(line)));
        if (line.starts_with("executable=") || line.starts_with("disc="))
            continue;
        text += line;
        text += '\n';
    }
    if (text.size() > settings_limit)
        fail(fmt::format("Updated settings would exceed 16 KiB. Shorten {}, or remove it, and try again.",
                         path_to_readable_utf8(file)));
    return text;
}

std::string run_verify_disc_command(const fs::path& iso, const ProgressCallback& progress,
                                    const TargetKnowledge& knowledge)
{
    report(progress, 0, "Checking your game image");
    DiscImage image = open_xiso(iso);
    verify_default_xbe(image, knowledge);
    report(progress, 100, "Game image verified");
    return fmt::format("{{\"format\":\"qorn-install-disc-v1\",\"passed\":true,\"source_sha256\":{},"
                       "\"disc_bytes\":{}}}",
                       source_digest(knowledge), image.reader.size);
}

std::string installed_disc_value(const fs::path& iso, bool copy_disc)
{
    const std::string value = copy_disc ? std::string(copied_disc_value) : path_to_utf8(absolute_normal_path(iso));
    if (value.size() > disc_value_limit || value.find_first_of("\r\n") != std::string::npos)
        fail("The game-image path is too long or contains a line break.");
    return value;
}

std::string run_install_files_command(const fs::path& iso, const fs::path& folder, bool copy_disc,
                                      const ProgressCallback& progress, const std::atomic<bool>* cancel,
                                      const TargetKnowledge& knowledge, const fs::path& named_folder)
{
    check_cancellation(cancel);
    DiscImage image = open_xiso(iso);
    const DiscEntry executable = verify_default_xbe(image, knowledge);

    const fs::path root = absolute_normal_path(folder);
    if (!root.has_relative_path() || crosses_link(root))
        fail("Choose an installation folder without links or junctions.");
    // The files as the messages name them.
    const fs::path shown_root = named_folder.empty() ? root : absolute_normal_path(named_folder);
    const fs::path data = root / "data" / "local";
    if (const std::optional<fs::path> link = crossed_link(data))
        fail(refusal_naming_entry("The game-data folder crosses a link or junction.",
                                  shown_root / link->lexically_relative(root)));
    const fs::path shown = shown_root / "data" / "local";
    const fs::path shown_settings = runner_output_path(shown_root, settings_output);

    // Every refusal that needs no file of this run comes before the first change.
    const std::string disc_value = installed_disc_value(iso, copy_disc);
    const fs::path settings = runner_output_path(root, settings_output);
    const std::string settings_text =
        merge_installed_settings(disc_value, read_existing_settings(settings, shown_settings), shown_settings);

    report(progress, 0, copy_disc ? "Copying your game image" : "Preparing game files");
    const fs::path image_copy = data / "game.iso";
    const bool copy_needed = copy_disc && !same_file(image_copy, iso);
    if (copy_needed)
        check_space_for_image_copy(data, image.reader.size, executable.size, 0);

    // The folders made here go again when the installation fails or is stopped; the work
    // files go with their guards. All three are taken before the first is written, so that
    // the work of another install that still runs refuses this one before anything changes.
    FoldersMade made;
    made.make(data);
    std::optional<TemporaryInstallFile> copy;
    if (copy_needed)
        copy.emplace(reserve_installing_path(data / "game.iso.installing"));
    TemporaryInstallFile extracted = reserve_installing_path(data / "default.xbe.installing");
    TemporaryInstallFile staged_settings = reserve_installing_path(settings.native() + ".installing");

    if (copy) {
        copy_image(image.reader, *copy, shown / "game.iso", progress, cancel);
        check_cancellation(cancel);
        DiscImage copied = open_xiso(copy->path());
        verify_default_xbe(copied, knowledge);
        copy->install_as(image_copy);
    }
    check_cancellation(cancel);

    const fs::path installed_executable = data / "default.xbe";
    extract_executable(image, executable, extracted, shown / "default.xbe", knowledge);
    if (!host::write_all(staged_settings.file(), {reinterpret_cast<const std::uint8_t*>(settings_text.data()),
                                                  settings_text.size()}))
        fail_to_write(shown_settings);
    finish_writing(staged_settings, shown_settings);
    check_cancellation(cancel);

    extracted.install_as(installed_executable);
    staged_settings.install_as(settings);
    report(progress, 100, "Game files ready");
    return fmt::format("{{\"format\":\"qorn-install-files-v1\",\"passed\":true,\"source_sha256\":{},"
                       "\"copied_disc\":{},\"directory\":{}}}",
                       source_digest(knowledge), copy_disc ? "true" : "false", json_escape(path_to_utf8(root)));
}

} // namespace qorn
