// The runner is the top of the runtime's layers: whatever a layer below it needs of the
// runner's files lives in that layer, so no file of src/ outside src/runner/ includes a
// header of src/runner/.
#include <boost/regex.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qorn {
namespace {

namespace fs = std::filesystem;

// Every include of a runner header in the files below src/, as "FILE:LINE: TEXT", FILE relative
// to src/. A header is named from src/ ("runner/...") or relatively ("../runner/...").
std::vector<std::string> runner_includes(const fs::path& src)
{
    const boost::regex include(R"(^\s*#\s*include\s*[<"](\.\.?/)*runner/)");
    std::vector<std::string> found;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream file(entry.path());
        std::string line;
        for (int number = 1; std::getline(file, line); ++number)
            if (boost::regex_search(line, include))
                found.push_back(entry.path().lexically_relative(src).string() + ":" + std::to_string(number) + ": " +
                                line);
    }
    return found;
}

TEST(Layers, NoFileOfSrcOutsideTheRunnerIncludesARunnerHeader)
{
    std::vector<std::string> below;
    bool runner_seen = false;
    for (const std::string& include : runner_includes(fs::path(QORN_SOURCE_DIR) / "src")) {
        if (include.starts_with("runner/"))
            runner_seen = true;
        else
            below.push_back(include);
    }
    // The runner's own files include its headers, so a scan that finds none of them read nothing.
    EXPECT_TRUE(runner_seen);
    EXPECT_EQ(below, std::vector<std::string>{});
}

} // namespace
} // namespace qorn
