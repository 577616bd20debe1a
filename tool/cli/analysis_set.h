#pragma once
// The analysis of up to 64 guest entry points in one run, one report per entry in a folder,
// with one decoder for all of them so that what it caches about the executable is reused.
#include <filesystem>
#include <string_view>

#include "cli/command.h"

namespace qorn {
struct Xbe;
struct TargetKnowledge;
} // namespace qorn

namespace qorn::cli {

// "qorn-analysis-set-v1" with status 3 when an entry's analysis ran out of its budget. The
// executable has passed the gate already.
CommandResult run_analyse_set_command(const Xbe& xbe, const std::filesystem::path& entries,
                                      std::string_view instruction_limit,
                                      const std::filesystem::path& output_directory,
                                      const TargetKnowledge& knowledge);

} // namespace qorn::cli
