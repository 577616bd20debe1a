#pragma once
// The analysis of up to 64 guest entry points in one run, one report per entry in a folder,
// with one decoder for all of them so that what it caches about the executable is reused.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "cli/command.h"

namespace qorn {
struct Xbe;
struct TargetKnowledge;
} // namespace qorn

namespace qorn::cli {

// The entry list: lines ending in a line feed (one carriage return before it is dropped),
// empty lines skipped, every other line exactly one Number. The entries in file order,
// repeats included.
std::vector<std::uint32_t> parse_analysis_entries(std::span<const std::uint8_t> list);

// "qorn-analysis-set-v1" with status 3 when an entry's analysis ran out of its budget. The
// executable has passed the gate already.
CommandResult run_analyse_set_command(const Xbe& xbe, const std::filesystem::path& entries,
                                      std::string_view instruction_limit,
                                      const std::filesystem::path& output_directory,
                                      const TargetKnowledge& knowledge);

} // namespace qorn::cli
