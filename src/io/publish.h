#pragma once
// Publishing of output files: written whole beside the target, then moved onto its name, so
// that a reader never sees a half-written file.
#include <cstddef>
#include <filesystem>
#include <span>

namespace qorn {

// `durable` forces the bytes and the rename to storage before returning (fsync of the file
// and of its folder); files whose loss would lose the player's data ask for it. With
// `owner_only` the file is readable and writable by its owner alone, from before its first
// byte is written.
void publish_output_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                         bool replace, bool durable = false, bool owner_only = false);

} // namespace qorn
