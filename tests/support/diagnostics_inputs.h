#pragma once
// Drives the readers of the files the runner's diagnostics write (performance recordings,
// frame captures, game-state captures) with one arbitrary input, for the seeded mutation
// tests and the fuzzers. An input passes when the reader accepts it and what it read can be
// reported, or when it is refused with one of the reader's own messages; anything else
// throws ParserInputFault (support/parser_inputs.h).
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace qorn::test {

// `performance.bin`: written to `file`, read back, and an accepted one summarised as text
// and JSON (which must parse).
std::string check_performance_capture_input(std::span<const std::uint8_t> bytes, const std::filesystem::path& file);
// The file of a small recording: frames, samples, operations.
std::vector<std::uint8_t> seed_performance_capture();

} // namespace qorn::test
