/*
 * Stops a command by exception when a path it would write is one of its inputs, has the wrong
 * extension or already exists. batch_output_set makes the list of files that check_batch_paths and
 * check_outputs_absent go through. The functions look at the file system without changing it, and
 * their answer holds for the moment of the call, so they belong before the first write.
 */
#include "cli/output_paths.h"

#include <stdexcept>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "io/output_file.h"

namespace qorn::cli {
namespace {

namespace fs = std::filesystem;

// Asks the file system, so links and other spellings count as the same file. A path that cannot be
// resolved is an exception, not a "no"; callers therefore test first that the output exists.
bool same_file(const fs::path& left, const fs::path& right)
{
    std::error_code error;
    const bool same = fs::equivalent(left, right, error);
    if (error)
        throw fs::filesystem_error("equivalent", left, right, error);
    return same;
}

fs::path normal_form(const fs::path& path)
{
    return fs::absolute(path).lexically_normal();
}

// Equal after making both absolute and removing "." and ".." lexically, or, when both
// exist, the same file by any other name (links included).
bool names_same_file(const fs::path& left, const fs::path& right)
{
    // The spelling is compared first because it also works for files that do not exist yet:
    // "a/../r.json" and "r.json" match.
    if (normal_form(left) == normal_form(right))
        return true;
    return path_exists(left) && path_exists(right) && same_file(left, right);
}

void check_native_extension(const fs::path& output)
{
    // The comparison is exact, so ".CPP" is refused.
    if (output.extension() != ".cpp")
        throw std::runtime_error("Native output must be a .cpp file");
}

} // namespace

// "out.cpp" with two shards gives out.cpp, out.cpp.asm, out.cpp.h, out.cpp.00.cpp and
// out.cpp.01.cpp.
std::vector<fs::path> batch_output_set(const fs::path& output, std::uint32_t shard_count)
{
    auto with_suffix = [&](std::string_view suffix) {
        fs::path member = output;
        member += std::string(suffix);
        return member;
    };
    std::vector<fs::path> set{output, with_suffix(".asm")};
    if (shard_count == 0)
        return set;
    set.push_back(with_suffix(".h"));
    for (std::uint32_t shard = 0; shard < shard_count; ++shard)
        set.push_back(with_suffix(fmt::format(".{:02}.cpp", shard)));
    return set;
}

void check_recompile_output(const fs::path& output, const fs::path& xbe)
{
    check_native_extension(output);
    if (path_exists(output) && same_file(output, xbe))
        throw std::runtime_error("Native output cannot replace the input executable");
}

void check_batch_paths(std::span<const fs::path> outputs, const fs::path& xbe, const fs::path& seeds,
                       const fs::path& report)
{
    // The main source comes first in the set, which must not be empty.
    check_native_extension(outputs.front());
    for (const fs::path& member : outputs)
        for (const fs::path* input : {&xbe, &seeds})
            if (path_exists(member) && same_file(member, *input))
                throw std::runtime_error("Native output cannot replace a batch input");
    if (report.empty())
        return;
    if (report.extension() != ".json")
        throw std::runtime_error("Batch report must be a .json file");
    // The report is compared with outputs that may not exist yet, hence names_same_file below.
    std::vector<fs::path> others(outputs.begin(), outputs.end());
    others.push_back(xbe);
    others.push_back(seeds);
    for (const fs::path& other : others)
        if (names_same_file(report, other))
            throw std::runtime_error("Batch report cannot replace another input or output");
}

void check_outputs_absent(std::span<const fs::path> outputs)
{
    for (const fs::path& member : outputs)
        if (path_exists(member))
            throw std::runtime_error("Native output already exists; use --replace explicitly");
}

void check_output_spares_inputs(const fs::path& output, std::span<const fs::path> inputs,
                                std::string_view message)
{
    // An empty path stands for an input that was not given.
    for (const fs::path& input : inputs)
        if (!input.empty() && names_same_file(output, input))
            throw std::runtime_error(std::string(message));
}

} // namespace qorn::cli
