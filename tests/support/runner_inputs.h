#pragma once
// Drives the runner's reader of controller timelines (--input) with one arbitrary input, for
// the seeded mutation test and the fuzzer. An input passes when the reader accepts it or
// refuses it with one of its own messages; anything else (another exception, another
// message, accepted entries that break the file's rules) throws ParserInputFault
// (support/parser_inputs.h).
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace qorn::test {

// Writes the input to `file` and reads it as a timeline: "" when accepted, else the refusal.
std::string check_controller_timeline_input(std::span<const std::uint8_t> bytes, const std::filesystem::path& file);

// The input the mutations start from: a comment, an empty line, steps with and without a
// stick, waits with and without a button, CR LF line ends.
std::vector<std::uint8_t> seed_controller_timeline();

} // namespace qorn::test
