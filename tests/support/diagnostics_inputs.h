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
#include <string_view>
#include <vector>

namespace qorn::test {

// `performance.bin`: written to `file`, read back, and an accepted one summarised as text
// and JSON (which must parse).
std::string check_performance_capture_input(std::span<const std::uint8_t> bytes, const std::filesystem::path& file);
// Whether `message` is one of the reader's own refusals of a `performance.bin`.
bool is_performance_capture_refusal(std::string_view message);
// The file of a small recording: frames, samples, operations.
std::vector<std::uint8_t> seed_performance_capture();
// Where mutations of a recording file find the reader's checks: the header's sizes, counts,
// duration and texts, the first frame's times, phases and GPU fields, and the table's phases.
std::vector<std::size_t> performance_capture_hot_offsets(std::span<const std::uint8_t> recording);

// A frame capture: the input's first line is `capture.json`, the rest `draws.jsonl`. An
// accepted capture must give every record a type and resolve every file it names inside the
// directory.
std::string check_frame_capture_input(std::span<const std::uint8_t> bytes, const std::filesystem::path& file);
// The status line and trace of a small capture: header, registers, a shader, a draw with
// streams and indices, a texture, a surface, the end.
std::vector<std::uint8_t> seed_frame_capture();

// `virtual-memory.bin`: an accepted file's runs must be whole pages inside the guest
// address space whose bytes add up to the file.
std::string check_virtual_memory_input(std::span<const std::uint8_t> bytes, const std::filesystem::path& file);
// A file of two runs.
std::vector<std::uint8_t> seed_virtual_memory();

} // namespace qorn::test
