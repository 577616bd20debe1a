#pragma once
// The file through which a fuzzer hands each input to a reader: the readers take paths.
#include <filesystem>

#include "support/temp_directory.h"

namespace qorn::test {

inline const std::filesystem::path& fuzz_input_file(const char* name)
{
    // Removed with its folder when the fuzzer ends normally.
    static const TempDirectory folder;
    static const std::filesystem::path file = folder / name;
    return file;
}

} // namespace qorn::test
