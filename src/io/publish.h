#pragma once
// Publishing of output files: written whole beside the target, then moved onto its name, so
// that a reader never sees a half-written file.
#include <cstddef>
#include <filesystem>
#include <span>

namespace qorn {

// `durable` forces the bytes and the rename to storage before returning (fsync of the file
// and of its folder); files whose loss would lose the player's data ask for it.
void publish_output_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                         bool replace, bool durable = false);

} // namespace qorn
