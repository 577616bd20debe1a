/*
 * Builds each progress line whole in memory, so that prefix, number, text and line feed go out in
 * one write.
 */
#include "cli/progress.h"

#include <cstdio>
#include <string>

namespace qorn::cli {

void report_progress(std::uint32_t number, std::string_view text)
{
    std::string line = "QORN_PROGRESS " + std::to_string(number) + ' ';
    line.append(text);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

} // namespace qorn::cli
