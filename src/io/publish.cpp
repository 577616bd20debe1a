/*
 * Writes an output beside its target and then moves it onto the target's name. StagedFile::create
 * makes the folders and the temporary, write and close complete it, and publish moves it.
 * stage_output_file runs the steps up to the close, publish_output_file adds the move, and both
 * turn a failed step into an exception. Until the move succeeds, the StagedFile owns the
 * temporary, and its destructor removes it.
 */
#include "io/publish.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <random>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "io/file_reader.h"
#include "io/output_file.h"
#include "io/text.h"

namespace qorn {
namespace {

constexpr std::size_t tag_digits = 16;
constexpr std::string_view temporary_end = ".tmp";

// The target's name with the tag and ".tmp", within the longest name that its folder takes:
// the stem gives way, at a character's boundary, and never the folder.
std::filesystem::path staging_path(const std::filesystem::path& target, std::uint32_t high, std::uint32_t low)
{
    static_assert(tag_digits == 16, "two 32-bit halves in eight digits each");
    const std::string suffix = fmt::format(".{:08x}{:08x}{}", high, low, temporary_end);
    const std::filesystem::path folder = target.parent_path();
    const long longest = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    const std::size_t limit = longest > 0 ? static_cast<std::size_t>(longest) : NAME_MAX;
    std::string name = target.filename().native();
    if (name.size() + suffix.size() > limit) {
        // The suffix takes 21 bytes, so under a limit of 255 a name of 250 bytes keeps at most
        // 234. A nonzero keep is below name.size(), so name[keep] can be read.
        std::size_t keep = limit > suffix.size() ? limit - suffix.size() : 0;
        // name[keep] is the first byte to be cut off. While it is a UTF-8 continuation byte, the
        // cut would split a character, so it moves back to that character's first byte.
        while (keep != 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
            --keep;
        name.resize(keep);
    }
    return folder / (name + suffix);
}

} // namespace

bool is_publish_temporary(std::string_view name, std::string_view target)
{
    // The length is tested first, which makes name[target.size()] a valid index and leaves exactly
    // the tag between "." and ".tmp". A target of 5 bytes needs a name of 5 + 1 + 16 + 4 = 26.
    if (name.size() != target.size() + 1 + tag_digits + temporary_end.size() || !name.starts_with(target) ||
        name[target.size()] != '.' || !name.ends_with(temporary_end))
        return false;
    return name.substr(target.size() + 1, tag_digits).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool holds_exactly(const std::filesystem::path& target, std::span<const std::uint8_t> bytes)
{
    if (!path_exists(target))
        return false;
    // A target that a user named may be a pipe, which must be refused, not read.
    FileReader reader = open_regular_file_reader(target);
    if (reader.size != bytes.size())
        return false;
    std::array<std::uint8_t, 8192> chunk;
    for (std::uint64_t done = 0; done < reader.size;) {
        // A file of 20000 bytes is compared in steps of 8192, 8192 and 3616.
        auto take = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), reader.size - done));
        read_file_into(reader, done, std::span(chunk.data(), take));
        if (std::memcmp(chunk.data(), bytes.data() + done, take) != 0)
            return false;
        done += take;
    }
    return true;
}

std::optional<StagedFile> StagedFile::create(const std::filesystem::path& target)
{
    host::MadeNames made;
    make_folders(target.parent_path(), made);
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::filesystem::path temporary = staging_path(target, random(), random());
        // Recorded before it is created, so that the file never exists without being on record.
        made.add_file(temporary);
        host::File file = host::create_exclusive(temporary);
        if (file.is_open())
            return StagedFile(std::move(file), target, std::move(temporary), std::move(made));
        const int error = errno;
        // After EEXIST the name belongs to another file, so it must leave the record before made_
        // or made.remove() acts on it.
        made.drop_newest();
        if (error != EEXIST) {
            made.remove();
            errno = error;
            return std::nullopt;
        }
    }
    made.remove();
    errno = EEXIST;
    return std::nullopt;
}

StagedFile::StagedFile(host::File file, std::filesystem::path target, std::filesystem::path temporary,
                       host::MadeNames made)
    : file_(std::move(file)), target_(std::move(target)), temporary_(std::move(temporary)), made_(std::move(made))
{
}

// The moved-from object is marked as published, so its destructor does not remove the temporary
// that the new object now owns.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : file_(std::move(other.file_)), target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)), made_(std::move(other.made_)),
      published_(std::exchange(other.published_, true))
{
}

StagedFile::~StagedFile()
{
    if (published_)
        return;
    const int saved = errno;
    file_.close();
    made_.remove();
    errno = saved;
}

bool StagedFile::publish(bool replace)
{
    // Inside a new output folder the file goes with the folder from the moment it has its
    // name, and not before: a target that another writer took meanwhile is not this one's.
    const host::StopsHeld held;
    if (!host::move_file(temporary_, target_, replace))
        return false;
    record_output_file(target_);
    published_ = true;
    made_.forget();
    return true;
}

void publish_output_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                         bool replace, bool durable, bool owner_only)
{
    // Only a replacing publish may stop here: without `replace` an existing target is a failure,
    // even when its bytes are the same.
    if (replace && holds_exactly(target, bytes))
        return;

    StagedFile staged = stage_output_file(target, bytes, durable, owner_only);
    if (!staged.publish(replace))
        throw std::runtime_error("Cannot publish output; destination may already exist");
    // The file already has its final name here, so a failed sync throws but leaves it in place.
    if (durable && !host::sync_directory(target.parent_path()))
        fail_to_write(target);
}

void fail_to_write(const std::filesystem::path& path)
{
    throw std::runtime_error(fmt::format("Cannot write {} ({}).", path_to_readable_utf8(path), std::strerror(errno)));
}

StagedFile stage_output_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                             bool durable, bool owner_only)
{
    std::optional<StagedFile> staged = StagedFile::create(target);
    if (!staged) {
        const std::string reason = std::strerror(errno);
        throw std::runtime_error(
            fmt::format("Cannot create temporary output file for {} ({}).", path_to_readable_utf8(target), reason));
    }
    // The order matters: access is narrowed while the file is still empty, and the sync needs the
    // bytes written and the file still open. The first failure ends the chain, and the throw drops
    // `staged`, which removes the temporary.
    if ((owner_only && !host::restrict_to_owner(staged->file())) || !staged->write(bytes) ||
        (durable && !host::sync(staged->file())) || !staged->close())
        fail_to_write(target);
    // The object inside the optional cannot be copied, so it is moved out explicitly.
    return std::move(*staged);
}

void publish_output_text(const std::filesystem::path& target, std::string_view text, bool replace)
{
    publish_output_file(target, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, replace);
}

} // namespace qorn
