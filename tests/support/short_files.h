#pragma once
// Executables and disc images that end too early, as a cut download or a wrong file leaves
// them: empty, ending inside the part read first (the image header, the volume descriptor),
// and ending inside the data that a whole file places. Each carries the end of the sentence
// that the readers refuse it with.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/xbe_builder.h"
#include "support/xiso_builder.h"

namespace qorn::test {

struct ShortFile {
    std::string name; // a file name to write it under
    std::vector<std::uint8_t> bytes;
    std::string missing; // what the file lacks, as the refusal says it
};

// Cut from `whole`, whose sections lie in the file in header order, the last holding more
// than one byte.
std::vector<ShortFile> short_executables(const BuiltXbe& whole);
// Cut from `whole`, whose root holds "default.xbe" as the first file placed.
std::vector<ShortFile> short_disc_images(const BuiltXiso& whole);

// "PATH is too short for KIND: it holds N bytes, and MISSING".
std::string too_short_message(const std::filesystem::path& path, std::string_view kind, const ShortFile& file);

inline constexpr std::string_view executable_kind = "an Xbox executable";
inline constexpr std::string_view disc_image_kind = "an Xbox disc image";

} // namespace qorn::test
