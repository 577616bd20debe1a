#pragma once
// How the build's own generator programs write their text: only when it changed, so that an
// unchanged file rebuilds nothing, and whole (beside the target as ".tmp", then renamed onto
// it), so that a stopped or failed step never leaves half a source, nor the ".tmp" (a kill
// leaves it, and the next run takes it away). Header-only over the host's files and stop
// signals (QORN_GENERATOR_HOST_SOURCES, which each generator compiles in): the generators
// link nothing of the runtime.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

#include "host/file.h"
#include "host/interrupts.h"

namespace qorn {
namespace generated_text {

// Whether the regular file that `existing` opened holds exactly `text`.
inline bool holds(const host::File& existing, const std::string& text)
{
    std::uint64_t size = 0;
    if (!host::file_size(existing, size) || size != text.size())
        return false;
    std::uint8_t chunk[65536];
    for (std::size_t done = 0; done < text.size();) {
        const std::size_t take = std::min(sizeof chunk, text.size() - done);
        if (!host::read_at(existing, done, std::span(chunk, take)) || std::memcmp(chunk, text.data() + done, take) != 0)
            return false;
        done += take;
    }
    return true;
}

// The temporary, made by this run and in its record of made names (see host::MadeNames). Only
// the step that writes the target writes this name: what already stands there is the leftover
// of a run that was killed outright, and goes unless it is a folder.
inline host::File create_temporary(const std::filesystem::path& temporary, host::MadeNames& made)
{
    const host::StopsHeld held;
    made.add_file(temporary);
    host::File file = host::create_exclusive(temporary);
    if (!file.is_open() && errno == EEXIST) {
        std::error_code ignored;
        if (!std::filesystem::is_directory(std::filesystem::symlink_status(temporary, ignored)) &&
            std::filesystem::remove(temporary, ignored))
            file = host::create_exclusive(temporary);
        else
            errno = EEXIST;
    }
    if (!file.is_open()) {
        const int error = errno;
        made.drop_newest();
        errno = error;
    }
    return file;
}

} // namespace generated_text

// Empty on success, else what failed, naming the target and the reason. A target that is a
// folder, a device or a pipe is refused before anything is written.
inline std::string write_generated_text(const std::filesystem::path& target, const std::string& text)
{
    if (target.empty())
        return "the output path is empty";
    const std::string name = target.string();
    const auto failed = [&](int error) { return name + ": cannot write the file (" + std::strerror(error) + ")"; };
    {
        const host::File existing = host::open_regular_for_reading(target);
        if (!existing.is_open() && errno == EISDIR)
            return name + ": cannot write the file: it is a folder";
        if (!existing.is_open() && errno == EINVAL)
            return name + ": cannot write the file: it is not a regular file";
        if (existing.is_open() && generated_text::holds(existing, text))
            return {};
    }
    std::filesystem::path temporary = target;
    temporary += ".tmp";
    host::MadeNames made;
    host::File file = generated_text::create_temporary(temporary, made);
    if (!file.is_open())
        return failed(errno);
    if (!host::write_all(file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) ||
        !file.close()) {
        const int error = errno;
        made.remove();
        return failed(error);
    }
    const host::StopsHeld held;
    if (!host::move_file(temporary, target, true)) {
        const int error = errno;
        made.remove();
        return failed(error);
    }
    made.forget();
    return {};
}

} // namespace qorn
