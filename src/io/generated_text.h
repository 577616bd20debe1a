#pragma once
// How the build's own generator programs write their text: only when it changed, so that an
// unchanged file rebuilds nothing, and whole (beside the target as ".tmp", then renamed onto
// it), so that a stopped step never leaves half a source. Header-only: the generators link
// nothing of the runtime.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace qorn {

// Empty on success, else what failed, naming the file.
inline std::string write_generated_text(const std::filesystem::path& target, const std::string& text)
{
    {
        std::ifstream existing(target, std::ios::binary);
        const std::string previous((std::istreambuf_iterator<char>(existing)), std::istreambuf_iterator<char>());
        if (existing && previous == text)
            return {};
    }
    std::filesystem::path temporary = target;
    temporary += ".tmp";
    {
        std::ofstream written(temporary, std::ios::binary | std::ios::trunc);
        written << text;
        if (!written.flush())
            return temporary.string() + ": cannot write the file";
    }
    std::error_code error;
    std::filesystem::rename(temporary, target, error);
    if (error)
        return temporary.string() + ": cannot rename to " + target.string() + " (" + error.message() + ")";
    return {};
}

} // namespace qorn
