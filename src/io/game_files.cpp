#include "io/game_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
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

std::vector<std::uint8_t> read_existing_settings(const fs::path& path)
{
    if (!path_exists(path))
        return {};
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    if (error)
        throw fs::filesystem_error("file_size", path, error);
    if (size > settings_limit)
        fail("Existing settings file exceeds 16 KiB.");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    const host::File file = host::open_user_file(path);
    std::uint64_t now = 0;
    if (!file.is_open() || !host::file_size(file, now) || now != size || !host::read_at(file, 0, bytes))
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

void check_free_space(const fs::path& folder, std::uint64_t needed)
{
    std::error_code error;
    const fs::space_info space = fs::space(folder, error);
    if (error)
        throw fs::filesystem_error("space", folder, error);
    if (space.available < needed)
        fail("There is not enough free space to copy the game image. Choose another folder or keep the "
             "image in its current location.");
}

// The temporaries are made under names that were free a moment ago, and created
// exclusively: a file that another process put there meanwhile is refused, never
// overwritten, and never removed by this run.
host::File create_installing_file(const fs::path& path)
{
    host::File file = host::create_exclusive(path);
    if (!file.is_open()) {
        if (errno == EEXIST)
            fail("An unfinished installation file already exists: " + path_to_utf8(path));
        fail("Cannot create output file");
    }
    return file;
}

void copy_image(const FileReader& image, host::File& copy, const ProgressCallback& progress,
                const std::atomic<bool>* cancel)
{
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(image.size, image_copy_chunk)));
    std::uint32_t reported = 101;
    for (std::uint64_t copied = 0; copied < image.size;) {
        check_cancellation(cancel);
        const auto take = static_cast<std::size_t>(std::min(image.size - copied, image_copy_chunk));
        const std::span<std::uint8_t> chunk(buffer.data(), take);
        read_file_into(image, copied, chunk);
        if (!host::write_all(copy, chunk))
            fail("Output write failed");
        copied += take;
        const auto percent = static_cast<std::uint32_t>(copied * 100 / image.size);
        if (percent != reported) {
            reported = percent;
            report(progress, percent, "Copying your game image");
        }
    }
    // The copy is renamed over the installed image next; its bytes must be on storage first.
    if (!host::sync(copy))
        fail("Output write failed");
    if (!copy.close())
        fail("Output close failed");
}

// The executable is written under its ".installing" name only whole (and only when that
// name is still free), and checked there.
void extract_executable(const DiscImage& image, const DiscEntry& executable, const fs::path& path,
                        const TargetKnowledge& knowledge)
{
    write_output_file(image.reader, std::uint64_t{executable.start_sector} * disc_sector_size, executable.size,
                      path, true);
    TemporaryInstallFile extracted(path);
    const FileReader reader = open_input_file(path);
    if (knowledge.identity.file_sha256.size() != 64 ||
        hash_file_prefix(&reader, 0, reader.size, false, {}) != knowledge.identity.file_sha256)
        fail("Extracted game executable failed verification.");
    extracted.release();
}

} // namespace

TemporaryInstallFile::~TemporaryInstallFile()
{
    if (path_.empty())
        return;
    std::error_code ignored;
    fs::remove(path_, ignored);
}

fs::path reserve_installing_path(const fs::path& path)
{
    if (path_entry_exists(path))
        fail("An unfinished installation file already exists: " + path_to_utf8(path));
    return path;
}

void replace_installed_file(const fs::path& from, const fs::path& to)
{
    if (!host::move_file(from, to, true) || !host::sync_directory(to.parent_path()))
        fail(fmt::format("Cannot save {} ({}).", path_to_utf8(to), std::strerror(errno)));
}

std::string merge_installed_settings(std::string_view disc_value, std::span<const std::uint8_t> existing)
{
    std::string text(executable_line);
    text += "\ndisc=";
    text += disc_value;
    text += '\n';
    const std::string_view bytes(reinterpret_cast<const char*>(existing.data()), existing.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t end = std::min(bytes.find('\n', at), bytes.size());
        const std::string_view line = bytes.substr(at, end - at);
        at = end + 1;
        if (line.find('\0') != std::string_view::npos)
            fail("Settings contain an embedded zero byte.");
        if (line.starts_with("executable=") || line.starts_with("disc="))
            continue;
        text += line;
        text += '\n';
    }
    if (text.size() > settings_limit)
        fail("Updated settings would exceed 16 KiB.");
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

std::string run_install_files_command(const fs::path& iso, const fs::path& folder, bool copy_disc,
                                      const ProgressCallback& progress, const std::atomic<bool>* cancel,
                                      const TargetKnowledge& knowledge)
{
    check_cancellation(cancel);
    DiscImage image = open_xiso(iso);
    const DiscEntry executable = verify_default_xbe(image, knowledge);

    const fs::path root = absolute_normal_path(folder);
    if (!root.has_relative_path() || crosses_link(root))
        fail("Choose an installation folder without links or junctions.");
    const fs::path data = root / "data" / "local";
    if (crosses_link(data))
        fail("The game-data folder crosses a link or junction.");
    create_folders(data);

    const std::string disc_value =
        copy_disc ? std::string(copied_disc_value) : path_to_utf8(absolute_normal_path(iso));
    if (disc_value.size() > disc_value_limit || disc_value.find_first_of("\r\n") != std::string::npos)
        fail("The game-image path is too long or contains a line break.");
    const fs::path settings = data / "settings.cfg";
    const std::string settings_text = merge_installed_settings(disc_value, read_existing_settings(settings));

    report(progress, 0, copy_disc ? "Copying your game image" : "Preparing game files");
    const fs::path image_copy = data / "game.iso";
    if (copy_disc && !same_file(image_copy, iso)) {
        check_free_space(data, image.reader.size + executable.size + free_space_margin);
        const fs::path copy_path = reserve_installing_path(data / "game.iso.installing");
        host::File copy_file = create_installing_file(copy_path);
        TemporaryInstallFile copy(copy_path);
        copy_image(image.reader, copy_file, progress, cancel);
        check_cancellation(cancel);
        DiscImage copied = open_xiso(copy_path);
        verify_default_xbe(copied, knowledge);
        replace_installed_file(copy_path, image_copy);
        copy.release();
    }
    check_cancellation(cancel);

    const fs::path executable_path = reserve_installing_path(data / "default.xbe.installing");
    extract_executable(image, executable, executable_path, knowledge);
    TemporaryInstallFile extracted(executable_path);
    const fs::path settings_path = reserve_installing_path(data / "settings.cfg.installing");
    publish_output_file(settings_path,
                        {reinterpret_cast<const std::uint8_t*>(settings_text.data()), settings_text.size()}, false,
                        true);
    TemporaryInstallFile staged_settings(settings_path);
    check_cancellation(cancel);

    replace_installed_file(executable_path, data / "default.xbe");
    extracted.release();
    replace_installed_file(settings_path, settings);
    staged_settings.release();
    report(progress, 100, "Game files ready");
    return fmt::format("{{\"format\":\"qorn-install-files-v1\",\"passed\":true,\"source_sha256\":{},"
                       "\"copied_disc\":{},\"directory\":{}}}",
                       source_digest(knowledge), copy_disc ? "true" : "false", json_escape(path_to_utf8(root)));
}

} // namespace qorn
