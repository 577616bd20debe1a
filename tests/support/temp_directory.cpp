/*
 * Gives a test a folder of its own and helpers to write, read and list files. TempDirectory owns
 * the folder from construction to destruction; the write and read helpers take any path and throw
 * on failure, while the destructor drops its errors.
 */
#include "support/temp_directory.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

namespace qorn::test {

TempDirectory::TempDirectory()
{
    // mkdtemp writes the unique name over the six X's in place, so it needs a mutable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "qorn-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = pattern;
}

TempDirectory::~TempDirectory()
{
    std::error_code ignored;
    // A test may have taken the owner's rights from this folder, and remove_all could not empty it
    // without them.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open or write leaves the stream failed, so this one check covers them too.
    if (!out.flush())
        throw std::runtime_error("cannot write test file " + path.string());
}

void write_file(const std::filesystem::path& path, std::string_view text)
{
    write_file(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read test file " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace qorn::test

namespace qorn::test {

std::vector<std::string> paths_below(const std::filesystem::path& folder)
{
    std::vector<std::string> paths;
    if (!std::filesystem::exists(folder))
        return paths;
    // is_directory() follows symbolic links, so a link to a folder also gets "/", though the walk
    // does not enter it.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        paths.push_back(entry.path().lexically_relative(folder).string() + (entry.is_directory() ? "/" : ""));
    std::sort(paths.begin(), paths.end());
    return paths;
}

} // namespace qorn::test
