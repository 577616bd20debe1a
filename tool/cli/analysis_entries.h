#pragma once
// The entry list of an analysis set: the guest entry points to analyse, one per line.
#include <cstdint>
#include <span>
#include <vector>

namespace qorn::cli {

// Lines end in a line feed (one carriage return before it is dropped), empty lines are
// skipped, every other line is exactly one Number. The entries in file order, repeats
// included.
std::vector<std::uint32_t> parse_analysis_entries(std::span<const std::uint8_t> list);

} // namespace qorn::cli
