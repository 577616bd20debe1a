#pragma once
// Progress of long commands, as lines that a front end reads while the command runs.
#include <cstdint>
#include <string_view>

#include "io/game_files.h"

namespace qorn::cli {

// Takes a number (a percentage where the operation reports one) and a text. An empty
// reporter reports nothing.
using ProgressReporter = ProgressCallback;

// Writes "QORN_PROGRESS {number} {text}" and a line feed to standard output and flushes it,
// so the line is there before the command goes on.
void report_progress(std::uint32_t number, std::string_view text);

} // namespace qorn::cli
