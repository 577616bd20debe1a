#pragma once
// Drives the tool's inspection of a performance recording with one arbitrary input, for the
// seeded mutation test and the fuzzer: an input passes when the inspection accepts it and
// writes its reports and a summary that parses as JSON, or when it is refused with one of the
// inspection's own messages; anything else throws ParserInputFault (support/parser_inputs.h).
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace qorn::test {

// `file` holds the input; the reports go to a fresh folder beside it, removed afterwards.
std::string check_performance_inspection_input(std::span<const std::uint8_t> bytes, const std::filesystem::path& file);

} // namespace qorn::test
