#pragma once
// Publishing of output files: written whole beside the target, then moved onto its name, so
// that a reader never sees a half-written file.
#include <cstddef>
#include <filesystem>
#include <span>

namespace qorn {

// Whether anything, a dangling link included, is at `path`: the test of an output that must
// be new. An error of the test other than a missing path is a filesystem error of "exists".
bool output_path_exists(const std::filesystem::path& path);

// `durable` forces the bytes and the rename to storage before returning (fsync of the file
// and of its folder); files whose loss would lose the player's data ask for it. With
// `owner_only` the file is readable and writable by its owner alone, from before its first
// byte is written.
void publish_output_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                         bool replace, bool durable = false, bool owner_only = false);

} // namespace qorn
